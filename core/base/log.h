// The leveled logger. Every module logs through a Target named after its module path
// ("korva_sf_core::response"); the filter comes from the environment variable KORVA_LOG
// (default "info"), e.g. KORVA_LOG="warn,korva_sf_core::session=debug". Output goes to standard
// error only: standard output belongs to the line protocol.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korva_sf_core::log {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

std::string_view level_name(Level level);  // "TRACE" ... "ERROR"

// A record as handed to sinks.
struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Replaces the filter. Directives are separated by ','; each is a level ("debug", "warning" as "warn")
// that sets the default, or "target=level", which applies to the target and every target below it
// ("a::b" covers "a::b::c"). The longest matching target wins. A word that names no level, or a target
// that is none of the node's (log_targets.def) nor the start of one, is left out; the words left out are
// returned, each with the nearest known one.
std::vector<std::string> set_filter(std::string_view filter);
// Reads KORVA_LOG; "info" when it is unset or empty. The words it leaves out are told once, as a warning
// whatever the filter. Reads JOURNAL_STREAM too: when it names standard
// error (journald's stream), each line begins with its syslog priority ("<4>") instead of the time.
void init_from_env();

// A line the node writes on standard error in its own words rather than as a record (a start refused
// with "ERROR: ...", the update mode's outcome, the update check's news): the thread's secrets masked and
// the bytes that are no text escaped as in a record, and under journald each of its lines led by the
// syslog priority of `level`, as a record's lines are; otherwise the text as it is. Ends with a line feed.
std::string own_line(Level level, std::string_view text);
// The same written on standard error at once.
void write_own_line(Level level, std::string_view text);

// Sinks besides standard error. The stderr sink can be switched off (tests keep their output clean).
void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const Sink* sink);
void set_stderr_enabled(bool enabled);

class Target {
 public:
  explicit constexpr Target(std::string_view name) : name_(name) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  std::string_view name() const { return name_; }
  bool enabled(Level level) const;

  void write(Level level, std::string_view message) const;

  template <class... A>
  void log(Level level, fmt::format_string<A...> f, A&&... args) const {
    if (!enabled(level)) return;
    fmt::memory_buffer buf;
    fmt::vformat_to(std::back_inserter(buf), f, fmt::make_format_args(args...));
    write(level, std::string_view(buf.data(), buf.size()));
  }
  template <class... A>
  void trace(fmt::format_string<A...> f, A&&... args) const {
    log(Level::Trace, f, std::forward<A>(args)...);
  }
  template <class... A>
  void debug(fmt::format_string<A...> f, A&&... args) const {
    log(Level::Debug, f, std::forward<A>(args)...);
  }
  template <class... A>
  void info(fmt::format_string<A...> f, A&&... args) const {
    log(Level::Info, f, std::forward<A>(args)...);
  }
  template <class... A>
  void warn(fmt::format_string<A...> f, A&&... args) const {
    log(Level::Warn, f, std::forward<A>(args)...);
  }
  template <class... A>
  void error(fmt::format_string<A...> f, A&&... args) const {
    log(Level::Error, f, std::forward<A>(args)...);
  }

 private:
  std::string_view name_;
  // Level resolved for this target under filter generation `gen_` (0: not yet resolved).
  mutable std::atomic<std::uint32_t> gen_{0};
  mutable std::atomic<std::uint8_t> level_{0};
};

}  // namespace korva_sf_core::log
