/*
 * Appends game traffic to a JSON-lines file with secret values blanked. The first enabled() call
 * reads the environment in set_up_once, and install then stores the filter, writes the header
 * line, stores the path and raises the switch. From there journal_exchange asks switch and filter,
 * format_entry redacts, cuts and escapes, and append_entry rolls a full file over and adds the
 * line. setup_mu is held around install, which takes filter_mu and path_mu one after the other, so
 * neither may be held by a caller of enabled().
 */
#include "core/base/wire.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/append_file.h"
#include "core/base/escape.h"
#include "core/base/text.h"

namespace korva_sf_core::wire {
namespace {

constexpr std::uint64_t kRollSize = 20971520;
constexpr std::size_t kLoginLimit = 262144;
constexpr std::size_t kBodyLimit = 16384;

std::mutex setup_mu;
bool set_up = false;
// Becomes true only after install has stored the path. append_entry still checks the path, since a
// new set-up can clear it between the two reads.
std::atomic<bool> journal_on{false};

std::mutex path_mu;
std::optional<std::filesystem::path> journal_path;
std::mutex filter_mu;
std::optional<std::string> filter;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A lone
    // continuation byte such as 0x80 fits no case and gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string_view cut_key(std::string_view key) {
  auto at = key.find_first_of(".(");
  return key.substr(0, at);
}

std::string program_name() {
  std::error_code ec;
  auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return resolved.filename().string();
  return {};
}

std::string header_line(const clock::Clock& clock) {
  std::optional<std::string> only;
  {
    std::lock_guard lock(filter_mu);
    only = filter;
  }
  return fmt::format(R"({{"at":"{}","dir":"kopf","program":"{}","only":{},"pid":{}}})",
                     json_escape(rfc3339_local(clock)), json_escape(program_name()),
                     only ? fmt::format("\"{}\"", json_escape(*only)) : std::string("null"),
                     static_cast<long>(getpid()));
}

void write_header(const std::filesystem::path& path) {
  (void)append_file::append_to(path, header_line(clock::system_clock()) + "\n");
}

void install(std::optional<std::filesystem::path> path, std::optional<std::string> only) {
  {
    // The filter must be stored before write_header runs, because header_line reads it back for
    // the "only" field.
    std::lock_guard lock(filter_mu);
    filter = std::move(only);
  }
  if (!path) {
    // The switch goes off before the path is cleared; a writer already past enabled() then finds
    // no path in append_entry and returns.
    journal_on = false;
    std::lock_guard lock(path_mu);
    journal_path.reset();
    return;
  }
  create_private_dirs(path->parent_path());
  write_header(*path);
  {
    std::lock_guard lock(path_mu);
    journal_path = std::move(path);
  }
  journal_on = true;
}

void set_up_once() {
  std::lock_guard lock(setup_mu);
  if (set_up) return;
  // Set before the environment is read, so finding no journal also counts as done and a later
  // change of the variables has no effect.
  set_up = true;
  const char* p = std::getenv("KORVA_WIRE_JOURNAL");
  if (p == nullptr || *p == '\0') return;
  std::optional<std::string> only;
  const char* f = std::getenv("KORVA_WIRE_JOURNAL_ONLY");
  // A filter that is unset, empty or not UTF-8 counts as none, and accepts() then lets every
  // command through.
  if (f != nullptr && *f != '\0' && valid_utf8(f)) only = lower_ascii(f);
  install(std::filesystem::path(p), std::move(only));
}

}  // namespace

bool holds_secret_word(std::string_view text) {
  std::string t = lower_ascii(text);
  for (std::string_view w :
       {"sessionid", "crypto", "cryptoid", "cryptokey", "token", "bearer", "email", "password"})
    if (t.find(w) != std::string::npos) return true;
  return false;
}

bool is_secret_key(std::string_view key) {
  return holds_secret_word(cut_key(key));
}

bool enabled() {
  set_up_once();
  return journal_on.load(std::memory_order_acquire);
}

void set_up_for_testing(std::optional<std::filesystem::path> path, std::optional<std::string> only) {
  std::lock_guard lock(setup_mu);
  // Marks the set-up as done, so the next enabled() call does not replace these values with the
  // environment's.
  set_up = true;
  if (only) only = lower_ascii(*only);
  install(std::move(path), std::move(only));
}

bool accepts(std::string_view what) {
  std::optional<std::string> f;
  {
    std::lock_guard lock(filter_mu);
    f = filter;
  }
  if (!f) return true;
  std::string w = lower_ascii(what);
  std::string_view rest = *f;
  while (true) {
    auto comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t'))
      entry.remove_suffix(1);
    // An empty entry has to be skipped, since find("") succeeds in any text. With the filter
    // "fight, beer", "BuyBeer" fails on "fight" and matches the trimmed "beer".
    if (!entry.empty() && w.find(entry) != std::string::npos) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::optional<std::pair<std::size_t, std::string_view>> quoted_secret(std::string_view piece) {
  // An error text can quote an answer after its own words ("... The response is: sessionid:..."):
  // look for a secret key before any colon of the piece.
  for (std::size_t c = 0; c < piece.size(); ++c) {
    if (piece[c] != ':') continue;
    std::size_t start = c;
    // Walks back from the colon to the nearest blank, quote or earlier colon. In "is:
    // sessionid:abc" the first colon yields "is", which is no secret, and the second yields
    // "sessionid".
    while (start > 0 && std::string_view(" \t\n\"':").find(piece[start - 1]) == std::string_view::npos)
      --start;
    std::string_view word = cut_key(piece.substr(start, c - start));
    if (!word.empty() && holds_secret_word(word)) return std::pair{start, word};
  }
  return std::nullopt;
}

std::string redact(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  bool first = true;
  while (true) {
    auto amp = body.find('&');
    std::string_view piece = body.substr(0, amp);
    // The separator goes before each piece but the first, so empty pieces survive: "no colon&&a:b"
    // comes out unchanged.
    if (!first) out.push_back('&');
    first = false;
    auto colon = piece.find(':');
    if (colon == std::string_view::npos) {
      out.append(piece);
    } else {
      std::string_view key = cut_key(piece.substr(0, colon));
      if (holds_secret_word(key)) {
        // The key is written as cut, without its suffix: "cryptokey(3):k" becomes
        // "cryptokey:<redacted>".
        out.append(key).append(":").append(kRedacted);
      } else if (auto quoted = quoted_secret(piece)) {
        out.append(piece.substr(0, quoted->first)).append(quoted->second).append(":").append(kRedacted);
      } else {
        out.append(piece);
      }
    }
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return out;
}

std::string json_escape(std::string_view text) {
  return escape::json_string_body(text);
}

std::string rfc3339_local(const clock::Clock& clock) {
  using namespace std::chrono;
  const clock::UtcTime utc = clock.utc();
  const clock::LocalTime local = clock.to_local(utc);
  // Both time points are counted from the same epoch, so their difference is the zone's offset
  // from UTC.
  const auto offset = duration_cast<minutes>(local.time_since_epoch() - utc.time_since_epoch());
  auto secs = floor<seconds>(local);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  auto nanos = (local - secs).count();
  std::string frac;
  if (nanos != 0) {
    // Picks the shortest of three, six or nine digits that loses nothing: 1500000 ns is no whole
    // number of milliseconds but is one of microseconds, giving ".001500".
    if (nanos % 1000000 == 0)
      frac = fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0)
      frac = fmt::format(".{:06}", nanos / 1000);
    else
      frac = fmt::format(".{:09}", nanos);
  }
  const long off = offset.count();
  // The sign is printed apart, so the division works on the absolute value: -330 minutes gives
  // "-05:30".
  const long aoff = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(), frac,
                     off < 0 ? '-' : '+', aoff / 60, aoff % 60);
}

std::string format_entry(std::string_view label, std::string_view kind, std::string_view what,
                         std::optional<std::string_view> body, const clock::Clock& clock) {
  std::string at = json_escape(rfc3339_local(clock));
  if (!body)
    return fmt::format(R"({{"at":"{}","char":"{}","dir":"{}","what":"{}"}})", at, json_escape(label), kind,
                       json_escape(what));
  // Besides the secret-named keys, the running session's own secrets wherever the answer quotes them.
  const misc::Shown shown(redact(*body));
  const std::size_t limit = what == "Login" ? kLoginLimit : kBodyLimit;
  const std::string kept = shown.cut(limit, "");
  // Compares with the redacted text, not with the body, whose raw size goes into "len". Blanking
  // alone therefore never sets "cut", even when it changes the length.
  const bool cut = kept.size() < shown.whole().size();
  return fmt::format(R"({{"at":"{}","char":"{}","dir":"{}","what":"{}","len":{},"cut":{},"body":"{}"}})", at,
                     json_escape(label), kind, json_escape(what), body->size(), cut, json_escape(kept));
}

void append_entry(std::string_view line) {
  if (!enabled()) return;
  std::filesystem::path path;
  {
    std::lock_guard lock(path_mu);
    if (!journal_path) return;
    path = *journal_path;
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size >= kRollSize) {
    std::filesystem::path rolled = path;
    // Replaces the extension, so "wire.jsonl" rolls to "wire.1". One older file is kept, and the
    // previous one is removed first.
    rolled.replace_extension("1");
    std::filesystem::remove(rolled, ec);
    std::filesystem::rename(path, rolled, ec);
    // The header belongs to a fresh file only; if the rename failed, the line below still goes to
    // the old one.
    if (!ec) write_header(path);
  }
  std::string full(line);
  full.push_back('\n');
  (void)append_file::append_to(path, full);
}

void journal_exchange(std::string_view label, std::string_view what, std::string_view body) {
  if (!enabled() || !accepts(what)) return;
  append_entry(format_entry(label, "in", what, body));
}

void create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  // Ends the recursion at the first ancestor that exists, whose mode stays as it is. Parents are
  // made before children, as mkdir creates one level at a time.
  if (std::filesystem::exists(dir, ec)) return;
  create_private_dirs(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

}  // namespace korva_sf_core::wire
