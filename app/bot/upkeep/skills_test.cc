// The Skills module: the five strategies as tables, the price memory, the holding lines, the 25-point cap
// and the stops of the buying loop.
#include "app/bot/upkeep/skills.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/bot/module/memory.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/savings.h"
#include "app/bot/upkeep/skill_price_marks.h"
#include "app/bot/upkeep/skill_prices.h"
#include "app/bot/upkeep/upkeep_fixture.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "app/records/store_fault_test_util.h"
#include "core/command/command_variants.h"
#include "core/simulate/fighter.h"
#include "testing/fake_game_server.h"

namespace korva_sf_lib::bot::skills {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace command = korva_sf_core::command;
namespace sim = korva_sf_core::simulate;
using bot::testing::request;
using gs::AttributeType;
using gs::Class;
using korva_sf_core::log::Level;

constexpr AttributeType kStr = AttributeType::Strength, kDex = AttributeType::Dexterity,
                        kInt = AttributeType::Intelligence, kCon = AttributeType::Constitution,
                        kLuck = AttributeType::Luck;

gs::GameState with(Class c, std::array<std::uint32_t, 5> basis) {
  gs::GameState s;
  s.character.class_ = c;
  s.character.attribute_basis.values = basis;
  return s;
}

config::BotConfig strategy(config::SkillType t, std::array<std::uint32_t, 5> ratios = {40, 40, 40, 40, 40}) {
  config::BotConfig s = config::BotConfig::defaults();
  s.skill_type = t;
  s.skill_strength_ratio = ratios[0];
  s.skill_dexterity_ratio = ratios[1];
  s.skill_intelligence_ratio = ratios[2];
  s.skill_constitution_ratio = ratios[3];
  s.skill_luck_ratio = ratios[4];
  return s;
}

// What the module knows of prices, in memory and in its file, is forgotten.
void forget_prices() {
  bot::module::forget_all_memories_for_tests();
  skill_prices::reset_for_tests();
  if (auto file = skill_prices::path()) std::filesystem::remove_all(*file);
  skill_price_marks::reset_for_tests();
  if (auto dir = skill_prices::path())
    std::filesystem::remove_all(dir->parent_path() / "skill_price_marks.txt");
}

// A Warrior's save answer with these base attributes, and the silver it has after it.
std::string save_answer(std::array<std::uint32_t, 5> basis, std::uint64_t silver) {
  std::string save;
  for (int i = 0; i < 45; ++i) {
    std::uint32_t v = i == 1 ? 99 : i == 3 ? 100 : (i == 18 || i == 20) ? 1 : 0;
    if (i >= 30 && i < 35) v = basis[static_cast<std::size_t>(i - 30)];
    save += fmt::format("{}{}", i ? "/" : "", v);
  }
  return fmt::format("ownplayersavecharacter:{}&resources:0/30/{}/0/0/0/0/0/0/0/0/0/0/0/0/0/0", save, silver);
}

TEST(SkillsChoice, AutoAimsAtTheClassFamilysShares) {
  const auto s = strategy(config::SkillType::Auto);
  struct Case {
    Class c;
    std::array<std::uint32_t, 5> basis;
    AttributeType chosen;
  };
  for (const Case& c : std::vector<Case>{
           {Class::Warrior, {40, 0, 0, 40, 20}, kStr},  // every deficit 0: the main attribute
           {Class::Warrior, {0, 0, 0, 0, 0}, kStr},     // nothing yet
           {Class::Warrior, {50, 0, 0, 30, 20}, kCon},
           {Class::Mage, {0, 0, 40, 45, 15}, kLuck},
           {Class::Druid, {0, 0, 30, 40, 30}, kInt},
           {Class::Bloodweaver, {50, 0, 0, 20, 20}, kLuck},  // 0.5 / 0.3 / 0.2 with Luck before Constitution
           {Class::Bloodweaver, {50, 0, 0, 20, 30}, kStr},   // deficits 0, 0, 0
           {Class::Scout, {0, 50, 0, 10, 40}, kCon},
           {Class::Assassin, {0, 60, 0, 20, 20}, kLuck},
       }) {
    const auto got = choose_attribute(with(c.c, c.basis), s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.chosen) << gs::variant_name(c.c) << " " << fmt::format("{}", fmt::join(c.basis, "/"));
  }
}

TEST(SkillsChoice, UniversalUniversalDungeonAndRatio) {
  const auto universal = strategy(config::SkillType::Universal);
  EXPECT_EQ(choose_attribute(with(Class::Warrior, {1, 5, 5, 5, 5}), universal),
            kDex);  // the main one is left out
  EXPECT_EQ(choose_attribute(with(Class::Mage, {5, 5, 1, 3, 3}), universal), kCon);
  EXPECT_EQ(choose_attribute(with(Class::Scout, {4, 1, 4, 4, 2}), universal), kLuck);

  const auto dungeon = strategy(config::SkillType::UniversalDungeon);
  EXPECT_EQ(choose_attribute(with(Class::Warrior, {0, 0, 0, 7, 7}), dungeon), kCon);
  EXPECT_EQ(choose_attribute(with(Class::Warrior, {0, 0, 0, 8, 7}), dungeon), kLuck);

  EXPECT_FALSE(choose_attribute(with(Class::Warrior, {1, 2, 3, 4, 5}),
                                strategy(config::SkillType::Ratio, {0, 0, 0, 0, 0})));
  EXPECT_EQ(choose_attribute(with(Class::Warrior, {0, 0, 0, 0, 0}),
                             strategy(config::SkillType::Ratio, {0, 0, 0, 0, 1})),
            kStr);
  // Weight share minus value share, over the weighted attributes only.
  EXPECT_EQ(choose_attribute(with(Class::Warrior, {50, 0, 0, 50, 0}),
                             strategy(config::SkillType::Ratio, {1, 0, 0, 1, 0})),
            kStr);  // a tie keeps the earlier
  EXPECT_EQ(choose_attribute(with(Class::Warrior, {60, 0, 0, 40, 0}),
                             strategy(config::SkillType::Ratio, {1, 0, 0, 1, 0})),
            kCon);
  EXPECT_EQ(choose_attribute(with(Class::Warrior, {10, 90, 0, 0, 0}),
                             strategy(config::SkillType::Ratio, {0, 3, 0, 0, 1})),
            kLuck);
}

TEST(SkillsChoice, SimulationBuysTheLeastBoughtOfTheNearBest) {
  korva_testing::LogCapture logs;
  std::array<std::uint32_t, 3> wins{};
  std::size_t call = 0;
  set_simulation_for_tests([&](const sim::Fighter&, const sim::Fighter&) {
    return sim::SimulationResult{0, wins[call++ % 3], 25};
  });
  gs::GameState s = with(Class::Warrior, {100, 10, 10, 100, 50});
  s.character.level = 100;
  s.character.attribute_times_bought.values = {30, 0, 0, 20, 10};
  const auto sim_settings = strategy(config::SkillType::Simulation);
  wins = {20, 15, 16};  // Constitution is 5 below the best, Luck 4: Luck has fewer bought
  EXPECT_EQ(choose_attribute(s, sim_settings), kLuck);
  EXPECT_TRUE(logs.contains(
      "Skills: simulated 25 points into each candidate: [(Strength, 20, 30), (Constitution, 15, 20), (Luck, 16, 10)] as (attribute, wins of 25, points already bought), buying Luck"));
  wins = {20, 14, 10};
  EXPECT_EQ(choose_attribute(s, sim_settings), kStr);
  wins = {12, 12, 12};
  s.character.attribute_times_bought.values = {5, 0, 0, 5, 5};
  EXPECT_EQ(choose_attribute(s, sim_settings), kStr);  // ties go to the earlier
  set_simulation_for_tests({});
}

class SkillsRun : public ::testing::Test, public bot::testing::UpkeepRun {
 protected:
  SkillsRun() : UpkeepRun("korva_sf_lib::bot::skills", &skills::run) {
    forget_prices();
    state.character.class_ = Class::Warrior;
    state.character.attribute_basis.values = {100, 10, 10, 50, 20};
    state.character.silver = 10'000;
    f.settings.skill_type = config::SkillType::Ratio;
    f.settings.skill_strength_ratio = 1;
    f.settings.skill_dexterity_ratio = f.settings.skill_intelligence_ratio =
        f.settings.skill_constitution_ratio = f.settings.skill_luck_ratio = 0;
  }
  ~SkillsRun() override { forget_prices(); }
  static std::string upgrade(AttributeType a, std::uint32_t next) {
    return request(command::UpgradeSkill{.attribute = a, .next_attribute = next});
  }
  std::string server() {
    std::unique_lock lock(session->lock);
    return session->session.server_url.text();
  }

  // A game that prices the points as the real one does, each dearer than the last (320 silver for the
  // first here, 15 more for each after), and refuses one the silver does not cover.
  struct PricedGame {
    std::mutex mu;
    std::uint64_t silver = 0, lowest = 0;
    std::uint32_t strength = 100, bought = 0;
  };
  void play(PricedGame& g, std::uint64_t silver) {
    {
      std::lock_guard lock(g.mu);
      g.silver = g.lowest = silver;
      g.strength = 100;
      g.bought = 0;
    }
    f.server.set_handler([this, &g](const korva_testing::RawRequest& r) {
      const std::string text = korva_testing::decode_modern(r);
      std::lock_guard lock(g.mu);
      if (text.starts_with("AccountLogin:"))
        return korva_testing::FakeAnswer{200, engine::testing::login_answer()};
      {
        std::lock_guard sent(f.mu);
        f.commands.push_back(text);
      }
      const std::uint64_t price = 320 + 15 * g.bought;
      if (text.starts_with("PlayerAttributIncrease:1/")) {
        if (g.silver < price) return korva_testing::FakeAnswer{200, "Error:need more gold"};
        g.silver -= price;
        g.lowest = std::min(g.lowest, g.silver);
        ++g.strength;
        ++g.bought;
      }
      return korva_testing::FakeAnswer{200, save_answer({g.strength, 10, 10, 50, 20}, g.silver)};
    });
    state.character.silver = silver;
  }
  // Cycles a minute apart on the state the answers leave, the first on `state`.
  void cycles(int n) {
    ASSERT_TRUE(run());
    for (int cycle = 1; cycle < n; ++cycle) {
      f.clock->advance(std::chrono::minutes(1));
      ASSERT_TRUE(again());
    }
  }
};

TEST_F(SkillsRun, OffOrOnAQuestNothingIsBought) {
  f.settings.auto_skills = false;
  ASSERT_TRUE(without_state());
  f.settings.auto_skills = true;
  state.tavern.current_action.kind = gs::CurrentAction::Kind::Quest;
  state.tavern.current_action.quest_idx = 1;
  ASSERT_TRUE(run());
  EXPECT_EQ(
      lines(),
      std::vector<std::string>{
          "Skills: waiting for the current quest to finish (Quest { quest_idx: 1, busy_until: None })"});
  f.settings.skill_after_quests = false;
  state.tavern.current_action.kind = gs::CurrentAction::Kind::Expedition;
  ASSERT_TRUE(run());
  EXPECT_EQ(lines().back(), "Skills: waiting until we're done adventuring (Expedition)");
  EXPECT_TRUE(sent().empty());
}

TEST_F(SkillsRun, NothingSpendableHoldsWithTheMatchingLine) {
  f.settings.save_money = true;
  f.settings.min_gold = 100;  // all 10,000 silver kept back
  // No price seen yet: the line tells what is known and names no cost.
  ASSERT_TRUE(run());
  EXPECT_EQ(lines(), std::vector<std::string>{"Skills: holding at the Save Money reserve. Spendable 0"});
  remember_price(f.key(), kStr, 650);
  ASSERT_TRUE(run());
  EXPECT_EQ(lines().back(),
            "Skills: holding at the Save Money reserve. Spendable 0, next Strength costs about 813");
  forget_prices();
  f.settings.min_gold = 90;
  savings::set_goal(f.key(), 1'500, "an enchantment", *f.clock);
  ASSERT_TRUE(run());
  EXPECT_EQ(
      lines().back(),
      "Skills: holding back so the balance can build up. Saving for an enchantment (1500). Spendable after that: 0");
  remember_price(f.key(), kStr, 700);
  savings::set_goal(f.key(), 900, "an enchantment", *f.clock);
  ASSERT_TRUE(run());
  EXPECT_EQ(
      lines().back(),
      "Skills: holding back so the balance can build up. Saving for an enchantment (900). Spendable after that: 100, next Strength costs about 875");
  EXPECT_TRUE(sent().empty());
}

TEST_F(SkillsRun, NeedMoreGoldTeachesThePriceOfTheNextPoint) {
  state.character.silver = 999;
  f.answer("error:need more gold");
  ASSERT_TRUE(run());
  EXPECT_EQ(sent(), std::vector<std::string>{upgrade(kStr, 101)});
  EXPECT_EQ(
      lines(Level::Info),
      std::vector<std::string>{
          "Skills: cannot upgrade Strength (100 -> 101) for Warrior, silver 999: Server responded with error: need more gold"});
  EXPECT_EQ(remembered_price(f.key(), kStr), 1'000u);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
  state.character.silver = 1'000;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SkillsRun, AnyOtherRefusalHoldsTheAttributeForHalfAnHour) {
  f.refusal = "not possible right now";
  for (int cycle = 0; cycle < 15; ++cycle) {
    ASSERT_TRUE(run()) << cycle;
    f.clock->advance(std::chrono::seconds(5));
  }
  EXPECT_EQ(sent(), std::vector<std::string>{upgrade(kStr, 101)});
  EXPECT_EQ(
      lines(Level::Info),
      std::vector<std::string>{
          "Skills: cannot upgrade Strength (100 -> 101) for Warrior, silver 10000: Server responded with error: not possible right now"});
  const auto debug = lines(Level::Debug);
  ASSERT_FALSE(debug.empty());
  EXPECT_EQ(debug.back(), "Skills: the server refused Strength lately; asking again later");
  EXPECT_FALSE(remembered_price(f.key(), kStr));
  f.clock->advance(std::chrono::minutes(30));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SkillsRun, ALostAnswerHoldsNothing) {
  {
    std::lock_guard lock(f.mu);
    f.script.push_back({500, ""});
  }
  ASSERT_TRUE(run());
  ASSERT_EQ(sent().size(), 1u);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 2u) << "the next cycle asks again";
  EXPECT_FALSE(remembered_price(f.key(), kStr));
}

TEST_F(SkillsRun, AStopsCancelIsNoRefusalAndTeachesNoPrice) {
  // The bot's stop cancels the upgrade before it goes out.
  f.stop_before(upgrade(kStr, 101));
  const auto ran = run();
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().was_cancelled());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(lines(Level::Info).empty());
  EXPECT_FALSE(remembered_price(f.key(), kStr));
  // Started again at once, the point is asked for: no refusal holds it.
  f.answer(save_answer({101, 10, 10, 50, 20}, 9'990));
  ASSERT_TRUE(run());
  ASSERT_FALSE(sent().empty());
  EXPECT_EQ(sent().front(), upgrade(kStr, 101));
  EXPECT_EQ(remembered_price(f.key(), kStr), 10u);
}

TEST_F(SkillsRun, TheLoopGoesOnWhileTheValueRisesUpToTwentyFivePoints) {
  for (std::uint32_t i = 1; i <= 26; ++i)
    f.answer(save_answer({100 + i, 10, 10, 50, 20}, 10'000 - 10 * i));
  ASSERT_TRUE(run());
  const auto sent_now = sent();
  ASSERT_EQ(sent_now.size(), 25u);
  EXPECT_EQ(sent_now.front(), upgrade(kStr, 101));
  EXPECT_EQ(sent_now.back(), upgrade(kStr, 125));
  const auto infos = lines(Level::Info);
  EXPECT_EQ(infos.front(), "Skills: upgraded Strength from 100 to 101 for Warrior (silver 10000 -> 9990)");
  EXPECT_EQ(infos.back(), "Skills: bought 25 attribute upgrade(s) this cycle");
  EXPECT_EQ(remembered_price(f.key(), kStr), 10u);
}

TEST_F(SkillsRun, AFailureAfterThreePointsAndAValueThatDidNotRiseEndTheLoop) {
  for (std::uint32_t i = 1; i <= 3; ++i)
    f.answer(save_answer({100 + i, 10, 10, 50, 20}, 10'000 - 10 * i));
  f.answer("error:need more gold");
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 4u);
  auto infos = lines(Level::Info);
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos.back(), "Skills: bought 3 attribute upgrade(s) this cycle");
  EXPECT_EQ(remembered_price(f.key(), kStr), 9'971u);

  // An accepted point that leaves the value where it was stops after itself, without a price.
  forget_prices();
  logs.clear();
  ASSERT_TRUE(run());  // the default answer changes nothing
  EXPECT_EQ(sent().size(), 5u);
  EXPECT_EQ(lines(Level::Info),
            (std::vector<std::string>{
                "Skills: upgraded Strength from 100 to 101 for Warrior (silver 10000 -> 10000)",
                "Skills: bought 1 attribute upgrade(s) this cycle"}));
  EXPECT_FALSE(remembered_price(f.key(), kStr));
}

TEST_F(SkillsRun, TheSavingsReserveComesOffTheSpendableSilver) {
  remember_price(f.key(), kStr, 500);
  savings::set_goal(f.key(), 9'600, "an enchantment", *f.clock);
  ASSERT_TRUE(run());
  EXPECT_TRUE(sent().empty());
  // The goal runs out after 600 s and the silver is free again.
  f.clock->advance(std::chrono::seconds(600));
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
}

// The most the next point may cost, from the prices paid in this process: the last one and its rise (grown
// as the last two prices grew), else the largest rise of another attribute, else a quarter of the price.
TEST_F(SkillsRun, TheNextPointIsBoughtOnlyWhenItsBoundIsSpendable) {
  struct Case {
    const char* what;
    std::vector<std::pair<AttributeType, std::uint64_t>> paid;
    std::uint64_t bound;
  } cases[] = {
      {"one price, no rise seen: a quarter more", {{kStr, 320}}, 400},
      {"one price, a rise of another attribute", {{kCon, 100}, {kCon, 200}, {kStr, 320}}, 420},
      {"two prices: the rise, grown as the prices grew", {{kStr, 300}, {kStr, 320}}, 342},
      {"a price that fell: as one price", {{kStr, 330}, {kStr, 320}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::uint64_t silver : {c.bound - 1, c.bound}) {
      forget_prices();
      for (const auto& [a, price] : c.paid)
        remember_price(f.key(), a, price);
      state.character.silver = silver;
      // A point bought shows in the answer, as the game's does.
      if (silver == c.bound) f.answer(save_answer({101, 10, 10, 50, 20}, 0));
      const std::size_t before = sent().size();
      ASSERT_TRUE(run());
      EXPECT_EQ(sent().size() - before, silver == c.bound ? 1u : 0u) << silver;
    }
  }
}

// A game that prices the points as the real one does, each dearer than the last (320 silver for the
// first here, 15 more for each after), and refuses one the silver does not cover. Cycles a minute apart
// on the state its answers leave; a Save Money reserve of 3,000 silver.
TEST_F(SkillsRun, NoPointTakesTheSilverUnderTheReserve) {
  struct Case {
    const char* what;
    std::uint64_t silver;
    std::uint64_t paid_before;  // a price seen before a restart (0: none)
    std::size_t points;         // bought in all
  } cases[] = {
      {"3,050 silver, no price seen yet: none bought", 3'050, 0, 0},
      {"5,000 silver, no price seen yet: none bought, the first point has no bound", 5'000, 0, 0},
      {"5,000 silver, 320 paid before a restart: five points, the next would pass the reserve", 5'000, 320,
       5},
      {"4,740 silver, 320 paid before a restart: four points, spendable above the last price but short of "
       "the next",
       4'740, 320, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_prices();
    if (c.paid_before != 0) {
      // Learnt by an earlier process, of another attribute with as many points bought: only the files
      // are left of it.
      remember_price(f.key(), kCon, c.paid_before);
      skill_price_marks::note_paid(server(), 0, c.paid_before);
      skill_prices::reset_for_tests();
      skill_price_marks::reset_for_tests();
      bot::module::forget_all_memories_for_tests();
    }
    PricedGame g;
    play(g, c.silver);
    f.settings.save_money = true;
    f.settings.min_gold = 30;
    cycles(5);
    std::lock_guard lock(g.mu);
    EXPECT_EQ(g.bought, c.points);
    EXPECT_GE(g.lowest, 3'000u);
  }
}

// With a reserve, an attribute of no price of its own is bounded by the dearest price paid on the server
// at as many points bought or more, by any character; a price paid at fewer points bounds nothing.
TEST_F(SkillsRun, AReserveBuysWhatAPriceSeenOnTheServerBounds) {
  f.settings.save_money = true;
  f.settings.min_gold = 30;
  struct Case {
    const char* what;
    std::uint32_t marked_at;  // points bought before the price another character paid
    std::uint64_t marked_price;
    std::uint32_t bought_before;  // this character's points of Strength bought, at the first look
    bool buys;
  } cases[] = {
      {"a dearer point at more points bought", 60, 2'000, 0, true},
      {"as many points bought", 0, 900, 0, true},
      {"fewer points bought: no bound", 2, 900, 3, false},
      {"a bound above the silver over the reserve", 60, 7'500, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_prices();
    skill_price_marks::note_paid(server(), c.marked_at, c.marked_price);
    skill_price_marks::reset_for_tests();  // a restart: the file holds it
    PricedGame g;
    play(g, 10'000);
    state.character.attribute_times_bought[kStr] = c.bought_before;
    const std::size_t before = sent().size();
    ASSERT_TRUE(run());
    if (!c.buys) {
      EXPECT_EQ(sent().size(), before);
      continue;
    }
    for (int cycle = 1; cycle < 5; ++cycle) {
      f.clock->advance(std::chrono::hours(1));
      ASSERT_TRUE(again());
    }
    std::lock_guard lock(g.mu);
    EXPECT_GT(g.bought, 10u);
    EXPECT_GE(g.lowest, 3'000u);
  }
}

// Without a reserve a point of an attribute never bought is tried, whatever the others cost.
TEST_F(SkillsRun, NoReserveTriesAPointOfNoKnownPrice) {
  remember_price(f.key(), kCon, 400);
  PricedGame g;
  play(g, 325);
  cycles(3);
  std::lock_guard lock(g.mu);
  EXPECT_EQ(g.bought, 1u);
  EXPECT_EQ(g.silver, 5u);
}

// A reserve of 6,000 silver and a first point of 5,000, no price known: a point could take the silver under
// the reserve, so none is bought, and that is told once a day with what lets it go on. A point bought by
// hand teaches its price (kept in the file for the next start); without a reserve the point is tried.
TEST_F(SkillsRun, WithAReserveAPointOfNoKnownPriceIsNotBought) {
  const std::string told =
      "Skills: not buying a point of Strength: its price is not known yet, and a point could cost more than the 4000 silver above the reserve. One point bought by hand teaches the price; so does turning the reserve off.";
  f.settings.save_money = true;
  f.settings.min_gold = 60;
  reset_notices_for_tests();
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(run());
    f.clock->advance(std::chrono::hours(1));
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(lines(Level::Info), std::vector<std::string>{told});
  const auto told_app = notices(f.key());
  ASSERT_EQ(told_app.size(), 1u);
  EXPECT_EQ(told_app[0].params, (std::vector<std::pair<std::string, std::string>>{{"attribute", "Strength"},
                                                                                  {"spendable", "4000"}}));
  f.clock->advance(std::chrono::hours(21));
  ASSERT_TRUE(run());
  EXPECT_EQ(lines(Level::Info), (std::vector<std::string>{told, told}));

  // Bought by hand between two looks: one point of Strength for 3,100 silver.
  state.character.attribute_basis.values = {101, 10, 10, 50, 20};
  state.character.silver = 6'900;
  ASSERT_TRUE(run());
  EXPECT_EQ(remembered_price(f.key(), kStr), 3'100u);
  EXPECT_EQ(lines(Level::Info).back(),
            "Skills: a point of Strength was bought outside the bot for 3100 silver; the price is noted");
  EXPECT_TRUE(sent().empty());      // 900 spendable, the next bound about 3,875
  skill_prices::reset_for_tests();  // a restart: the file holds the price
  EXPECT_EQ(remembered_price(f.key(), kStr), 3'100u);
  const auto file = skill_prices::path();
  ASSERT_TRUE(file);
  EXPECT_EQ(skill_prices::decode(skill_prices::encode({{f.key(), *skill_prices::get(f.key())}})).at(f.key()),
            *skill_prices::get(f.key()));

  // Without a reserve a point of no known price goes out.
  forget_prices();
  f.settings.save_money = false;
  state.character.attribute_basis.values = {100, 10, 10, 50, 20};
  state.character.silver = 10'000;
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
}

// A price file that cannot be read now holds every point while a reserve is set, whatever it holds, and is
// not written over; once it reads, what is in it counts.
TEST_F(SkillsRun, AnUnreadablePriceFileBuysNothingPastAReserve) {
  f.settings.save_money = true;
  f.settings.min_gold = 10;
  const auto file = skill_prices::path();
  ASSERT_TRUE(file);
  remember_price(f.key(), kStr, 300);
  skill_prices::reset_for_tests();  // a restart: the price is in the file
  auto content = [&] {
    std::ifstream in(*file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = content();
  ASSERT_FALSE(before.empty());
  {
    store::StoreFaults faults;
    faults.fail(store::Call::Read, *file, EIO, 1000);
    ASSERT_TRUE(run());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logs.contains(
        "Skills: not buying a point of Strength: the file of the prices seen cannot be read now"));
  }
  EXPECT_EQ(content(), before);
  ASSERT_TRUE(run());
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::skills
