/*
 * Talks to the sign-on API and turns its answers into game sessions. A call goes through
 * api_request, which puts the account's secrets under a mask, and exchange, which sends it and
 * unwraps the answer; refresh_login and list_characters build on that pair. list_characters first
 * reads the server list without credentials, settles one URL per server id, then fetches the
 * characters and joins the two by id. Outside JSON is quoted in errors through a renderer that
 * withholds members with secret names. The endpoints sit in one process-wide object without a
 * lock, so they are to be set before requests start.
 */
#include "core/session/sso.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/escape.h"
#include "core/base/log.h"
#include "core/base/log_secrets.h"
#include "core/base/text.h"
#include "core/base/wire.h"
#include "core/command/command_args.h"
#include "core/json/value.h"
#include "core/protocol/url.h"

namespace korva_sf_core::sso {
namespace {

using nlohmann::json;

constexpr log::Target kLog("korva_sf_core::session");

// Built on first use, so code running during static initialisation can reach it too. settings()
// hands out a reference to this object and set_settings() overwrites it in place.
Settings& mutable_settings() {
  static Settings s;
  return s;
}

std::string form_encode(std::string_view s) {
  std::string out;
  for (char ch : s) {
    // Where char is signed, a byte from 0x80 up would be negative; as unsigned it prints as
    // exactly two hex digits.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_')
      out.push_back(ch);
    else if (c == ' ')
      out.push_back('+');
    else
      fmt::format_to(std::back_inserter(out), "%{:02X}", c);
  }
  return out;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> api_url(std::string_view base, std::string_view path, const std::string* query) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  // libcurl reads a C string, and a string_view need not end in a NUL.
  std::string b(base);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string p = path.starts_with('/') ? std::string(path) : fmt::format("/{}", path);
  if (curl_url_set(u.get(), CURLUPART_PATH, p.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // No encoding flag is passed, so the query must already be in URL form. A null pointer removes a
  // query the base brought along.
  curl_url_set(u.get(), CURLUPART_QUERY, query ? query->c_str() : nullptr, 0);
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &raw, 0) != CURLUE_OK) return std::nullopt;
  std::string out(raw);
  curl_free(raw);
  return out;
}

bool is_u8(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 255;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255;
  return false;
}

bool is_i32(const json& v) {
  // The unsigned case has to come first, because is_number_integer holds for unsigned values too:
  // 18446744073709551615 read as a signed 64-bit number would be -1 and pass.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 2147483647ULL;
  if (v.is_number_integer()) {
    auto x = v.get<std::int64_t>();
    return x >= INT32_MIN && x <= INT32_MAX;
  }
  return false;
}

// Treats a missing member, a null one and a parent that is no object alike, so lookups can be
// chained without type checks. The result points into obj and is good only as long as obj is.
const json* member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// What an error text quotes of an outside body or value at most; the rest is cut with a mark.
constexpr std::size_t kShownLimit = 1024;
constexpr std::string_view kCutMark = "…";

void cut_shown(std::string& text) {
  text = misc::Shown(text).cut(kShownLimit, kCutMark);
}

void render_string(const std::string& s, std::string& out) {
  out += "String(";
  escape::quoted_json_value_to(out, s);
  out += ')';
}

void render_scalar(const json& v, std::string& out) {
  switch (v.type()) {
    case json::value_t::null:
      out += "Null";
      return;
    case json::value_t::boolean:
      out += v.get<bool>() ? "Bool(true)" : "Bool(false)";
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      out += "Number(" + v.dump() + ")";
      return;
    case json::value_t::string:
      render_string(v.get_ref<const std::string&>(), out);
      return;
    default:
      out += v.dump();
  }
}

// Under a member whose name is secret everything but an object's member names is withheld, so a
// "token" object still shows which members it has. The walk keeps its own stack, so no depth of value
// can exhaust the thread's, and ends once the text is past what an error shows.
void render(const json& root, std::string& out) {
  // One container still being written: the next element to visit, whether a secret name stands
  // above it, and whether a comma is due.
  struct Open {
    const json* node;
    json::const_iterator next;
    bool secret;
    bool first = true;
  };
  std::vector<Open> open;
  // The value to write next; null means to go on with the innermost open container.
  const json* v = &root;
  bool secret = false;
  // The length is tested once per step, so one long string can run far past the limit;
  // diagnostic() does the exact cut afterwards.
  while (out.size() <= kShownLimit) {
    if (v != nullptr) {
      if (v->is_object()) {
        out += "Object {";
        open.push_back(Open{v, v->cbegin(), secret});
      } else if (v->is_array()) {
        out += "Array [";
        open.push_back(Open{v, v->cbegin(), secret});
      } else {
        render_scalar(*v, out);
      }
      v = nullptr;
    }
    if (open.empty()) return;
    Open& top = open.back();
    const bool object = top.node->is_object();
    if (top.next == top.node->cend()) {
      out += object ? "}" : "]";
      open.pop_back();
      continue;
    }
    if (!top.first) out += ", ";
    top.first = false;
    const json& e = *top.next;
    // Taken afresh from the container for each element, so a secret member does not make its later
    // siblings secret.
    secret = top.secret;
    if (object) {
      const std::string& k = top.next.key();
      out += "\"" + k + "\": ";
      secret = secret || wire::holds_secret_word(k);
      // Arrays are withheld whole here, so none is ever opened under a secret name. With
      // {"token":{"x":[1]}} the walk enters the object, writes "x" and withholds its array.
      if (secret && !e.is_object()) {
        out += "<withheld>";
        ++top.next;
        continue;
      }
    }
    v = &e;
    // Advanced before the child is opened: the push on the next round may move the stack's storage
    // and leave top dangling.
    ++top.next;
  }
}

// "%Y-%m-%d %H:%M:%S" as a UTC moment.
std::optional<clock::UtcTime> read_moment(const std::string& text) {
  // Zeroed because strptime sets just the fields its format names.
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // Text left over after the seconds makes the moment unreadable, as does a text like "soon".
  if (end == nullptr || *end != '\0') return std::nullopt;
  const time_t t = timegm(&tm);
  // A moment beyond what the clock holds (the year reads unbounded) is the clock's first or last one.
  constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(clock::Nanos::max()).count();
  // Compared in whole seconds before converting, since scaling such a count to the clock's finer
  // unit would overflow.
  if (t >= kLimit) return clock::UtcTime::max();
  if (t <= -kLimit) return clock::UtcTime::min();
  return clock::UtcTime(std::chrono::seconds(t));
}

// A body quoted in a failure text: JSON in its diagnostic rendering, anything else whole unless it
// holds a secret word anywhere.
std::string shown_body(const json& parsed, std::string_view body) {
  if (!parsed.is_discarded()) return diagnostic(parsed);
  std::string shown = wire::holds_secret_word(body) ? "<withheld>" : std::string(body);
  cut_shown(shown);
  return shown;
}

// The server list is quoted as its text came whenever nothing in it names a secret; otherwise JSON
// shows in its diagnostic rendering, whose secret members are withheld, and anything else is withheld.
std::string shown_server_list(const json& parsed, std::string_view body) {
  if (!wire::holds_secret_word(body)) {
    std::string shown(body);
    cut_shown(shown);
    return shown;
  }
  return shown_body(parsed, body);
}

// While a sign-on exchange runs, the account's own token, password and password hashes are masked in
// every line logged and in the error handed back, in whatever form the server quoted them.
std::vector<const std::string*> account_secrets(const SSOAccount& account, const Form& form = {}) {
  // These are pointers into account and form, not copies, so both must outlive their use.
  std::vector<const std::string*> secrets{&account.access_token, &account.password};
  if (account.pw_hash) secrets.push_back(&*account.pw_hash);
  // Form values join by the name of their key: the derived "password" of a login is masked, its
  // "username" is not.
  for (const auto& [k, v] : form)
    if (wire::holds_secret_word(k)) secrets.push_back(&v);
  return secrets;
}

template <class T>
Result<T> masked(Result<T> r) {
  // Only an error is rewritten. A good answer passes as it came, because refresh_login needs the
  // real token from it.
  if (!r) return fail(log::mask_secrets(r.error()));
  return r;
}

constexpr std::string_view kNotBare = "The server list gives this server a host that is not a plain DNS name";

}  // namespace

const Settings& settings() {
  return mutable_settings();
}

void set_settings(Settings s) {
  mutable_settings() = std::move(s);
}

std::optional<std::string> value_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string diagnostic(const json& value) {
  std::string out;
  render(value, out);
  cut_shown(out);
  return out;
}

// A single pass, where label counts the characters of the current label and prev holds the last
// one. In "a..b" the second dot meets a count of 0, and in "a-.b" the dot meets a '-' before it;
// both are refused. The bounds 253 and 63 are the DNS limits for a name and a label.
bool is_bare_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  char prev = '.';
  for (char c : host) {
    if (c == '.') {
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      if (label == 0 && c == '-') return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
    prev = c;
  }
  // No dot closes the last label, so its checks are repeated here; "a.b." fails with a count of 0.
  return label > 0 && prev != '-';
}

namespace {

// A 2xx answer that says "success": false, told with the server's message: a text cut and kept on one
// line (withheld when it names a secret), anything else in its diagnostic rendering.
void warn_refused(std::string_view path, std::string_view username, const json& parsed) {
  std::string shown;
  if (const json* m = member(parsed, "message"); m != nullptr && m->is_string()) {
    std::string message = m->get<std::string>();
    if (wire::holds_secret_word(message)) {
      shown = "<withheld>";
    } else {
      cut_shown(message);
      escape::controls_to(shown, message);
    }
  } else if (m != nullptr) {
    shown = diagnostic(*m);
  }
  kLog.warn("SSO: {} for {} was refused: \"{}\"", path, username, shown);
}

// A null params means a GET, for which form is ignored; otherwise the params go into the query and
// the form into the body. Returns the answer's "data", or its "message" when "data" is absent or
// null.
Result<json> exchange(const SSOAccount& account, std::string_view path,
                      const std::vector<std::string>* params, const Form& form) {
  std::optional<std::string> query;
  if (params != nullptr) {
    query.emplace();
    for (std::size_t i = 0; i < params->size(); ++i) {
      if (i > 0) query->push_back('&');
      query->append((*params)[i]);
    }
  }
  auto url = api_url(settings().sso_base, path, query ? &*query : nullptr);
  if (!url) return fail(CoreError::connection_failed());
  http_client::Headers headers;
  headers.emplace_back("Accept", "application/json");
  if (!account.access_token.empty()) headers.emplace_back("Authorization", "Bearer " + account.access_token);
  if (!account.client) return fail(CoreError::connection_failed());
  std::optional<http_client::HttpResponse> resp;
  std::string refusal;
  if (params != nullptr) {
    std::string body;
    // Form is a std::map, so the fields go out in key order: "password" before "username".
    for (const auto& [k, v] : form) {
      if (!body.empty()) body.push_back('&');
      body += form_encode(k) + "=" + form_encode(v);
    }
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    resp = account.client->post(*url, headers, body, &refusal);
  } else {
    resp = account.client->get(*url, headers, &refusal);
  }
  if (!resp) return fail(http_client::failed_request(refusal));
  if (resp->status < 200 || resp->status > 299) {
    // The caller only learns that the server could not be reached; why it refused goes to the log. The body
    // of such an answer is not read.
    kLog.warn("SSO: {} for {} was refused with HTTP status {}", path, account.username, resp->status);
    return fail(CoreError::connection_failed());
  }
  json parsed = korva_sf_core::json::parse_outside(resp->body);
  // Told before the envelope is checked, so a refusal that lacks "status" is still logged although
  // it ends as a parse error.
  if (parsed.is_object() && parsed.contains("success") && parsed["success"].is_boolean() &&
      !parsed["success"].get<bool>())
    warn_refused(path, account.username, parsed);
  // "status" only has to be an integer from 0 to 255; its value is not used further. 256, -1 or a
  // missing one makes the body no envelope.
  const bool envelope = parsed.is_object() && parsed.contains("success") && parsed["success"].is_boolean() &&
                        parsed.contains("status") && is_u8(parsed["status"]);
  if (!envelope) return fail(CoreError::parse_failed("API response", shown_body(parsed, resp->body)));
  if (!parsed["success"].get<bool>()) return fail(CoreError::connection_failed());
  // The pointer refers into parsed, which ends with this call, so the value is copied out.
  if (const json* data = member(parsed, "data")) return *data;
  if (const json* message = member(parsed, "message")) return *message;
  return fail(CoreError::connection_failed());
}

}  // namespace

Result<json> api_request(const SSOAccount& account, std::string_view path,
                         const std::vector<std::string>* params, const Form& form) {
  // Must stay alive until masked() has rewritten the error, not just while the request runs.
  const log::SecretScope hide(account_secrets(account, form), session::is_logged_out_key);
  return masked(exchange(account, path, params, form));
}

Result<void> refresh_login(SSOAccount& account) {
  if (!account.pw_hash)
    return fail(CoreError::invalid_request("Refreshing the SSO-login is only supported for SSO-Accounts"));
  Form form;
  form["username"] = account.username;
  // The stored hash is hashed again with "0" appended: for "abc" the text sent is the SHA-1 of
  // "abc0" in hex.
  form["password"] = command::sha1_hex(*account.pw_hash + "0");
  std::vector<std::string> params = {"client_id=" + settings().client_id, "auth_type=access_token"};
  // The scope inside api_request is gone once it returns, yet the error below still quotes the
  // answer, so a second one is needed here.
  const log::SecretScope hide(account_secrets(account, form), session::is_logged_out_key);
  auto data = api_request(account, "json/login", &params, form);
  if (!data) return fail(std::move(data.error()));
  std::optional<std::string> token, uuid;
  if (const json* t = member(*data, "token"))
    if (const json* v = member(*t, "access_token")) token = value_text(*v);
  if (const json* a = member(*data, "account"))
    if (const json* v = member(*a, "uuid")) uuid = value_text(*v);
  if (!token || !uuid)
    return fail(
        log::mask_secrets(CoreError::parse_failed("missing auth value in api response", diagnostic(*data))));
  // Written only after both texts were found, so a failed login leaves the old token and uuid in
  // place.
  account.access_token = std::move(*token);
  account.uuid = std::move(*uuid);
  return {};
}

Result<std::vector<Result<Session>>> list_characters(const std::shared_ptr<SharedAccount>& shared,
                                                     const clock::Clock& clock) {
  std::shared_ptr<HttpClient> client;
  SSOAccount secrets;
  {
    // Held just for copying. A renewal keeps this mutex during its request, so this may wait for
    // one, but the requests made here run without it.
    std::lock_guard lock(shared->mu);
    client = shared->account.client;
    secrets.access_token = shared->account.access_token;
    secrets.pw_hash = shared->account.pw_hash;
    secrets.password = shared->account.password;
  }
  // The server list may quote the account's token back; nothing shown of it may.
  auto list_failure = [&](std::string_view name, const json& parsed, std::string_view body) {
    // The server list is fetched straight from the client, not through api_request, so its errors
    // need their own mask.
    const log::SecretScope hide(account_secrets(secrets), session::is_logged_out_key);
    return log::mask_secrets(CoreError::parse_failed(name, shown_server_list(parsed, body)));
  };
  if (!client) return fail(CoreError::connection_failed());
  auto list = client->get(settings().web_base + "/config.json", {});
  if (!list) return fail(CoreError::connection_failed());

  json servers = korva_sf_core::json::parse_outside(list->body);
  bool ok = servers.is_object() && servers.contains("servers") && servers["servers"].is_array();
  if (ok) {
    for (const auto& s : servers["servers"]) {
      // A const json may not be indexed with a missing key, hence contains() first. The object
      // test in the condition below must in turn run before this lambda.
      auto opt_text = [&](const char* k) { return !s.contains(k) || s[k].is_null() || s[k].is_string(); };
      if (!s.is_object() || !s.contains("i") || !is_i32(s["i"]) || !s.contains("d") || !s["d"].is_string() ||
          !s.contains("c") || !s["c"].is_string() || !opt_text("md") || !opt_text("m")) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) return fail(list_failure("server response", servers, list->body));

  std::map<std::int32_t, protocol::Url> urls;
  std::set<std::int32_t> refused;
  // The last usable or refused entry for an id decides: a refused host drops an earlier URL, and a
  // good one lifts an earlier refusal.
  for (const auto& s : servers["servers"]) {
    const auto id = s["i"].get<std::int32_t>();
    std::string host = s["d"].get<std::string>();
    if (const json* md = member(s, "md")) {
      const json* m = member(s, "m");
      auto moment = m ? read_moment(m->get<std::string>()) : std::nullopt;
      // A move without a readable moment counts as done. At exactly the given moment the old host
      // still serves.
      if (!moment || clock.utc() > *moment) host = md->get<std::string>();
    }
    // The host comes from the network and will receive the account's token: only plain names pass.
    if (!is_bare_dns_name(host)) {
      urls.erase(id);
      refused.insert(id);
      continue;
    }
    auto url = protocol::Url::parse("https://" + host);
    if (!url) continue;
    refused.erase(id);
    urls.insert_or_assign(id, std::move(*url));
  }
  if (urls.empty()) return fail(list_failure("empty server list", servers, list->body));

  Result<json> data = fail(CoreError::connection_failed());
  {
    SSOAccount copy;
    {
      std::lock_guard lock(shared->mu);
      // Copied anew, because a renewal may have replaced the token while the server list was being
      // read.
      copy = shared->account;
    }
    data = api_request(copy, "json/client/characters", nullptr, {});
  }
  if (!data) return fail(std::move(data.error()));
  if (!data->is_object() && !data->is_null()) return fail(CoreError::parse_failed("missing json value ", ""));
  const json* chars = member(*data, "characters");
  ok = chars != nullptr && chars->is_array();
  if (ok)
    for (const auto& c : *chars)
      if (!c.is_object() || !c.contains("id") || !c["id"].is_string() || !c.contains("name") ||
          !c["name"].is_string() || !c.contains("server_id") || !is_i32(c["server_id"]))
        ok = false;
  if (!ok) return fail(CoreError::parse_failed("missing json value ", ""));

  std::vector<Result<Session>> out;
  for (const auto& c : *chars) {
    const auto server = c["server_id"].get<std::int32_t>();
    auto it = urls.find(server);
    if (it == urls.end()) {
      // A character without a usable server keeps its place as an error, so the result matches the
      // characters in number and order.
      out.push_back(fail(refused.count(server)
                             ? CoreError::invalid_request(kNotBare)
                             : CoreError::invalid_request("There is no server with this id")));
      continue;
    }
    SsoCredentials creds;
    ConnectionOptions options;
    std::shared_ptr<HttpClient> account_client;
    {
      // uuid and token are read under one lock, so they belong to the same login even if a renewal
      // runs between two characters.
      std::lock_guard lock(shared->mu);
      creds.uuid = shared->account.uuid;
      creds.bearer_token = shared->account.access_token;
      options = shared->account.options;
      account_client = shared->account.client;
    }
    creds.name = c["name"].get<std::string>();
    creds.character_id = c["id"].get<std::string>();
    creds.account = shared;
    out.emplace_back(Session(it->second, Credentials(std::move(creds)), std::move(options), account_client));
  }
  return out;
}

}  // namespace korva_sf_core::sso
