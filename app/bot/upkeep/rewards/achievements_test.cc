// The achievement table and the status block as plain functions, and the Achievements module against the
// loopback game server.
#include "app/bot/upkeep/rewards/achievements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/gates.h"
#include "app/bot/upkeep/tavern/cityguard.h"
#include "app/bot/upkeep/tavern/tavern.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::achievements {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using korva_testing::utc_date;
using std::chrono::hours;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

// LogCapture is queried by this target and a level, so lines that other modules log, such as the
// spend record, stay out of the comparisons.
constexpr std::string_view kTarget = "korva_sf_lib::bot::achievements";

// Checks the table's size, that each row sits at its own index, a sample of rows in full text, and
// the complete lists of pursued and manual rows. The sample holds all four pursuit texts: nudge,
// manual, passive and costly.
TEST(AchievementTable, HoldsEveryIndexOnceWithItsTellingRows) {
  const auto rows = achievement_infos();
  ASSERT_EQ(rows.size(), 142u);
  const auto table = achievement_table();
  EXPECT_EQ(table.size(), 142u);
  // Position and idx must agree, since the checks further down reach rows as rows[r.idx] and
  // through the named constants. A row inserted in the middle would shift the later ones and fail
  // here first.
  for (std::size_t i = 0; i < 142; ++i) {
    EXPECT_EQ(rows[i].idx, i);
    EXPECT_TRUE(table.contains(i)) << i;
  }
  // 142 is one past the last index, 141, so the lookup table holds nothing beyond the rows.
  EXPECT_FALSE(table.contains(142));

  struct Row {
    std::size_t idx;
    std::string_view name, requirement, driver, pursuit;
  };
  const std::vector<Row> telling = {
      {0, "Globetrotter", "Visit all locations in one day", "Quest", "nudge"},
      {9, "Shroomer", "Buy mushrooms from the dealer", "None", "manual"},
      {13, "Invincible", "Win 10 Arena fights in one day", "Arena", "passive"},
      {20, "Heavy Spinner", "Spin the Wheel 20 times in one day", "Wheel of Fortune", "costly"},
      {33, "Song of the Blacksmith", "Hoard 10,000", "Blacksmith", "nudge"},
      {41, "Naturism", "24 hours without equipment straight", "Items", "costly"},
      {66, "St. Nicholas", "Start December 6th without shoes. Put them in your backpack, e.g.", "Items",
       "costly"},
      {70, "Rune Millionaire", "Collect %1 in the Arena Manager", "Idle Game", "passive"},
      {69, "Day X", "We'll let you know when the time has come", "None", "manual"},
      {141, "Portal Purger", "Conquer the Class Portal of Aberrations in the Class World", "None", "passive"},
  };
  for (const auto& r : telling) {
    SCOPED_TRACE(r.idx);
    EXPECT_EQ(rows[r.idx].name, r.name);
    EXPECT_EQ(rows[r.idx].requirement, r.requirement);
    EXPECT_EQ(driver_text(rows[r.idx].driver), r.driver);
    EXPECT_EQ(pursuit_text(rows[r.idx].pursuit), r.pursuit);
  }
  // Only these are pursued or named as out of reach; every other row is passive.
  std::vector<std::size_t> pursued, manual;
  // The rows are walked in index order, so both lists come out ascending. A row that changes its
  // pursuit must be entered at its sorted place in the expected vectors.
  for (const auto& row : rows) {
    if (row.pursuit == AchievementPursuit::Nudge || row.pursuit == AchievementPursuit::Costly)
      pursued.push_back(row.idx);
    if (row.pursuit == AchievementPursuit::Manual) manual.push_back(row.idx);
  }
  EXPECT_EQ(pursued, (std::vector<std::size_t>{0, 20, 33, 41, 66}));
  EXPECT_EQ(manual, (std::vector<std::size_t>{9, 27, 30, 31, 35, 43, 55, 56, 57, 59, 68, 69}));
  // Ties the named constants to the rows they stand for. Tests and lookups use them as plain
  // indices, so a constant left behind by a table change would silently pick another achievement.
  EXPECT_EQ(rows[kGlobetrotter].name, "Globetrotter");
  EXPECT_EQ(rows[kInvincible].name, "Invincible");
  EXPECT_EQ(rows[kHeavySpinner].name, "Heavy Spinner");
  EXPECT_EQ(rows[kNaturism].name, "Naturism");
  EXPECT_EQ(rows[kStNicholas].name, "St. Nicholas");
}

// Builds a game state for each case, logs the status block and compares the complete list of info
// lines. An extra, missing or reordered line fails, not just a wrong text.
TEST(CharacterStatus, LogsTheBlockByTheGameList) {
  // Makes n achievements and marks the given indices as achieved. The checked access throws on an
  // index outside n, so a mistyped case can't pass quietly.
  auto list = [](std::size_t n, std::vector<std::size_t> achieved = {}) {
    std::vector<gs::Achievement> out(n);
    for (std::size_t i : achieved)
      out.at(i).achieved = true;
    return out;
  };
  std::vector<std::size_t> all(142);
  for (std::size_t i = 0; i < all.size(); ++i)
    all[i] = i;

  struct Case {
    const char* name;
    gs::Class cls;
    std::uint16_t level;
    std::vector<gs::Achievement> achievements;
    // No value means that the character has no scrapbook at all, while 0 means an empty one. The
    // two log different lines: "Not yet unlocked" against "0 items collected".
    std::optional<std::size_t> album_items;
    Lines want;
  };
  // The length of the game's list decides which rows can be named. With 42 entries only indices 0
  // to 41 count, so St. Nicholas (66) and the manual rows from 43 on are left out, and index 20 is
  // achieved, which drops Heavy Spinner. With 150 entries, 145 and 149 lie beyond the table yet
  // still count, giving 2/150. Where nothing is left to name, as in the empty and the fully
  // achieved list, both indented lines disappear.
  const std::vector<Case> cases = {
      {"empty list, no album",
       gs::Class::Warrior,
       3,
       {},
       std::nullopt,
       {"=== Character Status ===", "Class: Warrior (Strength-based, high weapon dmg) | Level: 3",
        "Achievements: 0/0", "Scrapbook: Not yet unlocked (need level 10)",
        "Arena strategy: Aggressive - high STR, focus on fast wins", "========================"}},
      {"short list: only rows inside it",
       gs::Class::PlagueDoctor,
       42,
       list(42, {20}),
       17,
       {"=== Character Status ===", "Class: Plague Doctor (Dexterity-based, versatile) | Level: 42",
        "Achievements: 1/42", "  being worked on: Globetrotter, Song of the Blacksmith, Naturism",
        "  not automated (purchases, rankings, fixed dates): Shroomer, Big Spender, King of Kings, Elite Guild, Anniversary",
        "Scrapbook: 17 items collected", "Arena strategy: Versatile - DEX + utility",
        "========================"}},
      {"longer than the table: all counted, the rest in no list",
       gs::Class::Bloodweaver,
       400,
       list(150, {145, 149}),
       0,
       {"=== Character Status ===",
        "Class: Bloodweaver (Strength-based, trades health for extra attacks) | Level: 400",
        "Achievements: 2/150",
        "  being worked on: Globetrotter, Heavy Spinner, Song of the Blacksmith, Naturism, St. Nicholas",
        "  not automated (purchases, rankings, fixed dates): Shroomer, Big Spender, King of Kings, Elite Guild, Anniversary, Square Eyes, Slaughterer of the Best, Top 100 Topper, Top 1,000 Topper, Outsourcing, Second Screen, Day X",
        "Scrapbook: 0 items collected", "Arena strategy: Aggressive - high STR, focus on fast wins",
        "========================"}},
      {"fully achieved",
       gs::Class::Druid,
       250,
       list(142, all),
       1200,
       {"=== Character Status ===", "Class: Druid (Intelligence-based, 4.5x weapon) | Level: 250",
        "Achievements: 142/142", "Scrapbook: 1200 items collected",
        "Arena strategy: Control - cancel enemy abilities, high INT", "========================"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gs::GameState state;
    state.character.class_ = c.cls;
    state.character.level = c.level;
    state.achievements = c.achievements;
    if (c.album_items) {
      state.character.scrapbook.emplace();
      // Each item gets its own model id, so the number of inserted entries equals the count that
      // the scrapbook line must show.
      for (std::size_t i = 0; i < *c.album_items; ++i)
        state.character.scrapbook->items.insert(
            gs::EquipmentIdent{.model_id = static_cast<std::uint16_t>(i)});
    }
    // A fresh capture for each case keeps the block of the previous case out of this comparison.
    LogCapture logs;
    log_character_status(state);
    EXPECT_EQ(logs.messages(kTarget, Level::Info), c.want);
  }
}

// Samples the classes that the block test above doesn't log. Mage shares its arena strategy with
// Druid, and Battle Mage has one of its own although it is Strength-based like Warrior.
TEST(CharacterStatus, EveryClassHasItsBlurbAndStrategy) {
  EXPECT_EQ(class_blurb(gs::Class::BattleMage), "Battle Mage (Strength-based, 2x weapon mult)");
  EXPECT_EQ(class_arena_strategy(gs::Class::BattleMage), "Balanced - STR + survivability");
  EXPECT_EQ(class_blurb(gs::Class::DemonHunter), "Demon Hunter (Dexterity-based, 2.5x weapon)");
  EXPECT_EQ(class_arena_strategy(gs::Class::Mage), "Control - cancel enemy abilities, high INT");
  EXPECT_EQ(class_arena_strategy(gs::Class::Assassin), "Crit-focused - high DEX, aim for crits");
}

// The price follows from the model (model 9 costs 109), so two test items with different models
// also differ in price and can be told apart in a sent command.
gs::Item worn(gs::ItemType::Kind kind, std::uint32_t model) {
  return gs::Item{.typ = gs::ItemType::of(kind), .price = 100 + model, .full_model_id = model};
}

// Renders an item the way it ends a PlayerItemMove command, so that tests can append it to the
// expected places instead of spelling out the numbers.
std::string ident(const gs::Item& item) {
  const auto i = item.command_ident();
  return fmt::format("{}/{}/{}/{}", i.typ, i.full_model_id, i.price, i.mush_price);
}

// The module on the fake game server, the clock at 10:00 UTC on 15 December 2026. The base character is
// level 50 with thirst left and its free spin an hour away, so that no step applies until a test says so.
class AchievementsRun : public ::testing::Test {
 protected:
  AchievementsRun() {
    // Holds, day counts and back-offs outlive a single fixture. Without this, a hold set by an
    // earlier test would suppress steps in the next one.
    bot::module::forget_all_memories_for_tests();
    // Must come before the free spin time below, which is reckoned from this clock.
    f.clock->set_utc(utc_date(2026, 12, 15, 10, 0, 0));
    f.settings.achievement_engine_enabled = true;
    session = f.make_session();
    state.character.name = "Hero";
    state.character.level = 50;
    state.character.silver = 1000;
    state.character.mushrooms = 30;
    // Ten free places. As the move tests show, indices 0 to 4 belong to the main inventory and
    // those from 5 on to the extended one.
    state.character.inventory.assign(10, std::nullopt);
    state.tavern.thirst_for_adventure_sec = 3000;
    state.tavern.beer_max = 10;
    state.specials.wheel.next_free_spin = f.clock->local() + hours(1);
    state.arena.fights_for_xp = 10;
  }

  // Installs a fresh copy of the fixture's state and runs the module once. Whatever a run changes
  // in the session's copy is gone at the next call, so a test that needs progress, such as an
  // opened chest or spent mushrooms, must write it into the state itself.
  korva_sf_core::Result<void> run() {
    {
      // The inner scope releases the lock before the module starts. A module that locks the
      // session itself would otherwise wait for this same thread.
      std::unique_lock lock(session->lock);
      session->session.gamestate = std::make_unique<gs::GameState>(state);
    }
    return f.run_module(&achievements::run, session);
  }
  // Moves only the clock. The free spin time stays where it was, so a test that wants no spin has
  // to set it again after this call.
  void set_day(unsigned month, unsigned day) { f.clock->set_utc(utc_date(2026, month, day, 10, 0, 0)); }
  // Returns what was logged at info level since the last clear, so lines add up over several runs
  // in one test.
  Lines infos() { return logs.messages(kTarget, Level::Info); }

  // Members are built in this order and destroyed in reverse, so the capture is in place before
  // the fixture is created and until after it is gone.
  LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  gs::GameState state;
};

// The pending unlock gives the module something to send, so an empty command list shows that
// either switch alone stops the run. The last part reports the lack of a game state as an error
// instead.
TEST_F(AchievementsRun, SwitchedOffOrWithoutAGameState) {
  f.settings.achievement_engine_enabled = false;
  state.pending_unlocks.push_back({1, 2});
  ASSERT_TRUE(run());
  f.settings.achievement_engine_enabled = true;
  f.settings.auto_achievements = false;
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());

  f.settings.auto_achievements = true;
  session->session.gamestate.reset();
  // Calls the module directly, because the run helper would install a state again.
  auto r = f.run_module(&achievements::run, session);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Received an empty response from the server");
}

// The character meets conditions of the early steps: level 5, a worn hat, no thirst left with beer
// wanted, an empty scrapbook and only 3 arena fights. The early-game level of 0 must hold those
// steps back while unlocks and mail go on.
TEST_F(AchievementsRun, EarlyGameMaxLevelZeroSkipsOnlyTheEarlySteps) {
  f.settings.early_game_max_level = 0;
  state.character.level = 5;
  state.character.equipment[gs::EquipmentSlot::Hat] = worn(gs::ItemType::Kind::Hat, 7);
  state.specials.wheel.next_free_spin.reset();
  state.tavern.thirst_for_adventure_sec = 0;
  f.settings.beer_buy_amount = 5;
  f.settings.beer_ignores_mushroom_reserve = true;
  state.character.scrapbook.emplace();
  state.arena.fights_for_xp = 3;
  ASSERT_TRUE(run());
  // No Naturism, no beer, no free spin, no early reports.
  EXPECT_TRUE(f.sent().empty());
  // Number 0 is the hold that a Naturism run sets. The boots taken off for St. Nicholas are held
  // under their own number, 4.
  EXPECT_FALSE(blocked_until(f.key(), 0, *f.clock));
  EXPECT_TRUE(infos().empty());

  // The steps for everyone still run: a feature unlock, then the reward mail.
  state.mail.claimables.push_back({.msg_id = 77, .status = gs::ClaimableStatus::Unread});
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PendingRewardClaim:77"});
  state.pending_unlocks.push_back({3, 4});
  ASSERT_TRUE(run());
  // Entry 0 is the mail claim of the previous run and entry 1 the poll that reads the balance, so
  // the unlock is entry 2. The mail is still claimable in the state, which shows that unlocks go
  // first.
  EXPECT_EQ(f.sent().at(2), "UnlockFeature:3/4");
}

// Covers the level edge (11 doesn't start, 10 does), the one item moved in a run, and the choice
// of the bag place.
TEST_F(AchievementsRun, NaturismUndressesAYoungCharacterOneItemARun) {
  // A level-11 character never starts it, whatever the early-game level says.
  state.character.level = 11;
  state.character.equipment[gs::EquipmentSlot::Hat] = worn(gs::ItemType::Kind::Hat, 7);
  ASSERT_TRUE(run());
  EXPECT_TRUE(f.sent().empty());
  EXPECT_FALSE(blocked_until(f.key(), 0, *f.clock));

  // Bag places 0 to 5 taken: the breastplate goes to the extended inventory's position 1 (game number 2).
  state.character.level = 10;
  // With the hat gone the breastplate is the first item in line. The shield is worn too, but a run
  // moves a single item, so it must not appear among the commands.
  state.character.equipment[gs::EquipmentSlot::Hat].reset();
  const gs::Item chest = worn(gs::ItemType::Kind::BreastPlate, 9);
  state.character.equipment[gs::EquipmentSlot::BreastPlate] = chest;
  state.character.equipment[gs::EquipmentSlot::Shield] = worn(gs::ItemType::Kind::Shield, 11);
  for (std::size_t i = 0; i < 6; ++i)
    state.character.inventory[i] = worn(gs::ItemType::Kind::Ring, 20 + static_cast<std::uint32_t>(i));
  ASSERT_TRUE(run());
  // In 1/2/5/2 the first pair is where the breastplate is worn and the second its target. Index 6
  // is the first free place; less the five main places that is position 1, sent as number 2.
  EXPECT_EQ(f.sent(), Lines{"PlayerItemMove:1/2/5/2/" + ident(chest)});
  EXPECT_EQ(infos(), Lines{"Achievements: Starting Naturism (unequipping all items)"});
  EXPECT_TRUE(blocked_until(f.key(), 0, *f.clock));
  // The first free place below five is a main inventory place.
  state.character.inventory[3].reset();
  // The fixture's state still wears the breastplate, since the run worked on a copy, so the move
  // can be asked for again. Index 3 is now free and is sent as place 2, number 4.
  auto move = next_unequip_move(state);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->request_string().value(), "PlayerItemMove:1/2/2/4/" + ident(chest));
}

// With no free place there is nothing to move, yet the hold is set and later steps still run. The
// starting line isn't logged either, as the info lines below show.
TEST_F(AchievementsRun, NaturismWithAFullBagRenewsTheHoldAndGoesOn) {
  state.character.level = 4;
  state.character.equipment[gs::EquipmentSlot::Hat] = worn(gs::ItemType::Kind::Hat, 7);
  for (auto& place : state.character.inventory)
    place = worn(gs::ItemType::Kind::Ring, 30);
  state.mail.claimables.push_back({.msg_id = 5, .status = gs::ClaimableStatus::Read});
  ASSERT_TRUE(run());
  // No move; the run goes on to the reward mail.
  EXPECT_EQ(f.sent(), Lines{"PendingRewardClaim:5"});
  EXPECT_EQ(infos(), Lines{"Achievements: Claiming reward mail 5"});

  // 25 hours later the hold is renewed for another 26.
  state.mail.claimables.clear();
  f.clock->advance(hours(25));
  // The clock has passed the old spin time. Without a new one the free spin would be due and add a
  // command to the count checked at the end.
  state.specials.wheel.next_free_spin = f.clock->local() + hours(1);
  ASSERT_TRUE(run());
  // Counted from the first run, this is hour 27, past the 26 hours of the first hold, so only a
  // renewal at hour 25 can still block.
  f.clock->advance(hours(2));
  EXPECT_TRUE(blocked_until(f.key(), 0, *f.clock));
  // Now at hour 51, which is 25 + 26: the renewed hold ends exactly here.
  f.clock->advance(hours(24));
  EXPECT_FALSE(blocked_until(f.key(), 0, *f.clock));
  EXPECT_EQ(f.sent().size(), 1u);
}

// Tries the days around the window at level 50, where Naturism doesn't apply, so the hat stays on
// and only the boots may move.
TEST_F(AchievementsRun, StNicholasTakesTheBootsOffOnTheFifthAndSixthOfDecember) {
  const gs::Item boots = worn(gs::ItemType::Kind::FootWear, 13);
  state.character.equipment[gs::EquipmentSlot::Hat] = worn(gs::ItemType::Kind::Hat, 7);
  state.character.equipment[gs::EquipmentSlot::FootWear] = boots;
  struct Case {
    unsigned day;
    bool moves;
  };
  for (const Case c : {Case{4, false}, Case{5, true}, Case{6, true}, Case{7, false}}) {
    SCOPED_TRACE(c.day);
    // The hold from the 5th lasts 72 hours and would reach into the 6th and 7th. Forgetting it
    // makes each day stand for itself.
    bot::module::forget_all_memories_for_tests();
    logs.clear();
    const std::size_t before = f.sent().size();
    set_day(12, c.day);
    // Set after the date, since it depends on the new clock. A spin that is due would otherwise
    // add a command.
    state.specials.wheel.next_free_spin = f.clock->local() + hours(1);
    ASSERT_TRUE(run());
    if (c.moves) {
      // The bag is empty, so the boots go from their place 4 to the first main inventory place,
      // sent as 2/1.
      EXPECT_EQ(f.sent().back(), "PlayerItemMove:1/4/2/1/" + ident(boots));
      EXPECT_EQ(infos(), Lines{"Achievements: St. Nicholas: taking the boots off so Dec 6 starts barefoot"});
      // Only the boots are held, for 72 hours.
      EXPECT_TRUE(blocked_until(f.key(), 4, *f.clock));
      EXPECT_FALSE(blocked_until(f.key(), 1, *f.clock));
    } else {
      EXPECT_EQ(f.sent().size(), before);
      EXPECT_FALSE(blocked_until(f.key(), 4, *f.clock));
    }
  }
  // The local date decides: 22:30 UTC on 4 December is already the 5th two hours east.
  f.clock->set_local_offset(hours(2));
  f.clock->set_utc(utc_date(2026, 12, 4, 22, 30, 0));
  state.specials.wheel.next_free_spin = f.clock->local() + hours(1);
  const std::size_t sent_before = f.sent().size();
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), sent_before + 1);
  f.clock->set_local_offset(hours(0));

  // Achieved: nothing more.
  state.achievements.resize(67);
  state.achievements[kStNicholas].achieved = true;
  set_day(12, 6);
  state.specials.wheel.next_free_spin = f.clock->local() + hours(1);
  const std::size_t before = f.sent().size();
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), before);
}

// Each case sets the day's spins, the coins and the free turn, then expects one spin command or
// none.
TEST_F(AchievementsRun, HeavySpinnerSpinsUpToTwentyWithFreeTurnsThenLuckyCoins) {
  f.settings.achievement_heavy_spinner = true;
  // Switches off the early-game spin, so that a spin in this test comes from the Heavy Spinner
  // step.
  f.settings.early_game_spin_wheel = false;
  struct Case {
    const char* name;
    std::uint8_t spins;
    bool free_now;
    std::uint32_t coins, min_coins;
    std::optional<std::string> sent;
    std::optional<std::string> line;
  };
  // A coin spin takes 10 coins and must leave the floor untouched: 10 - 10 = 0 meets a floor of 0,
  // 12 - 10 = 2 misses a floor of 3, and 9 coins can't pay at all. The free turn is sent as 2, a
  // coin spin as 0. The logged count includes the spin just made, so 3 spins read 4/20, and at 20
  // neither a free turn nor 100 coins leads to another.
  const std::vector<Case> cases = {
      {"twenty spins done", 20, true, 100, 0, std::nullopt, std::nullopt},
      {"the 20th spin, free", 19, true, 0, 0, "WheelOfFortune:2",
       "Achievements: Heavy Spinner - free spin (20/20)"},
      {"ten coins, floor 0", 3, false, 10, 0, "WheelOfFortune:0",
       "Achievements: Heavy Spinner - lucky coin spin (4/20)"},
      {"twelve coins, floor 3", 3, false, 12, 3, std::nullopt, std::nullopt},
      {"nine coins", 3, false, 9, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    const std::size_t before = f.sent().size();
    state.specials.wheel.spins_today = c.spins;
    state.specials.wheel.lucky_coins = c.coins;
    f.settings.min_lucky_coins = c.min_coins;
    // The free turn counts from the very instant it is due.
    state.specials.wheel.next_free_spin = c.free_now ? f.clock->local() : f.clock->local() + seconds(1);
    ASSERT_TRUE(run());
    if (c.sent) {
      ASSERT_EQ(f.sent().size(), before + 1);
      EXPECT_EQ(f.sent().back(), *c.sent);
      EXPECT_EQ(infos(), Lines{*c.line});
    } else {
      EXPECT_EQ(f.sent().size(), before);
      EXPECT_TRUE(infos().empty());
    }
  }
}

// Two modules can use the free spin. A refusal met by this one must also hold back the Tavern
// module, or both would keep repeating a command that the server turns down.
TEST_F(AchievementsRun, ARefusedEarlySpinHoldsTheTavernsFreeSpinForItsBackOff) {
  state.character.level = 20;
  state.tavern.thirst_for_adventure_sec = 3000;
  state.specials.wheel.next_free_spin = f.clock->local();
  f.settings.auto_lucky_turn = true;
  f.refusal = "not possible right now";
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(f.sent(), Lines{"WheelOfFortune:2"});
  // Runs the Tavern module on the same session and state. The lock is released by hand before the
  // module starts.
  const auto tavern_run = [&] {
    std::unique_lock lock(session->lock);
    session->session.gamestate = std::make_unique<gs::GameState>(state);
    lock.unlock();
    return f.run_module(&tavern::run, session);
  };
  // Cycle after cycle of the hour the words ask for, neither module spins again.
  for (int cycle = 0; cycle < 6; ++cycle) {
    f.clock->advance(std::chrono::seconds(599));
    state.specials.wheel.next_free_spin = f.clock->local();
    (void)tavern_run();
    (void)run();
    const Lines sent = f.sent();
    // Counts just the spin commands, as the Tavern module may send others. The one found is the
    // refused spin from before the loop.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "WheelOfFortune:2"), 1) << cycle;
  }
  // 3594 + 7 = 3601 s, just past the hour. With the refusal lifted, the Tavern module now makes
  // the spin.
  f.clock->advance(std::chrono::seconds(7));
  state.specials.wheel.next_free_spin = f.clock->local();
  f.refusal.reset();
  EXPECT_TRUE(tavern_run());
  EXPECT_EQ(f.sent().back(), "WheelOfFortune:2");
}

// Runs the early steps twice: first with the beer held back by the mushroom reserve, then with a
// beer known to be free.
TEST_F(AchievementsRun, EarlyGameReportsThenBuysBeerThenSpins) {
  state.character.level = 20;
  state.character.scrapbook.emplace();
  state.arena.fights_for_xp = 4;
  f.settings.beer_buy_amount = 3;
  state.tavern.thirst_for_adventure_sec = 0;
  state.tavern.beer_drunk = 1;
  // The 2 is the value noted for today, not an amount: one noted value gives the 1 in "1/21
  // locations visited".
  daily_values::add(f.key(), 2, *f.clock);
  // The reserve keeps the beer: the run goes on to the free spin.
  f.settings.min_mushrooms = 100;
  state.specials.wheel.next_free_spin = f.clock->local();
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"WheelOfFortune:2"});
  EXPECT_EQ(infos(), (Lines{"Achievements: Early game scrapbook has 0 items - prioritizing scrapbook arena",
                            "Achievements: Early game - spinning wheel of fortune"}));
  const Lines debug = logs.messages(kTarget, Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Achievements: Globetrotter 1/21 locations visited today"),
            debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Achievements: Invincible progress 4/10"), debug.end());

  // A beer known to be free passes the reserve: beer_max above the normal maximum. With free beer
  // detection on, the update after it tells what it cost.
  logs.clear();
  f.settings.beer_auto_detect_free = true;
  state.tavern.beer_max = 11;
  ASSERT_TRUE(run());
  // The first entry comes from the earlier run. This time the free spin is still due but isn't
  // sent: buying the beer ends the run after its poll.
  EXPECT_EQ(f.sent(), (Lines{"WheelOfFortune:2", "PlayerBeerBuy:", "Poll:"}));
  EXPECT_TRUE(logs.contains("Achievements: Early game - buying beer for more quests"));
}

// The early-game beer is bought as the Quest module buys it: a refusal for want of mushrooms parks it,
// a paid one is written as a spend and counts against the spending limit at once.
TEST_F(AchievementsRun, TheEarlyBeerIsParkedAfterARefusalAndKeepsToTheLimit) {
  bot::module::forget_all_memories_for_tests();
  state.character.level = 20;
  f.settings.beer_buy_amount = 3;
  state.tavern.thirst_for_adventure_sec = 0;
  // Answers are handed out in the order they are queued, one for each command. The first run fails
  // on this one, and the second succeeds without sending anything because the beer is parked.
  f.answer("Error:not enough mushrooms");
  EXPECT_FALSE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), Lines{"PlayerBeerBuy:"});

  // After 600 s the parked beer may be tried again. The budget of a single mushroom allows exactly
  // one paid beer.
  f.clock->advance(seconds(600));
  f.settings.mushroom_budget_enabled = true;
  f.settings.mushroom_budget_amount = 1;
  f.answer("resources:0/29/1000/0/0/0/0/0/0/0/0/0/0/0/0/0/0");
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (Lines{"PlayerBeerBuy:", "PlayerBeerBuy:"}));
  // The record shows 30, the balance before the purchase, and leaves the new one open, although
  // the answer reports 29.
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot::diag", Level::Info),
      Lines{"[SPEND mushrooms] module=quest amount=1 balance=30->? reserve=25 reason=buy_beer (intent)"});
  // The run helper installs the fixture's state again, so the paid mushroom is taken off by hand.
  // The 1 already spent fills the budget of 1, so no third beer is ordered.
  state.character.mushrooms = 29;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 2u);
  bot::module::forget_all_memories_for_tests();
}

TEST_F(AchievementsRun, AFailedClaimIsSkippedForAnHourWhileTheNextIsTaken) {
  // Message 1 is already claimed and passed over, 2 is refused by the server, and 3 is taken by
  // the run after it.
  state.mail.claimables = {{.msg_id = 1, .status = gs::ClaimableStatus::Claimed},
                           {.msg_id = 2, .status = gs::ClaimableStatus::Unread},
                           {.msg_id = 3, .status = gs::ClaimableStatus::Read}};
  f.answer("error:not yet");
  ASSERT_TRUE(run());  // the failure is not passed on
  const Lines warn = logs.messages(kTarget, Level::Warn);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_TRUE(warn[0].starts_with("Achievements: claimable 2 not ready (")) << warn[0];
  EXPECT_TRUE(warn[0].ends_with("); skipping ~1h")) << warn[0];

  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent(), (Lines{"PendingRewardClaim:2", "PendingRewardClaim:3"}));
  // Message 3 is still offered since the fixture's state doesn't learn of the claim. Message 2
  // stays skipped through second 3599 and comes first again at 3600.
  EXPECT_EQ(next_claimable(state.mail.claimables, f.key(), *f.clock), 3);
  f.clock->advance(seconds(3599));
  EXPECT_EQ(next_claimable(state.mail.claimables, f.key(), *f.clock), 3);
  f.clock->advance(seconds(1));
  EXPECT_EQ(next_claimable(state.mail.claimables, f.key(), *f.clock), 2);
}

TEST_F(AchievementsRun, DailyChestsComeBeforeEventChests) {
  f.settings.auto_do_tasks = false;
  auto& tasks = state.specials.tasks;
  // The finished tasks give 40 + 20 = 60 points. Progress beyond the target (9 of 3) earns its
  // reward once, and the third task at 1 of 3 earns nothing. That opens the chests at 20 and 50
  // but not the one at 100.
  tasks.daily.tasks = {{.current = 5, .target = 5, .point_reward = 40},
                       {.current = 9, .target = 3, .point_reward = 20},
                       {.current = 1, .target = 3, .point_reward = 100}};
  for (std::size_t i = 0; i < 3; ++i)
    tasks.daily.rewards[i].required_points = std::array<std::uint32_t, 3>{20, 50, 100}[i];
  tasks.event.tasks = {{.current = 1, .target = 1, .point_reward = 10}};
  tasks.event.rewards[0].required_points = 10;
  tasks.event.end = f.clock->local() + hours(1);

  ASSERT_TRUE(run());
  // Marked by hand, as the next run starts from the fixture's state and would claim the same chest
  // again.
  tasks.daily.rewards[0].opened = true;
  ASSERT_TRUE(run());
  tasks.daily.rewards[1].opened = true;
  // 60 points never open the third daily chest: the event chest is next.
  ASSERT_TRUE(run());
  // The commands number the chests from 1 and the log lines from 0. The leading 1 stands for the
  // daily chests and the 2 for the event chests.
  EXPECT_EQ(f.sent(), (Lines{"DailyTaskClaim:1/1", "DailyTaskClaim:1/2", "DailyTaskClaim:2/1"}));
  EXPECT_EQ(infos(), (Lines{"Achievements: Collecting daily quest reward 0",
                            "Achievements: Collecting daily quest reward 1",
                            "Achievements: Collecting event task reward 0"}));

  // The event window over, or the Tasks module at work: nothing.
  tasks.event.end = f.clock->local();
  ASSERT_TRUE(run());
  tasks.event.end.reset();
  f.settings.auto_do_tasks = true;
  ASSERT_TRUE(run());
  EXPECT_EQ(f.sent().size(), 3u);
}

// The module polls the balance before and after an unlock and compares the two. If mushrooms are
// gone, it stops unlocking for this character.
TEST_F(AchievementsRun, AnUnlockThatCostMushroomsTurnsUnlockingOff) {
  state.pending_unlocks = {{4, 1}, {5, 2}};
  // The second number of the resources answer is the mushroom balance.
  auto balance = [](int mushrooms) {
    return "resources:0/" + std::to_string(mushrooms) + "/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
  };
  // Free: unlocking stays on.
  f.answer(balance(50));
  f.answer("a:1");
  f.answer(balance(50));
  ASSERT_TRUE(run());
  EXPECT_EQ(infos(), Lines{"Achievements: Unlocking feature Unlockable { main_ident: 4, sub_ident: 1 }"});
  EXPECT_FALSE(feature_unlock_disabled(f.key()));

  f.answer(balance(50));
  f.answer("a:1");
  // 50 before and 48 after: two mushrooms were charged, which sets the block.
  f.answer(balance(48));
  ASSERT_TRUE(run());
  EXPECT_TRUE(feature_unlock_disabled(f.key()));
  EXPECT_EQ(logs.messages(kTarget, Level::Error),
            Lines{"Feature unlocking charged MUSHROOM(S) and has been disabled for this \n"
                  "                 account. Unlock remaining features manually in-game."});
  // Both runs try 4/1, since the state keeps it in front, and 5/2 isn't reached: a run makes one
  // unlock.
  EXPECT_EQ(f.sent(), (Lines{"Poll:", "UnlockFeature:4/1", "Poll:", "Poll:", "UnlockFeature:4/1", "Poll:"}));
  ASSERT_TRUE(run());
  // Still six commands: once unlocking is off, even the balance poll is left out.
  EXPECT_EQ(f.sent().size(), 6u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::achievements
