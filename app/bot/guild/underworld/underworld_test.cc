// The Underworld module against the loopback game server: the game state is placed directly, the answers
// are scripted in the game's own text and the requests checked in order.
#include "app/bot/guild/underworld/underworld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/guild/underworld/underworld_memory.h"
#include "app/bot/guild/underworld/underworld_plan.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/memory.h"
#include "app/bot/services/notices.h"
#include "app/records/keyed_table.h"
#include "app/views/underworld.h"
#include "core/command/command_variants.h"
#include "core/gamestate/fortress.h"
#include "core/gamestate/game_state.h"
#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/fake_game_server.h"
#include "testing/fake_server.h"
#include "testing/game_answers.h"
#include "testing/log_capture.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::underworld {
namespace {

namespace core = korva_sf_core;
namespace cmd = korva_sf_core::command;
using B = UnderworldBuildingType;
using R = UnderworldResourceType;
using U = UnderworldUnitType;
using core::gamestate::GameState;
using core::gamestate::Underworld;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using std::chrono::hours;
using std::chrono::minutes;
using Params = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kTarget = "korva_sf_lib::bot::underworld";

// The command as the game server receives it. The result is dereferenced unchecked, so this may be
// used just for commands whose text can be built, not for one the command layer refuses, such as a
// name with a slash.
std::string text(const cmd::Command& c) {
  return *c.request_string();
}

// The balances of an answer: mushrooms, silver and souls.
std::string balances(std::uint32_t mushrooms, std::uint64_t silver, std::uint64_t souls = 0) {
  // Mushrooms stand second, silver third and souls twelfth. All three are part of the answer
  // whatever the test is about, so leaving out `souls` sends a balance of 0 instead of leaving it
  // unmentioned.
  return fmt::format("resources:0/{}/{}/0/0/0/0/0/0/0/0/{}/0/0/0/0/0", mushrooms, silver, souls);
}

// An answer carrying the underworld part: the building levels of `u`, the building being upgraded and
// the souls waiting in the extractor.
std::string tower(const Underworld& u, std::optional<B> upgrading, std::uint64_t souls_ready = 0) {
  std::vector<std::int64_t> n(476, 0);
  // The underworld is read by position: the souls ready to collect at 459, the building levels
  // from 448 on in the enum's numbering, the running upgrade at 468.
  n[459] = static_cast<std::int64_t>(souls_ready);
  for (const auto& [b, building] : u.buildings)
    n[448 + static_cast<std::size_t>(b)] = building.level;
  // Stored one higher than the building's number, because the 0 left there otherwise means that
  // nothing is being upgraded.
  if (upgrading) n[468] = static_cast<std::int64_t>(*upgrading) + 1;
  std::string s = "owntower:";
  for (std::size_t i = 0; i < n.size(); ++i)
    s += (i ? "/" : "") + std::to_string(n[i]);
  return s;
}

// Runs the module against the loopback server with a session and a state that tests change through
// state() and uw(). Answers queued with answer() are used up in the order the requests arrive, so
// a test has to count the refresh that opens a first run; requests without a queued answer get the
// default one, which accepts and changes nothing. Gates, refusal stamps and day counters are kept
// by character key outside the session, which is why the constructor resets them.
class UnderworldRun : public ::testing::Test, public engine::testing::BotFixture {
 protected:
  UnderworldRun() {
    bot::module::forget_all_memories_for_tests();
    reset_gates();
    day_counter::reset_for_tests();
    clock->set_utc(korva_testing::utc_date(2026, 12, 15, 12, 0, 0));
    session = make_session();
    // The first Update goes out before the list of commands is emptied, so tests see just what the
    // module sends. The game state must be there from here on, as the next lines write into it.
    EXPECT_TRUE(core::session::send_command(session->session, cmd::Update{}));
    commands.clear();
    GameState& g = state();
    g.character.level = 120;
    g.character.silver = 0;
    g.character.mushrooms = 0;
    Underworld u;
    for (auto& [b, building] : u.buildings) {
      // Heart 6 over 5 leaves every other building room for one level; a test that sets a building
      // to 6 thereby caps it.
      building.level = b == B::HeartOfDarkness ? 6 : 5;
      building.upgrade_cost.silver = 1000;
      building.upgrade_cost.souls = 100;
    }
    // A unit upgrade costs 500 silver and 50 souls unless a test changes it; with the silver at 0
    // above, it is out of reach until the test hands some out.
    for (auto& [kind, unit] : u.units)
      unit.upgrade_cost = {{}, 500, 50};
    g.underworld = u;
    // Everything off; each test switches on what it looks at.
    settings.auto_underworld = true;
    settings.auto_underworld_gather_silver = false;
    settings.auto_underworld_gather_souls = false;
    settings.auto_underworld_gather_tfa = false;
    settings.upgrade_underworld_building = false;
    settings.auto_underworld_upgrade_goblin = false;
    settings.auto_underworld_upgrade_troll = false;
    settings.auto_underworld_upgrade_keeper = false;
    settings.auto_underworld_enable_fights = false;
    // No mushrooms are kept in reserve, so the mushroom tests meet just the limits they set
    // themselves.
    settings.min_mushrooms = 0;
    settings.underworld_building_order = config::BuildingOrder::Even;
  }

  // Fresh gates, the status report's already passed: its lines stay out of the logs a test reads.
  void reset_gates() {
    // Clearing the cooldowns also makes the opening refresh due again, so a run after
    // reset_gates() starts with UpdateDungeons and takes the first queued answer for it.
    services_of(key()).cooldowns.reset();
    services_of(key()).levels.reset();
    // Called for its effect, not its result: the first call after the reset finds the five minutes
    // elapsed and starts them anew, so the module finds its report not yet due. It must follow the
    // reset, which would wipe it.
    cooldown_elapsed(module::memory_of(key()), Cooldown::UwStatus, 5, *clock);
  }
  // Refusal stamps sit in a different memory from the cooldowns, so reset_gates() leaves them
  // standing; tests that ask for the same building again need both calls.
  void forget_refusals() { module::memory_of(key()).of<UnderworldMemory>().refused_buildings.reset(); }
  // Dereferences without asking, so a test that removes the game state must not call this, or
  // uw(), afterwards.
  GameState& state() { return *session->session.gamestate; }
  Underworld& uw() { return *state().underworld; }
  core::Result<void> run() { return run_module(underworld::run, session); }
  // What was sent after the refresh that opens every first run.
  std::vector<std::string> sent_after_refresh() {
    auto all = sent();
    // Drops the refresh just at the front. The look that follows a collection is the same command
    // and stays in the list, and a run inside the refresh's cooldown loses nothing.
    if (!all.empty() && all.front() == text(cmd::UpdateDungeons{})) all.erase(all.begin());
    return all;
  }
  // Compares whole commands, arguments included: an early finish sent with 4 mushrooms does not
  // count as one with 3.
  std::size_t count_sent(const cmd::Command& c) {
    const auto all = sent();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), text(c)));
  }
  void clear_sent() {
    // Takes the fixture's mutex because the list is shared with the loopback server. Queued
    // answers, gates and the game state are left as they are.
    std::lock_guard lock(mu);
    commands.clear();
  }

  node::SessionHandle session;
};

TEST_F(UnderworldRun, NothingWithoutTheSwitchAStateOrAnUnderworld) {
  settings.auto_underworld = false;
  EXPECT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  settings.auto_underworld = true;
  // A character without an underworld is an ordinary case and ends in success, while a session
  // without any game state is an error. The state goes last, since state() cannot be used after
  // it.
  state().underworld.reset();
  EXPECT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  session->session.gamestate.reset();
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Received an empty response from the server");
  EXPECT_TRUE(sent().empty());
}

TEST_F(UnderworldRun, StopWindowHoldsCollectionInLocalHours) {
  settings.auto_underworld_gather_souls = true;
  // An interval of 0 minutes leaves the stop window as the one thing that can hold the souls back.
  settings.underworld_collect_souls_interval_min = 0;
  uw().production[R::Souls] = {10, 0, 0};
  clock->set_local_offset(hours(1));
  // Each case is a moment of its own, not the next cycle of the one before: no count of answers that did
  // not move carries from one to the next.
  watch_commands = false;
  struct Case {
    std::uint8_t from, until;
    int local_hour, minute;
    bool collects;
  };
  // The window takes in its first hour and leaves out its last: 22 to 6 runs over midnight, holds
  // 22:00 and 5:59, and lets 6:00 and 21:59 through. Equal hours, 8 to 8, make an empty window and
  // not a whole day.
  const Case cases[] = {
      {22, 6, 22, 0, false}, {22, 6, 5, 59, false}, {22, 6, 0, 0, false}, {22, 6, 6, 0, true},
      {22, 6, 21, 59, true}, {8, 8, 8, 0, true},    {1, 3, 2, 30, false}, {1, 3, 3, 0, true},
  };
  for (const auto& c : cases) {
    // The cases jump back and forth in time, so cooldowns stamped in one could lie ahead of the
    // clock in the next.
    reset_gates();
    clear_sent();
    settings.underworld_gather_stop_from_hour = c.from;
    settings.underworld_gather_stop_until_hour = c.until;
    // Turns the local hour into UTC at an offset of one hour: local 22 gives 12 + (22 − 12 − 1) =
    // 21:00 UTC. Local 0 gives 12 − 13, which is 23:00 of the day before, and still lies in the
    // window.
    clock->set_utc(korva_testing::utc_date(2026, 12, 15, 12, c.minute, 0) + hours(c.local_hour - 12 - 1));
    ASSERT_TRUE(run());
    EXPECT_EQ(count_sent(cmd::UnderworldCollect{.resource = R::Souls}), c.collects ? 1u : 0u)
        << int(c.from) << "-" << int(c.until) << " at " << c.local_hour << ":" << c.minute;
  }
}

TEST_F(UnderworldRun, BlockedResourcesAreNotRequestedAndSaidAtMostEveryFiveMinutes) {
  settings.auto_underworld_gather_souls = true;
  settings.auto_underworld_gather_silver = true;
  uw().production[R::Souls] = {10, 0, 5};
  uw().production[R::Silver] = {500, 0, 0};
  // The soul store at its limit blocks the souls and a Gold Pit of level 0 blocks the silver. Both
  // resources have something ready, so an empty store cannot be the reason that nothing is
  // requested.
  uw().souls_current = 300;
  uw().souls_limit = 300;
  uw().buildings[B::GoldPit].level = 0;
  LogCapture logs;
  ASSERT_TRUE(run());
  // Four minutes stay inside the five of the message and of the refresh, so the second run adds
  // neither a line nor a command.
  clock->advance(minutes(4));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{text(cmd::UpdateDungeons{})});
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      (std::vector<std::string>{
          "Underworld: not collecting Silver: the producing building is not built yet. That is the game's rule, not a setting; sending the command anyway is accepted and does nothing.",
          "Underworld: not collecting Souls: the soul store is full. That is the game's rule, not a setting; sending the command anyway is accepted and does nothing.",
      }))
      << "the status report is the only other INFO source and is switched off by its own gate";
}

TEST_F(UnderworldRun, FullStoresGoAheadOfTheIntervalThirstHasNone) {
  settings.auto_underworld_gather_souls = true;
  settings.auto_underworld_gather_tfa = true;
  uw().production[R::ThirstForAdventure] = {3, 0, 0};
  struct Case {
    std::uint64_t ready;
    bool collects;
  };
  // 80 of 100 is the lowest filling that goes ahead of the interval; at 79 the interval is waited
  // out.
  for (const Case c : {Case{80, true}, Case{79, false}}) {
    reset_gates();
    clear_sent();
    uw().production[R::Souls] = {c.ready, 100, 0};
    // The interval has just begun.
    cooldown_elapsed(module::memory_of(key()), Cooldown::UwCollect, "Souls", 30, *clock);
    LogCapture logs;
    ASSERT_TRUE(run());
    EXPECT_EQ(count_sent(cmd::UnderworldCollect{.resource = R::Souls}), c.collects ? 1u : 0u) << c.ready;
    // The souls' interval does not touch Thirst for Adventure, which is requested in both cases.
    EXPECT_EQ(count_sent(cmd::UnderworldCollect{.resource = R::ThirstForAdventure}), 1u) << c.ready;
    if (c.collects) {
      EXPECT_EQ(
          logs.messages(kTarget, Level::Info),
          std::vector<std::string>{
              "Underworld: Souls is 80% full: collecting now rather than waiting out the 30 min interval"});
    } else {
      const auto debug = logs.messages(kTarget, Level::Debug);
      EXPECT_NE(std::find(debug.begin(), debug.end(),
                          "Underworld: Souls holding off (79 of 100, next collection in under 30 min)"),
                debug.end());
    }
  }
  // Thirst for Adventure again on the very next run.
  clear_sent();
  ASSERT_TRUE(run());
  EXPECT_EQ(count_sent(cmd::UnderworldCollect{.resource = R::ThirstForAdventure}), 1u);
}

TEST_F(UnderworldRun, ARefusedCollectionWaitsLongerEachTimeTheSameWordsComeBack) {
  // Thirst for Adventure has no interval: each run asks for it. The runs come a minute apart, as the
  // loop lets a module run again whose streak of failures another step's words broke.
  settings.auto_underworld_gather_tfa = true;
  uw().production[R::ThirstForAdventure] = {3, 0, 0};
  {
    std::lock_guard lock(mu);
    // From here on the server refuses with these words, except where a queued answer comes first.
    refusal = "request denied";
  }
  const std::string gather = text(cmd::UnderworldCollect{.resource = R::ThirstForAdventure});
  struct Cycle {
    int at;  // seconds after the first refusal
    // Whether the request really goes out in this cycle; a held one is answered by the module
    // itself.
    bool sent;
  };
  // Held a minute, then two, four and eight: only the answer that goes through starts over.
  const Cycle cycles[] = {{0, true},    {61, true},  {122, false}, {183, true},  {244, false}, {305, false},
                          {366, false}, {427, true}, {488, false}, {906, false}, {908, true},  {969, true}};
  // The holds run from the refusal that set them. Refused at 0, 60 s: 61 is sent. Refused again,
  // 120 s to 181: 122 is held, 183 sent. Then 240 s to 423: 427 is sent. Then 480 s to 907: 906 is
  // held and 908 sent. That one succeeds, so 969 is sent without any wait although just 61 s have
  // passed.
  int now = 0;
  for (const Cycle& c : cycles) {
    clock->advance(std::chrono::seconds(c.at - now));
    now = c.at;
    // Marks the refresh as just done, so the commands of a cycle are the collection and, after a
    // success, the look that follows it.
    cooldown_elapsed(module::memory_of(key()), Cooldown::UwRefresh, 5,
                     *clock);           // the dungeon look of the run is not asked here
    if (c.at == 908) answer("a:1", 2);  // this one goes through, and the look after a collection too
    clear_sent();
    const auto r = run();
    std::vector<std::string> expected;
    if (c.sent) expected.push_back(gather);
    if (c.at == 908) expected.push_back(text(cmd::UpdateDungeons{}));
    EXPECT_EQ(sent(), expected) << c.at;
    if (c.at == 908) {
      EXPECT_TRUE(r) << c.at;
    } else {
      // A held cycle fails as well, with the words of the last refusal, so the caller cannot take
      // the silence for a success.
      ASSERT_FALSE(r) << c.at;
      EXPECT_EQ(r.error(), core::CoreError::server_error("request denied")) << c.at;
    }
  }
}

TEST_F(UnderworldRun, CollectedAmountsBecomeNotices) {
  settings.auto_underworld_gather_silver = true;
  settings.auto_underworld_gather_souls = true;
  uw().production[R::Silver] = {300, 0, 0};
  uw().production[R::Souls] = {40, 0, 0};
  // The gain is measured against these balances, so they have to be set before the run: 1250 −
  // 1000 = 250 silver, while souls going from 500 to 450 count as no gain.
  state().character.silver = 1000;
  uw().souls_current = 500;
  answer("a:1");                   // refresh
  answer(balances(0, 1250, 500));  // gold: +250 silver
  answer(balances(0, 1250, 450));  // souls fell: no gain
  LogCapture logs;
  ASSERT_TRUE(run());
  // Silver is asked for before souls, and one look closes the run for both. That last request has
  // no queued answer and gets the default.
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        text(cmd::UpdateDungeons{}), text(cmd::UnderworldCollect{.resource = R::Silver}),
                        text(cmd::UnderworldCollect{.resource = R::Souls}), text(cmd::UpdateDungeons{})}));
  const auto n = notices(key());
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].template_text, "Collected {amount} {resource}");
  EXPECT_EQ(n[0].kind, "success");
  // 250 silver are 2 whole gold; the remaining 50 are not mentioned.
  EXPECT_EQ(n[0].params, (Params{{"amount", "2"}, {"resource", "Gold from the Gold Pit"}}));
  // Without a gain the notice falls back to the wording that names no amount, so a collection is
  // still announced without claiming a figure.
  EXPECT_EQ(n[1].template_text, "Collected {resource}");
  EXPECT_EQ(n[1].params, (Params{{"resource", "Souls"}}));
  const auto debug = logs.messages(kTarget, Level::Debug);
  // The text has to match to the character, the long run of spaces inside it included.
  EXPECT_NE(
      std::find(
          debug.begin(), debug.end(),
          "Underworld: collected Souls; the reply did not say how much                          (estimate was 40)"),
      debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "Underworld: Souls nothing to collect (last_collectable=40, limit=0, estimated=40)"),
            debug.end());
}

TEST_F(UnderworldRun, ThirstNoticeIsInfoAndASmallGoldGainSaysNoAmount) {
  settings.auto_underworld_gather_silver = true;
  settings.auto_underworld_gather_tfa = true;
  uw().production[R::Silver] = {90, 0, 0};
  uw().production[R::ThirstForAdventure] = {5, 0, 0};
  state().character.silver = 1000;
  answer("a:1");
  // The gain of 90 silver is below the 100 that make a gold, and a notice of 0 gold would read as
  // a failure; the wording without an amount is used.
  answer(balances(0, 1090));  // 90 silver: not a whole gold
  answer("a:1");
  ASSERT_TRUE(run());
  const auto n = notices(key());
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].template_text, "Collected {resource}");
  EXPECT_EQ(n[0].params, (Params{{"resource", "Gold from the Gold Pit"}}));
  // Thirst for Adventure is announced as info, where the gold and souls collections of the test
  // above use success.
  EXPECT_EQ(n[1].kind, "info");
  EXPECT_EQ(n[1].params, (Params{{"resource", "Thirst for Adventure"}}));
}

TEST_F(UnderworldRun, TimeMachineLoadsWhatIsLeftOfTheDay) {
  settings.time_machine_mushrooms = true;
  settings.time_machine_mushrooms_per_day = 10;
  settings.upgrade_underworld_building = true;  // not reached: the load ends the run
  // Four of the ten are already used today, which leaves six. The balance of 3 is smaller, so 3
  // are loaded and the count goes to 7.
  day_counter::bump("time_machine", key(), 4, *clock);
  state().character.mushrooms = 3;
  // Silver and souls would pay for a building, so its absence from the commands shows that the
  // load ended the run and not a lack of means.
  state().character.silver = 1'000'000;
  uw().souls_current = 1000;
  answer("a:1");           // refresh
  answer("a:1");           // load
  // The load's own answer carries no balance; the Update sent after it does, and that is where the
  // 3 mushrooms are seen to be gone.
  answer(balances(0, 0));  // update: all three went in
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(
      sent_after_refresh(),
      (std::vector<std::string>{text(cmd::UnderworldLoadTimeMachine{.mushrooms = 3}), text(cmd::Update{})}));
  EXPECT_EQ(day_counter::count_today("time_machine", key(), *clock), 7u);
  EXPECT_EQ(logs.messages(kTarget, Level::Info).back(),
            "Underworld: put 3 mushroom(s) into the time machine (7 of 10 today).");

  // A load that does not move the balance still counts, so it does not repeat all day.
  clear_sent();
  // Now the day's limit is what binds: 10 − 7 leaves 3 although 30 mushrooms are there. The clock
  // has not moved, so no refresh is due and the first queued answer belongs to the load.
  state().character.mushrooms = 30;
  answer("a:1");
  // The balance stays at 30 after the load, which brings the warning instead of the usual line.
  answer(balances(30, 0));
  logs.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(
      sent_after_refresh(),
      (std::vector<std::string>{text(cmd::UnderworldLoadTimeMachine{.mushrooms = 3}), text(cmd::Update{})}));
  EXPECT_EQ(day_counter::count_today("time_machine", key(), *clock), 10u);
  EXPECT_EQ(
      logs.messages(kTarget, Level::Warn),
      std::vector<std::string>{
          "Underworld: the time machine took 3 mushroom(s) and the balance did not move (30). Either the command was ignored or it costs nothing; it is counted against today's limit either way so this cannot repeat all day."});
  clear_sent();
  // Ten of ten are counted, so nothing more is loaded however many mushrooms remain.
  ASSERT_TRUE(run());
  EXPECT_EQ(count_sent(cmd::UnderworldLoadTimeMachine{.mushrooms = 3}), 0u);
}

TEST_F(UnderworldRun, EarlyFinishCostsOneMushroomPerStartedTenMinutes) {
  settings.underworld_build_skip = true;
  struct Case {
    minutes left;
    std::uint32_t skip_time;
    // The expected price, or none where no early finish may be sent.
    std::optional<std::uint32_t> mushrooms;
  };
  // Started tens of minutes are paid: 25 minutes cost 3, and exactly 30 cost 3 as well, not 4. The
  // setting is the longest time left that is still skipped, so 61 is over a limit of 60, and a
  // setting of 0 skips nothing.
  const Case cases[] = {
      {minutes(25), 30, 3},
      {minutes(30), 30, 3},
      {minutes(61), 60, std::nullopt},
      {minutes(25), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    reset_gates();
    clear_sent();
    settings.underworld_build_skip_time = c.skip_time;
    state().character.mushrooms = 50;
    uw().upgrade_building = B::Gate;
    uw().upgrade_finish = clock->local() + c.left;
    // Answers are queued just where the finish is expected; unused ones would stay in the queue
    // and answer the next case's requests.
    if (c.mushrooms) {
      answer("a:1");
      answer("a:1");
      // The balance falls by exactly the estimate, so the comparison of real and estimated cost
      // finds nothing to object to.
      answer(balances(50 - *c.mushrooms, 0));
    }
    LogCapture logs;
    ASSERT_TRUE(run());
    if (c.mushrooms) {
      EXPECT_EQ(sent_after_refresh(),
                (std::vector<std::string>{
                    text(cmd::UnderworldUpgradeFinish{.building = B::Gate, .mushrooms = *c.mushrooms}),
                    text(cmd::Update{})}));
      EXPECT_EQ(
          logs.messages(kTarget, Level::Info).back(),
          fmt::format(
              "Underworld: finished Gate early for {0} mushroom(s) (estimated {0}), {1} minutes ahead of the timer.",
              *c.mushrooms, c.left.count()));
    } else {
      // The upgrade is still running and cannot be collected either, so apart from the refresh the
      // run sends nothing.
      EXPECT_TRUE(sent_after_refresh().empty()) << c.left.count();
    }
  }
}

// An early finish counts against the spending limit once it is sent, before the balance shows it.
TEST_F(UnderworldRun, AnEarlyFinishCountsAgainstTheSpendingLimitAtOnce) {
  settings.underworld_build_skip = true;
  settings.underworld_build_skip_time = 30;
  settings.min_mushrooms = 0;
  settings.mushroom_budget_enabled = true;
  // One finish at 25 minutes costs 3 and fits into 5; a second would make 6. The balance stays at
  // 50 under the default answer, so the count has to come from the sending itself.
  settings.mushroom_budget_amount = 5;
  state().character.mushrooms = 50;
  uw().upgrade_building = B::Gate;
  // The cases are two runs in a row and share their spending on purpose: nothing is reset between
  // them. The finish time is set again so that the second would cost the same 3.
  for (const std::size_t finishes : {1u, 0u}) {
    clear_sent();
    uw().upgrade_finish = clock->local() + minutes(25);
    ASSERT_TRUE(run());
    EXPECT_EQ(count_sent(cmd::UnderworldUpgradeFinish{.building = B::Gate, .mushrooms = 3}), finishes);
  }
}

TEST_F(UnderworldRun, AFarTooCostlyEarlyFinishSwitchesItOffForTheProcess) {
  settings.underworld_build_skip = true;
  settings.underworld_build_skip_time = 60;
  state().character.mushrooms = 50;
  uw().upgrade_building = B::Keeper;
  // 25 minutes left are estimated at 3 mushrooms, well inside the 60 allowed and the balance of
  // 50.
  uw().upgrade_finish = clock->local() + minutes(25);
  answer("a:1");
  answer("a:1");
  answer(balances(40, 0));  // 10 spent against an estimate of 3
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(
      logs.messages(kTarget, Level::Error),
      std::vector<std::string>{
          "Underworld: finishing Keeper early was estimated at 3 mushrooms and actually cost 10 (balance 50 -> 40). That is far enough out that the estimate does not describe this at all, and the reserve and the spending limit are both checked against the estimate, so they would not have caught it. Finishing upgrades early is now off for this character."});
  // The switch is a flag kept for the character, apart from the settings: underworld_build_skip is
  // still on while the flag stops further finishes.
  EXPECT_TRUE(has_flag(key(), "underworld_build"));
  clear_sent();
  // The same 25 minutes as before with 40 mushrooms in hand: everything but the flag would allow
  // the finish.
  uw().upgrade_finish = clock->local() + minutes(25);
  ASSERT_TRUE(run());
  EXPECT_EQ(count_sent(cmd::UnderworldUpgradeFinish{.building = B::Keeper, .mushrooms = 3}), 0u);
}

// A unit upgrade the answer does not show done goes out once a cycle, and after three such cycles once an
// hour.
TEST_F(UnderworldRun, AUnitUpgradeTheAnswerDoesNotShowIsAskedHourlyAfterThreeCycles) {
  settings.auto_underworld_upgrade_goblin = true;
  // Enough for every cycle. The default answer takes the upgrade but leaves balances and units
  // unchanged, so each run sees the same affordable Goblin again.
  uw().souls_current = 1000;
  state().character.silver = 10'000;
  LogCapture logs;
  std::vector<std::size_t> per_cycle;
  for (int cycle = 0; cycle < 6; ++cycle) {
    clear_sent();
    ASSERT_TRUE(run());
    per_cycle.push_back(count_sent(cmd::UnderworldUnitUpgrade{.unit = U::Goblin}));
    clock->advance(minutes(1));
  }
  // Three cycles ask and are answered without any change in the unit; from the fourth on the
  // hourly hold applies.
  EXPECT_EQ(per_cycle, (std::vector<std::size_t>{1, 1, 1, 0, 0, 0}));
  EXPECT_TRUE(logs.contains(
      "Underworld: the Goblin upgrade was accepted 3 cycles in a row and the answer never showed it done. Asking once an hour from here."));
  // The last request went out in the third cycle, so together with the minutes of the loop more
  // than an hour has passed since it.
  clock->advance(std::chrono::hours(1));
  clear_sent();
  ASSERT_TRUE(run());
  EXPECT_EQ(count_sent(cmd::UnderworldUnitUpgrade{.unit = U::Goblin}), 1u);
}

TEST_F(UnderworldRun, AnElapsedUpgradeIsCollectedAndAFailureCarriesOn) {
  settings.auto_underworld_upgrade_goblin = true;
  uw().souls_current = 1000;
  state().character.silver = 10'000;
  uw().upgrade_building = B::SoulExtractor;
  // The finish time is past, so the upgrade is completed without mushrooms.
  uw().upgrade_finish = clock->local() - minutes(1);
  ASSERT_TRUE(run());
  // A successful collection ends the run: the Goblin is switched on and affordable, yet it is not
  // asked for.
  EXPECT_EQ(sent_after_refresh(),
            std::vector<std::string>{text(cmd::UnderworldUpgradeFinish{.building = B::SoulExtractor})});

  clear_sent();
  // No refresh is due, since the clock has not moved since the first run, so this error answers
  // the finish itself. The error is logged, the run stays a success, and this time the Goblin
  // follows.
  answer("error:building not finished");
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(),
            (std::vector<std::string>{text(cmd::UnderworldUpgradeFinish{.building = B::SoulExtractor}),
                                      text(cmd::UnderworldUnitUpgrade{.unit = U::Goblin})}));
  const auto info = logs.messages(kTarget, Level::Info);
  EXPECT_NE(
      std::find(
          info.begin(), info.end(),
          "Underworld: could not collect the finished SoulExtractor upgrade: Server responded with error: building not finished. Carrying on with the rest of the underworld."),
      info.end());
}

// Adds the means for building: 5000 silver, 500 souls and a soul store that holds 1000. These are
// two separate limits: a price above 500 souls has to be saved for, while one above 1000 can never
// be saved up in this store.
class UnderworldBuild : public UnderworldRun {
 protected:
  UnderworldBuild() {
    settings.upgrade_underworld_building = true;
    state().character.silver = 5000;
    uw().souls_current = 500;
    uw().souls_limit = 1000;
  }
  // The first building start sent this run, if any.
  std::optional<B> started() {
    // Goes through the buildings in the enum's order, not in the order of sending, so with several
    // starts in one run the result would not be the first one sent.
    for (const auto& v : core::gamestate::variants_of<B>()) {
      const auto b = static_cast<B>(v.number);
      if (count_sent(cmd::UnderworldUpgradeStart{.building = b}) > 0) return b;
    }
    return std::nullopt;
  }
  // Sets the price of the next level, silver before souls. A price that a test sets stays for its
  // later runs as well.
  void price(B b, std::uint64_t silver, std::uint64_t souls) {
    uw().buildings[b].upgrade_cost = {{}, silver, souls};
  }
};

TEST_F(UnderworldBuild, CustomOrderSavesForItsFirstFittingEntry) {
  settings.underworld_building_order = config::BuildingOrder::Custom;
  struct Case {
    const char* what;
    std::vector<std::string> order, exclude;
    std::optional<B> expected;
  };
  const Case cases[] = {
      // Keeper costs more silver than may be spent: nothing is built, not even the affordable Gate.
      {"not affordable stops", {"Gold Pit 2", "keeper", "gate"}, {}, std::nullopt},
      // The Troll Block needs more souls than the store holds: it does not fit and is passed over.
      {"not fitting passed over", {"Troll Block", "gate"}, {}, B::Gate},
      {"excluded and at the heart fall to even", {"gate", "Gold Pit"}, {"GATE"}, B::SoulExtractor},
      {"unknown names only fall to even", {"Gold Pit 2"}, {}, B::SoulExtractor},
  };
  for (const auto& c : cases) {
    reset_gates();
    forget_refusals();  // the default answer takes a start and builds nothing: passed over
    clear_sent();
    settings.underworld_custom_order = c.order;
    settings.underworld_exclude = c.exclude;
    // 9000 silver are more than the 5000 at hand, but 10 souls fit the store, so the Keeper is a
    // usable entry and is saved for.
    price(B::Keeper, 9000, 10);
    // 2000 souls exceed the store's 1000, so waiting would never pay for it; the entry is skipped
    // although its silver price is tiny.
    price(B::TrollBlock, 10, 2000);
    uw().buildings[B::GoldPit].level = 6;  // at the Heart's level
    // The cheapest price of all on a building level with the Heart: were the cap ignored, the
    // cases that fall back to Even would start the Gold Pit.
    price(B::GoldPit, 1, 1);
    price(B::Gate, 500, 50);
    // 400 silver against 500 for the Gate at the same level makes this Even's choice when the
    // custom order yields nothing.
    price(B::SoulExtractor, 400, 100);
    LogCapture logs;
    ASSERT_TRUE(run()) << c.what;
    EXPECT_EQ(started(), c.expected) << c.what;
    if (!c.expected) {
      // Looked at just when nothing is started: the run has to say which building it is saving
      // for.
      EXPECT_EQ(
          logs.messages(kTarget, Level::Info).back(),
          "Underworld: saving for Keeper (10 souls, 9000 silver): it is next in your custom order, so nothing cheaper is upgraded ahead of it.");
    }
  }
}

TEST_F(UnderworldBuild, EvenTakesTheLowestCheapestAndSkipsRefusalsAndCappedBuildings) {
  // All at level 5, so the price decides: 300 for the Gold Pit, then 900 for the Gate, then 1000
  // for the rest.
  price(B::Gate, 900, 10);
  price(B::GoldPit, 300, 10);
  uw().buildings[B::SoulExtractor].level = 6;  // at the Heart: never
  price(B::SoulExtractor, 1, 1);
  ASSERT_TRUE(run());
  EXPECT_EQ(started(), B::GoldPit);

  // Refused: stamped, and left out for half an hour.
  clear_sent();
  reset_gates();
  forget_refusals();  // the start above was taken with nothing built: passed over too
  // The gates were reset, so the refresh is due again and takes this answer; the refusal below
  // then meets the start.
  answer("a:1");
  answer("error:need higher building1");
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(started(), B::GoldPit);
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info).back(),
      "Underworld: the server refused to start GoldPit -> level 6: the Heart of Darkness has to be raised first (no building may stand above it).");
  // At 29 minutes the Gold Pit's stamp still holds and the Gate is the next cheapest. The default
  // answer builds nothing, so the Gate is stamped in its turn.
  clock->advance(minutes(29));
  clear_sent();
  ASSERT_TRUE(run());
  EXPECT_EQ(started(), B::Gate);
  // The Gold Pit's stamp is now 30 minutes old and no longer counts, so the cheapest building is
  // asked for again.
  clock->advance(minutes(1));
  clear_sent();
  ASSERT_TRUE(run());
  EXPECT_EQ(started(), B::GoldPit);

  // The Heart of Darkness itself may always be raised, and the unit buildings can be left out.
  for (auto& [b, building] : uw().buildings)
    building.level = 6;
  settings.ignore_underworld_unit_buildings = true;
  // With every building at 6 all but the Heart are capped. The price equals exactly what the
  // character holds, so this also shows that having just enough counts as affordable.
  price(B::HeartOfDarkness, 5000, 500);
  clear_sent();
  ASSERT_TRUE(run());
  EXPECT_EQ(started(), B::HeartOfDarkness);
}

TEST_F(UnderworldBuild, AStartedUpgradeIsNoticedAndEndsTheRun) {
  // The Goblin could be paid for too; that it is missing from the commands below shows the run
  // ended with the started building.
  settings.auto_underworld_upgrade_goblin = true;
  price(B::Gate, 10, 10);
  answer("a:1");
  // Names the Gate as being upgraded. The module takes this as proof of the start, where a bare
  // "a:1" would count as accepted but not built.
  answer(tower(uw(), B::Gate));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent_after_refresh(),
            std::vector<std::string>{text(cmd::UnderworldUpgradeStart{.building = B::Gate})});
  const auto n = notices(key());
  ASSERT_EQ(n.size(), 1u);
  // The level in the notice is the one being built, 6, not the 5 the Gate still has.
  EXPECT_EQ(n[0].params, (Params{{"building", "Gate"}, {"level", "6"}}));

  // Accepted but nothing is built: said, and the run goes on to the units.
  reset_notices_for_tests();
  // The first half's answer has rewritten the underworld, so upgrade, levels, prices and souls are
  // put back by hand before the second half.
  state().underworld->upgrade_building.reset();
  for (auto& [b, building] : uw().buildings) {
    building.level = b == B::HeartOfDarkness ? 6 : 5;
    building.upgrade_cost = {{}, 1000, 100};
  }
  for (auto& [kind, unit] : uw().units)
    unit.upgrade_cost = {{}, 500, 50};
  uw().souls_current = 500;
  uw().souls_limit = 1000;
  uw().upgrade_finish.reset();
  clear_sent();
  reset_gates();
  LogCapture logs;
  ASSERT_TRUE(run());
  // Levels and prices are equal all round, so building order puts the Gate first. Its start shows
  // no effect, and the Goblin is asked for in the same run.
  EXPECT_EQ(sent_after_refresh(),
            (std::vector<std::string>{text(cmd::UnderworldUpgradeStart{.building = B::Gate}),
                                      text(cmd::UnderworldUnitUpgrade{.unit = U::Goblin})}));
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info).back(),
      "Underworld: the request to start Gate -> level 6 was accepted but nothing is being built. It costs 100 souls and 1000 silver; we hold 500 souls and may spend 5000 silver. The price is therefore not the problem. A game rule is, usually another upgrade still running.");
  // The notice waits for the answer to show the upgrade; an accepted request by itself produces
  // none.
  EXPECT_TRUE(notices(key()).empty());
}

TEST_F(UnderworldBuild, AnUpgradeTakenButNotBuiltIsPassedOverLikeARefusalUnderEveryOrder) {
  // The game takes every start and builds nothing: under every order each building is asked once in the
  // half hour, not every cycle.
  using Order = config::BuildingOrder;
  settings.underworld_custom_order = {"gate", "gold pit", "soul extractor"};
  const std::string start = text(cmd::UnderworldUpgradeStart{.building = B::Gate});
  // Cuts the command at its colon, leaving the part shared by the starts of all buildings, so the
  // loop below recognises any of them.
  const std::string start_name = start.substr(0, start.find(':'));
  for (const Order order : {Order::Even, Order::Custom, Order::Harvomint, Order::Quillbay}) {
    SCOPED_TRACE(order_name(order));
    forget_refusals();
    settings.underworld_building_order = order;
    // Holds the starts seen under one order. An insert that reports false means that a building
    // was asked for a second time.
    std::set<std::string> starts;
    // Twelve cycles of five seconds make one minute, far inside the half hour a stamp holds, so
    // any repeat would be wrong.
    for (int cycle = 0; cycle < 12; ++cycle) {
      clear_sent();
      // Clears the cooldowns so that they cannot be what keeps a building from being asked again;
      // the refusal stamps are left in place.
      reset_gates();
      ASSERT_TRUE(run());
      for (const auto& line : sent_after_refresh()) {
        if (line.starts_with(start_name)) {
          EXPECT_TRUE(starts.insert(line).second) << line << " again in cycle " << cycle;
        }
      }
      clock->advance(std::chrono::seconds(5));
    }
    // The custom list has three entries, so four different starts also show that the run goes on
    // to Even's candidates once the listed ones are stamped.
    EXPECT_GE(starts.size(), 4u);
    EXPECT_TRUE(recently_refused(key(), B::Gate, *clock));
    // An hour on: the engine's watch, which holds a start answered without effect three times in a row for
    // the hour, lets each building be asked again.
    clock->advance(std::chrono::minutes(61));
  }
}

TEST_F(UnderworldBuild, PresetOrdersFollowTheirTables) {
  struct Case {
    config::BuildingOrder order;
    std::uint8_t heart, soul_extractor, goblin_pit;
    std::optional<B> expected;
  };
  // In the last two cases the Soul Extractor stands at 1. Under a Heart of 1 it is capped and the
  // Heart comes first; with the Heart at 2 it may follow.
  const Case cases[] = {
      // Quillbay raises the Goblin Pit third; Harvomint does not.
      {config::BuildingOrder::Quillbay, 1, 1, 0, B::GoblinPit},
      {config::BuildingOrder::Harvomint, 1, 1, 0, B::HeartOfDarkness},
      {config::BuildingOrder::Harvomint, 2, 1, 0, B::SoulExtractor},
  };
  for (const auto& c : cases) {
    reset_gates();
    forget_refusals();  // the default answer takes a start and builds nothing: passed over
    clear_sent();
    settings.underworld_building_order = c.order;
    // Buildings not named in a case stand at 0, so a table that asks for one of them earlier than
    // expected shows up as a different start.
    for (auto& [b, building] : uw().buildings)
      building.level = 0;
    uw().buildings[B::HeartOfDarkness].level = c.heart;
    uw().buildings[B::SoulExtractor].level = c.soul_extractor;
    uw().buildings[B::GoblinPit].level = c.goblin_pit;
    ASSERT_TRUE(run());
    EXPECT_EQ(started(), c.expected);
  }
  // A preset step that cannot be paid for builds nothing this run.
  reset_gates();
  forget_refusals();
  clear_sent();
  settings.underworld_building_order = config::BuildingOrder::Quillbay;
  // The levels of the last case are still in place with the Goblin Pit at 0, so Quillbay's next
  // step is the Goblin Pit. At 999,999 silver against 5000 the run saves for it and starts nothing
  // else.
  price(B::GoblinPit, 999'999, 1);
  ASSERT_TRUE(run());
  EXPECT_EQ(started(), std::nullopt);
}

// The controller's underworld page, asked on the state a run starts from, names the building the run
// raises, or the one it saves for while it raises nothing, under every order.
TEST_F(UnderworldBuild, TheViewNamesWhatTheRunDoes) {
  // The page's exact wording. Which of the three applies follows from the case: no building named,
  // named and started, or named and saved for.
  const std::string kPaid = "it is next in the order and can be paid for";
  const std::string kSaving =
      "it is next in the order and the bot is saving for it: silver or souls are short, and nothing else is raised ahead of it";
  const std::string kShort = "nothing in the order can be paid for yet \u2014 silver or souls are short";
  using Order = config::BuildingOrder;
  struct Case {
    const char* what;
    Order order;
    // Applied after settings, stamps and underworld have been put back, so a case describes its
    // difference from the common start and does not affect the next one.
    std::function<void()> change;
    std::optional<B> named;
    bool builds;
  };
  // Levels from the Heart (first) to the Goblin Pit (third), every other building at 0.
  const auto levels = [this](std::uint8_t heart, std::uint8_t soul_extractor, std::uint8_t goblin_pit) {
    // Copies the three levels into the returned function, because it runs later, when the
    // parameters of this call are gone.
    return [=, this] {
      for (auto& [b, building] : uw().buildings)
        building.level = 0;
      uw().buildings[B::HeartOfDarkness].level = heart;
      uw().buildings[B::SoulExtractor].level = soul_extractor;
      uw().buildings[B::GoblinPit].level = goblin_pit;
    };
  };
  const Case cases[] = {
      {"even: the cheapest of the lowest", Order::Even,
       [this] {
         price(B::Gate, 900, 10);
         price(B::GoldPit, 300, 10);
       },
       B::GoldPit, true},
      {"even: a refused building is passed over", Order::Even,
       [this] {
         price(B::Gate, 900, 10);
         price(B::GoldPit, 300, 10);
         // Has to happen here and not before the loop, which forgets all stamps at the start of a
         // case.
         stamp_refusal(key(), B::GoldPit, *clock);
       },
       B::Gate, true},
      {"even: Save Money leaves too little", Order::Even,
       [this] {
         settings.save_money = true;
         // 45 gold are 4500 silver, so of 5000 just 500 may be spent while every building costs
         // 1000: nothing is affordable, and under Even no building is named to save for.
         settings.min_gold = 45;  // 500 of the 5000 silver may be spent
       },
       std::nullopt, false},
      {"custom: the first entry is saved for", Order::Custom,
       [this] {
         settings.underworld_custom_order = {"keeper", "gate"};
         price(B::Keeper, 9000, 10);
         price(B::Gate, 500, 50);
       },
       B::Keeper, false},
      {"custom: one the soul store cannot hold is passed over", Order::Custom,
       [this] {
         settings.underworld_custom_order = {"Troll Block", "gate"};
         price(B::TrollBlock, 10, 2000);
         price(B::Gate, 500, 50);
       },
       B::Gate, true},
      {"quillbay: the Goblin Pit third", Order::Quillbay, levels(1, 1, 0), B::GoblinPit, true},
      {"harvomint: the Heart first", Order::Harvomint, levels(1, 1, 0), B::HeartOfDarkness, true},
      {"quillbay: the Heart it cannot pay for is saved for", Order::Quillbay,
       [&] {
         levels(0, 0, 0)();
         // 50,000 silver against 5000: as the preset's next step the Heart decides alone, so it is
         // named although the run cannot raise it.
         price(B::HeartOfDarkness, 50'000, 100);
       },
       B::HeartOfDarkness, false},
      {"harvomint: an excluded Heart is passed over", Order::Harvomint,
       [&] {
         levels(1, 1, 0)();
         // The exclusion takes the Heart out of the choice, but its level of 1 still limits the
         // others; the Gate at 0 is below it and comes next.
         settings.underworld_exclude = {"Heart of Darkness"};
       },
       B::Gate, true},
  };
  // Taken before any case has changed something; the loop copies settings and underworld back from
  // here.
  const config::BotConfig base = settings;
  const Underworld base_underworld = uw();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_gates();
    forget_refusals();
    clear_sent();
    settings = base;
    settings.underworld_building_order = c.order;
    state().character.silver = 5000;
    state().underworld = base_underworld;
    for (auto& [b, building] : uw().buildings) {
      building.level = b == B::HeartOfDarkness ? 6 : 5;
      building.upgrade_cost = {{}, 1000, 100};
    }
    c.change();

    // Asked before the run on purpose. The default answer builds nothing, so the run stamps the
    // building it tried, and a page made afterwards would pass it over and name another.
    const auto page = views::underworld_view(state(), settings, key(), *clock);
    ASSERT_TRUE(page);
    ASSERT_TRUE(run());
    // For a building that is merely saved for, the page names it while the run must send no start
    // at all.
    EXPECT_EQ(started(), c.builds ? c.named : std::nullopt);
    EXPECT_EQ(page->would_build,
              c.named ? std::optional<std::string>(building_name(*c.named)) : std::nullopt);
    EXPECT_EQ(page->would_build_reason, !c.named ? kShort : c.builds ? kPaid : kSaving);
  }
}

TEST_F(UnderworldRun, UnitsByUpgradedAmountKeepingSouls) {
  settings.auto_underworld_upgrade_goblin = true;
  settings.auto_underworld_upgrade_troll = true;
  settings.auto_underworld_upgrade_keeper = true;
  state().character.silver = 10'000;
  struct Case {
    std::uint16_t goblin, troll, keeper;
    std::uint64_t souls;
    std::uint32_t keep;
    std::uint64_t keeper_souls;
    std::optional<U> expected;
  };
  // The unit upgraded least goes first, and on equal amounts the Goblin comes before the Troll and
  // the Troll before the Keeper. The souls to keep are checked against what is left after paying:
  // 1000 − 50 = 950 satisfies 950 but not 960.
  const Case cases[] = {
      {3, 1, 1, 1000, 0, 50, U::Troll},  // equal amounts keep the Troll ahead of the Keeper
      {0, 1, 1, 1000, 0, 50, U::Goblin},
      {5, 5, 0, 1000, 0, 50, U::Keeper},
      {5, 5, 0, 1000, 960, 50, std::nullopt},  // 1000 − 50 leaves less than 960
      {5, 5, 0, 1000, 950, 50, U::Keeper},
      {5, 5, 0, 1000, 0, 2000, U::Goblin},  // the Keeper is out of reach, the next one goes
  };
  for (const auto& c : cases) {
    // Several cases ask for the same unit without any visible effect; the reset keeps earlier
    // cases from holding back later ones.
    reset_gates();
    clear_sent();
    uw().units[U::Goblin].upgraded_amount = c.goblin;
    uw().units[U::Troll].upgraded_amount = c.troll;
    uw().units[U::Keeper].upgraded_amount = c.keeper;
    // Just the Keeper's price varies; the Goblin and the Troll stay at the fixture's 50 souls, so
    // in the last case they are within reach when the Keeper at 2000 is not.
    uw().units[U::Keeper].upgrade_cost.souls = c.keeper_souls;
    uw().souls_current = c.souls;
    settings.underworld_upgrade_units_keep_souls = c.keep;
    ASSERT_TRUE(run());
    std::optional<U> upgraded;
    for (U u : {U::Goblin, U::Troll, U::Keeper})
      if (count_sent(cmd::UnderworldUnitUpgrade{.unit = u})) upgraded = u;
    EXPECT_EQ(upgraded, c.expected) << c.goblin << c.troll << c.keeper << " keep " << c.keep;
  }
}

class UnderworldFights : public UnderworldRun {
 protected:
  UnderworldFights() {
    settings.auto_underworld_enable_fights = true;
    // The Gate's level sets the number of lures a day, up to five. At 9 with none used, the limit
    // stays out of the way of tests that do not look at it.
    uw().buildings[B::Gate].level = 9;
    uw().lured_today = 0;
    core::gamestate::OtherPlayer p;
    p.player_id = 4711;
    p.name = "Morgana";
    // The default answer to ViewPlayer brings no player, so the module finds Morgana and her id
    // 4711 in the lookup just because she is placed here.
    state().lookup.insert_player(p);
  }
};

TEST_F(UnderworldFights, LuresPerDayAreTheGateLevelUpToFive) {
  settings.underworld_attack_mode = config::UnderworldAttackMode::Favorized;
  settings.underworld_attack_favorite_chars = {"Morgana"};
  struct Case {
    std::uint8_t gate;
    std::uint16_t lured;
    bool fights;
  };
  // The limit is the smaller of the Gate's level and 5: at level 2 the second lure is the last,
  // and at level 9 the fifth.
  for (const Case c : {Case{2, 2, false}, Case{2, 1, true}, Case{9, 5, false}, Case{9, 4, true}}) {
    // A fight starts a ten-minute wait, so without the reset the fourth case would be kept back by
    // the second one's fight and not by its own lures.
    reset_gates();
    clear_sent();
    uw().buildings[B::Gate].level = c.gate;
    uw().lured_today = c.lured;
    LogCapture logs;
    ASSERT_TRUE(run());
    EXPECT_EQ(count_sent(cmd::UnderworldAttack{.player_id = 4711}), c.fights ? 1u : 0u) << int(c.gate);
    if (!c.fights) {
      EXPECT_EQ(logs.messages(kTarget, Level::Debug).back(),
                fmt::format("Underworld: daily lures used up ({}/{}): skipping fights", c.lured,
                            std::min<int>(c.gate, 5)));
    }
  }
}

TEST_F(UnderworldFights, FavorizedLooksUpOnlyTheFirstName) {
  settings.underworld_attack_mode = config::UnderworldAttackMode::Favorized;
  // The first name decides alone: neither of the other two is looked up, whether or not the first
  // leads to a fight.
  settings.underworld_attack_favorite_chars = {"Morgana", "Other", "Third"};
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent_after_refresh(), (std::vector<std::string>{text(cmd::ViewPlayer{.ident = "Morgana"}),
                                                            text(cmd::UnderworldAttack{.player_id = 4711})}));
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            (std::vector<std::string>{"Underworld: looking up favorite player Morgana",
                                      "Underworld: attacking favorite player Morgana (id=4711)"}));
  // Within ten minutes no second fight.
  clear_sent();
  // Nine minutes lie past the refresh's cooldown but inside the ten minutes between fights, so at
  // most the refresh goes out, and sent_after_refresh() removes it.
  clock->advance(minutes(9));
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent_after_refresh().empty());

  // A favourite the lookup does not know.
  clock->advance(minutes(1));
  clear_sent();
  // Morgana is known and could be attacked, but as the second name she does not step in when the
  // first one is not found.
  settings.underworld_attack_favorite_chars = {"Nobody", "Morgana"};
  logs.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(sent_after_refresh(), std::vector<std::string>{text(cmd::ViewPlayer{.ident = "Nobody"})});
  EXPECT_EQ(logs.messages(kTarget, Level::Warn),
            std::vector<std::string>{"Underworld: favorite player Nobody not found in lookup"});
}

TEST_F(UnderworldFights, AttacksRefusedForTodayEndTheRunWithSuccess) {
  settings.underworld_attack_mode = config::UnderworldAttackMode::Favorized;
  settings.underworld_attack_favorite_chars = {"Morgana"};
  // Three requests in order: the refresh, the look at the player and the attack. The refusal has
  // to be queued third to meet the attack.
  answer("a:1");
  answer("a:1");
  answer("error:No more attacks TODAY");
  EXPECT_TRUE(run());
  // Ten minutes open the next fight window, and the refresh is due again as well, so the second
  // round needs the same three answers.
  clock->advance(minutes(10));
  clear_sent();
  answer("a:1");
  answer("a:1");
  // This refusal does not say that the day's attacks are gone, so it is passed on as the run's
  // error instead of ending it quietly.
  answer("error:target protected");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "target protected");
  EXPECT_EQ(sent_after_refresh().back(), text(cmd::UnderworldAttack{.player_id = 4711}));
}

TEST_F(UnderworldFights, ANameTheCommandLayerRefusesFailsTheRunUnsent) {
  settings.underworld_attack_mode = config::UnderworldAttackMode::Favorized;
  // The slash makes the command layer refuse the name, so building the request fails before
  // anything is sent. The run ends with that error instead of skipping the fight.
  settings.underworld_attack_favorite_chars = {"Mor/gana"};
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(core::CoreError::Kind::InvalidRequest));
  EXPECT_TRUE(sent_after_refresh().empty());
}

TEST_F(UnderworldFights, SuggestionsViewTheFirstSuggestedName) {
  settings.underworld_attack_mode = config::UnderworldAttackMode::Suggestions;
  // No answer of the game brings a suggestion: without one in the state nothing is asked for, fight
  // window after fight window.
  LogCapture logs;
  // The windows are ten minutes apart, so each run may fight again, and the missing suggestion is
  // what keeps it from sending anything.
  for (int window = 0; window < 3; ++window) {
    clear_sent();
    ASSERT_TRUE(run());
    EXPECT_TRUE(sent_after_refresh().empty()) << window;
    EXPECT_EQ(logs.messages(kTarget, Level::Debug).back(), "Underworld: no lure suggestion available");
    clock->advance(minutes(10));
  }
  clear_sent();
  // Placed in the state by hand; this is what makes the module ask for an update of the suggestion
  // and then view it.
  uw().lure_suggestion = cmd::LureSuggestion{7};
  answer("a:1");  // refresh
  answer("a:1");  // the suggestion stays in the state
  // Viewing a suggestion is answered with a hall of fame page. Its first name, Morgana, is looked
  // up and attacked; Other on the second place is left alone.
  answer(korva_testing::hall_of_fame_page(2, {{1, "Morgana"}, {2, "Other"}}));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent_after_refresh(),
            (std::vector<std::string>{text(cmd::UpdateLureSuggestion{}),
                                      text(cmd::ViewLureSuggestion{.suggestion = cmd::LureSuggestion{7}}),
                                      text(cmd::ViewPlayer{.ident = "Morgana"}),
                                      text(cmd::UnderworldAttack{.player_id = 4711})}));
}

TEST_F(UnderworldRun, TheServerStartHoldKeepsEverythingButCollection) {
  settings.server_start_enabled = true;
  // The Goblin is switched on and can be paid for, so nothing but the phase keeps the upgrade from
  // being sent.
  settings.auto_underworld_upgrade_goblin = true;
  uw().souls_current = 1000;
  state().character.silver = 10'000;
  // Outside a guild with a member target: the Preparation phase.
  LogCapture logs;
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent_after_refresh().empty());
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info).back(),
      "Underworld: collecting only during the Preparation phase. Buildings, units and attacks wait for Expansion, because what they spend is what the opening wants elsewhere. Switch the phased start off under Server Start if you would rather build now.");
}

// The real node: a started bot whose only module is the Underworld collects souls from the underworld
// that the login answer carries, and stops in order.
TEST(UnderworldNode, AStartedBotCollectsSoulsAndStops) {
  using nlohmann::json;
  const std::string gather = text(cmd::UnderworldCollect{.resource = R::Souls});
  Underworld u;
  // Both are built because a Soul Extractor at level 0 counts as not built, and the collection
  // would then be blocked and never requested.
  u.buildings[B::HeartOfDarkness].level = 1;
  u.buildings[B::SoulExtractor].level = 1;
  // Joins the underworld to the login answer as one more part, with 25 souls waiting, so there is
  // something to collect from the first run on.
  const std::string login = engine::testing::login_answer() + "&" + tower(u, std::nullopt, 25);

  korva_testing::NodeEnv env;
  // Every request, the collection included, gets the login answer, so the state the bot reads
  // stays the same throughout.
  env.serve([&](const std::string&) { return login; });
  korva_testing::ChildProcess node(KORVA_NODE_BINARY,
                                   env.options({env.account("acc1")}, "300,600000,600000,600000"));
  ASSERT_TRUE(korva_testing::announced(node)) << node.stderr_text();

  // One module with souls as its single switched-on task, polled every second, so the collection
  // comes soon and no other step of the Underworld gets in its way.
  const json config = {{"poll_interval_secs", 1},
                       {"module_priorities", {"Underworld"}},
                       {"auto_underworld", true},
                       {"auto_underworld_gather_souls", true},
                       {"auto_underworld_gather_silver", false},
                       {"auto_underworld_gather_tfa", false},
                       {"upgrade_underworld_building", false},
                       {"auto_underworld_upgrade_goblin", false},
                       {"auto_underworld_upgrade_troll", false},
                       {"auto_underworld_upgrade_keeper", false},
                       {"auto_underworld_enable_fights", false}};
  EXPECT_EQ(korva_testing::start_bot(node, config), R"({"type":"ack","cmd":"start","ok":true})");
  auto seen = [&] {
    // Counts complete matches with the whole command, so another request that merely resembles it
    // does not pass for the collection.
    const auto sent = env.commands(gather);
    return std::count(sent.begin(), sent.end(), gather);
  };
  // The bot works in its own process, so the test waits for the command to turn up; the assertion
  // after it reports the node's error output if it did not.
  korva_testing::eventually([&] { return seen() != 0; });
  ASSERT_GE(seen(), 1) << node.stderr_text();

  // The acknowledgement says just that the stop was accepted. That the bot has really ended is
  // told by the status line read next, which has to say Stopped before the node is shut down.
  EXPECT_EQ(korva_testing::stop_bot(node), R"({"type":"ack","cmd":"stop","ok":true})");
  const auto status = node.read_line_containing("\"status\"", korva_testing::kNodeWait);
  ASSERT_TRUE(status) << node.stderr_text();
  EXPECT_EQ(json::parse(*status)["status"], "Stopped") << *status;
  korva_testing::shut_down(node);
}

}  // namespace
}  // namespace korva_sf_lib::bot::underworld
