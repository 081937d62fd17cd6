// The guild battle adviser: win chances, standing, the three priorities and the advice.
#include "app/bot/guild/guild_adviser.h"

#include <gtest/gtest.h>

#include "app/bot/arena/scrapbook_cache.h"
#include "app/config/bot_config.h"
#include "core/gamestate/game_state.h"
#include "core/gamestate/guild.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::clock::LocalTime;
using scrapbook_cache::PoolRow;
using std::chrono::seconds;

// A whole second, so the cooldown cases can add exactly 1 s or 999 ms to it.
const LocalTime kNow = LocalTime(seconds(1'700'000'000));

// The own guild and target() share rank 10 and level 100 by default, so a test sees only the
// difference it sets; equal ranks give a standing of 0.1.
gs::GameState own(std::size_t members, std::uint32_t rank = 10, std::uint16_t level = 100) {
  gs::GameState st;
  gs::Guild g;
  g.name = "Us";
  g.rank = rank;
  for (std::size_t i = 0; i < members; ++i)
    g.members.push_back({.name = "m" + std::to_string(i), .level = level});
  st.guild = g;
  return st;
}

gs::FightableGuild target(std::string name, std::uint8_t members, std::uint32_t rank = 10,
                          std::uint32_t avg_level = 100) {
  gs::FightableGuild f;
  f.name = std::move(name);
  f.number_of_members = members;
  f.rank = rank;
  f.members_average_level = avg_level;
  return f;
}

// Goes through adviser_settings rather than filling the struct, so the caps and the exponents of
// the priority apply here too.
AdviserSettings with(std::string_view priority, std::uint32_t min = 0, std::uint32_t raid = 0) {
  config::BotConfig c = config::BotConfig::defaults();
  c.guild_adviser_priority = std::string(priority);
  c.guild_adviser_min_win_pct = min;
  c.guild_adviser_raid_below_pct = raid;
  return adviser_settings(c);
}

// Fully measured aggregates: `count` rows of `strength` each.
GuildStrength measured(std::uint32_t count, std::uint64_t strength) {
  return {count, count, strength};
}

TEST(GuildAdviser, SettingsReadPriorityAndCaps) {
  EXPECT_EQ(with("  HoNoUr ").priority, AdviserPriority::Honour);
  EXPECT_EQ(with("honor").priority, AdviserPriority::Honour);
  EXPECT_EQ(with("Balanced").standing_exponent, 1.0);
  // Empty and unknown text both fall back to Safety, which later tests use by passing an empty
  // priority.
  EXPECT_EQ(with("").priority, AdviserPriority::Safety);
  EXPECT_EQ(with("x").win_exponent, 3.0);
  EXPECT_EQ(with("safety", 100, 96).min_win_pct, 95u);
  EXPECT_EQ(with("safety", 100, 96).raid_below_pct, 95u);
}

TEST(GuildAdviser, StrengthAggregates) {
  std::map<std::string, PoolRow> rows;
  rows["a"] = {.guild = "G", .attribute_total = 100};
  rows["b"] = {.guild = "G", .attribute_total = 51};
  // Counts as a row but not as measured, so the average is (100 + 51) / 2, cut to 75 by integer
  // division.
  rows["c"] = {.guild = "G", .attribute_total = 0};
  // Names are matched exactly, so this is a second guild; the two rows after it have no usable
  // guild name and add none.
  rows["d"] = {.guild = "g", .attribute_total = 7};
  rows["e"] = {.guild = "", .attribute_total = 9};
  rows["f"] = {.attribute_total = 9};
  const auto s = guild_strength(rows);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.at("G").rows, 3u);
  EXPECT_EQ(s.at("G").measured, 2u);
  EXPECT_EQ(s.at("G").average, 75u);
  EXPECT_EQ(s.at("g").average, 7u);
}

TEST(GuildAdviser, WinChances) {
  struct Case {
    std::uint64_t theirs;
    std::uint8_t their_members;
    double p;
  };
  // Double strength gives 1 / (2^3 + 1). Forty members against ten is a factor of 4, clamped to 2,
  // so x is the square root of 2. The last two overrun the limits and are held at 0.98 and 0.02.
  const Case cases[] = {
      {100, 10, 0.5}, {200, 10, 1.0 / 9}, {50, 10, 8.0 / 9}, {100, 40, 1.0 / (2 * std::sqrt(2.0) + 1)},
      {1, 10, 0.98},  {100000, 10, 0.02},
  };
  for (const Case& c : cases) {
    gs::GameState st = own(10);
    st.guild->fightable_guilds = {target("Them", c.their_members)};
    const auto r =
        rate_board(st, {{"Us", measured(10, 100)}, {"Them", measured(10, c.theirs)}}, with("safety"), kNow);
    ASSERT_EQ(r.candidates.size(), 1u);
    EXPECT_NEAR(r.candidates[0].p, c.p, 1e-12) << c.theirs << "/" << int(c.their_members);
  }
  gs::GameState st = own(10);
  st.guild->fightable_guilds = {target("Them", 40)};
  EXPECT_NEAR(rate_board(st, {{"Us", measured(10, 100)}, {"Them", measured(10, 100)}}, with(""), kNow)
                  .candidates[0]
                  .p,
              0.261, 0.001);
}

TEST(GuildAdviser, LevelModeWhenTheOwnGuildIsNotCrawled) {
  gs::GameState st = own(10, 10, 100);
  st.guild->fightable_guilds = {target("Them", 10, 10, 100), target("Higher", 10, 10, 200)};
  // Us has no entry, so even the measured Them is rated by level, with the fixed coverage of 0.15.
  const auto r = rate_board(st, {{"Them", measured(10, 500)}}, with("safety"), kNow);
  ASSERT_EQ(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0].name, "Them");
  EXPECT_DOUBLE_EQ(r.candidates[0].p, 0.5);
  EXPECT_DOUBLE_EQ(r.candidates[0].coverage, 0.15);
  // (200/100)^2 = 4 gives 1/65, held at 0.02.
  EXPECT_DOUBLE_EQ(r.candidates[1].p, 0.02);
}

TEST(GuildAdviser, StandingAndThePrioritySwap) {
  gs::GameState st = own(10, 10);
  // Above stands 5 ranks higher, the largest lead on the board, for 0.1 + 5 / 5 = 1.1; Below
  // stands lower and keeps 0.1, but at half strength it is the easier win, with p = 8/9.
  st.guild->fightable_guilds = {target("Above", 10, 5), target("Below", 10, 12)};
  const std::map<std::string, GuildStrength> s = {
      {"Us", measured(10, 100)}, {"Above", measured(10, 100)}, {"Below", measured(10, 50)}};
  struct Case {
    std::string_view priority;
    std::string_view first;
    double above, below;
  };
  // For Above, Safety gives 0.5^3 * 1.1^0.5 = 0.131 and Honour 0.5^0.8 * 1.1^2 = 0.695; the
  // exponents alone turn the order round.
  const Case cases[] = {{"safety", "Below", 0.131, 0.222},
                        {"balanced", "Above", 0.389, 0.084},
                        {"honour", "Above", 0.695, 0.009}};
  for (const Case& c : cases) {
    const auto r = rate_board(st, s, with(c.priority), kNow);
    ASSERT_EQ(r.candidates.size(), 2u);
    EXPECT_EQ(r.candidates[0].name, c.first) << c.priority;
    for (const auto& cand : r.candidates) {
      EXPECT_DOUBLE_EQ(cand.standing, cand.name == "Above" ? 1.1 : 0.1);
      EXPECT_DOUBLE_EQ(cand.coverage, 1.0);
      EXPECT_NEAR(cand.score, cand.name == "Above" ? c.above : c.below, 0.001) << c.priority << cand.name;
    }
  }
}

TEST(GuildAdviser, Advice) {
  gs::GameState st = own(10);
  const std::map<std::string, GuildStrength> s = {{"Us", measured(10, 100)}, {"Them", measured(10, 100)}};
  // With no targets on the board the answer is to wait, whatever the thresholds.
  EXPECT_EQ(rate_board(st, s, with(""), kNow).advice, (GuildAdvice{"wait", std::nullopt}));
  st.guild->fightable_guilds = {target("Them", 10)};
  // Equal sides give p = 0.5: exactly 50 is not below a minimum of 50, and it clears the raid
  // limit of 45.
  EXPECT_EQ(rate_board(st, s, with("", 50, 45), kNow).advice, (GuildAdvice{"attack", "Them"}));
  EXPECT_EQ(rate_board(st, s, with("", 55, 45), kNow).advice, (GuildAdvice{"raid", std::nullopt}));
  // Meets the minimum but falls short of the raid limit, so the raid is preferred to the attack.
  EXPECT_EQ(rate_board(st, s, with("", 50, 51), kNow).advice, (GuildAdvice{"raid", std::nullopt}));
  // 100 acts as 95: p = 0.98 is not below it.
  const std::map<std::string, GuildStrength> weak = {{"Us", measured(10, 100)}, {"Them", measured(10, 1)}};
  EXPECT_EQ(rate_board(st, weak, with("", 100, 100), kNow).advice, (GuildAdvice{"attack", "Them"}));
  st.guild->next_attack_possible = kNow + seconds(1);
  // The cooldown holds back the attack but still names the target; when no candidate reaches the
  // minimum, as in the next case, nobody is named.
  EXPECT_EQ(rate_board(st, s, with("", 50, 45), kNow).advice, (GuildAdvice{"wait", "Them"}));
  EXPECT_EQ(rate_board(st, s, with("", 55, 45), kNow).advice, (GuildAdvice{"wait", std::nullopt}));
  st.guild->next_attack_possible = kNow + std::chrono::milliseconds(999);
  EXPECT_EQ(rate_board(st, s, with("", 50, 45), kNow).advice, (GuildAdvice{"attack", "Them"}));
}

TEST(GuildAdviser, OrderPutsBelowMinimumLastThenScoreThenName) {
  // z has the best score but is below the minimum and goes last; a and b tie on score, so the name
  // decides.
  std::vector<RatedCandidate> c = {
      {"b", 0, 0, 0, 1, false}, {"a", 0, 0, 0, 1, false}, {"z", 0, 0, 0, 9, true}, {"c", 0, 0, 0, 2, false}};
  sort_candidates(c);
  EXPECT_EQ(c[0].name, "c");
  EXPECT_EQ(c[1].name, "a");
  EXPECT_EQ(c[2].name, "b");
  EXPECT_EQ(c[3].name, "z");
}

}  // namespace
}  // namespace korva_sf_lib::bot::guild
