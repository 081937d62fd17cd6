/*
 * Downloads a JSON bundle of decision models, checks it and keeps the accepted one in a
 * process-wide store behind a mutex. refresh() drives the path: due() decides from the stored
 * state and the clock, download() posts and passes the body to parse_bundle(), refusal() judges
 * the values, and only then is the bundle moved into the store. The mutex is taken for short reads
 * and writes and is not held while the download runs. A failed or refused attempt overwrites a
 * held bundle, so item_weights() sees either a checked bundle or none.
 */
#include "app/bot/models/remote.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <variant>

#include "app/platform/maker.h"
#include "app/platform/web_client.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/json/forms.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/value.h"

namespace korva_sf_lib::bot::models::remote {
namespace {

namespace clk = korva_sf_core::clock;
namespace json = korva_sf_core::json;
using json::BufferedValue;
using json::Parsed;

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::bot::models::remote");
// The one layout refusal() lets through. The request body in download() spells the same number in
// a literal, so the two must change together.
constexpr std::uint32_t kShape = 1;
constexpr std::int64_t kRetryAfterFailureSecs = 900;
constexpr std::int64_t kRefreshHeldSecs = 21600;
// 1,048,576 bytes, passed to the web client as the limit for the answer's body.
constexpr std::size_t kMaxBody = 1 << 20;

// ---- reading ----

Parsed<void> take(const BufferedValue& v, double& into) {
  // The target is written only after a successful read, so a failed read leaves it as it was. The
  // integer and string overloads below keep the same rule.
  auto f = json::read_float(v);
  if (!f) return json::fail_with(f.error());
  into = *f;
  return {};
}
// The form carries the range that is checked, and the cast to U checks nothing more. Callers must
// pair them: kU32 with a 32 bit member, kU64 with a 64 bit one.
template <class U>
Parsed<void> take(const BufferedValue& v, U& into, const json::IntForm& form) {
  auto n = json::read_unsigned(v, form);
  if (!n) return json::fail_with(n.error());
  into = static_cast<U>(*n);
  return {};
}
Parsed<void> take(const BufferedValue& v, std::string& into) {
  auto s = json::read_string(v);
  if (!s) return json::fail_with(s.error());
  into = std::move(*s);
  return {};
}
// Stops at the first bad element, with the earlier ones already in the list. That half-filled list
// goes no further, because read_bundle() returns the error instead of its local bundle. Null is
// not an empty list here but a type error.
template <class T, class Read>
Parsed<void> take_list(const BufferedValue& v, std::vector<T>& into, Read read) {
  if (!v.is_array()) return json::fail_with(json::invalid_type(json::unexpected(v), "a sequence"));
  into.clear();
  for (const auto& x : v.as_array()) {
    T item{};
    if (auto r = read(x, item); !r) return r;
    into.push_back(std::move(item));
  }
  return {};
}
// The lambda picks the overload: take is an overloaded name, so it cannot be passed for Read by
// itself.
Parsed<void> take(const BufferedValue& v, std::vector<double>& into) {
  return take_list(v, into, [](const BufferedValue& x, double& d) { return take(x, d); });
}
Parsed<void> take(const BufferedValue& v, std::vector<std::string>& into) {
  return take_list(v, into, [](const BufferedValue& x, std::string& s) { return take(x, s); });
}

// The index i is the position in kFields, so the names and the cases must keep the same order. The
// default stands for the last name, index 5; a name added without its own case would land there
// and overwrite bias. An absent member is an error.
Parsed<void> take(const BufferedValue& v, Fit& f) {
  static constexpr std::string_view kFields[] = {"a", "b", "samples", "brier_before", "brier_after", "bias"};
  return json::read_record(v, "struct Fit", kFields, json::Missing::Refuse,
                           [&](std::size_t i, const BufferedValue& x) -> Parsed<void> {
                             switch (i) {
                               case 0:
                                 return take(x, f.a);
                               case 1:
                                 return take(x, f.b);
                               case 2:
                                 return take(x, f.samples, json::kU64);
                               case 3:
                                 return take(x, f.brier_before);
                               case 4:
                                 return take(x, f.brier_after);
                               default:
                                 return take(x, f.bias);
                             }
                           });
}

// Only presence and types are settled here. That the four lists have one length, and that the
// columns are known, is left to wide_columns_usable().
Parsed<void> take(const BufferedValue& v, WideModel& w) {
  static constexpr std::string_view kFields[] = {
      "on_simulator", "columns", "weights", "mean", "sd", "samples", "cv_brier_narrow", "cv_brier_wide"};
  return json::read_record(v, "struct WideModel", kFields, json::Missing::Refuse,
                           [&](std::size_t i, const BufferedValue& x) -> Parsed<void> {
                             switch (i) {
                               case 0:
                                 return take(x, w.on_simulator);
                               case 1:
                                 return take(x, w.columns);
                               case 2:
                                 return take(x, w.weights);
                               case 3:
                                 return take(x, w.mean);
                               case 4:
                                 return take(x, w.sd);
                               case 5:
                                 return take(x, w.samples, json::kU64);
                               case 6:
                                 return take(x, w.cv_brier_narrow);
                               default:
                                 return take(x, w.cv_brier_wide);
                             }
                           });
}

// The pointers run parallel to kFields, so index 2, "luck", writes w.luck. Reordering one array
// without the other would swap weights with no error.
Parsed<void> take(const BufferedValue& v, Weights& w) {
  static constexpr std::string_view kFields[] = {"main", "constitution", "luck", "other"};
  double* parts[] = {&w.main, &w.constitution, &w.luck, &w.other};
  return json::read_record(v, "struct Weights", kFields, json::Missing::Refuse,
                           [&](std::size_t i, const BufferedValue& x) { return take(x, *parts[i]); });
}

// All seven members must be present, but from and to are only carried along: usable_finding() does
// not look at them.
Parsed<void> take(const BufferedValue& v, SettingFinding& s) {
  static constexpr std::string_view kFields[] = {"setting",    "from", "to",     "effect_pct",
                                                 "stderr_pct", "t",    "periods"};
  return json::read_record(v, "struct SettingFinding", kFields, json::Missing::Refuse,
                           [&](std::size_t i, const BufferedValue& x) -> Parsed<void> {
                             switch (i) {
                               case 0:
                                 return take(x, s.setting);
                               case 1:
                                 return take(x, s.from);
                               case 2:
                                 return take(x, s.to);
                               case 3:
                                 return take(x, s.effect_pct);
                               case 4:
                                 return take(x, s.stderr_pct);
                               case 5:
                                 return take(x, s.t);
                               default:
                                 return take(x, s.periods, json::kU32);
                             }
                           });
}

// Null means the part is absent. Otherwise the record is filled in a local and moved over only
// when complete, so the optional does not end up with half a record.
template <class T>
Parsed<void> take_optional(const BufferedValue& v, std::optional<T>& into) {
  if (v.is_null()) {
    into.reset();
    return {};
  }
  T record;
  if (auto r = take(v, record); !r) return r;
  into = std::move(record);
  return {};
}

// Missing members keep their defaults at this level, while the records inside refuse them. So "{}"
// parses, to shape 0, and it is refusal() that turns it away. The order of kFields is also the
// order of the array form: [1,3,null,null,null,{...},[]] gives shape 1, version 3 and item weights
// alone.
Parsed<Bundle> read_bundle(const BufferedValue& v) {
  static constexpr std::string_view kFields[] = {"shape", "version", "arena",   "dungeon",
                                                 "wide",  "item",    "settings"};
  Bundle b;
  auto r = json::read_record(v, "struct Bundle", kFields, json::Missing::KeepDefault,
                             [&](std::size_t i, const BufferedValue& x) -> Parsed<void> {
                               switch (i) {
                                 case 0:
                                   return take(x, b.shape, json::kU32);
                                 case 1:
                                   return take(x, b.version, json::kU64);
                                 case 2:
                                   return take_optional(x, b.arena);
                                 case 3:
                                   return take_optional(x, b.dungeon);
                                 case 4:
                                   return take_optional(x, b.wide);
                                 case 5:
                                   return take_optional(x, b.item);
                                 default:
                                   return take_list(
                                       x, b.settings,
                                       [](const BufferedValue& y, SettingFinding& s) { return take(y, s); });
                               }
                             });
  if (!r) return json::fail_with(r.error());
  return b;
}

// ---- checks ----

bool usable_fit(const Fit& f) {
  // The bounds are inclusive: b = 10 passes and 10.5 does not. Infinities and NaN fail the finite
  // tests. bias takes no part in the decision.
  return std::isfinite(f.a) && std::isfinite(f.b) && std::fabs(f.a) <= 10 && std::fabs(f.b) <= 10 &&
         f.samples >= 1 && std::isfinite(f.brier_before) && std::isfinite(f.brier_after);
}

bool all_finite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

bool wide_columns_usable(const WideModel& w) {
  // Entry i of weights, mean and sd belongs to column i, so the lengths are compared before any
  // value is looked at.
  const std::size_t n = w.columns.size();
  if (w.weights.size() != n || w.mean.size() != n || w.sd.size() != n) return false;
  // 1e-6 itself passes, 9e-7 does not.
  for (double sd : w.sd)
    if (!std::isfinite(sd) || sd < 1e-6) return false;
  if (!all_finite(w.weights) || !all_finite(w.mean) || !std::isfinite(w.on_simulator)) return false;
  for (const auto& c : w.columns)
    if (!column_accepted(c)) return false;
  return true;
}

bool usable_weights(const Weights& w) {
  // Each weight is checked before the sum, so a NaN or a negative value cannot hide in the total.
  // 100/0/0/0 passes; 0/0/0/0 is in range but fails the sum.
  for (double v : {w.main, w.constitution, w.luck, w.other})
    if (!std::isfinite(v) || v < 0 || v > 100) return false;
  return w.main + w.constitution + w.luck + w.other > 0;
}

bool usable_finding(const SettingFinding& s) {
  // The sign of t does not matter: -3.76 passes, 3.75 fails. t is taken as sent and not worked out
  // again from the effect and its standard error.
  return !s.setting.empty() && std::isfinite(s.effect_pct) && std::isfinite(s.stderr_pct) &&
         s.stderr_pct > 0 && std::isfinite(s.t) && std::fabs(s.t) >= 3.76 && s.periods >= 10;
}

// ---- the store ----

struct Never {};
// Keeps the instant alone, so nothing of an earlier bundle survives a failure.
struct FailedAt {
  clk::Instant at;
};
struct HeldBundle {
  Bundle bundle;
  clk::Instant at;
};
// mu guards both state and env. The order of the alternatives must match the enum State, because
// state() casts the variant's index. Never comes first, so a new store starts as never fetched.
struct Store {
  std::mutex mu;
  std::variant<Never, FailedAt, HeldBundle> state;
  ModelsEnv env = ModelsEnv::from_build();
};
// Built on the first call, which C++ makes thread safe, so from_build() runs then and not at
// program start.
Store& store_() {
  static Store s;
  return s;
}

std::int64_t whole_secs_since(clk::Instant then, clk::Instant now) {
  return now > then ? std::chrono::duration_cast<std::chrono::seconds>(now - then).count() : 0;
}

bool due(const clk::Clock& clock) {
  auto& s = store_();
  std::lock_guard lock(s.mu);
  const clk::Instant now = clock.monotonic();
  // The wait depends on the last outcome. After a failure 899 seconds are too few and 900 are
  // enough; for a held bundle the same edge lies between 21599 and 21600. The remaining state,
  // Never, is due at once.
  if (const auto* f = std::get_if<FailedAt>(&s.state))
    return whole_secs_since(f->at, now) >= kRetryAfterFailureSecs;
  if (const auto* h = std::get_if<HeldBundle>(&s.state))
    return whole_secs_since(h->at, now) >= kRefreshHeldSecs;
  return true;
}

}  // namespace

tl::expected<Bundle, std::string> parse_bundle(std::string_view text) {
  // Two stages that can fail, the JSON syntax and then the fit to the records, both reduced to the
  // reader's text. refusal() is not called here, so a parsed bundle may still be one that must not
  // be used.
  auto value = json::parse(text);
  if (!value) return tl::unexpected(value.error().to_string());
  auto bundle = read_bundle(*value);
  if (!bundle) return tl::unexpected(bundle.error().to_string());
  return std::move(*bundle);
}

bool column_accepted(std::string_view column) {
  static constexpr std::string_view kPlain[] = {
      "strength_ratio", "dexterity_ratio", "intelligence_ratio", "constitution_ratio", "luck_ratio",
      "health_ratio",   "armor_ratio",     "damage_ratio",       "crit_ratio",         "level_diff",
      "rune_edge",      "reaction_edge",   "gladiator_diff",     "portal_diff",        "companion"};
  for (auto p : kPlain)
    if (column == p) return true;
  std::string_view number;
  // 10 and 12 are the lengths of the two prefixes, so number starts right after the equals sign.
  if (column.starts_with("our_class="))
    number = column.substr(10);
  else if (column.starts_with("their_class="))
    number = column.substr(12);
  else
    return false;
  // Takes off a single plus. "++7" keeps one, which fails the digit test, and a lone "+" leaves
  // nothing and is refused.
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return false;
  unsigned value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so value is at most 255 before it is multiplied and a long run of
    // digits cannot overflow. "256" goes 2, 25, 256 and stops; "007" ends at 7 and passes.
    if (value > 255) return false;
  }
  return true;
}

std::optional<std::string> refusal(const Bundle& b) {
  // The shape comes first, since the other checks assume this layout. Absent parts are skipped, so
  // a bundle with the right shape and no parts is accepted. When several checks would fail, the
  // order here decides which text is returned.
  if (b.shape != kShape)
    return fmt::format("it is shape {}, and this build speaks shape {}", b.shape, kShape);
  if (b.arena && !usable_fit(*b.arena)) return std::string("the arena fit is not a fit this build would use");
  if (b.dungeon && !usable_fit(*b.dungeon))
    return std::string("the dungeon fit is not a fit this build would use");
  if (b.wide) {
    const WideModel& w = *b.wide;
    if (!wide_columns_usable(w)) return std::string("the wide model names columns this build cannot produce");
    // A lower Brier score is better, and the wide model must be strictly lower: 0.19 against 0.2
    // passes, 0.2 against 0.2 does not.
    if (!std::isfinite(w.cv_brier_wide) || !std::isfinite(w.cv_brier_narrow) ||
        !(w.cv_brier_wide < w.cv_brier_narrow))
      return fmt::format(
          "the wide model scored {:.5f} against the plain fit's {:.5f} on characters it had never seen, so it has not earned its place",
          w.cv_brier_wide, w.cv_brier_narrow);
  }
  if (b.item && !usable_weights(*b.item)) return std::string("the item weights are not weights");
  // One bad finding refuses the whole bundle, not just itself.
  for (const auto& s : b.settings)
    if (!usable_finding(s))
      return fmt::format("the finding about {} is not a measurement this build would repeat", s.setting);
  return std::nullopt;
}

std::string summary(const Bundle& b) {
  // The parts are named in a fixed order and joined by commas. Only presence and counts are read,
  // so the text says nothing about whether the bundle would be accepted.
  std::vector<std::string> parts;
  if (b.arena) parts.push_back(fmt::format("arena from {} fights", b.arena->samples));
  if (b.dungeon) parts.push_back(fmt::format("dungeon from {} fights", b.dungeon->samples));
  if (b.wide) parts.push_back(fmt::format("{} column arena model", b.wide->columns.size()));
  if (b.item) parts.emplace_back("item weights");
  if (!b.settings.empty()) parts.push_back(fmt::format("{} measured setting(s)", b.settings.size()));
  if (parts.empty()) return fmt::format("bundle {} holds no model; the raw rules stay in force", b.version);
  return fmt::format("bundle {} with {}", b.version, fmt::join(parts, ", "));
}

std::string status_text(long code) {
  static constexpr struct {
    long code;
    std::string_view reason;
  } kReasons[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {413, "Payload Too Large"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  // A code that is not in the table still gives a text: 599 becomes "599 <unknown status code>".
  for (const auto& r : kReasons)
    if (r.code == code) return fmt::format("{} {}", code, r.reason);
  return fmt::format("{} <unknown status code>", code);
}

ModelsEnv ModelsEnv::from_build() {
  // Only the address is set; the time limit and the loopback flag keep the defaults from the
  // struct.
  ModelsEnv env;
  env.url = maker::url("/api/models");
  return env;
}

void set_env(ModelsEnv env) {
  // Replaces the environment and leaves the state alone, so a bundle from the earlier address
  // stays in force until the next refresh that is due.
  auto& s = store_();
  std::lock_guard lock(s.mu);
  s.env = std::move(env);
}

tl::expected<Bundle, std::string> download(const ModelsEnv& env) {
  // Neither reads nor changes the store, and the bundle it returns has not been through refusal().
  web::Request request;
  request.method = "POST";
  request.url = env.url;
  request.body = R"({"shape":1})";
  request.headers = {{"Content-Type", "application/json"}};
  request.total_timeout = env.timeout;
  request.max_body = kMaxBody;
  request.allow_loopback_http = env.allow_loopback_http;
  auto response = web::perform(request);
  if (!response) {
    // A failure marked as in the body gets the same wording as a parse error; other transport
    // failures read as an unreachable server.
    if (response.error().in_body) return tl::unexpected("the bundle did not parse: " + response.error().text);
    return tl::unexpected("the server could not be reached: " + response.error().text);
  }
  if (response->status < 200 || response->status > 299) {
    // Stays in place when the body is not JSON, has no "error" member, or has one that is not a
    // string, as in {"error":5}.
    std::string reason = "no reason given";
    if (auto body = json::parse(response->body))
      if (const BufferedValue* e = body->find("error"); e != nullptr && e->is_string())
        reason = korva_sf_core::misc::echoed(e->as_string());  // the service's words, quoted by their start
    return tl::unexpected(fmt::format("{}: {}", status_text(response->status), reason));
  }
  auto bundle = parse_bundle(response->body);
  if (!bundle) return tl::unexpected("the bundle did not parse: " + bundle.error());
  return bundle;
}

void refresh(const clk::Clock& clock) {
  // Copies the environment and lets go of the lock before the call below. due() locks the same
  // mutex, which is not recursive, so calling on with the lock held would block for good.
  ModelsEnv env;
  {
    auto& s = store_();
    std::lock_guard lock(s.mu);
    env = s.env;
  }
  refresh(clock, env);
}

void refresh(const clk::Clock& clock, const ModelsEnv& env) {
  // Without an address there is nothing to fetch, and no failure to wait out: the raw rules simply hold.
  if (env.url.empty()) return maker::note_off();
  // Leaves without a log line or a state change, so the bot loops may call this in each cycle.
  if (!due(clock)) return;
  auto bundle = download(env);
  if (!bundle) {
    kLog.info("The models could not be fetched: {}. The raw rules stay in force.", bundle.error());
    // The time is taken after the attempt, so a slow download does not use up part of the 900
    // second wait.
    mark_failed(clock);
    return;
  }
  // A refusal is logged as a warning, a failed fetch as information, but both lead to the same
  // state and the same wait.
  if (auto refused = refusal(*bundle)) {
    kLog.warn("The models arrived and were refused: {}. The raw rules stay in force.", *refused);
    mark_failed(clock);
    return;
  }
  // Must be built before the bundle is moved into the store; afterwards its lists and strings can
  // no longer be relied on.
  const std::string text = summary(*bundle);
  {
    auto& s = store_();
    std::lock_guard lock(s.mu);
    s.state = HeldBundle{std::move(*bundle), clock.monotonic()};
  }
  kLog.info("Models fetched: {}", text);
}

void mark_failed(const clk::Clock& clock) {
  // Overwrites whatever state was there, so a second call starts the wait anew.
  auto& s = store_();
  std::lock_guard lock(s.mu);
  s.state = FailedAt{clock.monotonic()};
}

std::optional<Weights> item_weights() {
  // Returns a copy made under the lock, which stays valid when a later refresh replaces the
  // bundle. No bundle and a bundle without item weights look the same to the caller.
  auto& s = store_();
  std::lock_guard lock(s.mu);
  if (const auto* h = std::get_if<HeldBundle>(&s.state)) return h->bundle.item;
  return std::nullopt;
}

State state() {
  auto& s = store_();
  std::lock_guard lock(s.mu);
  // Index 0, 1 and 2 become NeverFetched, Failed and Held.
  return static_cast<State>(s.state.index());
}

void reset_for_tests() {
  // Also undoes set_env(), so an address set by one test does not reach the next.
  auto& s = store_();
  std::lock_guard lock(s.mu);
  s.state = Never{};
  s.env = ModelsEnv::from_build();
}

}  // namespace korva_sf_lib::bot::models::remote
