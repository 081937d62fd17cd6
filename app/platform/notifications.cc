/*
 * Turns notices about a character into a log entry, a line in a size-limited file and, where chat
 * channels are set, a JSON post. Notices arrive through a queue that drain empties, or straight
 * from notify_bot_error and notify_state_changes; all three hand them to notify, which gives the
 * delivery to the notifier's spawn function. The queue and the file have process-wide locks, while
 * settings, last levels, error times and announced events sit in the notifier's tables, each under
 * its own lock. Until set_settings has run for a character, its channels count as not configured.
 */
#include "app/platform/notifications.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/config/bot_config.h"
#include "app/platform/notifications_sends.h"
#include "app/platform/web_client.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/escape.h"
#include "core/base/log.h"
#include "core/base/log_lines.h"
#include "core/base/text.h"
#include "core/gamestate/game_state.h"
#include "core/json/value.h"

#ifndef KORVA_CHAT_API_BASE
// A build can define this beforehand to point elsewhere. It must not end in '/', because deliver
// appends "/bot" and the token directly.
#define KORVA_CHAT_API_BASE "https://api.telegram.org"
#endif

namespace korva_sf_lib::notifications {
namespace {

constexpr korva_sf_core::log::Target kLog("korva_sf_lib::notifications");
// Size in bytes above which the log file is cut to roughly its newer half; a file of exactly this
// size is left alone.
constexpr std::size_t kLogCutSize = 262'144;
// Counts the queued notices of all characters together, not of each one.
constexpr std::size_t kPendingLimit = 200;

// Guards g_pending, which activities fill and the characters' bot loops empty.
std::mutex g_pending_mu;
std::deque<NotificationRecord> g_pending;
// The cut and the append of "notifications.log" happen under one lock, so lines never interleave.
std::mutex g_file_mu;

bool is_space(unsigned char c) {
  // The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
  // return. Unlike std::isspace, the result does not depend on the locale.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Unicode white space at either end: ASCII blanks, NEL, NBSP and the general punctuation spaces.
std::size_t unicode_space_len(std::string_view s, std::size_t i) {
  // The cast matters where char is signed: a byte such as 0xC2 would be negative and match none of
  // the comparisons below. The result is the length in bytes of the blank starting at i, or 0 if
  // there is none; i must be inside s.
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (is_space(u(i))) return 1;
  if (u(i) == 0xC2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
  if (i + 2 < s.size()) {
    unsigned a = u(i), b = u(i + 1), c = u(i + 2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // U+1680
    // In valid UTF-8 the third byte starts at 0x80, so c <= 0x8A covers U+2000 to U+200A; the
    // others are U+2028, U+2029 and U+202F.
    if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;  // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Strips whole characters from both ends, so a multi-byte blank is removed entirely or not at all.
// Text made only of blanks becomes empty, which configured() then reads as unset.
std::string trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t n = unicode_space_len(s, b);
    if (n == 0) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Find the start of the last character and test it.
    std::size_t start = e - 1;
    // UTF-8 continuation bytes have the form 10xxxxxx, so this steps back to the lead byte. For
    // 'a' followed by U+3000 (61 E3 80 80), start moves from 3 to 1, the blank is 3 bytes long,
    // and e becomes 1.
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    std::size_t n = unicode_space_len(s, start);
    // The blank must reach exactly to e. A space followed by a stray continuation byte gives start
    // + 1 != e, and trimming stops there instead of dropping the stray byte with it.
    if (n == 0 || start + n != e) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

std::string trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1])))
    --e;
  return std::string(s.substr(b, e - b));
}

// The first `n` characters (a stray byte counts as one), the thread's secrets masked before the cut.
std::string cut_chars(std::string_view s, std::size_t n) {
  return korva_sf_core::misc::Shown(s).cut_chars(n, "");
}

// Log-file fields stay on one line and show control characters.
void append_escaped(std::string& out, std::string_view s) {
  korva_sf_core::escape::log_field_to(out, s);
}

std::string dump(const nlohmann::json& v) {
  // The replace handler puts U+FFFD in place of invalid UTF-8. With the default handler dump would
  // throw on such text, and titles and texts may hold bytes from outside. The indent of -1 keeps
  // the JSON on one line.
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The caller must hold g_file_mu, as notify does, so that no line is appended between the read and
// the write.
void cut_log_if_large(const std::string& path) {
  // Most notices find the file small (or not there yet): its size tells that without reading it.
  std::error_code ec;
  // A missing file sets ec and returns here, so the first notice needs no special case.
  if (const auto size = std::filesystem::file_size(path, ec); ec || size <= kLogCutSize) return;
  // A record, read and cut in one step: a log that cannot be read now is left as it is.
  store::StoreFile file(store::Kind::Record, path);
  auto read = file.look_bytes();
  // The size is tested again because it is now taken from the bytes really read, not from the
  // earlier look at the file.
  if (read.status != store::ReadStatus::Ok || read.bytes.size() <= kLogCutSize) return;
  // Line feeds are single bytes in UTF-8 and never part of another character, so a byte search keeps
  // whole lines whatever else the file holds.
  std::size_t nl = read.bytes.find('\n', read.bytes.size() / 2);
  // Stays empty if the second half holds no line feed; the file is then written empty rather than
  // left starting in the middle of a line.
  std::string_view rest;
  if (nl != std::string::npos) rest = std::string_view(read.bytes).substr(nl + 1);
  file.write(rest);
}

void sleep_for(const DeliveryEnv& env, double seconds) {
  std::chrono::duration<double> d(seconds);
  // A replaced sleep lets tests run without waiting. Otherwise pause_send is used, which on a pool
  // thread ends early when the pool stops.
  if (env.sleep)
    env.sleep(d);
  else
    pause_send(d);
}

std::optional<double> number_at(const nlohmann::json& v) {
  // A number sent as a string, such as "5", is not accepted; the caller then goes on to its next
  // source.
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

// Finds how many seconds the service wants us to wait, trying the header first, then
// "parameters.retry_after" in the JSON body, then a top-level "retry_after", and 1 second if none
// gives a number. The result lies between 0 and 3600; whether that is too long to wait is decided
// by post_with_retries.
double retry_wait(const web::Response& r) {
  std::optional<double> wait;
  if (const std::string* h = r.header("retry-after")) {
    std::string t = trim_ascii(*h);
    char* end = nullptr;
    double d = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    // The whole text has to be a number, so the date form of this header falls through to the
    // body. The test of the first character keeps out the bare words "inf" and "nan", which strtod
    // would accept.
    if (!t.empty() && end == t.c_str() + t.size() &&
        (std::isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-' || t[0] == '+' || t[0] == '.'))
      wait = d;
  }
  if (!wait) {
    // The body may be anything, an HTML error page for example, so a failed parse is a normal case
    // and leads to the default.
    auto body = korva_sf_core::json::parse_outside(r.body);
    if (!body.is_discarded() && body.is_object()) {
      if (auto p = body.find("parameters"); p != body.end() && p->is_object())
        if (auto ra = p->find("retry_after"); ra != p->end()) wait = number_at(*ra);
      if (!wait)
        if (auto ra = body.find("retry_after"); ra != body.end()) wait = number_at(*ra);
    }
  }
  double w = wait.value_or(1.0);
  // Must come before the clamp: comparisons with NaN are false, so std::clamp would hand it back
  // unchanged. A signed "+nan" in the header can get this far.
  if (std::isnan(w)) return 0;
  return std::clamp(w, 0.0, 3600.0);
}

}  // namespace

NotifySettings NotifySettings::from_config(std::string_view webhook, std::string_view token,
                                           std::string_view chat) {
  // Filled by position, so the order must follow the members of NotifySettings; all three are
  // strings and a swap would still compile.
  return {trim_unicode(webhook), trim_unicode(token), trim_unicode(chat)};
}

NotifySettings NotifySettings::from_config(const config::BotConfig& c) {
  return from_config(c.notify_discord_webhook, c.notify_telegram_token, c.notify_telegram_chat);
}

NotifyFlags NotifyFlags::from_config(const config::BotConfig& c) {
  // Also filled by position: the members are all bool, so a new or moved flag in NotifyFlags must
  // be matched here by hand.
  return {c.auto_notify,     c.notify_level_up,         c.notify_event_start, c.notify_errors,
          c.notify_ad_offer, c.notify_scrapbook_target, c.notify_trust_fell};
}

bool NotifySettings::configured() const {
  // The chat bot needs both token and chat; one without the other does not count as a channel.
  return !notify_discord_webhook.empty() || (!notify_telegram_token.empty() && !notify_telegram_chat.empty());
}

NotifyFlags NotifyFlags::all_on() {
  NotifyFlags f;
  // The other flags already default to true, so this is the only one left to set.
  f.auto_notify = true;
  return f;
}

bool kind_enabled(const NotifyFlags& f, NotificationKind kind) {
  switch (kind) {
    case NotificationKind::LevelUp:
      return f.notify_level_up;
    case NotificationKind::EventStart:
      return f.notify_event_start;
    case NotificationKind::BotError:
      return f.notify_errors;
    case NotificationKind::AdOffer:
      return f.notify_ad_offer;
    case NotificationKind::ScrapbookTarget:
      return f.notify_scrapbook_target;
    // Takes TrustFell and would also take any kind added later without a case of its own, which
    // would then follow the notify_trust_fell flag.
    default:
      return f.notify_trust_fell;
  }
}

DeliveryEnv DeliveryEnv::from_build() {
  DeliveryEnv env;
  env.chat_api_base = KORVA_CHAT_API_BASE;
  return env;
}

Notifier::Notifier() : Notifier(Options{}) {}

Notifier::Notifier(Options options) : tables_(std::make_shared<Tables>()) {
  // The accessors below read options without a lock, so they must not change once the notifier is
  // in use.
  tables_->options = std::move(options);
}

Notifier::Spawn Notifier::process_pool() {
  // A send not made is told by the pool; the notice stays in the log and the file.
  return [](std::function<void()> task) { process_sends().post(std::move(task)); };
}

void Notifier::set_settings(const std::string& key, NotifySettings settings) const {
  std::unique_lock lock(tables_->settings_mu);
  tables_->settings[key] = std::move(settings);
}

NotifySettings Notifier::settings(const std::string& key) const {
  std::shared_lock lock(tables_->settings_mu);
  auto it = tables_->settings.find(key);
  // Returns a copy, so callers can use it after the lock is released. An unknown key gives empty
  // settings, which are not configured.
  return it == tables_->settings.end() ? NotifySettings{} : it->second;
}

const DeliveryEnv& Notifier::delivery() const {
  return tables_->options.delivery;
}

const korva_sf_core::clock::Clock& Notifier::clock() const {
  return tables_->options.clock != nullptr ? *tables_->options.clock : korva_sf_core::clock::system_clock();
}

const Notifier::Spawn& Notifier::spawn() const {
  return tables_->options.spawn;
}

std::string log_line(korva_sf_core::clock::LocalTime at, std::string_view title, std::string_view text) {
  using namespace std::chrono;
  // floor rounds towards the past, also for times before the epoch, so the time of day below is
  // never negative.
  auto secs = floor<seconds>(at);
  auto day = floor<days>(secs);
  year_month_day ymd(day);
  hh_mm_ss<seconds> tod(secs - day);
  std::string line = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}  ", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  // Title and text are escaped so that a line feed inside them cannot split the entry; the only
  // raw one is added at the end.
  append_escaped(line, title);
  line += "  ";
  append_escaped(line, text);
  line += '\n';
  return line;
}

std::optional<std::string> log_path() {
  auto path = store::data_path("notifications.log");
  if (!path) return std::nullopt;
  return path->string();
}

// Logging and the file come first and happen even when nothing is sent, so a notice is on record
// whatever becomes of its delivery. Without a log path only the file step is skipped.
void notify(const Notifier& notifier, const NotifySettings& channels, std::string_view title,
            std::string_view text, bool send) {
  kLog.info("Notification: {} - {}", title, text);
  if (auto path = log_path()) {
    std::string line = log_line(notifier.clock().local(), title, text);
    std::lock_guard lock(g_file_mu);
    store::ensure_dir(std::filesystem::path(*path).parent_path());
    // Cutting before appending means the new line is never part of what is cut. The file may
    // therefore exceed the limit by the last line until the next notice.
    cut_log_if_large(*path);
    store::append(*path, line);
  }
  if (!send || !channels.configured() || !notifier.spawn()) return;
  // The delivery runs on a send thread: it carries the character of the thread that asked for it, so
  // that its lines name that character too.
  std::string character(korva_sf_core::log::CharacterScope::current_name());
  // The task may run after notify has returned, so it owns copies of everything; capturing the
  // string_views themselves would leave them pointing at memory the caller may have freed.
  notifier.spawn()([env = notifier.delivery(), channels, title = std::string(title), text = std::string(text),
                    character = std::move(character)] {
    const korva_sf_core::log::CharacterScope named(character);
    deliver(env, channels, title, text);
  });
}

void push_history(std::string character_key, NotificationKind kind, std::string title, std::string text) {
  std::lock_guard lock(g_pending_mu);
  // Makes room by dropping the oldest notice, whichever character it belongs to, so the queue
  // never grows past the limit.
  if (g_pending.size() >= kPendingLimit) g_pending.pop_front();
  g_pending.push_back({std::move(character_key), kind, std::move(title), std::move(text)});
}

// Splits the queue in one pass under the lock, moving each record into one of two lists. Both keep
// their order, and a notice pushed meanwhile waits for the lock and lands behind the others.
std::vector<NotificationRecord> take_pending(const std::string& character_key) {
  std::vector<NotificationRecord> mine;
  std::lock_guard lock(g_pending_mu);
  std::deque<NotificationRecord> others;
  for (auto& r : g_pending) {
    if (r.character_key == character_key)
      mine.push_back(std::move(r));
    else
      others.push_back(std::move(r));
  }
  g_pending = std::move(others);
  return mine;
}

void clear_pending_for_tests() {
  std::lock_guard lock(g_pending_mu);
  g_pending.clear();
}

void drain(const Notifier& notifier, const std::string& character_key, const NotifyFlags& flags) {
  // The records are out of the queue and its lock is released before notify writes the file. Those
  // that fail the test below are gone too: they are not kept for a later cycle.
  for (const auto& record : take_pending(character_key)) {
    NotifySettings channels = notifier.settings(character_key);
    bool configured = channels.configured();
    // With auto_notify a notice is logged and written to the file even without a channel; the last
    // argument then keeps it from being sent.
    if ((configured || flags.auto_notify) && kind_enabled(flags, record.kind))
      notify(notifier, channels, record.title, record.text, configured);
  }
}

void notify_bot_error(const Notifier& notifier, const std::string& character_key, const std::string& name,
                      std::string_view error_text, const NotifyFlags& flags) {
  // The flag and channel checks come before the time is stored, so an error that is not told does
  // not start the 30-second window.
  if (!flags.notify_errors) return;
  NotifySettings channels = notifier.settings(character_key);
  if (!channels.configured() && !flags.auto_notify) return;
  // A monotonic time, so setting the system clock can neither stretch nor shorten the window.
  auto now = notifier.clock().monotonic();
  {
    auto& t = notifier.tables();
    std::unique_lock lock(t.error_mu);
    // Keyed by character key: two characters of one name on two servers each get their notice.
    auto it = t.last_error.find(character_key);
    // Only told errors move the stored time. With an error every 10 seconds, those at 0, 30 and 60
    // are told, since exactly 30 is no longer below the limit.
    if (it != t.last_error.end() && now - it->second < std::chrono::seconds(30)) return;
    t.last_error[character_key] = now;
  }
  notify(notifier, channels, "Bot Error", fmt::format("{} encountered an error: {}", name, error_text),
         channels.configured());
}

// ---- delivery ----

std::string webhook_body(std::string_view title, std::string_view text) {
  // Lowered for ASCII letters only, which is enough to find "error" in "Bot Error" and give that
  // notice the first color; "Level Up!" gets the second.
  std::string lower(title);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  nlohmann::json embed = {{"color", lower.find("error") != std::string::npos ? 13382451 : 3381708},
                          {"description", cut_chars(text, 4000)},
                          {"title", cut_chars(title, 256)}};
  return dump(nlohmann::json{{"embeds", nlohmann::json::array({embed})}});
}

std::string chat_body(std::string_view chat_id, std::string_view title, std::string_view text) {
  std::string message(title);
  message += '\n';
  message += text;
  return dump(nlohmann::json{{"chat_id", std::string(chat_id)}, {"text", message}});
}

// Splits at the first colon and needs something on both sides: "12:ab" passes, while "12:", ":ab"
// and "1a:b" do not. A second colon fails too, as it is not among the characters allowed after the
// first.
bool is_bot_token(std::string_view token) {
  std::size_t colon = token.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon + 1 == token.size()) return false;
  for (std::size_t i = 0; i < colon; ++i)
    if (token[i] < '0' || token[i] > '9') return false;
  for (std::size_t i = colon + 1; i < token.size(); ++i) {
    char c = token[i];
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string redact(std::string_view message, std::string_view secret_in) {
  std::string secret = trim_unicode(secret_in);
  std::string out(message);
  if (secret.empty()) return out;
  auto replace_all = [&out](const std::string& what, std::string_view with) {
    // The search goes on behind the inserted text, so a replacement that itself contained the
    // searched text could not loop forever.
    for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size()))
      out.replace(at, what.size(), with);
  };
  // The whole secret must go first. If the part before the colon were replaced earlier, "12:ab"
  // would become "<bot>:ab", the full match would fail and the rest would stay readable.
  replace_all(secret, "<token>");
  if (std::size_t colon = secret.find(':'); colon != std::string::npos && colon > 0) {
    std::string head = secret.substr(0, colon);
    if (out.find(head) != std::string::npos) replace_all(head, "<bot>");
  }
  return out;
}

// Makes up to three attempts and blocks its thread while waiting in between. Failures end in a log
// line and are not reported to the caller, so a failed webhook does not keep deliver from trying
// the next channel.
void post_with_retries(const DeliveryEnv& env, const Delivery& d) {
  if (!web::scheme_allowed(d.url, env.allow_loopback_http)) {
    kLog.warn("{} could not be reached for the notification: {}", d.name, "only https addresses are allowed");
    return;
  }
  web::Request request;
  request.method = "POST";
  request.url = d.url;
  request.body = d.body;
  request.headers = {{"content-type", "application/json"}};
  // Both limits apply to a single attempt, not to the whole series.
  request.total_timeout = env.timeout;
  request.connect_timeout = env.timeout;
  request.max_body = 1 << 20;
  request.allow_loopback_http = env.allow_loopback_http;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto answer = web::perform(request);
    if (!answer) {
      std::string why = redact(answer.error().text, d.secret);
      if (attempt < 3) {
        kLog.debug("{} unreachable ({}), trying again", d.name, why);
        // No answer came, so there is no wish of the service to follow: 0.5 seconds after the
        // first attempt and 1 second after the second.
        sleep_for(env, attempt * 0.5);
        continue;
      }
      kLog.warn("{} could not be reached for the notification: {}", d.name, why);
      return;
    }
    long status = answer->status;
    if (status >= 200 && status <= 299) return;
    // Only these answers are worth repeating. Any other status outside 200 to 299, such as 400 or
    // 404, is taken as a refusal and ends the series at once.
    if (status == 429 || (status >= 500 && status <= 599)) {
      double wait = retry_wait(*answer);
      // A longer wait would hold one of the few send threads, so a request for 30 seconds drops
      // the notice on the first attempt. The third attempt drops it whatever the wait.
      if (wait <= 20.0 && attempt < 3) {
        kLog.debug("{} asked to wait {:.1f}s", d.name, wait);
        sleep_for(env, wait);
        continue;
      }
      kLog.warn("{} is rate limiting and asked for {:.0f}s; the notification was dropped", d.name, wait);
      return;
    }
    // The address's secret is taken out of the whole answer, before the cut could leave its start.
    std::string body = cut_chars(redact(trim_unicode(answer->body), d.secret), 200);
    std::string message =
        body.empty() ? fmt::format("HTTP {}", status) : fmt::format("HTTP {}: {}", status, body);
    kLog.warn("{} refused the notification ({})", d.name, redact(message, d.secret));
    return;
  }
}

void deliver(const DeliveryEnv& env, const NotifySettings& s, std::string_view title, std::string_view text) {
  // The webhook address is itself the secret, so it is passed both as the address and as the text
  // to hide.
  if (!s.notify_discord_webhook.empty())
    post_with_retries(
        env, {"Discord", s.notify_discord_webhook, s.notify_discord_webhook, webhook_body(title, text)});
  if (!s.notify_telegram_token.empty() && !s.notify_telegram_chat.empty()) {
    // The token becomes part of the address; anything but a bot token could change where it goes.
    if (!is_bot_token(s.notify_telegram_token)) {
      kLog.warn("Telegram token is not a bot token; the notification was not sent");
      return;
    }
    post_with_retries(env, {"Telegram", env.chat_api_base + "/bot" + s.notify_telegram_token + "/sendMessage",
                            s.notify_telegram_token, chat_body(s.notify_telegram_chat, title, text)});
  }
}

// ---- level-up and event-start notices ----

std::string account_label(std::string_view key, std::string_view name) {
  std::size_t bar = key.find('|');
  // Without a '|' or with nothing before it there is no server to show, and the bare name is used.
  // Otherwise scheme and trailing slashes are dropped: name "Ann" on server "host/" gives "Ann
  // (host)".
  if (bar == std::string_view::npos || bar == 0) return std::string(name);
  std::string_view host = key.substr(0, bar);
  while (host.starts_with("https://"))
    host.remove_prefix(8);
  while (host.starts_with("http://"))
    host.remove_prefix(7);
  while (host.ends_with('/'))
    host.remove_suffix(1);
  return fmt::format("{} ({})", name, host);
}

StateFacts state_facts(const korva_sf_core::gamestate::GameState& state,
                       korva_sf_core::clock::LocalTime now) {
  namespace gs = korva_sf_core::gamestate;
  using Kind = gs::EventKind::Kind;
  StateFacts facts;
  facts.level = state.character.level;
  // The level is already set, so level-ups are still noticed when no event runs.
  if (!state.event_status || !state.event_status->runs_at(now)) return facts;
  const gs::EventStatus& e = *state.event_status;
  RunningEvent ev;
  ev.once_name = std::string(gs::kind_name(e.typ.kind));
  // The variant becomes part of the name so that two events of one kind with different themes or
  // bosses are announced separately.
  if (e.typ.kind == Kind::LegendaryDungeon)
    ev.once_name += "(" + std::string(gs::variant_name(e.typ.theme)) + ")";
  if (e.typ.kind == Kind::WorldBoss) {
    static constexpr std::string_view kBoss[] = {"Normal", "Winter", "Unknown"};
    ev.once_name += "(" + std::string(kBoss[static_cast<std::size_t>(e.typ.world_boss)]) + ")";
  }
  // Indexed by the numeric value of the kind, so the order must follow that enum, and a new kind
  // needs an entry here or the read goes past the end.
  static constexpr std::string_view kText[] = {"Legendary Dungeon", "Hellevator", "Driving Dungeon",
                                               "Traveling Circus",  "World Boss", "Special Event"};
  ev.text_name = std::string(kText[static_cast<std::size_t>(e.typ.kind)]);
  if (!e.end) {
    // An event without an end has the same text each time, so it is announced once per character
    // and event name for as long as the tables live.
    ev.end_text = "no end";
  } else {
    // A local reading; told apart from others of the same kind, which is all the key needs.
    using namespace std::chrono;
    auto secs = floor<seconds>(*e.end);
    auto day = floor<days>(secs);
    year_month_day ymd(day);
    hh_mm_ss<seconds> tod(secs - day);
    auto frac = (*e.end - secs).count();
    ev.end_text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                              static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                              tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    if (frac != 0) ev.end_text += fmt::format(".{:09}", frac);
  }
  facts.event = std::move(ev);
  return facts;
}

void notify_state_changes(const Notifier& notifier, const korva_sf_core::gamestate::GameState& state,
                          const std::string& key, const std::string& name, const NotifyFlags& flags) {
  notify_state_changes(notifier, state_facts(state, notifier.clock().local()), key, name, flags);
}

void notify_state_changes(const Notifier& notifier, const StateFacts& facts, const std::string& key,
                          const std::string& name, const NotifyFlags& flags) {
  auto& t = notifier.tables();
  std::string label = account_label(key, name);
  std::uint16_t rise = 0;
  {
    std::unique_lock lock(t.level_mu);
    auto it = t.levels.find(key);
    if (it != t.levels.end() && facts.level > it->second)
      rise = static_cast<std::uint16_t>(facts.level - it->second);
    // Stored even when notices are off, so switching them on later does not report old gains as
    // one jump. The first level seen for a key only sets the baseline; going from 41 to 43 gives a
    // rise of 2.
    t.levels[key] = facts.level;
  }
  // Leaves before the event is marked as announced, so an event still running when notices are
  // switched on is told then.
  if (!notifier.settings(key).configured() && !flags.auto_notify) return;
  if (rise > 0 && flags.notify_level_up) {
    std::string text = fmt::format("{} reached level {} (+{} levels)", label, facts.level, rise);
    NotifySettings channels = notifier.settings(key);
    if (flags.auto_notify || channels.configured())
      notify(notifier, channels, "Level Up!", text, channels.configured());
  }
  if (flags.notify_event_start && facts.event) {
    std::string once = fmt::format("{}_{}_{}", key, facts.event->once_name, facts.event->end_text);
    {
      // Marked before it is told, and told after the table is let go: the notice writes a file.
      std::unique_lock lock(t.events_mu);
      // insert reports whether the key was new, so the check and the mark are one step and two
      // threads cannot both announce the same event. A changed end time makes a new key and a new
      // notice.
      if (!t.announced.insert(std::move(once)).second) return;
    }
    std::string text = fmt::format("{} event is now active for {}", facts.event->text_name, label);
    NotifySettings channels = notifier.settings(key);
    if (flags.auto_notify || channels.configured())
      notify(notifier, channels, "Event Started!", text, channels.configured());
  }
}

}  // namespace korva_sf_lib::notifications
