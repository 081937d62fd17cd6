/*
 * Checks the opening's decisions against hand-built game states: the progress read from a state,
 * the phase and blocker that follow from it, the name for a new guild, and the guild step's next
 * command. The progress, phase and name tests only pass values in and compare what comes out. The
 * guild step remembers when a character was first seen without a guild, so its fixture clears the
 * process memory around each test and moves time with a fake clock. The mushroom server test also
 * changes the learnt protocols and the mushroom budget, which are shared by the process and have
 * to be reset before it ends.
 */
#include "app/bot/upkeep/server_start.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/bot/module/memory.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/config/bot_config.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/protocol/protocol.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::server_start {
namespace {

namespace gs = korva_sf_core::gamestate;

// Switches the opening on and sets the four targets the phases compare with; the rest keeps its
// default. A target of 0 is met from the start.
config::BotConfig settings(std::uint32_t min_members, std::uint16_t instructor, std::uint16_t treasure,
                           std::uint32_t album_target) {
  config::BotConfig s = config::BotConfig::defaults();
  s.server_start_enabled = true;
  s.ss_guild_min_members = min_members;
  s.ss_instructor_target = instructor;
  s.ss_treasure_target = treasure;
  s.ss_scrapbook_target_items = album_target;
  return s;
}

TEST(ServerStartProgress, ReadsGuildAlbumAndOpenDungeons) {
  gs::GameState state;
  // An empty state has no guild, album or dungeons and must give all zeros and false, not fail on
  // the absent parts.
  EXPECT_EQ(progress(state), ServerStartProgress{});

  gs::Guild guild;
  guild.name = "Tafel";
  guild.member_count = 12;
  guild.own_instructor_skill = 3;
  guild.own_treasure_skill = 2;
  state.guild = guild;
  gs::ScrapBook album;
  album.items.insert(gs::EquipmentIdent{.model_id = 1});
  album.items.insert(gs::EquipmentIdent{.model_id = 2});
  // A monster entry is not an item: the album holds three entries, but scrapbook_items is expected
  // to be 2.
  album.monster.insert(7);
  state.character.scrapbook = album;
  using Kind = gs::DungeonProgress::Kind;
  // Of the four dungeons only the two Open ones count, one light and one shadow. Finished and
  // Locked ones do not, and an Open one counts even when its number is 0.
  state.dungeons.light[gs::LightDungeon::DesecratedCatacombs] = {Kind::Open, 3};
  state.dungeons.light[gs::LightDungeon::MinesOfGloria] = {Kind::Finished, 0};
  state.dungeons.light[gs::LightDungeon::RuinsOfGnark] = {Kind::Locked, 0};
  state.dungeons.shadow[gs::ShadowDungeon::DesecratedCatacombs] = {Kind::Open, 0};

  EXPECT_EQ(progress(state), (ServerStartProgress{.guild_members = 12,
                                                  .scrapbook_items = 2,
                                                  .unlocked = 2,
                                                  .instructor = 3,
                                                  .treasure = 2,
                                                  .in_guild = true,
                                                  .has_scrapbook = true}));
}

TEST(ServerStartPhase, FirstRuleThatHoldsWithItsBlocker) {
  struct Case {
    const char* what;
    ServerStartProgress progress;
    config::BotConfig settings;
    ServerStartPhase phase;
    std::optional<std::string> blocker;
  };
  // Sits exactly on the targets of settings(30, 6, 4, 100), so the "done" case also shows that
  // reaching a target is enough and it need not be passed.
  const ServerStartProgress ready{.guild_members = 30,
                                  .scrapbook_items = 100,
                                  .unlocked = 0,
                                  .instructor = 6,
                                  .treasure = 4,
                                  .in_guild = true,
                                  .has_scrapbook = true};
  // Changes a copy of the finished progress, so a case fails just the rules it names and the
  // expected phase can be traced to that change.
  auto with = [&](auto change) {
    ServerStartProgress p = ready;
    change(p);
    return p;
  };
  // The rows follow the order of the rules. "No guild" fails several at once and must report the
  // missing guild first. With a member target of 0 the guild itself is not required, but the skill
  // targets still are: that row passes because it keeps Instructor 6 and Treasure 4. With all
  // targets 0 an empty album is full, since 0 of 0 is reached.
  const Case cases[] = {
      {"no guild", with([](auto& p) { p = {}; }), settings(30, 6, 4, 100), ServerStartPhase::Preparation,
       "Looking for a guild"},
      {"too few members", with([](auto& p) { p.guild_members = 12; }), settings(30, 6, 4, 100),
       ServerStartPhase::Preparation, "Waiting for guild members (12 of 30)"},
      {"instructor short", with([](auto& p) { p.instructor = 5; }), settings(30, 6, 4, 100),
       ServerStartPhase::Preparation, "Raising the Instructor (5 of 6)"},
      {"treasure short", with([](auto& p) { p.treasure = 1; }), settings(30, 6, 4, 100),
       ServerStartPhase::Preparation, "Raising the Treasure (1 of 4)"},
      {"no member target: no guild needed", with([](auto& p) { p.in_guild = false, p.guild_members = 0; }),
       settings(0, 6, 4, 100), ServerStartPhase::Free, std::nullopt},
      {"all guild targets 0 without a guild", with([](auto& p) { p = {.has_scrapbook = true}; }),
       settings(0, 0, 0, 0), ServerStartPhase::Free, std::nullopt},
      {"no album", with([](auto& p) { p.has_scrapbook = false, p.scrapbook_items = 0; }),
       settings(30, 6, 4, 100), ServerStartPhase::Arena, "Fighting the arena until the album can be bought"},
      {"album short", with([](auto& p) { p.scrapbook_items = 99; }), settings(30, 6, 4, 100),
       ServerStartPhase::Scrapbook, "Filling the album (99 of 100)"},
      {"dungeons open", with([](auto& p) { p.unlocked = 7; }), settings(30, 6, 4, 100),
       ServerStartPhase::Dungeons, "7 dungeons still open"},
      {"done", ready, settings(30, 6, 4, 100), ServerStartPhase::Free, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ServerStartPhase phase = current_phase(c.progress, c.settings);
    EXPECT_EQ(phase, c.phase);
    // Asks for the blocker of the phase just found, so phase and text are checked as a pair: a
    // phase other than Free must explain itself, and Free must give none.
    EXPECT_EQ(phase_blocker_text(c.progress, c.settings, static_cast<std::uint8_t>(phase)), c.blocker);
  }
}

TEST(ServerStartPhase, BlockerOfAPhaseWhoseTargetsAreMet) {
  // Meets the guild targets but has no album, so the character is really in the Arena phase. The
  // blocker is still none for phase 0, because the text depends on the phase asked about and not
  // on the current one.
  const ServerStartProgress met{.guild_members = 30, .instructor = 6, .treasure = 4, .in_guild = true};
  EXPECT_EQ(phase_blocker_text(met, settings(30, 6, 4, 100), 0), std::nullopt);
  EXPECT_EQ(phase_blocker_text(met, settings(30, 6, 4, 100), 4), std::nullopt);
  // A number outside 0 to 4 gives no text and is not treated as one of the known phases.
  EXPECT_EQ(phase_blocker_text(met, settings(30, 6, 4, 100), 9), std::nullopt);
}

}  // namespace
}  // namespace korva_sf_lib::bot::server_start

namespace korva_sf_lib::bot::server_start {
namespace {

using korva_sf_core::command::Command;
namespace command = korva_sf_core::command;

TEST(ServerStartGuildName, TemplateWorldAndName) {
  struct Case {
    std::string found_name, ss_name, url, expected;
  };
  // The digits of the first host label are joined even when letters part them, so "w7x2" gives 72.
  // A template of blanks counts as empty and hands over to the next one, and the result is
  // trimmed: " Clan {name} " becomes "Clan Hero".
  const Case cases[] = {
      {"Korva {world}", "", "https://s12.sfgame.net/", "Korva 12"},
      {"Korva {world}", "", "http://s3.example.com", "Korva 3"},
      {"{world}-{name}", "", "https://w7x2.example.com/x", "72-Hero"},
      {"Korva {world}", "", "https://europa.example.com/", "Korva europa"},  // no digits: the whole label
      {"  ", " Clan {name} ", "https://s1.example.net/", "Clan Hero"},
      {"", "", "https://s1.example.net/", "Hero"},
      {" {name} ", "", "https://s1.example.net/", "Hero"},
  };
  for (const Case& c : cases) {
    auto s = config::BotConfig::defaults();
    // Both templates are set in each case, even to an empty text, so a default value cannot decide
    // the result.
    s.guild_found_name = c.found_name;
    s.ss_guild_name = c.ss_name;
    EXPECT_EQ(render_guild_name(s, "Hero", c.url), c.expected) << c.found_name << " " << c.url;
  }
}

// Runs the guild step for one fixed character and server on a fake clock. The start of the wait
// for a guild is remembered per character for the life of the process, so it is cleared before and
// after a test; otherwise one test's wait would carry over into the next.
class GuildStepTest : public ::testing::Test {
 protected:
  GuildStepTest() { module::forget_all_memories_for_tests(); }
  ~GuildStepTest() override { module::forget_all_memories_for_tests(); }
  // Reduces the order to its command for easy comparison and checks on the way that it names no
  // mushrooms. A test that expects a mushroom in the order has to call guild_step itself.
  std::optional<Command> step(const gs::GameState& state, const config::BotConfig& s) {
    auto order =
        guild_step(state, s, "https://s12.example.net/|Hero", "Hero", "https://s12.example.net/", clock);
    if (!order) return std::nullopt;
    EXPECT_EQ(order->mushrooms, 0u) << "this server charges no mushroom for a skill listed without one";
    return order->command;
  }
  korva_testing::FakeClock clock;
};

TEST_F(GuildStepTest, WithoutAGuildEachModeWaitsOrFounds) {
  // The target of 10 members cannot be met by a character without a guild, so the step has a
  // reason to act.
  auto s = settings(10, 5, 5, 100);
  s.guild_found_name = "Korva {world}";
  const gs::GameState alone;

  s.ss_guild_mode = config::ServerStartGuildMode::JoinMyself;
  EXPECT_EQ(step(alone, s), std::nullopt);
  s.ss_guild_mode = config::ServerStartGuildMode::FoundNow;
  EXPECT_EQ(step(alone, s), Command(command::GuildFound{.name = "Korva 12"}));

  // Forgets when the character was first seen without a guild, so the two-minute wait starts at
  // the next step and not at the ones above.
  module::forget_all_memories_for_tests();
  s.ss_guild_mode = config::ServerStartGuildMode::WaitThenFound;
  s.ss_guild_wait_minutes = 2;
  EXPECT_EQ(step(alone, s), std::nullopt) << "the wait starts now";
  // One second short of the 120 that two minutes make; the step after the next second founds the
  // guild, so the bound itself counts as waited.
  clock.advance(std::chrono::seconds(119));
  EXPECT_EQ(step(alone, s), std::nullopt);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(step(alone, s), Command(command::GuildFound{.name = "Korva 12"}));
  // The wait is over, but with this switch off its end leads to no founding.
  s.ss_guild_found_if_none = false;
  EXPECT_EQ(step(alone, s), std::nullopt);

  // Starts a new wait, now of zero minutes, which is over in the very step that starts it.
  module::forget_all_memories_for_tests();
  s.ss_guild_found_if_none = true;
  s.ss_guild_wait_minutes = 0;
  EXPECT_EQ(step(alone, s), Command(command::GuildFound{.name = "Korva 12"})) << "no wait at all";

  // The same state and mode founded a guild a moment ago, so only the main switch can hold the
  // step back here.
  s.server_start_enabled = false;
  EXPECT_EQ(step(alone, s), std::nullopt);
  EXPECT_EQ(step(alone, settings(0, 0, 0, 100)), std::nullopt) << "targets met without a guild";
}

TEST_F(GuildStepTest, InAGuildRaisesInstructorThenTreasureWhenSilverAllows) {
  gs::GameState state;
  // Enough for either upgrade alone, at 4,000 or 6,000 silver, so the first two checks are decided
  // by the targets and not by the price.
  state.character.silver = 10'000;
  gs::Guild guild;
  guild.member_count = 20;
  guild.own_instructor_skill = 5;
  guild.own_treasure_skill = 2;
  guild.upgrade_price[gs::GuildSkill::Instructor] = {.silver = 4'000, .mushrooms = 0};
  guild.upgrade_price[gs::GuildSkill::Treasure] = {.silver = 6'000, .mushrooms = 0};
  state.guild = guild;

  // Both skills are short, Instructor at 5 of 6 and Treasure at 2 of 4, and the Instructor goes
  // first.
  auto s = settings(10, 6, 4, 100);
  EXPECT_EQ(step(state, s),
            Command(command::GuildIncreaseSkill{.skill = gs::GuildSkill::Instructor, .current = 5}));
  // The Instructor's target of 5 is met now, which leaves the Treasure as the next to raise.
  s = settings(10, 5, 4, 100);
  EXPECT_EQ(step(state, s),
            Command(command::GuildIncreaseSkill{.skill = gs::GuildSkill::Treasure, .current = 2}));
  s.save_money = true;
  s.min_gold = 41;  // 4,100 silver kept back leaves 5,900 of 6,000
  EXPECT_EQ(step(state, s), std::nullopt);
  // Keeps back 4,000 of the 10,000 silver and leaves exactly the 6,000 the upgrade costs, so a
  // price equal to what is left can be paid.
  s.min_gold = 40;
  EXPECT_NE(step(state, s), std::nullopt);
  state.guild->upgrade_price[gs::GuildSkill::Treasure].mushrooms = 1;
  EXPECT_EQ(step(state, s), std::nullopt) << "a price with mushrooms is never paid";
  EXPECT_EQ(step(state, settings(10, 5, 2, 100)), std::nullopt) << "both skills at target";
}

// On a server that charges a mushroom for every guild upgrade, a skill listed without a mushroom price
// still costs one: it is raised only with "Guild upgrades may cost mushrooms" on and the mushroom gate's
// leave (the reserve and the limit), and the order names that mushroom for the count.
TEST_F(GuildStepTest, OnAMushroomServerASkillListedFreePassesTheSwitchAndTheGate) {
  // Gives the test a configuration directory of its own, set before the budget is touched, so that
  // nothing stored by it lands in the real one.
  korva_testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  // Makes this host one that charges a mushroom for guild upgrades. The fixture's other tests use
  // the same host and expect orders without mushrooms, which is why this has to be undone at the
  // end.
  korva_sf_core::protocol::learn_protocol("s12.example.net", "req.php");
  mushroom_budget::reset_for_tests();
  gs::GameState state;
  state.character.silver = 10'000;
  gs::Guild guild;
  guild.member_count = 20;
  guild.own_instructor_skill = 5;
  guild.upgrade_price[gs::GuildSkill::Instructor] = {.silver = 4'000, .mushrooms = 0};
  state.guild = guild;
  const Command buy = command::GuildIncreaseSkill{.skill = gs::GuildSkill::Instructor, .current = 5};

  // The first four rows fail one condition at a time. A reserve of 10 out of 10 mushrooms leaves
  // none to spend, and one mushroom already used fills the limit of 1.
  const struct {
    std::string_view what;
    bool with_mushrooms;
    std::uint32_t mushrooms, reserve, limit_used;
    bool buys;
  } cases[] = {
      {"the switch is off", false, 10, 0, 0, false},
      {"no mushroom to pay with", true, 0, 0, 0, false},
      {"the reserve", true, 10, 10, 0, false},
      {"the limit used up", true, 10, 0, 1, false},
      {"allowed", true, 10, 0, 0, true},
  };
  for (const auto& c : cases) {
    // The spends are noted for one character, so without the reset the used-up limit of the fourth
    // case would also block the last one.
    mushroom_budget::reset_for_tests();
    auto s = settings(10, 6, 4, 100);
    s.guild_upgrade_with_mushrooms = c.with_mushrooms;
    s.min_mushrooms = c.reserve;
    s.mushroom_budget_enabled = true;
    s.mushroom_budget_amount = 1;
    // Uses up the limit ahead of the step; with limit_used at 0 it leaves the whole allowance of
    // 1.
    mushroom_budget::note_spent("https://s12.example.net/|Hero", c.limit_used, s, clock);
    state.character.mushrooms = c.mushrooms;
    const auto order =
        guild_step(state, s, "https://s12.example.net/|Hero", "Hero", "https://s12.example.net/", clock);
    // The order carries 1 mushroom although the guild lists 0, so whoever counts the spend sees
    // the real cost.
    if (c.buys)
      EXPECT_EQ(order, (guild::GuildOrder{buy, 1})) << c.what;
    else
      EXPECT_EQ(order, std::nullopt) << c.what;
  }
  // A listed mushroom price is left alone here too.
  auto s = settings(10, 6, 4, 100);
  // The switch is on, nothing is held back and the 10 mushrooms of the last case are still there,
  // so only the listed price can stop the upgrade.
  s.guild_upgrade_with_mushrooms = true;
  s.min_mushrooms = 0;
  state.guild->upgrade_price[gs::GuildSkill::Instructor].mushrooms = 1;
  EXPECT_EQ(guild_step(state, s, "https://s12.example.net/|Hero", "Hero", "https://s12.example.net/", clock),
            std::nullopt);
  korva_sf_core::protocol::reset_learned_protocols();
  mushroom_budget::reset_for_tests();
}

}  // namespace
}  // namespace korva_sf_lib::bot::server_start
