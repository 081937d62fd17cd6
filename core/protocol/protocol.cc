/*
 * Decides which protocol to speak to a game server, builds the request URL for it and prepares the
 * answers for the rest of the program. protocols_to_try picks by host and returns both protocols
 * when it can't tell; learn_protocol records an endpoint for a host, which later narrows that
 * choice. Modern sends its arguments as plain base64, while Legacy encrypts session id and request
 * together and passes answers through rewrite_booleans and then the old save translation. The
 * protocol objects are shared constants, so session data comes in as parameters; the settings and
 * the learned hosts are process-wide.
 */
#include "core/protocol/protocol.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <charconv>
#include <map>

#include "core/base/escape.h"
#include "core/base/random.h"
#include "core/protocol/legacy_save.h"

namespace korva_sf_core::protocol {
namespace {

ProtocolSettings& mutable_settings() {
  static ProtocolSettings s;
  return s;
}

std::mutex learned_mu;
// Created by the first learn_protocol and not freed, so no destructor runs at exit while another
// thread might still look up a host. Access needs learned_mu, even for the null check.
std::map<std::string, std::string, std::less<>>* learned = nullptr;

double draw_rnd() {
  while (true) {
    // Dropping one bit leaves 63, and dividing by 2^63 gives a number from 0 up to 1. The largest
    // inputs round up to 2^63 as a double and give exactly 1.0, hence the redraw.
    double d = static_cast<double>(random::fast_thread_random() >> 1) / 9223372036854775808.0;
    if (d < 1.0) return d;
  }
}

bool is_i64(std::string_view s) {
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i >= s.size()) return false;
  for (std::size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  // from_chars accepts a minus sign but no plus, so the plus is cut off. The digit check above
  // must come first, or "+-5" would pass here as "-5".
  std::string_view digits = s.substr(s[0] == '+' ? 1 : 0);
  std::int64_t v;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return ec == std::errc() && p == digits.data() + digits.size();
}

class Modern final : public Protocol {
 public:
  std::string fmt() const override { return "Modern"; }
  std::string_view endpoint() const override { return "cmd.php"; }
  std::string_view name() const override { return "the official servers"; }
  // Splits at the first colon, so later colons stay in the arguments. Without a colon the whole
  // text is the command and params is sent empty.
  std::string encode_request(const RequestParts& parts) const override {
    std::string_view text = parts.request_text;
    auto colon = text.find(':');
    std::string_view cmd = text.substr(0, colon);
    std::string_view args = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    std::string url = parts.server_url.text();
    url += "cmd.php?req=";
    // The command name may come from the controller: nothing in it may start another query parameter.
    for (char c : cmd) {
      bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (plain)
        url.push_back(c);
      else
        fmt::format_to(std::back_inserter(url), "%{:02X}", static_cast<unsigned char>(c));
    }
    url += "&params=";
    url += escape::base64_url(args);
    url += "&sid=";
    url += parts.crypto_id;
    return url;
  }
  std::string answer_hook(std::string answer, std::vector<std::int64_t>&) const override { return answer; }
  ServerRules rules() const override { return ServerRules::all_off(); }
};

class Legacy final : public Protocol {
 public:
  enum class Which { PandoraSf, Default };
  explicit Legacy(Which w) : which_(w) {}

  std::string fmt() const override { return fmt::format("Legacy {{ name: \"{}\" }}", name()); }
  std::string_view endpoint() const override { return "req.php"; }
  std::string_view name() const override {
    return which_ == Which::PandoraSf ? "PandoraSF" : "the original encrypted protocol";
  }
  std::string encode_request(const RequestParts& parts) const override {
    const ProtocolSettings& s = settings();
    std::string_view key = which_ == Which::PandoraSf ? s.pandora_key : s.default_crypto_key;
    std::string_view iv = which_ == Which::PandoraSf ? s.pandora_iv : s.default_iv;
    // A session key counts only if it has the 16 bytes AES-128 needs and differs from the default
    // key; PandoraSF therefore keeps its own key when the session still holds the default. The IV
    // stays the same either way.
    if (parts.crypto_key.size() == 16 && parts.crypto_key != s.default_crypto_key) key = parts.crypto_key;
    return legacy_url(parts, key, iv, draw_rnd());
  }
  std::string answer_hook(std::string answer, std::vector<std::int64_t>& state) const override {
    // Booleans go first, because the translation reads the save as a list of numbers.
    return legacy_save::translate(rewrite_booleans(std::move(answer)), state);
  }
  ServerRules rules() const override { return ServerRules::all_on(); }

 private:
  Which which_;
};

}  // namespace

const ProtocolSettings& settings() {
  return mutable_settings();
}

void set_settings(ProtocolSettings s) {
  mutable_settings() = std::move(s);
}

std::string_view fmt(GuildUpgradeCost c) {
  return c == GuildUpgradeCost::AsListed ? "AsListed" : "AlwaysMushrooms";
}

std::string ServerRules::fmt() const {
  return fmt::format(
      "ServerRules {{ one_thing_at_a_time: {}, guild_upgrade_cost: {}, sessionid_invalid_may_be_a_refusal: {}, quest_finish_needs_update: {} }}",
      one_thing_at_a_time, protocol::fmt(guild_upgrade_cost), sessionid_invalid_may_be_a_refusal,
      quest_finish_needs_update);
}

const Protocol& modern() {
  static const Modern p;
  return p;
}
const Protocol& legacy_pandorasf() {
  static const Legacy p(Legacy::Which::PandoraSf);
  return p;
}
const Protocol& legacy_default() {
  static const Legacy p(Legacy::Which::Default);
  return p;
}

// Compares just the label before the last dot: "a.b.c" and "b.c" both give "b", whatever the
// ending. A host without a dot is not official.
bool is_official_host(const Url& url) {
  if (!url.has_host()) return false;
  std::string_view host = url.host();
  auto last = host.rfind('.');
  if (last == std::string_view::npos) return false;
  std::string_view rest = host.substr(0, last);
  auto prev = rest.rfind('.');
  std::string_view label = prev == std::string_view::npos ? rest : rest.substr(prev + 1);
  return label == settings().game_label;
}

bool is_private_server_host(const Url& url) {
  if (!url.has_host()) return false;
  std::string host = url.host();
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only the host was lowered, so the entries in the settings must be lower case to match, and a
  // subdomain needs its own entry.
  for (const auto& h : settings().private_server_hosts)
    if (host == h) return true;
  return false;
}

// The settings outrank what was learned. A learned "req.php" selects the default legacy protocol,
// and an endpoint with another name falls through to trying both, modern first.
std::vector<const Protocol*> protocols_to_try(const Url& url) {
  if (is_official_host(url)) return {&modern()};
  if (is_private_server_host(url)) return {&legacy_pandorasf()};
  if (url.has_host()) {
    std::lock_guard lock(learned_mu);
    if (learned != nullptr) {
      auto it = learned->find(url.host());
      if (it != learned->end()) {
        if (it->second == "cmd.php") return {&modern()};
        if (it->second == "req.php") return {&legacy_default()};
      }
    }
  }
  return {&modern(), &legacy_default()};
}

void learn_protocol(std::string_view host, std::string_view endpoint) {
  std::lock_guard lock(learned_mu);
  if (learned == nullptr) learned = new std::map<std::string, std::string, std::less<>>();
  (*learned)[std::string(host)] = std::string(endpoint);
}

void reset_learned_protocols() {
  std::lock_guard lock(learned_mu);
  if (learned != nullptr) learned->clear();
}

// Key and IV must hold at least 16 bytes each, since OpenSSL reads them through bare pointers. The
// text is filled up with '|' to a multiple of 16: 20 bytes become 32, while 32 or 0 stay as they
// are.
std::string legacy_encrypt(std::string_view plain, std::string_view key16, std::string_view iv16) {
  std::string padded(plain);
  while (padded.size() % 16 != 0)
    padded.push_back('|');
  std::string out(padded.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key16.data()),
                     reinterpret_cast<const unsigned char*>(iv16.data()));
  // The text already fills whole blocks. With OpenSSL's own padding on, a further block would be
  // written past the end of `out`, which is exactly as long as the padded text.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  int tail = 0;
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

std::string format_rnd(double rnd) {
  return fmt::format("{:.7f}", rnd);
}

std::string legacy_url(const RequestParts& parts, std::string_view key16, std::string_view iv16, double rnd) {
  std::string plain;
  plain.reserve(parts.session_id.size() + 1 + parts.request_text.size());
  plain.append(parts.session_id).push_back('|');
  plain.append(parts.request_text);
  std::string url = parts.server_url.text();
  url += "req.php?req=";
  url += parts.crypto_id;
  url += escape::base64_url(legacy_encrypt(plain, key16, iv16));
  url += "&rnd=";
  url += format_rnd(rnd);
  url += "&c=";
  url += std::to_string(parts.request_number);
  return url;
}

// Changes a value only if it is a list with a '/' whose elements are all empty, booleans or 64-bit
// integers: "a:true/0" becomes "a:1/0", but "a:true" and "a:true/x" stay, as the word may be real
// text there. Checking the whole value before writing keeps a mixed one from being half rewritten.
std::string rewrite_booleans(std::string answer) {
  if (answer.find("true") == std::string::npos && answer.find("false") == std::string::npos) return answer;
  std::string out;
  out.reserve(answer.size());
  std::string_view rest = answer;
  bool first = true;
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    auto colon = piece.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : piece.substr(colon + 1);
    bool rewrite = colon != std::string_view::npos && value.find('/') != std::string_view::npos;
    if (rewrite) {
      std::string_view v = value;
      while (true) {
        auto slash = v.find('/');
        std::string_view e = v.substr(0, slash);
        if (!(e.empty() || e == "true" || e == "false" || is_i64(e))) {
          rewrite = false;
          break;
        }
        if (slash == std::string_view::npos) break;
        v.remove_prefix(slash + 1);
      }
    }
    if (!rewrite) {
      out.append(piece);
    } else {
      out.append(piece.substr(0, colon + 1));
      std::string_view v = value;
      bool first_elem = true;
      while (true) {
        auto slash = v.find('/');
        std::string_view e = v.substr(0, slash);
        if (!first_elem) out.push_back('/');
        first_elem = false;
        out.append(e == "true" ? "1" : e == "false" ? "0" : e);
        if (slash == std::string_view::npos) break;
        v.remove_prefix(slash + 1);
      }
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace korva_sf_core::protocol
