/*
 * Takes a log call to standard error and to the registered sinks, under one filter shared by the
 * process. Target::enabled caches its threshold and resolves it again once set_filter has moved
 * the generation counter on; write does not ask the filter, so a caller that wants filtering asks
 * enabled first. A message is masked, tagged with the character's name and escaped, then goes
 * whole to the sinks and line by line to standard error. The filter, the sinks and the output
 * switches sit in one State guarded by a mutex.
 */
#include "core/base/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/escape.h"
#include "core/base/log_lines.h"
#include "core/base/log_secrets.h"
#include "core/base/utf8.h"

namespace korva_sf_core::log {
namespace {

struct Directive {
  std::string target;  // empty: the default
  Level level;
};

// The syslog priority of a line, as journald reads it from the line's start ("<3>").
char priority_digit(spdlog::level::level_enum level) {
  // Tested from the most severe down, so critical and off also give '3', while debug and trace
  // share '7'.
  return level >= spdlog::level::err    ? '3'
         : level == spdlog::level::warn ? '4'
         : level == spdlog::level::info ? '6'
                                        : '7';
}

class Priority final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    dest.push_back(priority_digit(msg.level));
  }
  std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
    return std::make_unique<Priority>();
  }
};

// Whether standard error is journald's stream: the service manager names it in JOURNAL_STREAM by its
// device and inode, which a standard error redirected elsewhere (a pipe, a file) does not match.
bool stderr_is_journal() {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  unsigned long long dev = 0, ino = 0;
  char extra = 0;
  // The trailing %c catches leftovers: "8:1234" fills two fields and passes, "8:1234x" fills three
  // and "8" one, and both are refused.
  if (std::sscanf(named, "%llu:%llu%c", &dev, &ino, &extra) != 2) return false;
  struct stat st {};
  return ::fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

// Each line with its time, or under journald, which stamps the lines itself, with its priority instead.
std::unique_ptr<spdlog::formatter> stderr_formatter(bool journal) {
  if (!journal)
    return std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %5l %n: %v",
                                                       spdlog::pattern_time_type::utc);
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // The flag is registered before the pattern is set, because the pattern is compiled at that
  // moment and '*' would not be known yet.
  f->add_flag<Priority>('*').set_pattern("<%*>%l %n: %v");
  return f;
}

// mu guards directives, sinks and stderr_enabled. journal is atomic because own_line reads it
// without the lock, and stderr_sink has a mutex of its own, so records are written without holding
// mu.
struct State {
  std::mutex mu;
  std::vector<Directive> directives{{"", Level::Info}};
  std::vector<std::shared_ptr<Sink>> sinks;
  bool stderr_enabled = true;
  std::atomic<bool> journal = stderr_is_journal();
  // Members are initialised in the order declared, so journal must stay above this one: the
  // initialiser reads it to choose the formatter.
  std::shared_ptr<spdlog::sinks::stderr_sink_mt> stderr_sink = [this] {
    auto s = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    s->set_formatter(stderr_formatter(journal));
    return s;
  }();
};

State& state() {
  static State* s = new State();  // never destroyed: logging works during static destruction
  return *s;
}

// Head of the thread's chain of scopes, linked through outer_. A new thread starts with none, so
// its lines carry no name until it opens a scope itself.
thread_local const CharacterScope* t_character = nullptr;

constexpr Target kFilterLog("korva_sf_core::log");

// Starts at 1 so that a Target's 0 means "not resolved".
std::atomic<std::uint32_t> generation{1};

bool parse_level(std::string_view word, Level& out) {
  struct Name {
    std::string_view name;
    Level level;
  };
  // "warning" as a warning line prints its level.
  static constexpr Name kNames[] = {
      {"trace", Level::Trace},  {"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn},
      {"warning", Level::Warn}, {"error", Level::Error}, {"off", Level::Off}};
  std::string lower(word);
  // The lambda takes unsigned char because tolower is undefined for the negative values a plain
  // char may hold from byte 0x80 up.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& n : kNames) {
    if (lower == n.name) {
      out = n.level;
      return true;
    }
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// Matches whole path parts: "a::b" covers "a::b" and "a::b::c" but not "a::bc", where "c" follows
// instead of "::". An empty directive covers everything, so the default needs no special case in
// the lookup.
bool covers(std::string_view directive, std::string_view target) {
  if (directive.empty()) return true;
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

constexpr std::string_view kTargets[] = {
#define KORVA_LOG_TARGET(name) name,
#include "core/base/log_targets.def"
#undef KORVA_LOG_TARGET
};

constexpr std::string_view kLevelWords[] = {"trace", "debug", "info", "warn", "error", "off"};

// A word is known when it would cover at least one listed target, so "a::b" passes if only
// "a::b::c" is listed.
bool known_target(std::string_view word) {
  return std::any_of(std::begin(kTargets), std::end(kTargets),
                     [&](std::string_view t) { return covers(word, t); });
}

// The edit distance of two words (bytes inserted, removed or replaced).
std::size_t distance(std::string_view a, std::string_view b) {
  // A single row of the edit table is kept: before pass i, row[j] is the distance from the first i
  // - 1 bytes of a to the first j bytes of b. `diagonal` saves the value the previous column held
  // before it was overwritten, which a replacement needs.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known target nearest to `word`: a target, or the start of one up to a "::", compared whole and by
// its last parts, so that a word that leaves the module path off ("mushroom_bugdet") finds its target,
// and by as many bytes as the word has, so that a word cut short ("session" as "sess") finds it too.
std::string_view nearest_target(std::string_view word) {
  std::string_view best;
  std::size_t best_distance = std::string_view::npos;
  for (std::string_view target : kTargets) {
    // Takes the target whole, then cut back at each "::": "a::b::c" gives the candidates
    // "a::b::c", "a::b" and "a".
    for (std::size_t end = target.size(); end != std::string_view::npos;) {
      const std::string_view candidate = target.substr(0, end);
      // Compares each candidate from every part onwards: "a::b::c", then "b::c", then "c".
      for (std::size_t from = 0; from != std::string_view::npos;) {
        const std::string_view part = candidate.substr(from);
        // The cut comparison costs one more, so that a full match beats a mere beginning. "sess"
        // is 3 away from "session" as a whole but 0 from its first four bytes, which counts as 1.
        const std::size_t d = std::min(distance(word, part), distance(word, part.substr(0, word.size())) + 1);
        // Strictly less, so a tie keeps the earlier target and, within one target, the longer
        // candidate.
        if (d < best_distance) {
          best_distance = d;
          best = candidate;
        }
        const std::size_t next = candidate.find("::", from);
        from = next == std::string_view::npos ? next : next + 2;
      }
      const std::size_t up = candidate.rfind("::");
      end = up;
    }
  }
  return best;
}

std::string_view nearest_level(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view best = kLevelWords[0];
  for (std::string_view level : kLevelWords)
    if (distance(lower, level) < distance(lower, best)) best = level;
  return best;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Off:
      return spdlog::level::off;
  }
  return spdlog::level::off;
}

// A character that is no text: the control characters of ASCII and Latin-1 (C0, DEL and C1), but the
// line feed, which the system's own texts hold where they break a line.
bool control(char32_t cp) {
  return (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

// An empty name gives an empty tag, which hides an outer scope's name rather than falling back to
// it. The chain holds plain pointers, so scopes must end on the thread that opened them and in
// reverse order, as local variables do.
CharacterScope::CharacterScope(std::string_view name)
    : outer_(t_character), tag_(name.empty() ? std::string() : fmt::format("[{}]", name)) {
  t_character = this;
}

CharacterScope::~CharacterScope() {
  t_character = outer_;
}

// The view points into the scope's own tag and must not outlive it; work handed to another thread
// needs a copy.
std::string_view CharacterScope::current() {
  return t_character == nullptr ? std::string_view() : std::string_view(t_character->tag_);
}

std::string_view CharacterScope::current_name() {
  const std::string_view tag = current();
  // "[alice]" has 7 bytes, and the 5 from position 1 are "alice". An empty tag is returned as it
  // is, since substr(1) on it would throw.
  return tag.empty() ? tag : tag.substr(1, tag.size() - 2);
}

std::optional<std::string> escape_non_text(std::string_view text) {
  std::optional<std::string> out;
  // `done` is the end of what `out` already covers; ordinary runs are copied in one piece when the
  // next escape comes. `out` stays unset until the first escape, so a plain line costs only the
  // scan.
  std::size_t done = 0;
  for (std::size_t k = 0; k < text.size();) {
    char32_t cp = 0;
    const std::size_t n = unicode::utf8_sequence(text, k, cp);
    if (n != 0 && !control(cp)) {
      k += n;
      continue;
    }
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(done, k - done));
    if (n == 0)
      fmt::format_to(std::back_inserter(*out), "\\x{:02x}", static_cast<unsigned char>(text[k]));
    else if (cp < 0x20)
      escape::json_string_body_to(*out, text.substr(k, 1));  // the journal's own forms
    else
      fmt::format_to(std::back_inserter(*out), "\\u{:04x}", static_cast<std::uint32_t>(cp));
    k += n == 0 ? 1 : n;
    done = k;
  }
  if (out) out->append(text.substr(done));
  return out;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
    case Level::Off:
      return "OFF";
  }
  return "OFF";
}

// The new list is built aside and put in place whole, so a Target resolving meanwhile sees the old
// filter or the new one, not a mix. "warn,a::b=debug" gives {"", Warn} and {"a::b", Debug}. Each
// call starts again from Info and keeps nothing of the earlier filter.
std::vector<std::string> set_filter(std::string_view filter) {
  std::vector<Directive> directives{{"", Level::Info}};
  std::vector<std::string> unknown;
  while (!filter.empty()) {
    auto comma = filter.find(',');
    std::string_view item = trim(filter.substr(0, comma));
    // The last item needs its own case: npos + 1 wraps to 0, and the loop would read the same text
    // for ever.
    filter = comma == std::string_view::npos ? std::string_view() : filter.substr(comma + 1);
    if (item.empty()) continue;
    Level level;
    // Splits at the first '=', so "a=b=c" has the level word "b=c" and is refused. An empty target
    // ("=debug") is appended as a second default, which wins over the front one in
    // Target::enabled.
    auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      if (parse_level(item, level))
        directives.front().level = level;
      else
        unknown.push_back(
            fmt::format("\"{}\" names no level (the nearest is \"{}\")", item, nearest_level(item)));
      continue;
    }
    const std::string_view target = trim(item.substr(0, eq));
    const std::string_view level_word = trim(item.substr(eq + 1));
    if (!parse_level(level_word, level)) {
      unknown.push_back(fmt::format("\"{}\" names no level (the nearest is \"{}\")", level_word,
                                    nearest_level(level_word)));
      continue;
    }
    if (!target.empty() && !known_target(target)) {
      unknown.push_back(
          fmt::format("\"{}\" names no log target (the nearest is \"{}\")", target, nearest_target(target)));
      continue;
    }
    directives.push_back({std::string(target), level});
  }
  State& s = state();
  {
    std::lock_guard lock(s.mu);
    s.directives = std::move(directives);
  }
  // Moved on only after the new list is in place; the other way round, a Target could store the
  // old level under the new number and keep it.
  generation.fetch_add(1);
  return unknown;
}

void init_from_env() {
  State& s = state();
  // The formatter is settled before the filter is read, so that the warnings below already come
  // out in the form the stream needs.
  s.journal = stderr_is_journal();
  s.stderr_sink->set_formatter(stderr_formatter(s.journal));
  const char* v = std::getenv("KORVA_LOG");
  // Told whatever the filter lets through: a filter that names nothing it means would otherwise be silent.
  for (const std::string& word : set_filter(v != nullptr && *v != '\0' ? std::string_view(v) : "info"))
    kFilterLog.write(Level::Warn, "KORVA_LOG: " + word + "; left out");
}

// The two optionals own the changed text that `text` then views, so both must live to the end.
// Masking precedes escaping, which could alter the bytes a secret is found by. Under journald,
// "a\nb" at Error becomes "<3>a\n<3>b\n".
std::string own_line(Level level, std::string_view text) {
  const std::optional<std::string> masked = mask_secrets(text);
  if (masked) text = *masked;
  const std::optional<std::string> escaped = escape_non_text(text);
  if (escaped) text = *escaped;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const bool journal = state().journal;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0;;) {
    const std::size_t lf = text.find('\n', at);
    if (journal) out.append("<").append(1, priority_digit(to_spdlog(level))).append(">");
    out.append(text.substr(at, lf == std::string_view::npos ? lf : lf + 1 - at));
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  out.push_back('\n');
  return out;
}

void write_own_line(Level level, std::string_view text) {
  const std::string line = own_line(level, text);
  // One call, as the records' sink writes theirs, so that the two never mix inside a line.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void add_sink(std::shared_ptr<Sink> sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.sinks.push_back(std::move(sink));
}

void remove_sink(const Sink* sink) {
  State& s = state();
  std::lock_guard lock(s.mu);
  // Compares addresses and drops every match, so a sink added twice goes entirely. A write under
  // way on another thread holds its own reference and may still call the sink after this returns.
  std::erase_if(s.sinks, [&](const auto& p) { return p.get() == sink; });
}

void set_stderr_enabled(bool enabled) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.stderr_enabled = enabled;
}

bool Target::enabled(Level level) const {
  // Read before the directives: if set_filter comes in between, the level is stored under the old
  // number and the next call resolves it again.
  std::uint32_t gen = generation.load(std::memory_order_acquire);
  if (gen_.load(std::memory_order_acquire) != gen) {
    State& s = state();
    Level best = Level::Info;
    std::size_t best_len = 0;
    bool found = false;
    {
      std::lock_guard lock(s.mu);
      for (const auto& d : s.directives) {
        // With >=, the later of two equally long entries wins: in "a=info,a=debug" the second
        // counts.
        if (covers(d.target, name_) && (!found || d.target.size() >= best_len)) {
          best = d.level;
          best_len = d.target.size();
          found = true;
        }
      }
    }
    level_.store(static_cast<std::uint8_t>(best), std::memory_order_relaxed);
    // Stored after the level and with release, so a thread that reads this number with acquire
    // also sees the level that belongs to it.
    gen_.store(gen, std::memory_order_release);
  }
  // As a threshold, Off (5) lies above Error (4) and lets nothing through; as a record's own level
  // it is refused outright. Under Warn (3), Info (2) fails and Error passes.
  return level != Level::Off && static_cast<std::uint8_t>(level) >= level_.load(std::memory_order_relaxed);
}

void Target::write(Level level, std::string_view message) const {
  const std::optional<std::string> masked = mask_secrets(message);
  if (masked) message = *masked;
  std::string tagged;
  const std::string_view tag = CharacterScope::current();
  // Tagged before escaping, so that control characters in a name are escaped too. Only the start
  // of the message gets the tag here, and the sinks see no more than that; the loop below tags the
  // later lines for standard error.
  if (!tag.empty() && message.find(tag) == std::string_view::npos) {
    tagged.reserve(tag.size() + 1 + message.size());
    tagged.append(tag).append(" ").append(message);
    message = tagged;
  }
  std::optional<std::string> escaped;
  if ((escaped = escape_non_text(message))) message = *escaped;
  State& s = state();
  std::vector<std::shared_ptr<Sink>> sinks;
  bool to_stderr;
  {
    std::lock_guard lock(s.mu);
    // Copied so that the sinks run without the lock: one that calls back into the logger would
    // otherwise lock mu twice. The copied references also keep each sink alive during its call.
    sinks = s.sinks;
    to_stderr = s.stderr_enabled;
  }
  // The record holds views of this call's strings, so a sink that keeps it longer must copy the
  // texts.
  Record rec{level, name_, message};
  for (const auto& sink : sinks)
    sink->write(rec);
  if (!to_stderr) return;
  // One record a line: a message of several lines (a report, a Multiple error) goes out as one record
  // per line, each with the time, the level, the target and the character's name.
  spdlog::details::log_msg msg(spdlog::string_view_t(name_.data(), name_.size()), to_spdlog(level),
                               spdlog::string_view_t());
  std::string line;
  // msg took its time when it was built, so all the lines of one message carry the same stamp.
  for (std::size_t at = 0;;) {
    const std::size_t lf = message.find('\n', at);
    const std::string_view piece = message.substr(at, lf == std::string_view::npos ? lf : lf - at);
    std::string_view shown = piece;
    // The first piece had its tag settled above; each later one is checked by itself, so a line
    // that already names the character is not tagged twice.
    if (at > 0 && !tag.empty() && piece.find(tag) == std::string_view::npos) {
      line.assign(tag).append(" ").append(piece);
      shown = line;
    }
    msg.payload = spdlog::string_view_t(shown.data(), shown.size());
    s.stderr_sink->log(msg);
    // A line feed that ends the message starts no further record: "a\nb\n" gives two, while an
    // empty line in the middle still gets its own.
    if (lf == std::string_view::npos || lf + 1 == message.size()) break;
    at = lf + 1;
  }
}

}  // namespace korva_sf_core::log
