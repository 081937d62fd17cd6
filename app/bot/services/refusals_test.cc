// Refusal texts, server rules and the questions asked before acting.
#include "app/bot/services/refusals.h"

#include <gtest/gtest.h>

#include "core/gamestate/game_state.h"
#include "core/protocol/protocol.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::bot {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace protocol = korva_sf_core::protocol;

// Mixed case in the inputs shows the lowering, and a lead such as "Error: " shows that a phrase
// may stand anywhere. The empty text is not soft, since it contains none of the phrases.
TEST(SoftRefusalTest, SevenPhrasesAnywhereInAnyCase) {
  struct Case {
    const char* text;
    bool soft;
  };
  const Case cases[] = {
      {"You CANNOT DO THIS RIGHT NOW", true},
      {"Error: need a free slot", true},
      {"only Once Per Day", true},
      {"ALREADY done", true},
      {"not enough silver", true},
      {"level too low", true},
      {"tower level is wrong", true},
      {"cannot roll yet", false},  // the session's own list has it; this one does not
      {"Could not communicate with the server", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_soft_refusal(c.text), c.soft) << c.text;
}

// Lists a host as a private server so that a URL on it gets the one-thing-at-a-time rule. The
// settings and learned protocols outlive a single test, so both are put back afterwards, or later
// tests would run with this host still listed.
class ServerRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    protocol::ProtocolSettings s;
    s.private_server_hosts = {"pandora.example"};
    protocol::set_settings(s);
    protocol::reset_learned_protocols();
  }
  void TearDown() override {
    protocol::set_settings({});
    protocol::reset_learned_protocols();
  }
  korva_testing::FakeClock clock;
  const std::string strict = "https://pandora.example/";
};

// The same expedition is tried against both URLs, so the differing results come from the rules
// alone: with all rules off it does not block, on the strict host it does.
TEST_F(ServerRulesTest, AnUnparsableUrlHasNoRulesAndBlocksNothing) {
  EXPECT_EQ(server_rules_for("not a url"), protocol::ServerRules::all_off());
  EXPECT_TRUE(server_rules_for(strict).one_thing_at_a_time);
  EXPECT_FALSE(one_thing_at_a_time_applies("not a url", 0));
  gs::GameState s;
  s.tavern.current_action.kind = gs::CurrentAction::Kind::Expedition;
  EXPECT_FALSE(blocking_tavern_action("not a url", s, clock));
  EXPECT_EQ(blocking_tavern_action(strict, s, clock), "expedition");
}

TEST_F(ServerRulesTest, TavernActionsBlockUntilTheirEndUnlessTheMirrorIsComplete) {
  using K = gs::CurrentAction::Kind;
  const auto now = clock.local();
  struct Case {
    K kind;
    std::optional<korva_sf_core::clock::LocalTime> busy_until;
    std::uint16_t mirror;
    std::optional<std::string> blocks;
  };
  // Quests and guard duty block while their end is later than now, so an end equal to now is free.
  // An expedition still blocks an hour past its end. A mirror with the low 13 bits set lifts the
  // block, also with higher bits on as in 0xFFFF. Idle and unknown actions do not block even with
  // an end ahead.
  const Case cases[] = {
      {K::Quest, now, 0, std::nullopt},
      {K::Quest, now + std::chrono::seconds(1), 0, "quest"},
      {K::CityGuard, now + std::chrono::seconds(1), 0x0FFF, "city guard"},  // 12 pieces
      {K::CityGuard, now - std::chrono::seconds(1), 0, std::nullopt},
      {K::Expedition, now - std::chrono::hours(1), 0, "expedition"},
      {K::Expedition, std::nullopt, 0x1FFF, std::nullopt},
      {K::Quest, now + std::chrono::hours(1), 0xFFFF, std::nullopt},
      {K::Idle, now + std::chrono::hours(1), 0, std::nullopt},
      {K::Unknown, now + std::chrono::hours(1), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    gs::GameState s;
    s.character.mirror = c.mirror;
    s.tavern.current_action.kind = c.kind;
    s.tavern.current_action.busy_until = c.busy_until;
    EXPECT_EQ(blocking_tavern_action(strict, s, clock), c.blocks)
        << static_cast<int>(c.kind) << " " << c.mirror;
  }
  EXPECT_TRUE(one_thing_at_a_time_applies(strict, 0x0FFF));
  EXPECT_FALSE(one_thing_at_a_time_applies(strict, 0x1FFF));
}

// With 9 fights the time decides: a minute ago and exactly now are free, one second ahead is not,
// and no time at all is free. A count of 10 closes the gate although the time is still unset.
TEST(ArenaFightFreeTest, TenExperienceFightsEndTheFreeFights) {
  korva_testing::FakeClock clock;
  gs::GameState s;
  s.arena.fights_for_xp = 9;
  s.arena.next_free_fight = clock.local() - std::chrono::minutes(1);
  EXPECT_TRUE(arena_fight_free(s, clock));
  s.arena.next_free_fight = clock.local();
  EXPECT_TRUE(arena_fight_free(s, clock));
  s.arena.next_free_fight = clock.local() + std::chrono::seconds(1);
  EXPECT_FALSE(arena_fight_free(s, clock));
  s.arena.next_free_fight.reset();
  EXPECT_TRUE(arena_fight_free(s, clock));
  s.arena.fights_for_xp = 10;
  EXPECT_FALSE(arena_fight_free(s, clock));
}

}  // namespace
}  // namespace korva_sf_lib::bot
