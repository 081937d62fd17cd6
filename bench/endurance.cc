// The endurance run: one korva-node process, driven over its standard input and output as the controller
// drives it, with many characters whose bots run every module against the loopback fake game, which
// injects faults at random from a seed. The game's durations and days run faster than the clock, and the
// node's own intervals are the short ones it has for tests (report periods from
// KORVA_NODE_TEST_INTERVALS_MS, a one-second poll with the speedrun's floor), so a day of play passes in
// minutes. Prints the report table and fails when the node crashed, hung, lost a character or grew
// beyond the stated memory bound.
//
// With --refusing the game refuses every command but the login and the poll, the way a server refuses
// what a character cannot have, and the run counts per character the requests of each command name: none
// may go out more often than the back-off or the refusal memo of the module that sends it allows. Prints
// the table of the commands and fails naming each one over its bound.
//
// Usage: endurance <path of korva-node> [--ci] [--refusing] [--characters N] [--game-hours H] [--speed S]
//                  [--fault-rate R] [--seed N] [--minutes M] [--log FILE] [--node-log FILTER]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench/process_stats.h"
#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace {

using namespace korva_testing;
using korva_bench::cpu_seconds;
using korva_bench::rss_kib;
using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct RunOptions {
  std::string binary;
  int characters = 50;
  int accounts_per_server = 10;  // accounts are spread over this many per name prefix, for the report
  double game_hours = 24;
  double speed = 96;
  double fault_rate = 0.02;
  std::uint64_t seed = 51;
  // The resident memory may grow from the middle of the run to its end by at most this share of the
  // middle reading, and at least by `rss_floor_mib`; the first half is warm-up (caches, pools, books).
  double rss_growth_share = 0.15;
  long rss_floor_mib = 16;
  // The longest a character may go without a status line, and the longest it may stay in one task.
  milliseconds status_gap_bound{5'000};
  milliseconds task_bound{150'000};
  milliseconds calm_limit{120'000};
  std::string log_path;  // where the node's standard error goes after the run; beside the data on failure
  std::string node_log = "warn";  // the node's log filter (KORVA_LOG)
  bool refusing = false;
  double minutes = 10;  // how long the refusing game is played, on the clock
};

std::optional<RunOptions> parse_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  RunOptions o;
  o.binary = argv[1];
  auto given = [&](std::string_view flag) {
    return std::any_of(argv + 2, argv + argc, [&](const char* a) { return flag == a; });
  };
  o.refusing = given("--refusing");
  if (o.refusing) o.characters = 10;
  // The short forms for CI; options given besides still apply.
  if (given("--ci") && o.refusing) {
    o.characters = 4;
    o.minutes = 1;
  } else if (given("--ci")) {
    o.characters = 20;
    o.game_hours = 0.6;
    o.fault_rate = 0.03;
    o.calm_limit = milliseconds(60'000);
  }
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--ci" || a == "--refusing") {
      continue;
    } else if (a == "--characters" && (v = next())) {
      o.characters = std::max(1, std::atoi(v));
    } else if (a == "--game-hours" && (v = next())) {
      o.game_hours = std::atof(v);
    } else if (a == "--speed" && (v = next())) {
      o.speed = std::max(1.0, std::atof(v));
    } else if (a == "--fault-rate" && (v = next())) {
      o.fault_rate = std::atof(v);
    } else if (a == "--seed" && (v = next())) {
      o.seed = std::strtoull(v, nullptr, 10);
    } else if (a == "--minutes" && (v = next())) {
      o.minutes = std::max(0.1, std::atof(v));
    } else if (a == "--log" && (v = next())) {
      o.log_path = v;
    } else if (a == "--node-log" && (v = next())) {
      o.node_log = v;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

std::string char_id(int i) {
  return "Hero" + std::to_string(i) + "@127.0.0.1";
}

// What the run saw of one character on standard output.
struct Watch {
  std::optional<SteadyClock::time_point> last_status;
  milliseconds largest_gap{0};
  std::string task;
  SteadyClock::time_point task_since{};
  milliseconds longest_task{0};
  std::string longest_task_name;
  std::string status;
  std::uint64_t status_lines = 0;
  bool running_after_calm = false;
  bool answered_after_calm = false;
};

std::string mib(long kib) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return buf;
}

// Which activity a game command belongs to, by the start of its name (the first match counts), for
// the report's breakdown of the commands by the module that plays them.
struct Activity {
  std::string_view prefix;
  std::string_view activity;
};
constexpr Activity kActivities[] = {
    {"AccountLogin", "login"},
    {"Poll", "poll"},
    {"PlayerAdventure", "Quest"},
    {"Expedition", "Quest"},
    {"PlayerBeerBuy", "Tavern"},
    {"PlayerWork", "City Guard"},
    {"PlayerAttributIncrease", "Skills"},
    {"PlayerArena", "Combat"},
    {"PlayerGetArenaEnemy", "Combat"},
    {"PlayerLookAt", "Combat"},
    {"PlayerGetHallOfFame", "Combat"},
    {"PlayerDungeon", "Dungeon"},
    {"PlayerShadowBattle", "Dungeon"},
    {"PlayerTowerBattle", "Dungeon"},
    {"PlayerPortalBattle", "Dungeon"},
    {"Fortress", "Fortress"},
    {"Underworld", "Underworld"},
    {"Pets", "Pets"},
    {"PlayerPetFeed", "Pets"},
    {"PlayerWitchBrewPotion", "Pets"},
    {"GroupTournament", "Hellevator"},
    {"Group", "Guild"},
    {"PendingReward", "mail"},
    {"PlayerMessage", "mail"},
    {"PlayerItemMove", "Items (shops)"},
    {"PlayerNewWares", "Items (shops)"},
    {"WorldBoss", "World Boss"},
    {"IADungeon", "Legendary Dungeon"},
    {"Idle", "Idle Game"},
    {"RollDice", "Dice Game"},
    {"PlayerToilett", "Toilet"},
    {"DailyTask", "Tasks"},
    {"WheelOfFortune", "Wheel"},
    {"PlayerGamble", "Wheel"},
};

std::string_view activity_of(std::string_view command) {
  for (const Activity& a : kActivities)
    if (command.starts_with(a.prefix)) return a.activity;
  return "other";
}

// The node's report periods (5 s, 30 s, 900 s, 15 s) shortened by the game's speed, with a floor.
std::string period_text(const RunOptions& o, double secs) {
  return std::to_string(std::max<long>(50, static_cast<long>(secs * 1000 / o.speed)));
}
milliseconds status_period_of(const RunOptions& o) {
  return milliseconds(std::stol(period_text(o, 5)));
}

// Starts the node with one direct account per character on `server`, waits for every character's login
// and starts every bot with every module on; on failure says why (and gives nothing when not all logged
// in, a failure that leaves nothing to watch).
std::unique_ptr<ChildProcess> launch(const RunOptions& o, const FakeGameServer& server,
                                     const FakeServer& manifest, const TempDir& home,
                                     std::vector<std::string>& failures) {
  json accounts = json::array();
  for (int i = 0; i < o.characters; ++i)
    accounts.push_back({{"id", "acc" + std::to_string(i)},
                        {"mode", "direct"},
                        {"username", "Hero" + std::to_string(i)},
                        {"password", "pw" + std::to_string(i)},
                        {"server", server.base_url()}});
  auto period = [&](double secs) { return period_text(o, secs); };
  const std::string intervals = period(5) + "," + period(30) + "," + period(900) + "," + period(15);
  ChildOptions child =
      node_options(json{{"shard", "endurance"}, {"accounts", accounts}}.dump(), manifest, intervals);
  child.env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
  child.env["HOME"] = home.path().string();
  child.env["TZ"] = "UTC";
  child.env["KORVA_LOG"] = o.node_log;
  for (const char* off :
       {"KORVA_COUPON_REDEEM_BASE", "KORVA_COUPON_PAGE_1", "KORVA_COUPON_PAGE_2", "KORVA_COUPON_PAGE_3"})
    child.env[off] = "http://127.0.0.1:1";
  child.unset_env = {"KORVA_WIRE_JOURNAL", "KORVA_STATE_DUMP", "KVR_ACCOUNT_TOKEN"};

  auto node = std::make_unique<ChildProcess>(o.binary, child);
  int logged_in = 0;
  while (logged_in < o.characters) {
    auto line = node->read_line_containing("\"type\":\"chars\"", milliseconds(120'000));
    if (!line) break;
    ++logged_in;
  }
  if (logged_in < o.characters) {
    std::fprintf(stderr, "only %d of %d characters logged in\n%s", logged_in, o.characters,
                 node->stderr_text().c_str());
    return nullptr;
  }
  // Every module on, the speedrun's one-second poll floor without its module limits (target level 1).
  const json config = {{"speedrun_enabled", true},
                       {"speedrun_target_level", 1},
                       {"speedrun_stop_at_target", true},
                       {"poll_interval_secs", 1},
                       {"auto_ad_reward", true},
                       {"auto_guild_raid", true},
                       {"achievement_engine_enabled", true},
                       {"combat_calibration_enabled", true},
                       {"auto_gamble_silver", true}};
  for (int i = 0; i < o.characters; ++i)
    node->write_line(json{
        {"cmd", "start"},
        {"account_id", "acc" + std::to_string(i)},
        {"char_id", char_id(i)},
        {"config",
         config}}.dump());
  int acks = 0;
  while (acks < o.characters) {
    auto line = node->read_line_containing("\"type\":\"ack\"", milliseconds(60'000));
    if (!line) break;
    if (line->find("\"ok\":true") != std::string::npos) ++acks;
  }
  if (acks < o.characters) failures.push_back("only " + std::to_string(acks) + " bots started");

  return node;
}

// Asks the node to shut down and waits for its exit, draining its output meanwhile so that its writer
// never blocks on a full pipe; gives the exit status (-1 when it did not end within a minute).
int stop(ChildProcess& node, std::vector<std::string>& failures) {
  int exit_status = -1;
  node.write_line(R"({"cmd":"shutdown"})");
  const auto until = SteadyClock::now() + milliseconds(60'000);
  while (SteadyClock::now() < until) {
    if (auto status = node.wait(milliseconds(0))) {
      exit_status = *status;
      break;
    }
    if (!node.read_line(milliseconds(200))) continue;
  }
  if (exit_status != 0)
    failures.push_back("the orderly stop ended with status " + std::to_string(exit_status));
  return exit_status;
}

// ---- the refusing game

// What the back-offs and refusal memos of the modules let one character send of a command that the
// game refuses each time: a first few (`first`), then at most `per_hour` an hour. The default bound is a
// handful an hour; the rows below are the commands a module sends for several things it keeps apart
// (buildings, units, chests), each with a memo of its own.
struct Bound {
  std::string_view name;
  double first;
  double per_hour;
};
constexpr Bound kDefaultBound{"", 3, 6};
constexpr Bound kBounds[] = {
    {"FortressBuildStart", 6, 12},  // a building refused for a game rule is passed over for the next
    {"FortressEnemy", 10, 6},       // up to ten free rerolls a minute apart while no enemy is booked
};

Bound bound_of(std::string_view name) {
  for (const Bound& b : kBounds)
    if (b.name == name) return b;
  return kDefaultBound;
}

// Plays the refusing game for the run's minutes and checks the requests of every character by name.
int refusing_check(const RunOptions& o, FakeGame& game, ChildProcess& node,
                   std::vector<std::string>& failures, const TempDir& home) {
  const auto started = SteadyClock::now();
  const auto until = started + std::chrono::duration_cast<SteadyClock::duration>(
                                   std::chrono::duration<double>(o.minutes * 60));
  bool node_gone = false;
  while (SteadyClock::now() < until) {
    if (node.read_line(milliseconds(500))) continue;
    if (node.wait(milliseconds(0))) {
      node_gone = true;
      failures.push_back("the node ended during the run");
      break;
    }
  }
  const double secs = std::chrono::duration<double>(SteadyClock::now() - started).count();
  const FakeGame::Tally tally = game.tally();
  const int exit_status = node_gone ? -1 : stop(node, failures);
  const std::string err = node.stderr_text();
  if (!o.log_path.empty()) std::ofstream(o.log_path) << err;

  // Per command name: the character that sent it most, and how often.
  struct Most {
    std::uint64_t n = 0;
    std::string who;
  };
  std::map<std::string, Most> most;
  for (const auto& [who, commands] : tally.commands_by_account)
    for (const auto& [name, n] : commands) {
      if (name == "AccountLogin" || name == "Poll") continue;
      Most& m = most[name];
      if (n > m.n) m = {n, who};
    }
  std::vector<std::pair<std::uint64_t, std::string>> order;
  for (const auto& [name, m] : most)
    order.emplace_back(m.n, name);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::printf(
      "\n%d characters, %.0f s against a game that refuses every command but the login and the poll\n",
      o.characters, secs);
  std::printf("\n| command | most requests of one character | per hour | allowed in the run | over |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const auto& [n, name] : order) {
    const Bound b = bound_of(name);
    const auto allowed = static_cast<std::uint64_t>(b.first + b.per_hour * secs / 3600);
    const bool over = n > allowed;
    std::printf("| %s | %llu (%s) | %.0f | %llu | %s |\n", name.c_str(), static_cast<unsigned long long>(n),
                most[name].who.c_str(), static_cast<double>(n) * 3600 / std::max(secs, 1.0),
                static_cast<unsigned long long>(allowed), over ? "over" : "");
    if (over)
      failures.push_back(name + " went out " + std::to_string(n) + " times from " + most[name].who +
                         " (at most " + std::to_string(allowed) + " in the run)");
  }
  std::printf("\n| measure | value |\n|---|---|\n");
  std::printf("| requests (logins) | %llu (%llu) |\n", static_cast<unsigned long long>(tally.requests),
              static_cast<unsigned long long>(tally.logins));
  std::printf("| node log lines (warning / error) | %zu / %zu |\n", count_of(err, "Z warning "),
              count_of(err, "Z error "));
  std::printf("| orderly stop | exit status %d |\n", exit_status);
  if (!failures.empty()) {
    std::printf("\nFAILED:\n");
    for (const auto& f : failures)
      std::printf("- %s\n", f.c_str());
    std::ofstream(home.path().parent_path() / "endurance-refusing-stderr.log") << err;
    std::printf("(the node's standard error is in %s)\n",
                (home.path().parent_path() / "endurance-refusing-stderr.log").string().c_str());
    return 1;
  }
  std::printf("\nrefusing game passed: no command over its bound\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse_args(argc, argv);
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: %s <path of korva-node> [--ci] [--refusing] [--characters N] [--game-hours H] "
                 "[--speed S] [--fault-rate R] [--seed N] [--minutes M] [--log FILE] [--node-log FILTER]\n",
                 argv[0]);
    return 2;
  }
  const RunOptions o = *parsed;
  const auto run_start = SteadyClock::now();

  FakeGame::Options game_options;
  game_options.speed = o.speed;
  game_options.faults.seed = o.seed;
  game_options.faults.rate = o.fault_rate;
  game_options.start_level = 30;  // the fortress opens at 25
  game_options.refuse_actions = o.refusing;
  if (o.refusing) game_options.faults.rate = 0;
  FakeGame game(game_options);
  FakeGameServer server;
  server.set_recording(false);
  server.set_handler([&game](const RawRequest& r) { return game.answer(r); });
  server.start();
  FakeServer manifest;
  serve_no_update(manifest);
  TempDir home;

  if (o.refusing)
    std::printf("endurance, refusing game: %d characters, %.1f minutes at %.0fx\n", o.characters, o.minutes,
                o.speed);
  else
    std::printf("endurance: %d characters, %.1f game hours at %.0fx, fault rate %.3f, seed %llu\n",
                o.characters, o.game_hours, o.speed, o.fault_rate, static_cast<unsigned long long>(o.seed));
  std::fflush(stdout);
  std::vector<std::string> failures;
  auto launched = launch(o, server, manifest, home, failures);
  if (!launched) return 1;
  ChildProcess& node = *launched;
  if (o.refusing) return refusing_check(o, game, node, failures, home);
  const milliseconds status_period = status_period_of(o);

  std::map<std::string, Watch> watch;
  std::map<std::string, std::uint64_t> line_types;
  const double end_game = o.game_hours * 3600;
  const double game_at_start = game.game_seconds();
  const double cpu_start = cpu_seconds(node.pid());
  const long rss_start = rss_kib(node.pid());
  long rss_middle = 0, rss_end = 0, rss_peak = rss_start;
  bool calm = false;
  std::optional<SteadyClock::time_point> calm_since;
  double cpu_end = cpu_start, game_end = game_at_start;
  bool node_gone = false;
  std::map<std::string, std::uint64_t> answered_at_calm;

  auto handle = [&](const std::string& text, SteadyClock::time_point now) {
    // Only status lines are read whole; the large ones are counted by their type.
    constexpr std::string_view kHead = "{\"type\":\"";
    if (!std::string_view(text).starts_with(kHead)) {
      failures.push_back("a line that is no message: " + text.substr(0, 200));
      return;
    }
    const std::string type = text.substr(kHead.size(), text.find('"', kHead.size()) - kHead.size());
    ++line_types[type];
    if (type != "status") return;
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) {
      failures.push_back("a status line that does not read: " + text.substr(0, 200));
      return;
    }
    if (!j.contains("char_id") || !j["char_id"].is_string()) return;
    Watch& w = watch[j["char_id"].get<std::string>()];
    if (w.last_status)
      w.largest_gap = std::max(w.largest_gap, std::chrono::duration_cast<milliseconds>(now - *w.last_status));
    w.last_status = now;
    ++w.status_lines;
    auto text_of = [&](const char* key) {
      auto it = j.find(key);
      if (it == j.end()) return std::string();
      return it->is_string() ? it->get<std::string>() : it->dump();
    };
    w.status = text_of("status");
    const std::string task = text_of("task");
    // The wait between cycles is left out: the status lines sample the task, and a cycle whose modules
    // all end between two lines shows as one long wait.
    if (task != w.task) {
      w.task = task;
      w.task_since = now;
    } else if (task != "All tasks done - waiting" && now - w.task_since > w.longest_task) {
      w.longest_task = std::chrono::duration_cast<milliseconds>(now - w.task_since);
      w.longest_task_name = task;
    }
    if (calm_since && now - *calm_since > milliseconds(1000) && w.status == "Running")
      w.running_after_calm = true;
  };

  while (true) {
    auto line = node.read_line(milliseconds(500));
    const auto now = SteadyClock::now();
    if (line) {
      handle(*line, now);
    } else if (node.wait(milliseconds(0))) {
      node_gone = true;
      failures.push_back("the node ended during the run");
      break;
    }
    const double played = game.game_seconds() - game_at_start;
    rss_peak = std::max(rss_peak, rss_kib(node.pid()));
    if (rss_middle == 0 && played >= end_game / 2) rss_middle = rss_kib(node.pid());
    if (!calm && played >= end_game) {
      rss_end = rss_kib(node.pid());
      cpu_end = cpu_seconds(node.pid());
      game_end = game.game_seconds();
      game.calm();
      answered_at_calm = game.tally().answered;
      calm = true;
      calm_since = now;
    }
    if (calm) {
      // Every character answered again after the faults stopped, and shown running.
      const auto answered = game.tally().answered;
      bool all = static_cast<int>(watch.size()) >= o.characters;
      for (auto& [id, w] : watch) {
        const std::string name = id.substr(0, id.find('@'));
        auto before = answered_at_calm.find(name);
        auto after = answered.find(name);
        w.answered_after_calm =
            after != answered.end() && (before == answered_at_calm.end() || after->second > before->second);
        all = all && w.running_after_calm && w.answered_after_calm;
      }
      if (all || now - *calm_since > o.calm_limit) break;
    }
  }
  const FakeGame::Tally tally = game.tally();

  const int exit_status = node_gone ? -1 : stop(node, failures);
  const std::string err = node.stderr_text();
  if (!o.log_path.empty()) std::ofstream(o.log_path) << err;

  // ---- the report ----
  std::vector<std::uint64_t> cycles;
  int lost = 0;
  milliseconds largest_gap{0}, longest_task{0};
  std::string gap_char, task_char, task_name;
  for (int i = 0; i < o.characters; ++i) {
    const std::string id = char_id(i);
    const std::string name = "Hero" + std::to_string(i);
    auto c = tally.cycles.find(name);
    cycles.push_back(c == tally.cycles.end() ? 0 : c->second);
    auto w = watch.find(id);
    if (w == watch.end() || !w->second.running_after_calm || !w->second.answered_after_calm) {
      ++lost;
      failures.push_back(id + " was not playing at the end (status \"" +
                         (w == watch.end() ? std::string("none") : w->second.status) + "\")");
      continue;
    }
    if (w->second.largest_gap > largest_gap) {
      largest_gap = w->second.largest_gap;
      gap_char = id;
    }
    if (w->second.longest_task > longest_task) {
      longest_task = w->second.longest_task;
      task_char = id;
      task_name = w->second.longest_task_name;
    }
  }
  std::sort(cycles.begin(), cycles.end());
  std::uint64_t faults = 0;
  for (auto n : tally.faults)
    faults += n;
  const double game_hours_run = (game_end - game_at_start) / 3600;
  const double cpu = cpu_end - cpu_start;
  const std::size_t loop_panics = count_of(err, "Bot loop PANICKED");
  const std::size_t loop_exits = count_of(err, "Bot loop exited unexpectedly");
  const std::size_t module_panics = count_of(err, "module PANICKED");
  const std::size_t abandoned = count_of(err, "Bot task did not stop within 5s");
  const long rss_bound =
      std::max<long>(o.rss_floor_mib * 1024, static_cast<long>(rss_middle * o.rss_growth_share));
  if (rss_end - rss_middle > rss_bound)
    failures.push_back("resident memory grew by " + mib(rss_end - rss_middle) +
                       " in the second half (bound " + mib(rss_bound) + ")");
  if (largest_gap > o.status_gap_bound)
    failures.push_back("a character went " + std::to_string(largest_gap.count()) +
                       " ms without a status line");
  if (longest_task > o.task_bound)
    failures.push_back("a character stayed " + std::to_string(longest_task.count() / 1000) + " s in \"" +
                       task_name + "\"");
  if (loop_panics + loop_exits > 0) failures.push_back("the supervisor restarted a bot loop");
  if (game_hours_run + 1e-9 < o.game_hours) failures.push_back("the run ended before its game time");

  // What the node left in its data directory: no store may have been moved aside as unreadable.
  std::size_t files = 0, moved_aside = 0, crash_lines = 0;
  std::uintmax_t bytes = 0;
  const std::filesystem::path data = home.path() / "config" / "korva-sf";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(data, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    ++files;
    bytes += it->file_size();
    if (it->path().extension() == ".bad") {
      ++moved_aside;
      failures.push_back("a store was moved aside: " + it->path().string());
    }
    if (it->path().filename() == "crashes.log") crash_lines += count_of(read_file(it->path()), "\n");
  }
  if (crash_lines > 0) failures.push_back("the crash log has " + std::to_string(crash_lines) + " lines");

  const double wall = std::chrono::duration<double>(SteadyClock::now() - run_start).count();
  std::printf("\n| measure | value |\n|---|---|\n");
  std::printf("| characters (accounts, all direct) | %d (%d) |\n", o.characters, o.characters);
  std::printf("| game time played | %.1f h at %.0fx (%.0f s of the clock; %.0f s wall in all) |\n",
              game_hours_run, o.speed, (game_end - game_at_start) / o.speed, wall);
  std::printf("| cycles per character (min / median / max) | %llu / %llu / %llu |\n",
              static_cast<unsigned long long>(cycles.front()),
              static_cast<unsigned long long>(cycles[cycles.size() / 2]),
              static_cast<unsigned long long>(cycles.back()));
  std::printf("| commands sent (game requests; logins) | %llu; %llu |\n",
              static_cast<unsigned long long>(tally.requests), static_cast<unsigned long long>(tally.logins));
  std::printf("| faults injected / survived | %llu / %llu |\n", static_cast<unsigned long long>(faults),
              static_cast<unsigned long long>(tally.survived));
  std::string kinds;
  for (std::size_t k = 0; k < kFaultKinds; ++k)
    kinds += (k ? ", " : "") + std::string(fault_name(static_cast<Fault>(k))) + " " +
             std::to_string(tally.faults[k]);
  std::printf("| faults by kind | %s |\n", kinds.c_str());
  // The commands by the activity that sends them, the busiest first, each with its commands by name.
  struct Sent {
    std::uint64_t total = 0;
    std::vector<std::pair<std::uint64_t, std::string>> commands;
  };
  std::map<std::string, Sent> by_activity;
  for (const auto& [name, n] : tally.commands) {
    Sent& sent = by_activity[std::string(activity_of(name))];
    sent.total += n;
    sent.commands.emplace_back(n, name);
  }
  std::vector<std::pair<std::uint64_t, std::string>> activities;
  for (auto& [activity, sent] : by_activity) {
    activities.emplace_back(sent.total, activity);
    std::sort(sent.commands.rbegin(), sent.commands.rend());
  }
  std::sort(activities.rbegin(), activities.rend());
  std::printf("| distinct game commands sent | %zu |\n", tally.commands.size());
  for (const auto& [total, activity] : activities) {
    std::string commands;
    for (const auto& [n, name] : by_activity[activity].commands)
      commands += (commands.empty() ? "" : ", ") + name + " " + std::to_string(n);
    std::printf("| commands of %s | %llu: %s |\n", activity.c_str(), static_cast<unsigned long long>(total),
                commands.c_str());
  }
  std::printf("| supervisor restarts (loop panics + unexpected ends) | %zu + %zu |\n", loop_panics,
              loop_exits);
  std::printf("| module panics (isolated by the loop) | %zu |\n", module_panics);
  std::printf("| bots that did not stop within 5 s at the end | %zu |\n", abandoned);
  std::printf("| resident memory start / middle / end (peak) | %s / %s / %s (%s) |\n", mib(rss_start).c_str(),
              mib(rss_middle).c_str(), mib(rss_end).c_str(), mib(rss_peak).c_str());
  std::printf("| memory bound (end - middle) | %s allowed, %s seen |\n", mib(rss_bound).c_str(),
              mib(rss_end - rss_middle).c_str());
  std::printf("| CPU per game hour | %.2f s (%.1f s over %.1f h) |\n",
              game_hours_run > 0 ? cpu / game_hours_run : 0, cpu, game_hours_run);
  std::printf("| largest gap between two status lines of a character | %lld ms (period %lld ms, %s) |\n",
              static_cast<long long>(largest_gap.count()), static_cast<long long>(status_period.count()),
              gap_char.c_str());
  std::printf("| longest time in one task (but the wait between cycles) | %lld s (\"%s\", %s) |\n",
              static_cast<long long>(longest_task.count() / 1000), task_name.c_str(), task_char.c_str());
  std::printf("| characters lost | %d |\n", lost);
  std::printf("| data directory | %zu files, %.1f MiB; %zu moved aside; %zu crash log lines |\n", files,
              static_cast<double>(bytes) / (1024.0 * 1024.0), moved_aside, crash_lines);
  std::printf("| output lines (status / game_state / overview / observation) | %llu / %llu / %llu / %llu |\n",
              static_cast<unsigned long long>(line_types["status"]),
              static_cast<unsigned long long>(line_types["game_state"]),
              static_cast<unsigned long long>(line_types["overview"]),
              static_cast<unsigned long long>(line_types["observation"]));
  std::printf("| node log lines (warning / error) | %zu / %zu |\n", count_of(err, "Z warning "),
              count_of(err, "Z error "));
  std::printf("| orderly stop | exit status %d |\n", exit_status);
  if (!failures.empty()) {
    std::printf("\nFAILED:\n");
    for (const auto& f : failures)
      std::printf("- %s\n", f.c_str());
    std::ofstream(home.path().parent_path() / "endurance-stderr.log") << err;
    std::printf("(the node's standard error is in %s)\n",
                (home.path().parent_path() / "endurance-stderr.log").string().c_str());
    return 1;
  }
  std::printf("\nendurance run passed\n");
  return 0;
}
