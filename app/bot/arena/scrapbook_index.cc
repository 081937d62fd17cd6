/*
 * Trades player rows with a shared index over HTTP and keeps, per character, which names were sent
 * and when sending may resume. A download posts a level range and turns the reply into checked
 * rows; a submission packs each item into one integer, posts a capped batch and maps the reply to
 * a SubmitOutcome. The network calls neither read nor update the per-character memory. It is up to
 * the caller to ask has_address and may_submit beforehand, and to pass the outcome to note_refusal
 * and the names to remember_submitted afterwards.
 */
#include "app/bot/arena/scrapbook_index.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <unordered_map>

#include "app/bot/arena/scrapbook_index_memory.h"
#include "app/bot/services/gates.h"
#include "app/platform/maker.h"
#include "app/platform/web_client.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/gamestate/enums.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/session/http_client.h"

namespace korva_sf_lib::bot::scrapbook_index {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace json = korva_sf_core::json;
using json::BufferedValue;

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::scrapbook_index");

constexpr std::uint32_t kBackoffAuthSecs = 1800;
constexpr std::uint32_t kBackoffRateSecs = 900;
// Checked before an insert, so the set can exceed this by one batch before it is emptied.
constexpr std::size_t kMaxRememberedNames = 100'000;

// The item-type code of each slot, in the game's own numbering.
constexpr std::pair<gs::EquipmentSlot, std::uint8_t> kTypeCodes[] = {
    {gs::EquipmentSlot::Weapon, 1},    {gs::EquipmentSlot::Shield, 2}, {gs::EquipmentSlot::BreastPlate, 3},
    {gs::EquipmentSlot::FootWear, 4},  {gs::EquipmentSlot::Gloves, 5}, {gs::EquipmentSlot::Hat, 6},
    {gs::EquipmentSlot::Belt, 7},      {gs::EquipmentSlot::Amulet, 8}, {gs::EquipmentSlot::Ring, 9},
    {gs::EquipmentSlot::Talisman, 10},
};
// Highest class code accepted in a packed ident. Codes are the class value plus one, so 13 stands
// for class value 12.
constexpr std::uint8_t kClassCount = 13;

// Range-checks before narrowing, so an oversized number is rejected instead of wrapping: 70000
// read as 16 bits gives nullopt, not 4464.
template <class T>
std::optional<T> unsigned_of(const BufferedValue& v) {
  if (!v.is_unsigned()) return std::nullopt;
  if constexpr (!std::is_same_v<T, std::uint64_t>)
    if (v.as_unsigned() > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v.as_unsigned());
}

// The reader keeps signed and unsigned numbers apart, so both forms are tried. An unsigned value
// above the int64 maximum gives nullopt, since the cast could not keep it.
std::optional<std::int64_t> signed_of(const BufferedValue& v) {
  if (v.is_signed()) return v.as_signed();
  if (v.is_unsigned() &&
      v.as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.as_unsigned());
  return std::nullopt;
}

// The set holds views into the members' keys, so it must not outlive them. Readers use this to
// reject an object whose value would depend on which duplicate is taken.
bool has_repeated_member(const BufferedValue::Object& members) {
  std::set<std::string_view> seen;
  for (const auto& m : members)
    if (!seen.insert(m.key).second) return true;
  return false;
}

// Strict about known keys and silent about unknown ones, so new fields in the reply do no harm. A
// known key of the wrong type or range rejects the whole row, which in turn makes read_pool_reply
// reject the whole reply. Only name and level are required; the other fields keep their PoolPlayer
// defaults when absent.
std::optional<PoolPlayer> read_player(const BufferedValue& v) {
  if (!v.is_object() || has_repeated_member(v.as_object())) return std::nullopt;
  PoolPlayer p;
  bool has_name = false, has_level = false;
  for (const auto& [key, value] : v.as_object()) {
    if (key == "name") {
      if (!value.is_string()) return std::nullopt;
      p.name = value.as_string();
      has_name = true;
    } else if (key == "level") {
      auto level = unsigned_of<std::uint16_t>(value);
      if (!level) return std::nullopt;
      p.level = *level;
      has_level = true;
    } else if (key == "player_id") {
      auto id = unsigned_of<std::uint32_t>(value);
      if (!id) return std::nullopt;
      p.player_id = *id;
    } else if (key == "idents") {
      if (!value.is_array()) return std::nullopt;
      for (const auto& n : value.as_array()) {
        if (!n.is_unsigned()) return std::nullopt;
        // An ident with an unknown type or class code is dropped and the row kept, while a value
        // that is not an unsigned number rejects the row.
        if (auto ident = unpack_ident(n.as_unsigned())) p.idents.push_back(*ident);
      }
    } else if (key == "age_secs") {
      auto age = signed_of(value);
      if (!age) return std::nullopt;
      p.age_secs = *age;
    } else if (key == "stats") {
      auto stats = unsigned_of<std::uint32_t>(value);
      if (!stats) return std::nullopt;
      p.stats = *stats;
    } else if (key == "guild") {
      // Null is accepted here and leaves the guild unset, the same as a missing key.
      if (value.is_string()) {
        p.guild = value.as_string();
      } else if (!value.is_null()) {
        return std::nullopt;
      }
    }
  }
  if (!has_name || !has_level) return std::nullopt;
  return p;
}

std::string bearer(const std::string& token) {
  return "Bearer " + token;
}

// The path is appended to base_url as it stands, so it must bring its own leading slash. The token
// goes straight into a header; callers check bearer(token) with valid_header_value before they get
// here.
web::Request post(const IndexEnv& env, std::string_view path, std::string body, const std::string& token) {
  web::Request r;
  r.method = "POST";
  r.url = env.base_url + std::string(path);
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"},
               {"User-Agent", "KorvaSF-Desktop/1.0"},
               {"Authorization", bearer(token)}};
  // One setting serves as both limits, so connecting may use up the entire time allowed for the
  // request.
  r.total_timeout = env.timeout;
  r.connect_timeout = env.timeout;
  r.max_body = kMaxBody;
  r.allow_loopback_http = env.allow_loopback_http;
  return r;
}

constexpr std::string_view kBadToken = "the account token is not a valid header value";

// The back-off deadline and the submitted names both live in this one object, looked up by
// character key, so characters do not share them.
IndexMemory& index_memory(std::string_view character_key) {
  return module::memory_of(character_key).of<IndexMemory>();
}

}  // namespace

IndexEnv IndexEnv::from_build() {
  return IndexEnv{maker::url("/api/scrapbook"), false, std::chrono::milliseconds(15'000)};
}

// An empty base_url means there is no index to talk to, and asking also reports that through
// maker::note_off. Neither download_pool nor exchange makes this check itself.
bool has_address(const IndexEnv& env) {
  if (!env.base_url.empty()) return true;
  maker::note_off();
  return false;
}

// Turns an age into a point on the caller's clock: now 1000 with age 300 gives 700. A zero or
// negative age counts as now, so a row is never dated in the future.
std::int64_t recorded_at(const PoolPlayer& row, std::int64_t now) {
  if (row.age_secs <= 0) return now;
  // Compares by adding to the minimum, because computing now - age_secs first could overflow,
  // which is undefined for signed integers. Such a result is clamped to the minimum.
  if (now < std::numeric_limits<std::int64_t>::min() + row.age_secs)
    return std::numeric_limits<std::int64_t>::min();
  return now - row.age_secs;
}

SubmitOutcome SubmitOutcome::accepted_of(std::uint64_t accepted, std::uint64_t sent) {
  SubmitOutcome o;
  o.kind = Kind::Accepted;
  o.accepted = accepted;
  o.sent = sent;
  return o;
}
// The text field holds the server's reason here, but the transport error in unreachable;
// outcome_note words the two differently.
SubmitOutcome SubmitOutcome::refused(std::string reason, std::uint16_t status) {
  SubmitOutcome o;
  o.kind = Kind::Refused;
  o.text = std::move(reason);
  o.status = status;
  return o;
}
SubmitOutcome SubmitOutcome::unreachable(std::string text) {
  SubmitOutcome o;
  o.kind = Kind::Unreachable;
  o.text = std::move(text);
  return o;
}

// Layout from the low end: color in bits 0-7, model in 8-23, type code in 24-31, class code from
// 32. Color 2, model 5, Hat (6) and no class give 2 + 1280 + 100663296 = 100664578. unpack_ident
// must mirror any change made here.
std::uint64_t pack_ident(const EquipmentIdent& ident) {
  // Stays 0 for a slot missing from the table. No entry uses 0, so unpack_ident turns such a value
  // down.
  std::uint64_t type_code = 0;
  for (const auto& [slot, code] : kTypeCodes)
    if (slot == ident.typ) type_code = code;
  // Shifted up by one so that 0 can mean "no class" and stay distinct from the class whose value
  // is 0.
  const std::uint64_t class_code = ident.class_ ? static_cast<std::uint64_t>(*ident.class_) + 1 : 0;
  return ident.color | (std::uint64_t{ident.model_id} << 8) | (type_code << 24) | (class_code << 32);
}

std::optional<EquipmentIdent> unpack_ident(std::uint64_t packed) {
  const auto type_code = static_cast<std::uint8_t>(packed >> 24);
  // Four bits can hold up to 15, so 14 and 15 get past the mask and are refused by the next check.
  // Bits above 35 are ignored.
  const auto class_code = static_cast<std::uint8_t>((packed >> 32) & 0xF);
  if (class_code > kClassCount) return std::nullopt;
  for (const auto& [slot, code] : kTypeCodes) {
    if (code != type_code) continue;
    EquipmentIdent ident;
    ident.typ = slot;
    ident.color = static_cast<std::uint8_t>(packed);
    ident.model_id = static_cast<std::uint16_t>(packed >> 8);
    if (class_code != 0) ident.class_ = static_cast<gs::Class>(class_code - 1);
    return ident;
  }
  return std::nullopt;
}

// All or nothing: one unreadable row discards the reply, so a caller never gets part of a list. An
// empty players array is valid and gives an empty vector, not nullopt.
std::optional<std::vector<PoolPlayer>> read_pool_reply(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object() || has_repeated_member(parsed->as_object())) return std::nullopt;
  const BufferedValue* players = parsed->find("players");
  if (players == nullptr || !players->is_array()) return std::nullopt;
  std::vector<PoolPlayer> out;
  out.reserve(players->as_array().size());
  for (const auto& v : players->as_array()) {
    auto p = read_player(v);
    if (!p) return std::nullopt;
    out.push_back(std::move(*p));
  }
  return out;
}

std::optional<std::uint64_t> read_submit_reply(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object() || has_repeated_member(parsed->as_object())) return std::nullopt;
  const BufferedValue* accepted = parsed->find("accepted");
  if (accepted == nullptr) return std::nullopt;
  return unsigned_of<std::uint64_t>(*accepted);
}

// The level bounds are sent as given; their order is not checked here.
std::string pool_request_body(std::string_view host, std::uint16_t min_level, std::uint16_t max_level) {
  nlohmann::json j = {{"server", std::string(host)},
                      {"min_level", min_level},
                      {"max_level", max_level},
                      {"limit", kPoolLimit}};
  return j.dump();
}

std::string submit_request_body(std::string_view host, const std::vector<SubmitRow>& rows) {
  nlohmann::json players = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json idents = nlohmann::json::array();
    for (const auto& ident : row.idents)
      idents.push_back(pack_ident(ident));
    nlohmann::json p = {{"name", row.name},
                        {"level", row.level},
                        {"player_id", row.player_id},
                        {"stats", row.stats},
                        {"idents", std::move(idents)}};
    // The key is left out when there is no guild, rather than sent as null.
    if (row.guild) p["guild"] = *row.guild;
    players.push_back(std::move(p));
  }
  nlohmann::json j = {{"server", std::string(host)}, {"players", std::move(players)}};
  return j.dump();
}

// An empty result covers a bad token, no response, a status outside 200-299, an unreadable reply
// and a pool with no players. Callers cannot tell these apart; the first three leave a debug line.
std::vector<PoolPlayer> download_pool(std::string_view host, std::uint16_t min_level, std::uint16_t max_level,
                                      const std::string& token, const IndexEnv& env) {
  if (!korva_sf_core::http_client::valid_header_value(bearer(token))) {
    kLog.debug("Scrapbook index: could not reach the shared pool");
    return {};
  }
  auto response = web::perform(post(env, "/pool", pool_request_body(host, min_level, max_level), token));
  if (!response) {
    kLog.debug("Scrapbook index: could not reach the shared pool");
    return {};
  }
  if (response->status < 200 || response->status > 299) {
    kLog.debug("Scrapbook index: the shared pool refused us ({})", response->status);
    return {};
  }
  auto players = read_pool_reply(response->body);
  return players ? std::move(*players) : std::vector<PoolPlayer>{};
}

SubmitOutcome exchange(const std::vector<SubmitRow>& rows, std::string_view host, const std::string& token,
                       const IndexEnv& env) {
  // Nothing to send counts as accepted with 0 of 0, and no request is made.
  if (rows.empty()) return SubmitOutcome::accepted_of(0, 0);
  // Only the first kMaxSubmitRows rows go out. The outcome's sent field carries this trimmed
  // count, so a caller with more rows must not treat the rest as submitted.
  const std::size_t sent = std::min(rows.size(), kMaxSubmitRows);
  if (!korva_sf_core::http_client::valid_header_value(bearer(token)))
    return SubmitOutcome::unreachable(std::string(kBadToken));
  std::vector<SubmitRow> kept(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(sent));
  auto response = web::perform(post(env, "/submit", submit_request_body(host, kept), token));
  if (!response) return SubmitOutcome::unreachable(response.error().text);
  // The status alone decides acceptance. If the count in the reply cannot be read, it becomes 0
  // and outcome_note words it as no rows kept.
  if (response->status >= 200 && response->status <= 299)
    return SubmitOutcome::accepted_of(read_submit_reply(response->body).value_or(0), sent);
  // Stands unless the reply is a JSON object with a string under "error", so a refusal with a
  // plain-text or empty body still has a reason to show.
  std::string reason = "no reason given";
  if (auto parsed = json::parse(response->body); parsed && parsed->is_object())
    if (const BufferedValue* error = parsed->find("error"); error != nullptr && error->is_string())
      reason = error->as_string();
  return SubmitOutcome::refused(std::move(reason), static_cast<std::uint16_t>(response->status));
}

// Returns nullopt when at least one row was kept, meaning there is nothing to report. A partly
// kept batch is therefore silent too.
std::optional<std::string> outcome_note(const SubmitOutcome& outcome) {
  switch (outcome.kind) {
    case SubmitOutcome::Kind::Accepted:
      if (outcome.accepted > 0) return std::nullopt;
      return fmt::format(
          "the index read the submission and kept none of the {} row(s): every one was refused as unusable",
          outcome.sent);
    case SubmitOutcome::Kind::Refused:
      return fmt::format("the index refused it ({}): {}", outcome.status, outcome.text);
    case SubmitOutcome::Kind::Unreachable:
      return fmt::format("the index could not be reached: {}", outcome.text);
  }
  return std::nullopt;
}

std::optional<std::string> server_host(std::string_view character_key) {
  std::string_view s = korva_sf_core::misc::trim_ws(character_key.substr(0, character_key.find('|')));
  if (s.empty()) return std::nullopt;
  while (s.starts_with("https://"))
    s.remove_prefix(8);
  while (s.starts_with("http://"))
    s.remove_prefix(7);
  s = s.substr(0, s.find('/'));
  s = korva_sf_core::misc::trim_ws(s.substr(0, s.find(':')));
  if (s.empty()) return std::nullopt;
  std::string host(s);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return host;
}

// Only 401 and 403 (30 minutes) and 429 (15 minutes) start a pause; other refusals and unreachable
// outcomes leave the deadline alone. A new pause replaces the old one, even if it ends sooner.
void note_refusal(std::string_view character_key, const SubmitOutcome& outcome,
                  const korva_sf_core::clock::Clock& clock) {
  if (outcome.kind != SubmitOutcome::Kind::Refused) return;
  std::uint32_t secs = 0;
  if (outcome.status == 401 || outcome.status == 403) secs = kBackoffAuthSecs;
  if (outcome.status == 429) secs = kBackoffRateSecs;
  if (secs == 0) return;
  // Uses the monotonic clock, as may_submit does, so changing the system time neither stretches
  // nor shortens the pause.
  index_memory(character_key).backoff_until.set(clock.monotonic() + std::chrono::seconds(secs));
}

bool may_submit(std::string_view character_key, const korva_sf_core::clock::Clock& clock) {
  // Tested first, so the IndexSubmit cooldown is not consulted while a pause is running.
  if (auto until = index_memory(character_key).backoff_until.get(); until && clock.monotonic() < *until)
    return false;
  return cooldown_elapsed(module::memory_of(character_key), Cooldown::IndexSubmit, 2, clock);
}

void remember_submitted(std::string_view character_key, const std::vector<std::string>& names) {
  index_memory(character_key).submitted.access([&](std::set<std::string, std::less<>>& set) {
    // Bounds memory by forgetting everything at once. Names sent earlier then read as not
    // submitted, and submitted_count drops to the size of the new batch.
    if (set.size() > kMaxRememberedNames) set.clear();
    set.insert(names.begin(), names.end());
  });
}

bool was_submitted(std::string_view character_key, std::string_view name) {
  // The set's std::less<> comparator allows lookup by string_view without building a string. The
  // match is exact, including case.
  return index_memory(character_key).submitted.read([&](const auto& set) { return set.contains(name); });
}

std::size_t submitted_count(std::string_view character_key) {
  return index_memory(character_key).submitted.read([](const auto& set) { return set.size(); });
}

}  // namespace korva_sf_lib::bot::scrapbook_index
