// The scale run: one korva-node process with N characters, each a direct account on the loopback fake
// game, every bot started with the default settings and the node's own report periods (status 5 s, game
// state 30 s, observation 900 s, overview 15 s). While the bots play, a controller asks one query at a
// time, by turns a character's settings ("get_bot_config") and a page ("get_tavern") of a character
// picked at random. Prints one row: resident memory and descriptors per character, how late the status
// ticks end (the last status line of a tick against the tick's place on the 5 s grid), the queries' round
// trips, and how long the orderly stop takes; and what the node cost in the window: CPU seconds and bytes
// written to storage (/proc/<pid>/io write_bytes) per character-hour, renames and fsyncs a second.
//
// The node runs with the LD_PRELOAD shim built beside this program (libslow_fsync.so), which counts its
// renames and fsyncs; --fsync-ms D also slows every fsync and fdatasync by D milliseconds, as a busy or
// slow disk would; --fsync-serial takes those delays one at a time, as a disk that flushes one request at a
// time. --open-files L starts the node with that soft limit of open files. --aged-day starts
// every character with the analytics file of a day of play (1440 samples, one a minute, up to now);
// --warmup S lets the bots play S seconds after the starts before the window opens. --aged-week starts every
// character with the battle history, fight calibration and odds book of a week of play
// (bench/store_writes.h). The rows "written per character-hour: <store>" are what a watcher of the data
// directory saw each store write in the window.
//
// --hung is the hung-server form: the first character's server answers its login and then accepts every
// request and never answers; its bot is not started. In the window the controller sends it a
// "game_command" every 5 s and, without waiting for answers, asks a page or the settings of one of the
// other characters every --poll-ms (default 20) milliseconds. The row then gives the other characters'
// round trips (median, p99, max), the hung character's answers (how many, each one's time after its line,
// the order they came in), the status ticks, and the game-state ticks: how long each tick's lines took
// from the first to the last, and the longest round trip of a query asked during one. --hung-characters H
// puts the first H characters on that server (one proxy or server carrying many accounts) and sends each
// of them a "game_command" when the window opens.
//
// --sigterm stops the node with SIGTERM instead of a "shutdown" line; the row then also gives the fsyncs
// and renames of the stop and how many of the started bots' analytics records say their run ended.
//
// --restart is the restart form: what a start writes to the journaled stores that no change asked for (see
// `run_restart` for its run and its own options).
//
// Usage: scale <path of korva-node> [--characters N] [--seconds S] [--warmup S] [--fsync-ms D]
//              [--fsync-serial] [--open-files L] [--aged-day] [--aged-week] [--hung] [--hung-characters H]
//              [--poll-ms P]
//              [--sigterm]
//              [--shim PATH] [--log FILE]
//        scale <path of korva-node> --restart [--characters N] [--play S] [--cycles K] [--limit S]
//              [--speed S] [--fresh] [--log FILE]
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/bot/services/habits.h"
#include "app/records/analytics.h"
#include "bench/process_stats.h"
#include "bench/restart_writes.h"
#include "bench/store_writes.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace {

using namespace korva_testing;
using korva_bench::cpu_seconds;
using korva_bench::rss_kib;
using korva_bench::write_bytes;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStatusPeriod{5000};
// The node's own report periods: status, game state, observation, overview.
constexpr const char* kProductionIntervals = "5000,30000,900000,15000";

struct RunOptions {
  std::string binary;
  int characters = 200;
  double seconds = 90;  // measured, after the logins and the starts
  double warmup = 0;    // played before the window
  int fsync_ms = 0;
  bool aged_day = false;
  bool aged_week = false;
  bool hung = false;
  int hung_characters = 0;  // with `hung`: at least 1
  bool sigterm = false;
  bool fsync_serial = false;
  int poll_ms = 20;
  std::optional<unsigned long> open_files;
  std::string shim;
  std::string log_path;
};

std::optional<RunOptions> parse_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  RunOptions o;
  o.binary = argv[1];
  o.shim = (std::filesystem::path(argv[0]).parent_path() / "libslow_fsync.so").string();
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--aged-day") {
      o.aged_day = true;
      continue;
    }
    if (a == "--aged-week") {
      o.aged_week = true;
      continue;
    }
    if (a == "--hung") {
      o.hung = true;
      continue;
    }
    if (a == "--fsync-serial") {
      o.fsync_serial = true;
      continue;
    }
    if (a == "--sigterm") {
      o.sigterm = true;
      continue;
    }
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (v == nullptr) return std::nullopt;
    ++i;
    if (a == "--characters") {
      o.characters = std::max(1, std::atoi(v));
    } else if (a == "--seconds") {
      o.seconds = std::max(10.0, std::atof(v));
    } else if (a == "--warmup") {
      o.warmup = std::max(0.0, std::atof(v));
    } else if (a == "--fsync-ms") {
      o.fsync_ms = std::max(0, std::atoi(v));
    } else if (a == "--open-files") {
      o.open_files = std::strtoul(v, nullptr, 10);
    } else if (a == "--hung-characters") {
      o.hung = true;
      o.hung_characters = std::max(1, std::atoi(v));
    } else if (a == "--poll-ms") {
      o.poll_ms = std::max(1, std::atoi(v));
    } else if (a == "--shim") {
      o.shim = v;
    } else if (a == "--log") {
      o.log_path = v;
    } else {
      return std::nullopt;
    }
  }
  if (o.hung) o.hung_characters = std::clamp(o.hung_characters, 1, std::max(1, o.characters - 1));
  return o;
}

// This process holds the server's end of every connection: it takes all the descriptors it may.
void raise_own_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The entries of a process's directory in /proc (its descriptors, its threads); 0 when it is gone.
long proc_entries(pid_t pid, const char* what) {
  long n = 0;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/" + what).c_str());
  if (dir == nullptr) return 0;
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

long open_descriptors(pid_t pid) {
  return proc_entries(pid, "fd");
}

std::string account_id(int i) {
  return "acc" + std::to_string(i);
}
std::string char_id(int i) {
  return "Hero" + std::to_string(i) + "@127.0.0.1";
}

std::string query_line(const std::string& id, int who, const std::string& name) {
  return json{{"cmd", "query"},          {"id", id},     {"account_id", account_id(who)},
              {"char_id", char_id(who)}, {"name", name}, {"args", nullptr}}
      .dump();
}

// The text of a string member of a line, without reading the line as JSON (the large ones are many).
std::string member_text(const std::string& line, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\":\"";
  const auto at = line.find(needle);
  if (at == std::string::npos) return {};
  const auto from = at + needle.size();
  const auto end = line.find('"', from);
  return end == std::string::npos ? std::string() : line.substr(from, end - from);
}

std::string type_of(const std::string& line) {
  return member_text(line, "type");
}

double ms_of(SteadyClock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct Spread {
  double median = 0;
  double max = 0;
  std::size_t n = 0;
};
Spread spread(std::vector<double> v) {
  Spread s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.max = v.back();
  return s;
}
double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

std::string seconds_text(double ms) {
  char buf[32];
  if (ms < 1000)
    std::snprintf(buf, sizeof buf, "%.0f ms", ms);
  else
    std::snprintf(buf, sizeof buf, ms < 10'000 ? "%.2f s" : "%.0f s", ms / 1000);
  return buf;
}

// The node's renames and fsyncs, as the shim counts them into a shared file.
class IoCounts {
 public:
  explicit IoCounts(const std::filesystem::path& path) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::ftruncate(fd, 4096) == 0) {
      void* m = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      if (m != MAP_FAILED) words_ = static_cast<const std::uint64_t*>(m);
    }
    ::close(fd);
  }
  ~IoCounts() {
    if (words_ != nullptr) ::munmap(const_cast<std::uint64_t*>(words_), 4096);
  }
  IoCounts(const IoCounts&) = delete;
  IoCounts& operator=(const IoCounts&) = delete;
  std::uint64_t syncs() const { return words_ ? __atomic_load_n(&words_[0], __ATOMIC_RELAXED) : 0; }
  std::uint64_t renames() const { return words_ ? __atomic_load_n(&words_[1], __ATOMIC_RELAXED) : 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  const std::uint64_t* words_ = nullptr;
};

// What the node had used and done at one moment.
struct Costs {
  double cpu = 0;
  double main_thread_cpu = 0;
  long long written = 0;
  std::uint64_t syncs = 0, renames = 0;
  SteadyClock::time_point at{};
};
Costs costs_of(pid_t pid, const IoCounts& io) {
  return Costs{cpu_seconds(pid), korva_bench::main_thread_cpu_seconds(pid),
               write_bytes(pid), io.syncs(),
               io.renames(),     SteadyClock::now()};
}

// A boot configuration too long for one environment string (some 1,000 characters and more) goes to the
// node as the first line of its input instead; that line, to write once the node runs.
std::optional<std::string> boot_config_on_stdin(ChildOptions& child) {
  constexpr std::size_t kLongestEnvString = 100'000;
  auto config = child.env.find("KVR_NODE_CONFIG");
  if (config == child.env.end() || config->second.size() < kLongestEnvString) return std::nullopt;
  std::string line = std::move(config->second);
  child.env.erase(config);
  child.unset_env.push_back("KVR_NODE_CONFIG");
  return line;
}

// Every character's analytics file as after a day of play: a sample a minute for the last 24 hours, the
// level and the counters rising slowly.
void age_analytics(int characters, const std::string& server_url) {
  const auto now = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  for (int i = 0; i < characters; ++i) {
    korva_sf_lib::analytics::AnalyticsData d;
    for (int m = 1440; m >= 1; --m) {
      korva_sf_lib::analytics::StatSnapshot s;
      s.timestamp = now - std::chrono::minutes(m);
      s.level = static_cast<std::uint16_t>(30 + (1440 - m) / 240);
      s.experience = 1'000'000 + static_cast<std::uint64_t>(1440 - m) * 977;
      s.next_level_xp = 4'500'000;
      s.silver = 50'000'000 + static_cast<std::uint64_t>(1440 - m) * 12'345;
      s.mushrooms = 120;
      s.honor = 5'000 + static_cast<std::uint32_t>(1440 - m);
      s.rank = 123'456;
      s.armor = 4'321;
      s.arena_fights_today = static_cast<std::uint8_t>((1440 - m) % 10);
      s.strength = 1'234;
      s.dexterity = 567;
      s.intelligence = 890;
      s.constitution = 2'345;
      s.luck = 678;
      d.snapshots.push_back(s);
    }
    d.last_level = d.snapshots.back().level;
    d.total_xp_gained = 1'406'880;
    d.total_silver_gained = 17'776'800;
    d.quests_completed = 300;
    d.arena_wins = 200;
    d.total_runtime_secs = 86'400;
    korva_sf_lib::analytics::save(d, server_url, "Hero" + std::to_string(i));
  }
}

// The loopback fake game, its characters at level 30, on a server of its own.
struct LoopbackGame {
  static FakeGame::Options level_30() {
    FakeGame::Options o;
    o.start_level = 30;
    return o;
  }
  LoopbackGame() {
    server.set_recording(false);
    server.set_handler([this](const RawRequest& r) { return game.answer(r); });
    server.start();
  }
  FakeGame game{level_30()};
  FakeGameServer server;
};

// The node's options in every form: the boot accounts, the production report periods, the data directory
// in `home`, warnings only, the coupon pages on a closed port.
ChildOptions scale_child(const json& accounts, const FakeServer& manifest, const TempDir& home) {
  ChildOptions child =
      node_options(json{{"shard", "scale"}, {"accounts", accounts}}.dump(), manifest, kProductionIntervals);
  child.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  child.env["HOME"] = home.path().string();
  child.env["TZ"] = "UTC";
  child.env["KORVA_LOG"] = "warn";
  for (const char* off :
       {"KORVA_COUPON_REDEEM_BASE", "KORVA_COUPON_PAGE_1", "KORVA_COUPON_PAGE_2", "KORVA_COUPON_PAGE_3"})
    child.env[off] = "http://127.0.0.1:1";
  child.unset_env = {"KORVA_WIRE_JOURNAL", "KORVA_STATE_DUMP", "KVR_ACCOUNT_TOKEN",
                     "KORVA_NODE_TEST_INTERVALS_MS"};
  return child;
}

// The line work's forms, each on a node that starts with no account and the production report periods:
// --removal-rounds R adds --round-accounts K (default 30) accounts, starts their bots, lets them play
// 3 s and removes them, R times, and prints after each round the node's resident memory, threads and
// descriptors, and once more a minute after the last (--fresh-names gives each round new characters; by
// default a round re-adds the same ones, as a controller re-adding its accounts does). --hung-adds N sends N
// "add_account" lines of new accounts on a server that accepts and never answers, in one write, and prints
// the node's threads and memory every 5 s until every line is answered and then for 70 s more
// (--request-timeout-ms T shortens the requests' 30 s time-out, so that the lines queued behind the server's
// bound end sooner).
struct LineWorkRun {
  std::string binary;
  int removal_rounds = 0;
  int round_accounts = 30;
  bool fresh_names = false;
  int hung_adds = 0;
  std::optional<long> request_timeout_ms;
};

std::optional<LineWorkRun> line_work_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  LineWorkRun r;
  r.binary = argv[1];
  bool mine = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--removal-rounds" && has_value) {
      r.removal_rounds = std::atoi(argv[++i]);
      mine = true;
    } else if (a == "--round-accounts" && has_value) {
      r.round_accounts = std::atoi(argv[++i]);
    } else if (a == "--fresh-names") {
      r.fresh_names = true;
    } else if (a == "--hung-adds" && has_value) {
      r.hung_adds = std::atoi(argv[++i]);
      mine = true;
    } else if (a == "--request-timeout-ms" && has_value) {
      r.request_timeout_ms = std::atol(argv[++i]);
    }
  }
  if (!mine) return std::nullopt;
  return r;
}

long thread_count(pid_t pid) {
  return proc_entries(pid, "task");
}

int run_line_work(const LineWorkRun& r) {
  raise_own_limit();
  LoopbackGame world;
  FakeGameServer& server = world.server;
  FakeGameServer mute;
  mute.set_recording(false);
  mute.set_handler([](const RawRequest&) {
    FakeAnswer never;
    never.stall = true;
    return never;
  });
  if (r.hung_adds > 0) mute.start();
  FakeServer manifest;
  serve_no_update(manifest);
  TempDir home;
  ChildOptions child = scale_child(json::array(), manifest, home);
  if (r.request_timeout_ms)
    child.env["KORVA_NODE_TEST_REQUEST_TIMEOUT_MS"] = std::to_string(*r.request_timeout_ms);
  else
    child.unset_env.push_back("KORVA_NODE_TEST_REQUEST_TIMEOUT_MS");
  ChildProcess node(r.binary, child);
  int acks = 0, ok = 0;
  auto take = [&](const std::string& line) {
    if (type_of(line) != "ack") return;
    ++acks;
    if (line.find("\"ok\":true") != std::string::npos) ++ok;
  };
  auto pump = [&](const std::function<bool()>& done, milliseconds limit) {
    const auto until = SteadyClock::now() + limit;
    while (!done() && SteadyClock::now() < until)
      if (auto line = node.read_line(milliseconds(100))) take(*line);
    return done();
  };
  auto settle = [&](milliseconds d) { pump([] { return false; }, d); };
  auto await_acks = [&](int n) {
    acks = ok = 0;
    return pump([&] { return acks >= n; }, milliseconds(600'000));
  };
  settle(milliseconds(2000));
  const pid_t pid = node.pid();
  std::printf("line work: %s\n", r.hung_adds > 0 ? "add_account lines to a hung server" : "removal rounds");
  std::printf("at start: %.1f MiB, %ld threads, %ld descriptors\n", rss_kib(pid) / 1024.0, thread_count(pid),
              open_descriptors(pid));
  std::fflush(stdout);

  for (int round = 1; round <= r.removal_rounds; ++round) {
    auto name = [&](int i) {
      return "Hero" + std::to_string(r.fresh_names ? round * r.round_accounts + i : i);
    };
    std::string lines;
    for (int i = 0; i < r.round_accounts; ++i)
      lines += json{{"cmd", "add_account"},
                    {"account",
                     {{"id", account_id(i)},
                      {"mode", "direct"},
                      {"username", name(i)},
                      {"password", "pw"},
                      {"server", server.base_url()}}}}
                   .dump() +
               "\n";
    node.write(lines);
    await_acks(r.round_accounts);
    const int added = ok;
    lines.clear();
    for (int i = 0; i < r.round_accounts; ++i)
      lines +=
          json{{"cmd", "start"}, {"account_id", account_id(i)}, {"char_id", name(i) + "@127.0.0.1"}}.dump() +
          "\n";
    node.write(lines);
    await_acks(r.round_accounts);
    const int started = ok;
    settle(milliseconds(3000));
    lines.clear();
    for (int i = 0; i < r.round_accounts; ++i)
      lines += json{{"cmd", "remove_account"}, {"account_id", account_id(i)}}.dump() + "\n";
    node.write(lines);
    await_acks(r.round_accounts);
    const int removed = ok;
    settle(milliseconds(2000));
    std::printf("round %d: added %d, started %d, removed %d; %.2f MiB, %ld threads, %ld descriptors\n", round,
                added, started, removed, rss_kib(pid) / 1024.0, thread_count(pid), open_descriptors(pid));
    std::fflush(stdout);
  }

  if (r.removal_rounds > 0) {
    // The rounds' line threads, idle since the last round, end after a minute.
    settle(milliseconds(65'000));
    std::printf("65 s later: %.2f MiB, %ld threads, %ld descriptors\n", rss_kib(pid) / 1024.0,
                thread_count(pid), open_descriptors(pid));
  }
  if (r.hung_adds > 0) {
    std::string lines;
    for (int i = 0; i < r.hung_adds; ++i)
      lines += json{{"cmd", "add_account"},
                    {"account",
                     {{"id", "hung" + std::to_string(i)},
                      {"mode", "direct"},
                      {"username", "Mute" + std::to_string(i)},
                      {"password", "pw"},
                      {"server", mute.base_url()}}}}
                   .dump() +
               "\n";
    const auto sent = SteadyClock::now();
    acks = ok = 0;
    node.write(lines);
    long most_threads = 0;
    std::optional<SteadyClock::time_point> answered;
    auto next_print = sent;
    while (true) {
      const auto now = SteadyClock::now();
      if (!answered && acks >= r.hung_adds) answered = now;
      if (answered && now - *answered > milliseconds(70'000)) break;
      if (now - sent > milliseconds(3'600'000)) break;
      most_threads = std::max(most_threads, thread_count(pid));
      if (now >= next_print) {
        std::printf("%6.0f s: %d of %d answered; %ld threads, %.1f MiB, %ld descriptors\n",
                    std::chrono::duration<double>(now - sent).count(), acks, r.hung_adds, thread_count(pid),
                    rss_kib(pid) / 1024.0, open_descriptors(pid));
        std::fflush(stdout);
        next_print += milliseconds(5000);
      }
      if (auto line = node.read_line(milliseconds(100))) take(*line);
    }
    std::printf("most threads: %ld; all answered after %.1f s; 70 s later: %ld threads, %.1f MiB\n",
                most_threads, answered ? std::chrono::duration<double>(*answered - sent).count() : -1.0,
                thread_count(pid), rss_kib(pid) / 1024.0);
  }
  node.write_line(R"({"cmd":"shutdown"})");
  std::optional<int> status;
  const auto stop_start = SteadyClock::now();
  while (!status && SteadyClock::now() - stop_start < milliseconds(120'000)) {
    status = node.wait(milliseconds(0));
    node.read_line(milliseconds(100));
  }
  return status == 0 ? 0 : 1;
}

// The restart form (--restart): how much a start writes that no change asked for. The node runs with N
// characters on the loopback fake game (--characters, default 100), each started with the fight
// calibration on, for --play S seconds (default 60) and at least a cycle of every bot; it stops with a
// "shutdown" and starts again with every other character for a cycle each, whose habit records a save then
// appends to the habits' journal (a save of every character's records folds). Every store then has its
// file and a journal with records (the battle history, the fight calibration, the odds book and the
// analytics as after a week and a day of play, unless --fresh). Then the measured start: the same
// characters on the same data directory until every bot has ended --cycles K cycles (default 2; at most
// --limit S seconds, default 600), each file of the data directory watched (bench/restart_writes.h). The
// table gives, by store, what was written and of it what no change asked for: bytes written to a file and
// journal whose stored content (as the store's reader makes of them) did not change, and records appended
// that the file or its journal held already. --speed S runs the game's timers S times faster (fights due
// again within the window); --log FILE keeps the measured run's log.
struct RestartRun {
  std::string binary;
  int characters = 100;
  double play = 60;
  int cycles = 2;
  double limit = 600;
  double speed = 1;
  bool fresh = false;
  std::string log_path;
};

std::optional<RestartRun> restart_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  RestartRun r;
  r.binary = argv[1];
  bool mine = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--restart") {
      mine = true;
    } else if (a == "--fresh") {
      r.fresh = true;
    } else if (a == "--characters" && has_value) {
      r.characters = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--play" && has_value) {
      r.play = std::max(0.0, std::atof(argv[++i]));
    } else if (a == "--cycles" && has_value) {
      r.cycles = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--limit" && has_value) {
      r.limit = std::max(10.0, std::atof(argv[++i]));
    } else if (a == "--speed" && has_value) {
      r.speed = std::max(1.0, std::atof(argv[++i]));
    } else if (a == "--log" && has_value) {
      r.log_path = argv[++i];
    }
  }
  if (!mine) return std::nullopt;
  return r;
}

// The store a file of the data directory belongs to (its journal counted with it); empty for the others.
std::string restart_store_of(const std::filesystem::path& data_dir, const std::string& file) {
  const std::string rel = std::filesystem::path(file).lexically_relative(data_dir).string();
  if (rel == "module-habits.json") return "module-habits.json";
  if (rel.starts_with("battle_history/")) return "battle_history/";
  if (rel.starts_with("fight-calibration/"))
    return rel.ends_with("_dungeon.json") ? "fight-calibration/ (dungeon)" : "fight-calibration/ (arena)";
  if (rel.starts_with("arena-odds/")) return "arena-odds/";
  if (rel.starts_with("analytics/")) return "analytics/";
  return {};
}

int run_restart(const RestartRun& r) {
  namespace bh = korva_sf_lib::battle_history;
  namespace odds = korva_sf_lib::bot::arena_odds;
  namespace habits = korva_sf_lib::bot::habits;
  namespace analytics = korva_sf_lib::analytics;
  raise_own_limit();
  FakeGame::Options game_options = LoopbackGame::level_30();
  game_options.speed = r.speed;
  FakeGame game(game_options);
  FakeGameServer server;
  server.set_recording(false);
  server.set_handler([&game](const RawRequest& req) { return game.answer(req); });
  server.start();
  FakeServer manifest;
  serve_no_update(manifest);
  TempDir home;
  const std::string url = server.base_url();
  json accounts = json::array();
  for (int i = 0; i < r.characters; ++i)
    accounts.push_back({{"id", account_id(i)},
                        {"mode", "direct"},
                        {"username", "Hero" + std::to_string(i)},
                        {"password", "pw" + std::to_string(i)},
                        {"server", url}});
  ChildOptions child = scale_child(accounts, manifest, home);
  // Status lines every second, so that each cycle's wait shows; the other reports out of the way.
  child.env["KORVA_NODE_TEST_INTERVALS_MS"] = "1000,600000,600000,600000";
  const std::optional<std::string> boot_line = boot_config_on_stdin(child);
  const std::filesystem::path data_dir = home.path() / "config" / "korva-sf";
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  if (!r.fresh) {
    age_analytics(r.characters, url);
    korva_bench::age_week(r.characters, url);
  }
  std::printf(
      "restart: %d characters, played %.0f s, then %d cycles measured after the start%s, game speed %.0f\n",
      r.characters, r.play, r.cycles, r.fresh ? "" : " (stores aged a week, analytics a day)", r.speed);
  std::fflush(stdout);
  const json config = {{"combat_calibration_enabled", true}};

  // One run of the node: the boot logins, the bots of `started` started, then until `done` (given the
  // bots' ended cycles) or the limit; then `before_stop` and the orderly stop. False when it went wrong.
  const auto run = [&](const std::vector<int>& started, double at_least, int cycles,
                       const std::function<void(pid_t)>& after_boot,
                       const std::function<void(pid_t)>& before_stop, std::string* log) {
    ChildProcess node(r.binary, child);
    if (boot_line) node.write_line(*boot_line);
    after_boot(node.pid());
    int logged_in = 0, acks = 0;
    std::map<std::string, int> ended;  // cycles ended, by character
    std::map<std::string, std::string> task;
    auto take = [&](const std::string& line) {
      const std::string type = type_of(line);
      if (type == "chars") ++logged_in;
      if (type == "ack") ++acks;
      if (type != "status") return;
      const std::string who = member_text(line, "char_id"), now = member_text(line, "task");
      if (now == "All tasks done - waiting" && task[who] != now) ++ended[who];
      task[who] = now;
    };
    auto pump = [&](const std::function<bool()>& done, double secs) {
      const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                  std::chrono::duration<double>(secs));
      while (!done() && SteadyClock::now() < until)
        if (auto line = node.read_line(milliseconds(100))) take(*line);
      return done();
    };
    bool ok = pump([&] { return logged_in >= r.characters; }, 600);
    std::string lines;
    for (int i : started)
      lines +=
          json{{"cmd", "start"}, {"account_id", account_id(i)}, {"char_id", char_id(i)}, {"config", config}}
              .dump() +
          "\n";
    node.write(lines);
    ok = pump([&] { return acks >= static_cast<int>(started.size()); }, 300) && ok;
    const auto started_at = SteadyClock::now();
    // A cycle has ended once the game sees the poll that starts the next one after the wait (a poll after
    // a quiet spell: the first may be the one after the login's), or the status line shows the wait.
    const std::map<std::string, std::uint64_t> polls_before = game.tally().cycles;
    const auto cycles_ended = [&](int i) {
      const std::string name = "Hero" + std::to_string(i);
      auto now = game.tally().cycles;
      auto before = polls_before.find(name);
      const std::uint64_t polls = now[name] - (before == polls_before.end() ? 0 : before->second);
      return std::max<long long>(ended[char_id(i)], static_cast<long long>(polls) - 1);
    };
    const auto cycled = [&] {
      if (SteadyClock::now() - started_at < std::chrono::duration<double>(at_least)) return false;
      for (int i : started)
        if (cycles_ended(i) < cycles) return false;
      return true;
    };
    ok = pump(cycled, std::max(at_least, r.limit)) && ok;
    long long fewest = INT64_MAX;
    for (int i : started)
      fewest = std::min(fewest, cycles_ended(i));
    std::printf("  %d logged in, %zu bots started, the fewest cycles ended %lld, after %.0f s\n", logged_in,
                started.size(), started.empty() ? 0 : fewest,
                std::chrono::duration<double>(SteadyClock::now() - started_at).count());
    std::fflush(stdout);
    before_stop(node.pid());
    node.write_line(R"({"cmd":"shutdown"})");
    std::optional<int> status;
    const auto stop_start = SteadyClock::now();
    while (!status && SteadyClock::now() - stop_start < milliseconds(300'000)) {
      status = node.wait(milliseconds(0));
      node.read_line(milliseconds(100));
    }
    if (log != nullptr) *log = node.stderr_text();
    return ok && status == 0;
  };
  const auto nothing = [](pid_t) {};
  std::vector<int> all, every_other;
  for (int i = 0; i < r.characters; ++i) {
    all.push_back(i);
    if (i % 2 == 0) every_other.push_back(i);
  }
  std::printf("first run, every character:\n");
  bool ok = run(all, r.play, 1, nothing, nothing, nullptr);
  std::printf("second run, every other character:\n");
  ok = run(every_other, 0, 1, nothing, nothing, nullptr) && ok;

  // What each file's store reader makes of it and its journal.
  std::map<std::string, std::function<std::string()>> readers;
  if (auto p = habits::file_path())
    readers[p->string()] = [] { return habits::encode_habits(habits::stored()); };
  for (int i = 0; i < r.characters; ++i) {
    const std::string name = "Hero" + std::to_string(i);
    const std::string key = bh::cache_key(url, name);
    if (auto p = bh::file_path(url, name))
      readers[p->string()] = [=] { return bh::encode_records(bh::load_file(url, name)); };
    if (auto p = analytics::file_path(url, name))
      readers[p->string()] = [=] { return analytics::encode(analytics::load(url, name)); };
    if (auto p = odds::book_path(key))
      readers[p->string()] = [=] { return odds::encode_book(odds::stored_book(key)); };
    for (const std::string& list : {key, key + "|dungeon"})
      if (auto p = odds::calibration_path(list))
        readers[p->string()] = [=] { return odds::encode_samples(odds::stored_calibration(list)); };
  }
  const auto content = [&](const std::string& file) {
    auto it = readers.find(file);
    return it == readers.end() ? std::string() : it->second();
  };
  const auto store_of = [&](const std::string& file) { return restart_store_of(data_dir, file); };
  // The events a book or a list of samples gained since the first look: the fights it counts more, the
  // samples at its end that the old list does not end with (the oldest cut at the cap).
  std::map<std::string, std::string> content_before;
  const auto events = [&](const std::string& file) -> std::optional<std::uint64_t> {
    const std::string store = store_of(file);
    const std::string before = content_before.count(file) ? content_before.at(file) : std::string();
    if (store == "arena-odds/") {
      const auto fights = [](const std::string& text) {
        std::uint64_t n = 0;
        if (auto book = odds::decode_book(text))
          for (const auto& e : book->ehre)
            n += e.siege + e.niederlagen;
        return n;
      };
      const std::uint64_t was = fights(before), now = fights(content(file));
      return now > was ? now - was : 0;
    }
    if (!store.starts_with("fight-calibration/")) return std::nullopt;
    const auto was = odds::decode_samples(before).value_or(std::vector<odds::Sample>{});
    const auto now = odds::decode_samples(content(file)).value_or(std::vector<odds::Sample>{});
    for (std::size_t fresh = 0; fresh <= now.size(); ++fresh) {
      const std::size_t kept = now.size() - fresh;
      if (kept <= was.size() && std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(kept),
                                           was.end() - static_cast<std::ptrdiff_t>(kept)))
        return fresh;
    }
    return now.size();
  };

  // What the stores hold before the measured start: files, journals and journals with records.
  std::map<std::string, std::array<int, 3>> held;
  for (const auto& [file, reader] : readers) {
    const std::string store = store_of(file);
    const auto journal = korva_bench::look_at(file + ".journal");
    held[store][0] += std::filesystem::exists(file) ? 1 : 0;
    held[store][1] += journal.exists ? 1 : 0;
    held[store][2] += korva_bench::journal_lines(journal.bytes).records.empty() ? 0 : 1;
    content_before[file] = reader();
  }
  std::printf("\nbefore the measured start (files / journals / journals with records):\n");
  for (const auto& [store, n] : held)
    std::printf("  %s: %d / %d / %d\n", store.c_str(), n[0], n[1], n[2]);

  std::printf("measured run, every character again:\n");
  korva_bench::WriteWatch watch(data_dir);
  long long node_written = 0;
  double window_s = 0;
  SteadyClock::time_point window_start{};
  std::map<std::string, korva_bench::StoreShare> by_store;
  std::map<std::string, korva_bench::FileWrites> others;
  std::string log;
  ok = run(
           all, 0, r.cycles,
           [&](pid_t) {
             watch.start();
             window_start = SteadyClock::now();
           },
           [&](pid_t pid) {
             node_written = write_bytes(pid);
             watch.stop();
             window_s = std::chrono::duration<double>(SteadyClock::now() - window_start).count();
             by_store =
                 korva_bench::shares(watch, content_before, store_of, content, events,
                                     [](const std::string& record) { return record.starts_with("T "); });
             for (const auto& [path, w] : watch.writes())
               if (std::string f = path.ends_with(".journal") ? path.substr(0, path.size() - 8) : path;
                   store_of(f).empty())
                 others[std::filesystem::path(path).lexically_relative(data_dir).string()] = w;
           },
           &log) &&
       ok;
  if (!r.log_path.empty()) std::ofstream(r.log_path) << log;

  std::printf(
      "\n| store, from the start to the end of every bot's cycle %d (%.0f s) | files and journals written | "
      "bytes written | new records (bytes) | records appended again | whole writes (bytes) | files whose "
      "content changed | bytes no change asked for |\n|---|---|---|---|---|---|---|---|\n",
      r.cycles, window_s);
  std::uint64_t unasked = 0;
  for (const auto& [store, n] : held) {
    const korva_bench::StoreShare s = by_store[store];
    unasked += s.unasked;
    std::printf("| %s | %llu | %llu | %llu (%llu) | %llu | %llu (%llu) | %llu | %llu |\n", store.c_str(),
                static_cast<unsigned long long>(s.files_written), static_cast<unsigned long long>(s.written),
                static_cast<unsigned long long>(s.new_records),
                static_cast<unsigned long long>(s.new_record_bytes), static_cast<unsigned long long>(s.again),
                static_cast<unsigned long long>(s.whole_writes),
                static_cast<unsigned long long>(s.whole_bytes), static_cast<unsigned long long>(s.changed),
                static_cast<unsigned long long>(s.unasked));
  }
  std::printf("| all these stores | | | | | | | %llu |\n", static_cast<unsigned long long>(unasked));
  std::printf(
      "\nthe node's write_bytes from its start to the end of the window: %lld; the watch's queue overflowed "
      "%llu times\n",
      node_written, static_cast<unsigned long long>(watch.overflows()));
  // The other stores, by folder (or file at the top).
  std::map<std::string, std::array<std::uint64_t, 4>> other_stores;
  for (const auto& [path, w] : others) {
    auto& o =
        other_stores[path.substr(0, path.find('/') == std::string::npos ? path.size() : path.find('/') + 1)];
    o[0] += 1;
    o[1] += w.appended;
    o[2] += w.whole_writes;
    o[3] += w.whole;
  }
  for (const auto& [store, o] : other_stores)
    std::printf(
        "other store written: %s (%llu files: %llu bytes appended, %llu whole writes of %llu bytes)\n",
        store.c_str(), static_cast<unsigned long long>(o[0]), static_cast<unsigned long long>(o[1]),
        static_cast<unsigned long long>(o[2]), static_cast<unsigned long long>(o[3]));
  std::printf("restart: | %d | %llu |\n", r.characters, static_cast<unsigned long long>(unasked));
  return ok ? 0 : 1;
}
}  // namespace

// Whether the record (its file and its journal, as a restarted node reads them) holds the end of a run
// begun at `started`: no start time left, and a sample of that run, which the start does not write.
bool analytics_run_written(const std::string& server_url, const std::string& name,
                           korva_sf_core::clock::UtcTime started) {
  const auto record = korva_sf_lib::analytics::load(server_url, name);
  return !record.bot_start_time && !record.snapshots.empty() && record.snapshots.back().timestamp >= started;
}

int main(int argc, char** argv) {
  if (auto line_work = line_work_args(argc, argv)) return run_line_work(*line_work);
  if (auto restart = restart_args(argc, argv)) return run_restart(*restart);
  auto parsed = parse_args(argc, argv);
  if (!parsed) {
    std::fprintf(
        stderr,
        "usage: %s <path of korva-node> [--characters N] [--seconds S] [--warmup S] [--fsync-ms D] [--fsync-serial] [--open-files L] [--aged-day] [--aged-week] [--hung] [--hung-characters H] [--poll-ms P] [--sigterm] [--shim PATH] [--log FILE]\n",
        argv[0]);
    return 2;
  }
  const RunOptions o = *parsed;
  raise_own_limit();

  LoopbackGame world;
  FakeGame& game = world.game;
  FakeGameServer& server = world.server;
  // The hung form's first character: its login is the game's, then nothing is answered.
  FakeGameServer mute;
  mute.set_recording(false);
  mute.set_handler([&game](const RawRequest& r) {
    if (decode_modern(r).starts_with("AccountLogin:")) return game.answer(r);
    FakeAnswer never;
    never.stall = true;
    return never;
  });
  if (o.hung) mute.start();
  FakeServer manifest;
  serve_no_update(manifest);
  TempDir home;

  json accounts = json::array();
  for (int i = 0; i < o.characters; ++i)
    accounts.push_back({{"id", account_id(i)},
                        {"mode", "direct"},
                        {"username", "Hero" + std::to_string(i)},
                        {"password", "pw" + std::to_string(i)},
                        {"server", i < o.hung_characters ? mute.base_url() : server.base_url()}});
  ChildOptions child = scale_child(accounts, manifest, home);
  if (!std::filesystem::exists(o.shim)) {
    std::fprintf(stderr, "the fsync shim %s is missing\n", o.shim.c_str());
    return 2;
  }
  IoCounts io(home.path() / "io-counts");
  child.env["LD_PRELOAD"] = o.shim;
  child.env["KORVA_IO_COUNTS"] = io.path().string();
  if (o.fsync_ms > 0) child.env["KORVA_SLOW_FSYNC_US"] = std::to_string(o.fsync_ms * 1000);
  if (o.fsync_serial) child.env["KORVA_SLOW_FSYNC_SERIAL"] = "1";
  if (o.aged_day) {
    // The node's own writer makes the files, in the data directory the node will use.
    ::setenv("XDG_CONFIG_HOME", child.env["XDG_CONFIG_HOME"].c_str(), 1);
    age_analytics(o.characters, server.base_url());
  }
  if (o.aged_week) {
    ::setenv("XDG_CONFIG_HOME", child.env["XDG_CONFIG_HOME"].c_str(), 1);
    korva_bench::age_week(o.characters, server.base_url());
  }
  if (o.open_files) child.open_files = ChildOptions::FileLimits{*o.open_files, RLIM_INFINITY};

  std::printf(
      "scale: %d characters, fsync %s, %.0f s measured after %.0f s%s%s%s\n", o.characters,
      o.fsync_ms > 0
          ? ("+" + std::to_string(o.fsync_ms) + " ms" + (o.fsync_serial ? ", one at a time" : "")).c_str()
          : "as the disk has it",
      o.seconds, o.warmup,
      o.aged_day ? (o.aged_week ? ", analytics aged a day, battles and calibration a week"
                                : ", analytics aged a day")
                 : (o.aged_week ? ", battles and calibration aged a week" : ""),
      o.hung ? (", the first " + std::to_string(o.hung_characters) + " characters' server hung").c_str() : "",
      o.open_files ? (", soft limit " + std::to_string(*o.open_files) + " files").c_str() : "");
  std::fflush(stdout);

  const std::optional<std::string> boot_line = boot_config_on_stdin(child);
  const auto boot = SteadyClock::now();
  const auto run_started = korva_sf_core::clock::system_clock().utc();
  ChildProcess node(o.binary, child);
  if (boot_line) node.write_line(*boot_line);
  // The status lines of every character, from the first tick on (the boot logins end before it).
  std::map<std::string, std::vector<SteadyClock::time_point>> status_at;
  std::vector<std::string> login_errors;
  int logged_in = 0, acks = 0, all_acks = 0;
  std::string pending_id;
  SteadyClock::time_point pending_since{};
  std::map<std::string, std::vector<double>> round_trips;  // by query name
  std::string pending_name;
  int unanswered = 0;
  std::map<std::string, int> refused;  // answered with an error (a busy character), by query name
  std::string first_refusal;
  // The hung form: the queries out by id (name, when asked), the hung character's commands not answered
  // yet (their number and when each was sent) and what came back for them.
  struct Asked {
    std::string name;
    SteadyClock::time_point at;
  };
  std::map<std::string, Asked> out_by_id;
  std::map<std::string, double> took_by_id;
  std::vector<double> answered_ok;  // the round trips of the queries answered with their page
  std::deque<std::pair<int, SteadyClock::time_point>> commands_out;
  std::vector<std::pair<int, double>> commands_answered;  // command number, ms after its line
  std::string command_answer;
  bool commands_failed = true;
  // Game-state ticks: the first and last line of each burst.
  std::vector<std::pair<SteadyClock::time_point, SteadyClock::time_point>> game_state_bursts;

  auto take = [&](const std::string& line, SteadyClock::time_point now) {
    const std::string type = type_of(line);
    if (type == "game_state") {
      if (game_state_bursts.empty() || now - game_state_bursts.back().second > milliseconds(5000))
        game_state_bursts.emplace_back(now, now);
      else
        game_state_bursts.back().second = now;
    }
    if (type == "query_result" && o.hung) {
      auto it = out_by_id.find(member_text(line, "id"));
      if (it == out_by_id.end()) return;
      round_trips[it->second.name].push_back(ms_of(now - it->second.at));
      took_by_id[it->first] = ms_of(now - it->second.at);
      if (line.find("\"ok\":true") != std::string::npos) answered_ok.push_back(ms_of(now - it->second.at));
      if (line.find("\"ok\":true") == std::string::npos) {
        ++refused[it->second.name];
        if (first_refusal.empty()) first_refusal = line.substr(0, 300);
      }
      out_by_id.erase(it);
      return;
    }
    if (type == "ack" && o.hung && member_text(line, "cmd") == "game_command" && !commands_out.empty()) {
      commands_answered.emplace_back(commands_out.front().first, ms_of(now - commands_out.front().second));
      commands_out.pop_front();
      if (line.find("\"ok\":true") != std::string::npos) commands_failed = false;
      if (command_answer.empty()) command_answer = line.substr(0, 300);
      return;
    }
    if (type == "status") {
      status_at[member_text(line, "char_id")].push_back(now);
    } else if (type == "chars") {
      ++logged_in;
    } else if (type == "error") {
      login_errors.push_back(line);
    } else if (type == "ack") {
      ++all_acks;
      if (line.find("\"ok\":true") != std::string::npos) ++acks;
    } else if (type == "query_result" && member_text(line, "id") == pending_id) {
      round_trips[pending_name].push_back(ms_of(now - pending_since));
      if (line.find("\"ok\":true") == std::string::npos) {
        ++refused[pending_name];
        if (first_refusal.empty()) first_refusal = line.substr(0, 300);
      }
      pending_id.clear();
    }
  };
  auto pump_until = [&](const std::function<bool()>& done, milliseconds limit) {
    const auto until = SteadyClock::now() + limit;
    while (!done() && SteadyClock::now() < until)
      if (auto line = node.read_line(milliseconds(200))) take(*line, SteadyClock::now());
    return done();
  };

  pump_until([&] { return logged_in + static_cast<int>(login_errors.size()) >= o.characters; },
             milliseconds(600'000));
  const double login_secs = std::chrono::duration<double>(SteadyClock::now() - boot).count();
  std::printf("logged in: %d of %d in %.1f s (%zu login errors)\n", logged_in, o.characters, login_secs,
              login_errors.size());
  if (!login_errors.empty()) std::printf("first login error: %s\n", login_errors.front().c_str());
  std::fflush(stdout);

  const int first_bot = o.hung_characters;
  for (int i = first_bot; i < o.characters; ++i)
    node.write_line(json{{"cmd", "start"}, {"account_id", account_id(i)}, {"char_id", char_id(i)}}.dump());
  pump_until([&] { return all_acks >= o.characters - first_bot; }, milliseconds(300'000));
  std::printf("bots started: %d\n", acks);
  std::fflush(stdout);
  pump_until([] { return false; },
             std::chrono::duration_cast<milliseconds>(std::chrono::duration<double>(o.warmup)));

  // The measured window: one query at a time, the next a second after the last answer.
  std::mt19937 random(7);
  int asked = 0;
  korva_bench::StoreWrites store_writes(home.path() / "config" / "korva-sf");
  store_writes.start();
  const auto window_start = SteadyClock::now();
  const Costs costs_start = costs_of(node.pid(), io);
  const auto window_end = window_start + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(o.seconds));
  SteadyClock::time_point next_query = window_start;
  const milliseconds query_limit{60'000};
  long rss_end = 0, fds_end = 0;
  // Queries asked while a game-state tick's lines came, and the longest of their round trips.
  std::vector<std::pair<SteadyClock::time_point, std::string>> asked_at;
  int commands_sent = 0;
  SteadyClock::time_point next_command = window_start;
  for (int i = 1; i < o.hung_characters; ++i) {
    node.write_line(json{
        {"cmd", "game_command"},
        {"account_id", account_id(i)},
        {"char_id", char_id(i)},
        {"command",
         "Update"}}.dump());
    commands_out.emplace_back(++commands_sent, window_start);
  }
  while (o.hung && SteadyClock::now() < window_end) {
    const auto now = SteadyClock::now();
    if (now >= next_command) {
      node.write_line(json{
          {"cmd", "game_command"},
          {"account_id", account_id(0)},
          {"char_id", char_id(0)},
          {"command",
           "Update"}}.dump());
      commands_out.emplace_back(++commands_sent, now);
      next_command += milliseconds(5000);
    }
    if (now >= next_query) {
      const int who = std::uniform_int_distribution<int>(o.hung_characters, o.characters - 1)(random);
      const std::string name = asked % 2 == 0 ? "get_bot_config" : "get_tavern";
      const std::string id = "q" + std::to_string(++asked);
      out_by_id[id] = Asked{name, now};
      asked_at.emplace_back(now, id);
      node.write_line(query_line(id, who, name));
      next_query += milliseconds(o.poll_ms);
    }
    for (auto line = node.read_line(milliseconds(1)); line; line = node.read_line(milliseconds(0)))
      take(*line, SteadyClock::now());
  }
  while (!o.hung && SteadyClock::now() < window_end) {
    const auto now = SteadyClock::now();
    if (pending_id.empty() && now >= next_query) {
      const int who = std::uniform_int_distribution<int>(0, o.characters - 1)(random);
      pending_name = asked % 2 == 0 ? "get_bot_config" : "get_tavern";
      pending_id = "q" + std::to_string(++asked);
      pending_since = now;
      node.write_line(query_line(pending_id, who, pending_name));
    } else if (!pending_id.empty() && now - pending_since > query_limit) {
      ++unanswered;
      round_trips[pending_name].push_back(ms_of(now - pending_since));
      pending_id.clear();
    }
    if (auto line = node.read_line(milliseconds(50))) {
      const bool was_pending = !pending_id.empty();
      take(*line, SteadyClock::now());
      if (was_pending && pending_id.empty()) next_query = SteadyClock::now() + milliseconds(1000);
    }
  }
  rss_end = rss_kib(node.pid());
  fds_end = open_descriptors(node.pid());
  const Costs costs_end = costs_of(node.pid(), io);
  store_writes.stop();

  // Tick k of the grid is at t0 + k periods; t0 is the earliest start that fits every tick's first line,
  // so a tick that starts late shows as late. A tick counts when its place on the grid is in the window.
  auto ticks_seen = [&] {
    std::size_t ticks = status_at.empty() ? 0 : SIZE_MAX;
    for (const auto& [id, times] : status_at)
      ticks = std::min(ticks, times.size());
    return ticks;
  };
  auto grid_start = [&](std::size_t ticks) {
    std::optional<SteadyClock::time_point> t0;
    for (std::size_t k = 0; k < ticks; ++k) {
      auto first = SteadyClock::time_point::max();
      for (const auto& [id, times] : status_at)
        first = std::min(first, times[k]);
      if (!t0 || first - k * kStatusPeriod < *t0) t0 = first - k * kStatusPeriod;
    }
    return t0;
  };
  // The ticks due in the window and the query still out may come after it: wait for them, at most two
  // minutes; what is still missing then counts with its time so far.
  const auto drain_until = SteadyClock::now() + milliseconds(120'000);
  while (SteadyClock::now() < drain_until) {
    const std::size_t seen = ticks_seen();
    const auto t0 = grid_start(seen);
    if (t0 && *t0 + seen * kStatusPeriod >= window_end && pending_id.empty() && out_by_id.empty() &&
        commands_out.empty())
      break;
    if (auto line = node.read_line(milliseconds(100))) take(*line, SteadyClock::now());
  }
  const auto drained = SteadyClock::now();
  unanswered += static_cast<int>(out_by_id.size() + commands_out.size());
  for (const auto& [id, a] : out_by_id)
    round_trips[a.name].push_back(ms_of(drained - a.at));
  if (!pending_id.empty()) {
    ++unanswered;
    round_trips[pending_name].push_back(ms_of(drained - pending_since));
  }
  const std::size_t ticks = ticks_seen();
  const auto t0 = grid_start(ticks).value_or(window_start);
  std::vector<double> lateness;
  for (std::size_t k = 0; t0 + k * kStatusPeriod < window_end; ++k) {
    const auto due = t0 + k * kStatusPeriod;
    if (due < window_start) continue;
    auto last = drained;
    if (k < ticks) {
      last = SteadyClock::time_point::min();
      for (const auto& [id, times] : status_at)
        last = std::max(last, times[k]);
    }
    lateness.push_back(ms_of(last - due));
  }

  // The orderly stop, reading the lines meanwhile so that the node's writer never blocks.
  const auto stop_start = SteadyClock::now();
  const Costs costs_before_stop = costs_of(node.pid(), io);
  if (o.sigterm)
    node.signal(SIGTERM);
  else
    node.write_line(R"({"cmd":"shutdown"})");
  std::optional<int> exit_status;
  while (SteadyClock::now() - stop_start < milliseconds(300'000)) {
    if ((exit_status = node.wait(milliseconds(0)))) break;
    node.read_line(milliseconds(100));
  }
  const double stop_ms = ms_of(SteadyClock::now() - stop_start);
  const std::uint64_t stop_syncs = io.syncs() - costs_before_stop.syncs;
  const std::uint64_t stop_renames = io.renames() - costs_before_stop.renames;
  // A started bot's analytics record says its run ended once the stop has written it.
  int runs_written = 0;
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  for (int i = first_bot; i < o.characters; ++i)
    if (analytics_run_written(server.base_url(), "Hero" + std::to_string(i), run_started)) ++runs_written;
  if (!o.log_path.empty()) std::ofstream(o.log_path) << node.stderr_text();

  const Spread status = spread(lateness);
  std::vector<double> all_queries;
  for (const auto& [name, v] : round_trips)
    all_queries.insert(all_queries.end(), v.begin(), v.end());
  const Spread queries = spread(all_queries);
  const Spread config_queries = spread(round_trips["get_bot_config"]);
  const Spread page_queries = spread(round_trips["get_tavern"]);
  const FakeGame::Tally tally = game.tally();

  const double n = std::max(1, logged_in);
  const double window_s = std::chrono::duration<double>(costs_end.at - costs_start.at).count();
  const double char_hours = n * window_s / 3600;
  const double cpu_per_char_hour = (costs_end.cpu - costs_start.cpu) / char_hours;
  const double mb_per_char_hour =
      static_cast<double>(costs_end.written - costs_start.written) / 1e6 / char_hours;
  const double renames_per_s = static_cast<double>(costs_end.renames - costs_start.renames) / window_s;
  const double syncs_per_s = static_cast<double>(costs_end.syncs - costs_start.syncs) / window_s;
  std::printf("\n| measure | value |\n|---|---|\n");
  std::printf("| characters logged in | %d of %d (%.1f s) |\n", logged_in, o.characters, login_secs);
  std::printf("| resident memory (per character) | %.1f MiB (%.2f MiB) |\n", rss_end / 1024.0,
              rss_end / 1024.0 / n);
  std::printf("| open descriptors (per character) | %ld (%.2f) |\n", fds_end,
              static_cast<double>(fds_end) / n);
  std::printf("| status tick, end of its last line after the tick (median / max of %zu) | %s / %s |\n",
              status.n, seconds_text(status.median).c_str(), seconds_text(status.max).c_str());
  std::printf("| query round trip, all (median / max of %zu; %d unanswered in %lld s) | %s / %s |\n",
              queries.n, unanswered, static_cast<long long>(query_limit.count() / 1000),
              seconds_text(queries.median).c_str(), seconds_text(queries.max).c_str());
  std::printf("| get_bot_config / get_tavern (median / max) | %s / %s; %s / %s |\n",
              seconds_text(config_queries.median).c_str(), seconds_text(config_queries.max).c_str(),
              seconds_text(page_queries.median).c_str(), seconds_text(page_queries.max).c_str());
  std::printf("| queries answered with an error (get_bot_config / get_tavern) | %d / %d%s%s |\n",
              refused["get_bot_config"], refused["get_tavern"],
              first_refusal.empty() ? "" : "; the first: ", first_refusal.c_str());
  std::printf("| orderly stop (%s) | %s, exit status %d |\n", o.sigterm ? "SIGTERM" : "shutdown line",
              seconds_text(stop_ms).c_str(), exit_status.value_or(-1));
  std::printf("| the stop's fsyncs / renames; bots' runs written | %llu / %llu; %d of %d |\n",
              static_cast<unsigned long long>(stop_syncs), static_cast<unsigned long long>(stop_renames),
              runs_written, o.characters - first_bot);
  std::printf("| game requests (logins) | %llu (%llu) |\n", static_cast<unsigned long long>(tally.requests),
              static_cast<unsigned long long>(tally.logins));
  std::printf("| CPU per character-hour (window %.0f s) | %.3f s |\n", window_s, cpu_per_char_hour);
  std::printf("| written to storage per character-hour | %.3f MB |\n", mb_per_char_hour);
  store_writes.print(char_hours);
  // The main thread runs the main loop and nothing else once the boot logins have ended.
  std::printf(
      "| main loop's CPU in the window (per 30 s: six status, two overview, one game-state tick) | %.2f s (%.0f ms) |\n",
      costs_end.main_thread_cpu - costs_start.main_thread_cpu,
      (costs_end.main_thread_cpu - costs_start.main_thread_cpu) * 1000 * 30 / window_s);
  std::printf("| renames / fsyncs a second (renames per characters/60) | %.1f / %.1f (%.2f) |\n",
              renames_per_s, syncs_per_s, renames_per_s / (n / 60));
  if (o.hung) {
    std::vector<double> hung_ms;
    bool in_order = true;
    for (std::size_t i = 0; i < commands_answered.size(); ++i) {
      hung_ms.push_back(commands_answered[i].second);
      in_order = in_order && commands_answered[i].first == static_cast<int>(i) + 1;
    }
    const Spread hung = spread(hung_ms);
    // A status tick missed shows as a character with fewer lines than the ticks of the window.
    std::size_t fewest = SIZE_MAX, most = 0;
    for (const auto& [id, times] : status_at) {
      fewest = std::min(fewest, times.size());
      most = std::max(most, times.size());
    }
    std::vector<double> bursts, during;
    for (const auto& [first, last] : game_state_bursts) {
      if (first < window_start) continue;
      bursts.push_back(ms_of(last - first));
      double longest = 0;
      for (const auto& [at, id] : asked_at)
        if (at >= first && at <= last && took_by_id.count(id) > 0)
          longest = std::max(longest, took_by_id[id]);
      during.push_back(longest);
    }
    std::printf("| other characters' queries (median / p99 / max of %zu) | %s / %s / %s |\n",
                all_queries.size(), seconds_text(queries.median).c_str(),
                seconds_text(p99(all_queries)).c_str(), seconds_text(queries.max).c_str());
    const Spread ok = spread(answered_ok);
    std::printf(
        "| of them answered with their page or settings (median / p99 / max of %zu) | %s / %s / %s |\n", ok.n,
        seconds_text(ok.median).c_str(), seconds_text(p99(answered_ok)).c_str(),
        seconds_text(ok.max).c_str());
    std::printf(
        "| hung character's game commands answered (sent; after their line min / median / max; in order; "
        "all failed) | %zu (%d) / %s / %s / %s; %s; %s; the first: %s |\n",
        commands_answered.size(), commands_sent,
        seconds_text(hung_ms.empty() ? 0 : *std::min_element(hung_ms.begin(), hung_ms.end())).c_str(),
        seconds_text(hung.median).c_str(), seconds_text(hung.max).c_str(), in_order ? "yes" : "no",
        commands_failed ? "yes" : "no", command_answer.c_str());
    std::printf("| status lines per character in the whole run (fewest / most) | %zu / %zu |\n", fewest,
                most);
    const Spread burst = spread(bursts);
    const Spread asked_during = spread(during);
    std::printf("| game-state tick, first to last line (median / max of %zu) | %s / %s |\n", burst.n,
                seconds_text(burst.median).c_str(), seconds_text(burst.max).c_str());
    std::printf(
        "| longest round trip of a query asked during a game-state tick's lines (median / max) | %s / %s |\n",
        seconds_text(asked_during.median).c_str(), seconds_text(asked_during.max).c_str());
  }
  std::printf("\nrow: | %d | %s | %.2f MiB | %s (max %s) | %s (max %s) | %s |\n", o.characters,
              o.fsync_ms > 0 ? ("fsync +" + std::to_string(o.fsync_ms) + " ms").c_str() : "normal",
              rss_end / 1024.0 / n, seconds_text(status.median).c_str(), seconds_text(status.max).c_str(),
              seconds_text(queries.median).c_str(), seconds_text(queries.max).c_str(),
              seconds_text(stop_ms).c_str());
  std::printf("costs: | %d | %s | %.3f s | %.3f MB | %.1f | %.1f |\n", o.characters,
              o.aged_day ? (o.aged_week ? "a day of samples, a week of fights" : "a day of samples")
                         : (o.aged_week ? "a week of fights" : "fresh"),
              cpu_per_char_hour, mb_per_char_hour, renames_per_s, syncs_per_s);
  return exit_status == 0 && logged_in == o.characters ? 0 : 1;
}
