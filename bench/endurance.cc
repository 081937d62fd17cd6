// The endurance run: one korva-node process, driven over its standard input and output as the controller
// drives it, with many characters whose bots run every module against the loopback fake game, which
// injects faults at random from a seed. The game's durations and days run faster than the clock, and the
// node's own intervals are the short ones it has for tests (report periods from
// KORVA_NODE_TEST_INTERVALS_MS, a one-second poll with the speedrun's floor), so a day of play passes in
// minutes. Prints the report table and fails when the node crashed, hung, lost a character, grew beyond
// the stated memory bound or sent a command more often than the game's own timer for it allows (per
// character and game hour, the poll excepted; the table of the commands is printed).
//
// The characters play one of two profiles, in turn: the defaults, and one with every paid option on
// (mushrooms for fights, dungeons, the tower, skips, the shop, the wheel and the guild).
//
// With --refusing the game refuses the commands but the login and the poll, the way a server refuses
// what a character cannot have, in words the node's back-off table knows and in words of its own. Some
// characters are refused everything, each command always in the same words; others only about every
// other request of each command, so that the steps after one that went through are met. No refused request
// may go out again before the back-off or the refusal memo of the module that sends it allows; an
// unknown text that keeps coming back must be waited out longer each time (from a minute, doubling up
// to an hour). Prints the table of the commands and fails naming each one over its bound.
//
// Usage: endurance <path of korva-node> [--ci] [--refusing] [--characters N] [--game-hours H] [--speed S]
//                  [--fault-rate R] [--seed N] [--minutes M] [--profile default|paid|both] [--log FILE]
//                  [--node-log FILTER]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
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
  // middle reading, and at least by `rss_floor_mib`. What comes before is warm-up: each character's
  // caches, pools and books fill in its first cycles, whatever the game time (with 20 characters the
  // memory is nearly flat after their first ten cycles; 200 characters on one core take their ten
  // only after 0.5 game hours, and grow until well past it), so the middle reading waits for the median
  // character's `warm_cycles`th cycle; a run that ends before that checks no growth and says so.
  double rss_growth_share = 0.15;
  double rss_floor_mib = 16;
  std::uint64_t warm_cycles = 10;
  // The longest a character may go without a status line, and the longest it may stay in one task.
  milliseconds status_gap_bound{5'000};
  milliseconds task_bound{150'000};
  milliseconds calm_limit{120'000};
  std::string log_path;  // where the node's standard error goes after the run; beside the data on failure
  std::string node_log = "warn";  // the node's log filter (KORVA_LOG)
  bool refusing = false;
  double minutes = 10;           // how long the refusing game is played, on the clock
  std::string profile = "both";  // "default", "paid" or "both" (the characters in turn)
};

// Whether the character of index `i` plays the profile with the paid options on.
bool plays_paid(const RunOptions& o, int i) {
  return o.profile == "paid" || (o.profile == "both" && i % 2 == 1);
}

// The default long form (50 characters, a game day) and the short form for CI (20 characters): the stores
// keep one copy of what they hold, write only what changed and make their whole copies on the record
// thread, so the memory is flat in the second half: 2 MiB from the middle to the end, for 50 characters and
// for the 20 of the CI form. The other forms keep the share above.
void tighten_memory_bound(RunOptions& o, bool ci) {
  const bool default_form =
      ci ? o.characters == 20 && o.game_hours == 0.6 : o.characters == 50 && o.game_hours == 24;
  if (o.refusing || !default_form) return;
  o.rss_growth_share = 0;
  // The CI form's 0.6 of an hour leaves a character's records little to grow, so a per-character share
  // would measure only how a loaded machine's malloc arenas fall: it keeps the same 2 MiB.
  o.rss_floor_mib = 2.0;
}

std::optional<RunOptions> parse_args(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  RunOptions o;
  o.binary = argv[1];
  auto given = [&](std::string_view flag) {
    return std::any_of(argv + 2, argv + argc, [&](const char* a) { return flag == a; });
  };
  o.refusing = given("--refusing");
  if (o.refusing) o.characters = 12;
  // The short forms for CI; options given besides still apply. The refusing one lasts long enough for a
  // third request after a back-off of a minute that never grows.
  if (given("--ci") && o.refusing) {
    o.characters = 6;
    o.minutes = 2.25;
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
    } else if (a == "--profile" && (v = next()) &&
               (std::string_view(v) == "default" || std::string_view(v) == "paid" ||
                std::string_view(v) == "both")) {
      o.profile = v;
    } else {
      return std::nullopt;
    }
  }
  tighten_memory_bound(o, given("--ci"));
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
  // Everything a player may pay mushrooms for, on; the reserve stays at its default, so a few are spent
  // and then nothing is left to spend.
  json paid = config;
  for (const char* on : {"use_mushrooms_arena",          "use_mushrooms_scrapbook",
                         "use_mushrooms_dungeon",        "use_mushrooms_tower",
                         "use_mushrooms_expedition",     "use_mushrooms_hellevator",
                         "use_mushrooms_legendary",      "use_mushrooms_mount",
                         "world_boss_use_mushrooms",     "ss_use_mushrooms",
                         "speedrun_spend_mushrooms",     "skip_quests",
                         "skip_quests_with_mush",        "buy_better_items_mushrooms",
                         "shop_refresh_with_mushrooms",  "time_machine_mushrooms",
                         "auto_gamble_mushrooms",        "guild_donate_mushrooms",
                         "guild_upgrade_with_mushrooms", "fortress_partner_use_mushroom_reroll",
                         "fortress_build_skip",          "underworld_build_skip",
                         "fortress_search_gems_skip"})
    paid[on] = true;
  for (const char* amount : {"world_boss_max_mushroom_spend", "max_item_mushroom_price",
                             "time_machine_mushrooms_per_day", "gamble_bet_mushrooms"})
    paid[amount] = 2;
  for (const char* minutes :
       {"fortress_build_skip_time", "underworld_build_skip_time", "fortress_search_gems_skip_time"})
    paid[minutes] = 60;
  for (int i = 0; i < o.characters; ++i)
    node->write_line(json{{"cmd", "start"},
                          {"account_id", "acc" + std::to_string(i)},
                          {"char_id", char_id(i)},
                          {"config", plays_paid(o, i) ? paid : config}}
                         .dump());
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

// ---- the rates of a normally played game

// How often the game's own timers let one character send a command: `first` at the start of a run (the
// first look, what the day or the bag holds), then `per_hour` per game hour, `per_clock_hour` per hour
// of the clock for what the node's own gates hold to the clock, and with the paid options on `paid` more
// in the whole run (the mushrooms the default reserve lets go, and the day's free one: each buys one
// thing past a timer, or the looks of one more fight). The counts are of the requests the game answered
// (a faulted one is sent again by right). A command without a row is held to the strictest row, so that
// a new one shows until its timer is written down here.
struct Rate {
  std::string_view name;
  double first;
  double per_hour;
  double paid;
  std::string_view follows;
  double per_clock_hour = 0;
  // A command sent as one step of an attempt made of several (the arena's look, page, candidates and
  // fight): a fault at another step leaves the attempt to be made again, so each faulted request of the
  // attempt's other commands lets `per_attempt` more of this one go out (its own faulted ones are not
  // counted anyway).
  std::string_view attempt = {};
  double per_attempt = 0;
};
constexpr double kDay = 1.0 / 24;
constexpr double kPaid = 6;               // 30 mushrooms in hand, a reserve of 25, one free a day
constexpr double kQuests = 3600.0 / 300;  // the shortest quest is five game minutes
constexpr double kFights = 3600.0 / 600;  // the arena's free fight comes back after ten
constexpr double kIncomes = kQuests + kFights + 1 + 1;  // and a dungeon fight and a shift an hour
constexpr Rate kStrictest{"", 1, 1, 0, "(no row: one an hour)"};
constexpr Rate kRates[] = {
    {"Poll", 0, 0, 0, "(the cycle's own; not bound)"},
    // The tavern: one quest at a time, a beer per twenty minutes of thirst, shifts of an hour.
    {"PlayerAdventureStart", 1, kQuests, kPaid, "a quest at a time (5 min the shortest); a skip a mushroom"},
    {"PlayerAdventureFinished", 1, kQuests, kPaid,
     "a quest at a time (5 min the shortest); a skip a mushroom"},
    {"PlayerAdventureStop", 1, kQuests, 0, "a quest at a time"},
    {"PlayerBeerBuy", 1, 3, 0, "a beer per 20 min of thirst used"},
    {"PlayerWorkStart", 1, 1, 0, "a shift of an hour at least"},
    {"PlayerWorkFinished", 1, 1, 0, "a shift of an hour at least"},
    {"PlayerWorkStop", 1, 1, 0, "a shift of an hour at least"},
    // The arena: a fight per free-fight timer, one look and one Hall-of-Fame page per fight; per fight at
    // most the three offers and the eight closest candidates looked at.
    {"PlayerArenaFight", 1, kFights, kPaid, "the free fight (10 min); a mushroom each past it", 0, "arena",
     0},
    {"PlayerArenaEnemy", 1, kFights, kPaid, "a look per fight", 0, "arena", 1},
    {"PlayerGetHallOfFame", 1, kFights, kPaid, "a page per fight", 0, "arena", 1},
    {"PlayerLookAt", 11, 11 * kFights, 11 * kPaid, "the 3 offers and 8 candidates of a fight", 0, "arena",
     11},
    // The dungeons, the tower and the portal: one timer for the fights, a look per fight.
    // The dungeon list is also the underworld's refresh: every 5 minutes of the clock and after each run
    // that collected (gold and souls every 5 minutes of the clock, thirst an hour).
    {"PlayerDungeonOpen", 4, 2, kPaid, "a look per dungeon fight and after the portal; the underworld's", 36},
    {"PlayerDungeonBattle", 1, 1, kPaid, "the dungeon timer (an hour); a mushroom each past it"},
    {"PlayerShadowBattle", 1, 1, kPaid, "the dungeon timer (an hour); a mushroom each past it"},
    {"PlayerTowerBattle", 1, 1, kPaid, "the dungeon timer (an hour); a mushroom each past it"},
    {"PlayerPortalBattle", 1, kDay, 0, "once a day"},
    // The pets: a fruit per feeding (three a habitat to start with, one per pet dungeon fight), a duel
    // and a dungeon fight an hour.
    // The game hands out four fruits a habitat each new day, and a run may cross one.
    {"PlayerPetFeed", 36, 1, kPaid, "a fruit each: 15 in hand, 20 more a new day, one per pet dungeon fight"},
    {"PetsPvPFight", 1, 1, kPaid, "the free duel (an hour); a mushroom each past it"},
    {"PetsDungeonFight", 1, 1, kPaid, "the free fight (an hour); a mushroom each past it"},
    // The guild: its view at most every five minutes of the clock and before each battle joined; the
    // battles (an attack every six hours, a defence three hours after) and the hydra on their timers.
    // A ready-up is one per battle: the game plans the next only once the last has been fought, and one
    // that a fault kept from its answer (a lost session among them) is not counted. Its look goes out
    // again before a ready-up sent again, so the view has one more.
    {"GroupLookAt", 4, 2.0 / 6, 0, "the view every 5 min of the clock, one before each ready-up", 12},
    {"GroupReadyAttack", 1, 1.0 / 6, 0, "once per guild attack (every 6 hours)"},
    {"GroupReadyDefense", 1, 1.0 / 6, 0, "once per guild defence (every 6 hours)"},
    {"GroupPetBattle", 1, 1, kPaid, "the hydra's timer (an hour); a mushroom each past it"},
    {"GroupIncreaseBuilding", 1, kDay, kPaid, "a day's donation; a mushroom each"},
    {"GroupSkillIncrease", 1, kDay, 0, "a day's donation"},
    // The fortress and the underworld: each pit at most every five minutes of the clock (the shortest
    // collection interval; the underworld's thirst has none and fills in an hour), one building, one
    // gem search and one training per kind at a time, unit upgrades as the pits pay for them.
    {"FortressGather", 3, 0, 0, "each of 3 pits every 5 min of the clock", 36},
    {"FortressBuildStart", 1, 1, kPaid, "a building at a time (an hour); a skip a mushroom"},
    {"FortressBuildFinished", 1, 1, kPaid, "a building at a time (an hour); a skip a mushroom"},
    {"FortressUpgrade", 3, 1, 0, "each unit kind once, then one an hour of the pits' wood and stone"},
    {"FortressGemstoneStart", 1, 1, kPaid, "a gem search at a time (an hour); a skip a mushroom"},
    {"FortressGemstoneFinished", 1, 1, kPaid, "a gem search at a time (an hour); a skip a mushroom"},
    {"FortressBuildUnitStart", 3, 3, 0, "a training per unit kind at a time (an hour)"},
    {"FortressAttack", 1, 1, 0, "an attack per enemy booked (an hour)"},
    {"UnderworldGather", 3, 1, 0, "gold and souls every 5 min of the clock, thirst an hour", 24},
    {"UnderworldBuildStart", 1, 1, kPaid, "a building at a time (an hour); a skip a mushroom"},
    {"UnderworldBuildFinished", 1, 1, kPaid, "a building at a time (an hour); a skip a mushroom"},
    {"UnderworldUpgradeUnit", 1, 1, 0, "an upgrade at a time (an hour)"},
    // Silver and items: what a run buys with what the purse holds, and the moves of each item that a
    // quest, a fight or a dungeon gives (worn, sold or flushed).
    {"PlayerAttributIncrease", 25, 25 * kIncomes, 0,
     "25 points a run, a run per income (quest, fight, shift)"},
    {"PlayerItemMove", 10, 2 * kIncomes, 0, "the bag, then 2 moves per item a quest or fight gives"},
    {"PlayerNewWares", 1, kDay, kPaid, "the shop's new wares a day; a mushroom each more"},
    // Once a day, or what the day's mail and chests hold.
    {"PlayerOpenCalender", 1, kDay, 0, "once a day"},
    {"WheelOfFortune", 1, kDay, kPaid, "the free spin a day; a mushroom each more"},
    {"PlayerGambleGold", 1, 0, 0, "a gamble every 5 min of the clock", 12},
    {"PlayerMountBuy", 1, kDay, kPaid, "a mount for days"},
    {"PendingRewardClaim", 3, kDay, 0, "the deliveries in the mail, one more a day"},
    {"PlayerMessageView", 3, kDay, 0, "the messages in the mail, one more a day"},
    {"PlayerMessageDelete", 3, kDay, 0, "the messages in the mail, one more a day"},
    {"DailyTaskClaim", 3, 3 * kDay, 0, "the day's three chests"},
    {"WorldBossOpenChest", 1, kDay, 0, "once a day"},
    // A level-up clears the node's gates, the entry's among them: one more entry a game day for it.
    {"WorldBossEnter", 1, kDay, 0, "the node's entry gate, 10 min of the clock", 6},
};

const Rate& rate_of(std::string_view name) {
  for (const Rate& r : kRates)
    if (r.name == name) return r;
  return kStrictest;
}

// Checks each character's commands of the run against its rate, prints the table (one row per command,
// by name, so that two runs compare line by line) and adds a failure naming every command over its bound.
void rate_check(const RunOptions& o, const FakeGame::Tally& tally, double game_hours,
                std::vector<std::string>& failures) {
  struct Most {
    std::uint64_t n = 0;
    std::string who;
    bool seen = false;
  };
  struct Row {
    Most of[2];  // the defaults, the paid options
    std::vector<std::string> over;
  };
  std::map<std::string, Row> rows;
  for (int i = 0; i < o.characters; ++i) {
    const std::string who = "Hero" + std::to_string(i);
    const bool paid = plays_paid(o, i);
    auto sent = tally.commands_by_account.find(who);
    if (sent == tally.commands_by_account.end()) continue;
    auto faulted = tally.faulted_by_account.find(who);
    for (const auto& [name, all] : sent->second) {
      if (name == "AccountLogin") continue;
      std::uint64_t n = all;
      if (faulted != tally.faulted_by_account.end())
        if (auto f = faulted->second.find(name); f != faulted->second.end()) n -= std::min(n, f->second);
      const Rate& r = rate_of(name);
      Row& row = rows[name];
      Most& m = row.of[paid ? 1 : 0];
      if (!m.seen || n > m.n) m = {n, who, true};
      if (r.name == "Poll") continue;
      double again = 0;
      if (!r.attempt.empty() && faulted != tally.faulted_by_account.end())
        for (const auto& [step, f] : faulted->second)
          if (step != name && rate_of(step).attempt == r.attempt)
            again += r.per_attempt * static_cast<double>(f);
      const auto allowed = static_cast<std::uint64_t>(r.first + r.per_hour * game_hours +
                                                      r.per_clock_hour * game_hours / o.speed +
                                                      (paid ? r.paid : 0) + again + 1e-9);
      if (n > allowed)
        row.over.push_back(who + " " + std::to_string(n) + " (at most " + std::to_string(allowed) + ")");
    }
  }
  auto cell = [&](const Most& m) {
    if (!m.seen) return std::string("-");
    char buf[96];
    std::snprintf(buf, sizeof buf, "%llu (%.1f/h, %s)", static_cast<unsigned long long>(m.n),
                  static_cast<double>(m.n) / std::max(game_hours, 1e-9), m.who.c_str());
    return std::string(buf);
  };
  std::printf("\nRequests per character, of %.2f game hours (answered ones; the most of one character):\n",
              game_hours);
  std::printf(
      "\n| command | follows | bound: first + per game hour (+ paid) | defaults | paid options | over |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& [name, row] : rows) {
    const Rate& r = rate_of(name);
    std::string bound = "-";
    if (r.name != "Poll") {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%g + %.3g/h", r.first, r.per_hour);
      bound = buf;
      if (r.per_clock_hour > 0) {
        std::snprintf(buf, sizeof buf, " + %g per clock hour", r.per_clock_hour);
        bound += buf;
      }
      if (r.paid > 0) {
        std::snprintf(buf, sizeof buf, " (+ %g)", r.paid);
        bound += buf;
      }
    }
    std::printf("| %s | %s | %s | %s | %s | %s |\n", name.c_str(), std::string(r.follows).c_str(),
                bound.c_str(), cell(row.of[0]).c_str(), cell(row.of[1]).c_str(),
                row.over.empty() ? "" : "over");
    if (row.over.empty()) continue;
    std::string who;
    for (std::size_t k = 0; k < row.over.size() && k < 4; ++k)
      who += (k ? ", " : "") + row.over[k];
    if (row.over.size() > 4) who += ", and " + std::to_string(row.over.size() - 4) + " more";
    failures.push_back(name + " went out more often than its timer allows (" + std::string(r.follows) +
                       "): " + who);
  }
}

// ---- the refusing game

// What the back-offs and refusal memos of the modules let a character that is refused everything send
// of one command in `secs`. By default what the doubling back-off lets through: at once, then after a
// minute, and twice as long after each refusal in the same words, up to an hour (at 0, 60, 180, 420,
// 900 s ...: four in eight minutes). The rows below are the commands a module sends for several things
// it keeps apart (buildings, enemies), each with a memo of its own: a first few (`first`), then at most
// `per_hour` an hour.
struct Bound {
  std::string_view name;
  double first;
  double per_hour;
};
constexpr Bound kBounds[] = {
    {"FortressBuildStart", 6, 12},  // a building refused for a game rule is passed over for the next
    {"FortressEnemy", 10, 6},       // up to ten free rerolls a minute apart while no enemy is booked
};

std::uint64_t sends_allowed(std::string_view name, double secs) {
  for (const Bound& b : kBounds)
    if (b.name == name) return static_cast<std::uint64_t>(b.first + b.per_hour * secs / 3600);
  std::uint64_t n = 0;
  for (double at = 0, wait = 60; at <= secs; at += wait, wait = std::min(3600.0, wait * 2))
    ++n;
  return n;
}

// The refusing game's words: those the node's back-off table knows, with the back-off it gives them
// (seconds), and words of the server's own, which the table does not know: a minute at first, and
// while the same words come back, twice as long each time, up to an hour.
struct Refusal {
  std::string_view text;
  double backoff;
};
constexpr Refusal kKnownRefusals[] = {{"not possible right now", 3600},
                                      {"not enough wood", 300},
                                      {"cannot do this right now", 3600},
                                      {"need more silver", 300},
                                      {"not unlocked", 3600}};
constexpr Refusal kUnknownRefusals[] = {
    {"request denied", 60}, {"try again later", 60}, {"cannot train units while building", 60}};
constexpr std::size_t kKnown = std::size(kKnownRefusals), kUnknown = std::size(kUnknownRefusals);

const Refusal& refusal_of(std::size_t k) {
  return k < kKnown ? kKnownRefusals[k] : kUnknownRefusals[(k - kKnown) % kUnknown];
}

// How the character of index `i` is refused, in turn with the profiles: everything in words the table
// does not know, everything in words it knows (each command always in the same words), or about every
// other request of each command, in any of the words.
enum class Refused { AllUnknown, AllKnown, Share };
Refused refused_of(int i) {
  return static_cast<Refused>((i / 2) % 3);
}
constexpr std::string_view kRefusedNames[] = {"everything, unknown words", "everything, known words",
                                              "about every other request"};

// The refusing game's hook: decides each request's answer and keeps, per character and request text,
// when it came and how it was refused.
class RefusingGame {
 public:
  struct Sent {
    SteadyClock::time_point at;
    int refusal = -1;  // index of `refusal_of`; -1 when it went through
  };
  struct Seen {
    std::map<std::string, std::uint64_t> of_name;
    std::map<std::string, std::vector<Sent>> by_text;  // "Name:args"
  };

  std::optional<std::string> refuse(const std::string& account, std::string_view name,
                                    std::string_view args) {
    const int i = std::atoi(account.c_str() + std::min<std::size_t>(account.size(), 4));
    const std::size_t mix = std::hash<std::string_view>{}(name);
    std::lock_guard lock(mu_);
    Seen& seen = seen_[account];
    const std::uint64_t n = ++seen.of_name[std::string(name)];
    int k = -1;
    switch (refused_of(i)) {
      case Refused::AllUnknown:
        k = static_cast<int>(kKnown + mix % kUnknown);
        break;
      case Refused::AllKnown:
        k = static_cast<int>(mix % kKnown);
        break;
      case Refused::Share: {
        // About every other request, drawn from the character, the name and the request's number, so
        // that the first step of a module goes through as often as a later one.
        const std::size_t draw =
            std::hash<std::string>{}(account + "|" + std::string(name) + "|" + std::to_string(n));
        if ((draw >> 11) % 2 == 1) k = static_cast<int>((draw >> 13) % (kKnown + kUnknown));
        break;
      }
    }
    std::string text(name);
    text += ':';
    text += args;
    seen.by_text[text].push_back({SteadyClock::now(), k});
    if (k < 0) return std::nullopt;
    return std::string(refusal_of(static_cast<std::size_t>(k)).text);
  }
  std::map<std::string, Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Seen> seen_;
};

// The wait a refused request must be given before it goes out again: the back-off of its words; for
// words the table does not know, from a character that is refused everything, doubled for each time
// the same request was refused in the same words just before (nothing in between went through).
double wait_needed(const Refusal& r, bool known, bool everything_refused, int repeats) {
  if (known || !everything_refused) return r.backoff;
  return std::min(3600.0, r.backoff * std::pow(2.0, std::min(repeats, 6)));
}

// Plays the refusing game for the run's minutes and checks the requests of every character.
int refusing_check(const RunOptions& o, FakeGame& game, const RefusingGame& refusing, ChildProcess& node,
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
  const auto ended = SteadyClock::now();
  const double secs = std::chrono::duration<double>(ended - started).count();
  const FakeGame::Tally tally = game.tally();
  const auto seen = refusing.seen();
  // The bounds count from the first request: the first characters play while the last ones start.
  auto first_at = started;
  for (const auto& [who, s] : seen)
    for (const auto& [text, sends] : s.by_text)
      if (!sends.empty()) first_at = std::min(first_at, sends.front().at);
  const double played = std::chrono::duration<double>(ended - first_at).count();
  const int exit_status = node_gone ? -1 : stop(node, failures);
  const std::string err = node.stderr_text();
  if (!o.log_path.empty()) std::ofstream(o.log_path) << err;

  // Per command name: the most requests of one character refused everything; the most of one character
  // refused a share (and how many of them were refused); the shortest wait after a refusal against the
  // one needed, and every request that came too soon.
  struct Most {
    std::uint64_t n = 0, refused = 0;
    std::string who;
  };
  struct Soon {
    double gap = 0, needed = 0;
    std::string who, text;
    int repeats = 0;
  };
  struct Row {
    Most all, share;
    std::optional<Soon> closest;  // the smallest share of its needed wait that a re-send waited
    std::uint64_t too_soon = 0;
  };
  std::map<std::string, Row> rows;
  for (const auto& [who, s] : seen) {
    const int i = std::atoi(who.c_str() + std::min<std::size_t>(who.size(), 4));
    const bool everything = refused_of(i) != Refused::Share;
    for (const auto& [name, n] : s.of_name) {
      Most& m = everything ? rows[name].all : rows[name].share;
      if (n > m.n) m = {n, 0, who};
    }
    for (const auto& [text, sends] : s.by_text) {
      const std::string name = text.substr(0, text.find(':'));
      Row& row = rows[name];
      std::uint64_t refused = 0;
      int repeats = 0;
      for (std::size_t j = 0; j < sends.size(); ++j) {
        if (sends[j].refusal < 0) {
          repeats = 0;
          continue;
        }
        ++refused;
        if (j > 0 && sends[j - 1].refusal == sends[j].refusal)
          ++repeats;
        else
          repeats = 0;
        if (j + 1 == sends.size()) break;
        const auto k = static_cast<std::size_t>(sends[j].refusal);
        const double gap = std::chrono::duration<double>(sends[j + 1].at - sends[j].at).count();
        const double needed = wait_needed(refusal_of(k), k < kKnown, everything, repeats);
        if (!row.closest || gap / needed < row.closest->gap / row.closest->needed)
          row.closest = Soon{gap, needed, who, std::string(refusal_of(k).text), repeats};
        // Half a second for the measure: the back-off runs from the answer, after the request came.
        if (gap + 0.5 < needed) ++row.too_soon;
      }
      Most& m = everything ? row.all : row.share;
      if (m.who == who) m.refused += refused;
    }
  }
  int per_kind[3] = {0, 0, 0}, paid = 0;
  for (int i = 0; i < o.characters; ++i) {
    ++per_kind[static_cast<int>(refused_of(i))];
    paid += plays_paid(o, i) ? 1 : 0;
  }
  std::printf("\n%d characters (%d with the paid options on), %.0f s; refused: %s %d, %s %d, %s %d\n",
              o.characters, paid, secs, kRefusedNames[0].data(), per_kind[0], kRefusedNames[1].data(),
              per_kind[1], kRefusedNames[2].data(), per_kind[2]);
  std::printf(
      "\n| command | refused everything: most of one character (per hour) | allowed | refused about every other: most of one character (refused) | shortest wait after a refusal: s (needed; words) | too soon | over |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& [name, row] : rows) {
    if (name == "AccountLogin" || name == "Poll") continue;
    const std::uint64_t most = sends_allowed(name, played);
    const bool over_count = row.all.n > most;
    char all[96] = "-", share[96] = "-", wait[160] = "-";
    if (!row.all.who.empty())
      std::snprintf(all, sizeof all, "%llu (%.0f/h, %s)", static_cast<unsigned long long>(row.all.n),
                    static_cast<double>(row.all.n) * 3600 / std::max(secs, 1.0), row.all.who.c_str());
    if (!row.share.who.empty())
      std::snprintf(share, sizeof share, "%llu (%llu, %s)", static_cast<unsigned long long>(row.share.n),
                    static_cast<unsigned long long>(row.share.refused), row.share.who.c_str());
    if (row.closest)
      std::snprintf(wait, sizeof wait, "%.0f (%.0f; \"%s\"%s, %s)", row.closest->gap, row.closest->needed,
                    row.closest->text.c_str(),
                    row.closest->repeats > 0
                        ? (" " + std::to_string(row.closest->repeats + 1) + " in a row").c_str()
                        : "",
                    row.closest->who.c_str());
    const bool over = over_count || row.too_soon > 0;
    std::printf("| %s | %s | %llu | %s | %s | %llu | %s |\n", name.c_str(), all,
                static_cast<unsigned long long>(most), share, wait,
                static_cast<unsigned long long>(row.too_soon), over ? "over" : "");
    if (over_count)
      failures.push_back(name + " went out " + std::to_string(row.all.n) + " times from " + row.all.who +
                         " (at most " + std::to_string(most) + " in the run)");
    if (row.too_soon > 0) {
      char buf[256];
      std::snprintf(
          buf, sizeof buf,
          " was sent again too soon after a refusal %llu time(s); the shortest: %.0f s after \"%s\"%s (%s; wait at least %.0f s)",
          static_cast<unsigned long long>(row.too_soon), row.closest->gap, row.closest->text.c_str(),
          row.closest->repeats > 0
              ? (", refused so " + std::to_string(row.closest->repeats + 1) + " times in a row").c_str()
              : "",
          row.closest->who.c_str(), row.closest->needed);
      failures.push_back(name + buf);
    }
  }
  std::printf("\n| measure | value |\n|---|---|\n");
  std::printf("| distinct commands | %zu |\n", rows.size());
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
    std::fprintf(
        stderr,
        "usage: %s <path of korva-node> [--ci] [--refusing] [--characters N] [--game-hours H] [--speed S] [--fault-rate R] [--seed N] [--minutes M] [--profile default|paid|both] [--log FILE] [--node-log FILTER]\n",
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
  RefusingGame refusing;
  if (o.refusing) {
    game_options.faults.rate = 0;
    game_options.refuse = [&refusing](const std::string& account, std::string_view name,
                                      std::string_view args) { return refusing.refuse(account, name, args); };
  }
  FakeGame game(game_options);
  FakeGameServer server;
  server.set_recording(false);
  server.set_handler([&game](const RawRequest& r) { return game.answer(r); });
  server.start();
  FakeServer manifest;
  serve_no_update(manifest);
  TempDir home;

  if (o.refusing)
    std::printf("endurance, refusing game: %d characters, %.2f minutes at %.0fx, profiles %s\n", o.characters,
                o.minutes, o.speed, o.profile.c_str());
  else
    std::printf(
        "endurance: %d characters, %.1f game hours at %.0fx, fault rate %.3f, seed %llu, profiles %s\n",
        o.characters, o.game_hours, o.speed, o.fault_rate, static_cast<unsigned long long>(o.seed),
        o.profile.c_str());
  std::fflush(stdout);
  std::vector<std::string> failures;
  const double game_before_launch = game.game_seconds();
  auto launched = launch(o, server, manifest, home, failures);
  if (!launched) return 1;
  ChildProcess& node = *launched;
  if (o.refusing) return refusing_check(o, game, refusing, node, failures, home);
  const milliseconds status_period = status_period_of(o);

  std::map<std::string, Watch> watch;
  std::map<std::string, std::uint64_t> line_types;
  const double end_game = o.game_hours * 3600;
  const double game_at_start = game.game_seconds();
  const double cpu_start = cpu_seconds(node.pid());
  const long rss_start = rss_kib(node.pid());
  long rss_middle = 0, rss_end = 0, rss_peak = rss_start;
  double middle_at = 0;  // game seconds played at the middle reading
  SteadyClock::time_point cycles_seen_at{};
  std::vector<long> rss_tenths;  // at each tenth of the game time, the first at its start
  bool calm = false;
  std::optional<SteadyClock::time_point> calm_since;
  double cpu_end = cpu_start, game_end = game_at_start;
  bool node_gone = false;
  std::map<std::string, std::uint64_t> answered_at_calm;
  FakeGame::Tally at_calm;  // the rates are counted to the end of the played time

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
    if (rss_middle == 0 && !calm && played >= end_game / 2 && now - cycles_seen_at >= milliseconds(1000)) {
      cycles_seen_at = now;
      const auto cycles = game.tally().cycles;
      std::vector<std::uint64_t> each;
      for (int i = 0; i < o.characters; ++i) {
        auto c = cycles.find("Hero" + std::to_string(i));
        each.push_back(c == cycles.end() ? 0 : c->second);
      }
      std::nth_element(each.begin(), each.begin() + static_cast<std::ptrdiff_t>(each.size() / 2), each.end());
      if (each[each.size() / 2] >= o.warm_cycles) {
        rss_middle = rss_kib(node.pid());
        middle_at = played;
      }
    }
    while (!calm && played >= end_game * static_cast<double>(rss_tenths.size()) / 10 &&
           rss_tenths.size() < 10)
      rss_tenths.push_back(rss_kib(node.pid()));
    if (!calm && played >= end_game) {
      rss_end = rss_kib(node.pid());
      cpu_end = cpu_seconds(node.pid());
      game_end = game.game_seconds();
      game.calm();
      at_calm = game.tally();
      answered_at_calm = at_calm.answered;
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
  const long rss_bound = std::max<long>(static_cast<long>(o.rss_floor_mib * 1024),
                                        static_cast<long>(rss_middle * o.rss_growth_share));
  if (rss_middle > 0 && rss_end - rss_middle > rss_bound)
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
  // The bots start right after their logins: the rates count from before the first login, which gives
  // each character a little more time than it had.
  const double rate_hours = (game_end - game_before_launch) / 3600;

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
  if (rss_middle > 0)
    std::printf(
        "| memory bound (end - middle; the middle at %.2f game hours, after %llu cycles) | %s allowed, %s seen |\n",
        middle_at / 3600, static_cast<unsigned long long>(o.warm_cycles), mib(rss_bound).c_str(),
        mib(rss_end - rss_middle).c_str());
  else
    std::printf(
        "| memory bound (end - middle) | not checked: the median character did not reach its %llu cycles of warm-up |\n",
        static_cast<unsigned long long>(o.warm_cycles));
  std::string tenths;
  for (long kib : rss_tenths)
    tenths += (tenths.empty() ? "" : " / ") + mib(kib).substr(0, mib(kib).size() - 4);
  std::printf("| resident memory at each tenth of the game time (MiB) | %s / %s |\n", tenths.c_str(),
              mib(rss_end).substr(0, mib(rss_end).size() - 4).c_str());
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
  if (!node_gone && game_end > game_at_start) rate_check(o, at_calm, rate_hours, failures);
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
