// The guild page: no guild, fight plans and raids, the hydra's readiness against the wait rule, the
// portal and the times with the zone's offset.
#include "app/views/guild.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/config/bot_config.h"
#include "app/views/test_util.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::views {
namespace {

namespace gs = korva_sf_core::gamestate;
using namespace std::chrono_literals;
using test::local;

// Now is 2025-03-10 12:00 local, one hour east of UTC.
std::unique_ptr<korva_testing::FakeClock> clock_at_noon() {
  // The date is given in UTC, so hour 11 and the offset of one hour make local noon.
  return test::clock_at(korva_testing::utc_date(2025, 3, 10, 11), 1h);
}

// A guild with a pet, three hydra fights left and the last fight's cooldown over.
gs::GameState in_guild() {
  gs::GameState s;
  gs::Guild& g = s.guild.emplace();
  g.name = "Band";
  g.rank = 12;
  g.honor = 3400;
  g.member_count = 17;
  g.joined = local(2024, 7, 1, 8, 30);
  // Has to be other than 0, or the wait rule would report a missing pet in the cases that expect
  // the bot to fight.
  g.pet_id = 5;
  g.own_pet_lvl = 20;
  g.pet_max_lvl = 40;
  g.hydra.remaining_fights = 3;
  // More than 32 bits can hold, so a narrower type for the life value would not carry it.
  g.hydra.current_life = 1'000'000'000'000;
  // One hour before the noon of the test clock. The times not set here, such as
  // next_attack_possible, stay empty and are null in the answer.
  g.hydra.next_battle = local(2025, 3, 10, 11);
  g.portal = {.damage_bonus = 4, .defeated_count = 9, .life_percentage = 60};
  return s;
}

TEST(GuildView, NoGuildIsNull) {
  auto clock = clock_at_noon();
  auto v = guild_view(gs::GameState{}, config::BotConfig::defaults(), *clock);
  EXPECT_FALSE(v);
  EXPECT_TRUE(GuildView::serialize_to_value(v).is_null());
}

TEST(GuildView, FightPlansAndRaids) {
  auto clock = clock_at_noon();
  gs::GameState s = in_guild();
  // One target carries the raid id and the other an ordinary guild's, so both outcomes of the id
  // test appear in one view.
  s.guild->attacking = gs::GuildFightTarget{kRaidGuildId, local(2025, 3, 10, 20)};
  s.guild->defending = gs::GuildFightTarget{77, local(2025, 3, 10, 21, 15)};
  auto v = guild_view(s, config::BotConfig::defaults(), *clock);
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->attacking && v->defending);
  EXPECT_TRUE(v->attacking->is_raid);
  EXPECT_FALSE(v->defending->is_raid);
  const nlohmann::json out = GuildView::serialize_to_value(v);
  EXPECT_EQ(
      out["attacking"],
      (nlohmann::json{{"at", "2025-03-10T20:00:00+01:00"}, {"is_raid", true}, {"other_guild_id", 1000000}}));
  // Local times keep their hour and get the clock's offset added as text: 21:15 becomes
  // 21:15:00+01:00. The July date below has the same +01:00, as the offset of this clock is fixed.
  EXPECT_EQ(out["defending"]["at"], "2025-03-10T21:15:00+01:00");
  EXPECT_EQ(out["joined"], "2024-07-01T08:30:00+01:00");
  EXPECT_EQ(out["member_count"], 17);
  // The json value is const, so its operator[] needs the key to exist; an empty time must be
  // written as null and not left out.
  EXPECT_TRUE(out["next_attack_possible"].is_null());
  EXPECT_EQ(
      out["portal"],
      (nlohmann::json{{"alive", true}, {"damage_bonus", 4}, {"defeated_count", 9}, {"life_percentage", 60}}));
}

TEST(GuildView, HydraReadinessAndTheWaitRule) {
  auto clock = clock_at_noon();
  // The same instant as the test clock's noon. Lambdas in the table capture it by reference, so it
  // has to be declared before them and live as long as they do.
  const auto now = local(2025, 3, 10, 12);
  struct Case {
    const char* what;
    std::function<void(gs::GameState&, config::BotConfig&)> change;
    bool ready;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"cooldown over", [](gs::GameState&, config::BotConfig&) {}, true, std::nullopt},
      {"no cooldown set", [](gs::GameState& s, config::BotConfig&) { s.guild->hydra.next_battle.reset(); },
       true, std::nullopt},
      {"no fights left", [](gs::GameState& s, config::BotConfig&) { s.guild->hydra.remaining_fights = 0; },
       false, "no fights left today"},
      // Due exactly now: ready here, while the rule still waits.
      {"next battle equal to now",
       [&](gs::GameState& s, config::BotConfig&) { s.guild->hydra.next_battle = now; }, true,
       "the cooldown from the last fight has not run out"},
      {"next battle later",
       [&](gs::GameState& s, config::BotConfig&) { s.guild->hydra.next_battle = now + 1s; }, false,
       "the cooldown from the last fight has not run out"},
      {"hydra option off, whatever else holds",
       [](gs::GameState& s, config::BotConfig& c) {
         // Three obstacles at once: the option is off, no fights are left and there is no pet. The
         // expected reason names the option, which fixes that it is tested before the others.
         c.auto_guild_hydra = false;
         s.guild->hydra.remaining_fights = 0;
         s.guild->pet_id = 0;
       },
       false, "the Guild Hydra option is off"},
      {"no guild pet", [](gs::GameState& s, config::BotConfig&) { s.guild->pet_id = 0; }, true,
       "no guild pet is selected, or the guild data has not been fetched yet this session"},
  };
  for (const Case& c : cases) {
    gs::GameState s = in_guild();
    config::BotConfig settings = config::BotConfig::defaults();
    // Set before the case's change runs, so that a case can switch the option off again. With
    // guild_hydra_after_quests off, thirst plays no part here; it has its own test below.
    settings.auto_guild_hydra = true;
    settings.guild_hydra_after_quests = false;
    c.change(s, settings);
    auto v = guild_view(s, settings, *clock);
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(v->hydra.ready, c.ready) << c.what;
    EXPECT_EQ(v->hydra.would_fight_reason, c.reason) << c.what;
    // Compared with the reason and not with ready: the case without a pet is ready, yet the bot
    // would not fight.
    EXPECT_EQ(v->hydra.would_fight, !c.reason) << c.what;
    EXPECT_EQ(v->settings.hydra, settings.auto_guild_hydra) << c.what;
  }
}

TEST(GuildView, AfterQuestsWaitsWhileThirstIsLeft) {
  auto clock = clock_at_noon();
  gs::GameState s = in_guild();
  // Ten minutes of thirst are left, enough for the rule to hold the hydra back while quests come
  // first.
  s.tavern.thirst_for_adventure_sec = 600;
  config::BotConfig settings = config::BotConfig::defaults();
  settings.auto_guild_hydra = true;
  settings.guild_hydra_after_quests = true;
  auto v = guild_view(s, settings, *clock);
  ASSERT_TRUE(v && v->hydra.would_fight_reason);
  // Only the length of the reason is checked, so rewording that text in the rule usually means a
  // new number here.
  EXPECT_EQ(v->hydra.would_fight_reason->size(), 199u);
  // Readiness looks at fights and cooldown alone, so the thirst that stops the bot leaves it true.
  EXPECT_TRUE(v->hydra.ready);
  s.tavern.thirst_for_adventure_sec = 0;
  // Only the thirst has changed since the view above, so it was the one thing in the way.
  EXPECT_TRUE(guild_view(s, settings, *clock)->hydra.would_fight);
}

TEST(GuildView, PortalAliveOnlyWithLifeLeft) {
  auto clock = clock_at_noon();
  gs::GameState s = in_guild();
  // 0 and 1 are the two sides of the limit: a single percent of life is enough to be alive.
  s.guild->portal.life_percentage = 0;
  // The result is dereferenced without a check, which is valid only because in_guild() has filled
  // the guild.
  EXPECT_FALSE(guild_view(s, config::BotConfig::defaults(), *clock)->portal.alive);
  s.guild->portal.life_percentage = 1;
  EXPECT_TRUE(guild_view(s, config::BotConfig::defaults(), *clock)->portal.alive);
}

}  // namespace
}  // namespace korva_sf_lib::views
