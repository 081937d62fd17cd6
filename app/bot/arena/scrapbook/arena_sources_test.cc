// The counterattack, arena-offer and rank-up candidate sources on the scripted loopback game server.
#include "app/bot/arena/scrapbook/arena_sources.h"

#include <gtest/gtest.h>

#include "app/bot/arena/scrapbook/album.h"
#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"
#include "testing/game_answers.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::log::Level;
using korva_testing::HofRow;

// Fixture with a scripted game, a logged-in session and settings that allow counterattacks. Tests
// shape the game state directly through player() and attack(), then call arena() or rankup() and
// compare names, logs and sent commands.
class SourcesTest : public ::testing::Test {
 protected:
  // Memories and the cache registry outlive a single test, so both are emptied first; otherwise
  // log cooldowns and pool players from one test would leak into the next.
  SourcesTest() {
    bot::module::forget_all_memories_for_tests();
    scrapbook_cache::clear_registry_for_tests();
    session = f.make_session();
    std::unique_lock lock(session->lock);
    // The Update fills the game state that state() dereferences, so it has to come before any
    // helper is used.
    EXPECT_TRUE(korva_sf_core::session::send_command(session->session, korva_sf_core::command::Update{}));
    std::lock_guard seen(f.mu);
    // Forgets the commands sent during set-up, so that f.sent() shows only what the test itself
    // caused.
    f.commands.clear();
    settings.arena_mode = config::ArenaMode::Suggestions;
    settings.arena_counterattack = true;
    settings.arena_counterattack_losses_only = false;
    request.character_key = f.key();
    request.settings = &settings;
    request.rank = 130;
    request.level = 100;
    request.auto_arena = true;
  }
  ~SourcesTest() override { scrapbook_cache::clear_registry_for_tests(); }

  gs::GameState& state() { return *session->session.gamestate; }
  void player(std::uint32_t id, const std::string& name, std::uint32_t rank) {
    gs::OtherPlayer p;
    p.player_id = id;
    p.name = name;
    p.rank = rank;
    p.level = 90;
    p.class_ = gs::Class::Scout;
    // Basis and additions of the first attribute alone add up to 8000000000, more than 32 bits
    // hold, to show that the total stops at the maximum.
    p.attribute_basis.values = {4'000'000'000u, 1, 1, 1, 1};
    p.attribute_additions.values = {4'000'000'000u, 0, 0, 0, 0};
    // Being in the lookup already, such a player is found without a command being sent.
    state().lookup.insert_player(p);
  }
  // The type defaults to LostFight even when `won` is true; the source uses the type only to
  // filter entries and reads the result from `won`.
  void attack(const std::string& name, bool won, std::chrono::seconds ago,
              gs::BattleType type = gs::BattleType::LostFight) {
    gs::CombatLogEntry e;
    e.player_name = name;
    e.won = won;
    e.battle_type = type;
    // Measured from the fixture's own clock, so the window edges are exact to the second.
    e.time = f.clock->local() - ago;
    state().mail.combat_log.push_back(e);
  }
  korva_sf_core::Result<std::vector<TargetCandidate>> arena() {
    // arena_sources expects its caller to hold the session's lock, so the helper takes it for each
    // call.
    std::unique_lock lock(session->lock);
    return arena_sources(session->session, request, *f.clock);
  }
  korva_sf_core::Result<std::vector<TargetCandidate>> rankup() {
    std::unique_lock lock(session->lock);
    return rankup_scan(session->session, request, *f.clock);
  }
  static std::vector<std::string> names(const std::vector<TargetCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
      out.push_back(c.name);
    return out;
  }

  // Members are destroyed in reverse order, so the session handle goes before the fixture it was
  // made from, and the log capture goes last.
  korva_testing::LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  config::BotConfig settings = config::BotConfig::defaults();
  SourceRequest request;
};

TEST_F(SourcesTest, ModesThatAnswerNothingAndOffersWithFavourites) {
  player(11, "Ann", 120);
  player(12, "Bob", 140);
  // The 0 in the middle is an empty slot and must be skipped without shifting or ending the list.
  state().arena.enemy_ids = {11, 0, 12};
  attack("Ann", false, std::chrono::hours(1));

  settings.arena_mode = config::ArenaMode::None;
  EXPECT_TRUE(arena()->empty());
  settings.arena_mode = config::ArenaMode::Favorized;
  settings.arena_disable_when_favorites_empty = true;
  EXPECT_TRUE(arena()->empty());
  // Both refusals come before any lookup, so nothing may have been sent.
  EXPECT_TRUE(f.sent().empty());

  settings.arena_disable_when_favorites_empty = false;
  // Ann is in the combat log as well; with counterattacks on she would be listed a second time.
  settings.arena_counterattack = false;
  auto none_favourite = arena();
  ASSERT_TRUE(none_favourite);
  EXPECT_EQ(names(*none_favourite), (std::vector<std::string>{"Ann", "Bob"}));
  EXPECT_FALSE((*none_favourite)[0].favourite || (*none_favourite)[1].favourite);

  // Written in another case on purpose: favourites are matched without regard to ASCII case.
  settings.arena_favorite_chars = {"bOB"};
  auto offers = arena();
  ASSERT_TRUE(offers);
  ASSERT_EQ(offers->size(), 2u);
  EXPECT_FALSE((*offers)[0].favourite);
  EXPECT_TRUE((*offers)[1].favourite);
  EXPECT_EQ((*offers)[0].rank_gain, 10u);  // 120 against our 130
  // Bob at 140 stands behind our 130, so the gain is 0 and not a wrapped difference.
  EXPECT_EQ((*offers)[1].rank_gain, 0u);
  EXPECT_EQ((*offers)[0].source, CandidateSource::Arena);
  EXPECT_EQ((*offers)[0].class_, static_cast<std::uint8_t>(gs::Class::Scout));
  // Both went into the pool, the attribute total saturated rather than wrapped.
  EXPECT_EQ(scrapbook_cache::pool_size(f.key(), *f.clock), 2u);
  scrapbook_cache::access(
      f.key(),
      [](scrapbook_cache::ScrapbookCache& c) { EXPECT_EQ(c.rows.at("Ann").attribute_total, 4294967295u); },
      *f.clock);

  // An offered id the lookup does not hold is asked for once and skipped when the game says nothing.
  state().arena.enemy_ids = {13, 0, 0};
  EXPECT_TRUE(arena()->empty());
  // Exactly one command in the whole test also proves that Ann and Bob were served from the
  // lookup.
  EXPECT_EQ(f.sent(), std::vector<std::string>{"PlayerLookAt:13"});
}

TEST_F(SourcesTest, CounterattackWindowMergingAndTheThreeNewest) {
  settings.arena_counterattack_hours = 2;
  for (auto [id, name] : {std::pair{1u, "Ann"}, {2u, "Bob"}, {3u, "Cy"}, {4u, "Dee"}, {5u, "Eve"}})
    player(id, name, 100);
  attack(" Ann ", false, std::chrono::minutes(50));  // lost: beat us
  // Merges with the padded entry above: the time becomes 10 minutes ago, which puts Ann first,
  // while the older loss keeps her marked as having won.
  attack("Ann", true, std::chrono::minutes(10), gs::BattleType::WonFight);
  attack("Bob", true, std::chrono::minutes(20));
  attack("Cy", true, std::chrono::hours(2));                             // exactly at the cutoff
  attack("Dee", true, std::chrono::hours(2) + std::chrono::seconds(1));  // a second older
  attack("Eve", true, std::chrono::minutes(1), gs::BattleType::Arena);   // not a defence
  auto list = arena();
  ASSERT_TRUE(list);
  // Ann at 10 minutes, Bob at 20 and Cy at 2 hours. Dee misses the window and Eve's battle type is
  // filtered out, although hers is the newest entry.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  EXPECT_EQ((*list)[0].source, CandidateSource::Counterattack);
  EXPECT_EQ((*list)[0].rank_gain, 30u);
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::combat", Level::Info),
            (std::vector<std::string>{"Arena: Ann attacked us and won. Putting them up as a target.",
                                      "Arena: Bob attacked us and lost. Putting them up as a target.",
                                      "Arena: Cy attacked us and lost. Putting them up as a target."}));

  settings.arena_counterattack_losses_only = true;
  // Only Ann's entry from 50 minutes ago is a loss, so her newer win and the entries of the others
  // drop out.
  EXPECT_EQ(names(*arena()), std::vector<std::string>{"Ann"});

  // Five attackers within the window: the three newest. A window past the earliest time has no cutoff.
  settings.arena_counterattack_losses_only = false;
  // The largest 32-bit value reaches back further than the clock type can represent, so cutoff_of
  // returns no cutoff.
  settings.arena_counterattack_hours = 4'294'967'295u;
  state().mail.combat_log.clear();
  attack("Ann", true, std::chrono::hours(24 * 365 * 200));
  attack("Bob", true, std::chrono::minutes(5));
  attack("Cy", true, std::chrono::minutes(4));
  attack("Dee", true, std::chrono::minutes(3));
  attack("Eve", true, std::chrono::minutes(6));
  // Entered out of order to exercise the sort: 3, 4 and 5 minutes are kept, while Eve at 6 minutes
  // and Ann at 200 years fall to the cut.
  EXPECT_EQ(names(*arena()), (std::vector<std::string>{"Dee", "Cy", "Bob"}));
  settings.arena_counterattack_hours = 0;
  EXPECT_TRUE(arena()->empty());
}

TEST_F(SourcesTest, RankUpPageAndPicks) {
  request.rank = 130;
  request.level = 100;
  state().character.name = "Hero";
  // Rows sit on both sides of each limit for rank 130 and level 100: "far" is 31 places up and
  // "thirty" exactly 30, "tall" is 61 levels higher and "near" exactly 60. "hero" is our own name
  // in another case.
  f.answer(korva_testing::hall_of_fame_page(
      500, {HofRow{99, "far", "", 100}, HofRow{100, "thirty", "", 100}, HofRow{110, "tall", "", 161},
            HofRow{125, "near", "", 160, 0, 3}, HofRow{130, "hero", "", 100}, HofRow{133, "below3", "", 90},
            HofRow{131, "below1", "", 90}}));
  auto picks = rankup();
  ASSERT_TRUE(picks);
  // Above us the nearest comes first, then those below us, also nearest first, although the page
  // lists 133 before 131.
  EXPECT_EQ(names(*picks), (std::vector<std::string>{"near", "thirty", "below1", "below3"}));
  EXPECT_EQ((*picks)[0].rank_gain, 5u);
  EXPECT_EQ((*picks)[0].level, 160u);
  EXPECT_TRUE((*picks)[0].class_known);
  EXPECT_EQ((*picks)[0].class_, static_cast<std::uint8_t>(gs::Class::Scout));
  EXPECT_EQ((*picks)[0].source, CandidateSource::HallOfFame);
  EXPECT_EQ((*picks)[2].rank_gain, 0u);
  // Page 2 shows up as 128, which is 2 * 51 + 26; page 0 further down gives 26.
  EXPECT_EQ(f.sent().back(), "PlayerGetHallOfFame:128//25/25");
  const std::string info =
      "Scrapbook: Hall of Fame page 2 scanned for rank-up (our rank 130,              level 100): 7 players returned";
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::scrapbook", Level::Info), std::vector<std::string>{info});
  // All seven rows are remembered, including the ones that were filtered out as targets.
  EXPECT_EQ(hof_names_known(f.key()), 7u);

  // The INFO line waits 15 minutes; the DEBUG lines come every time.
  logs.clear();
  // The request carries no rows from the first scan, so the page is asked for again and needs its
  // own answer.
  f.answer(korva_testing::hall_of_fame_page(500, {}));
  EXPECT_TRUE(rankup()->empty());
  EXPECT_TRUE(logs.messages("korva_sf_lib::bot::scrapbook", Level::Info).empty());
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::scrapbook", Level::Debug).back(),
            "Scrapbook: no Hall of Fame players returned for rank-up");
  // Exactly the cooldown length, which is enough for the INFO line to appear again.
  f.clock->advance(std::chrono::minutes(15));
  f.answer(korva_testing::hall_of_fame_page(500, {HofRow{1, "top", "", 1}}));
  request.rank = 1;  // page 0; nobody above, the row of rank 1 is below
  EXPECT_EQ(names(*rankup()), std::vector<std::string>{"top"});
  EXPECT_EQ(f.sent().back(), "PlayerGetHallOfFame:26//25/25");
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::scrapbook", Level::Info).size(), 1u);
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::scrapbook", Level::Debug).back(),
            "Scrapbook: 1 rank-up candidate(s) above rank 1");

  request.auto_arena = false;
  // The auto arena check comes first, so no page needs to be scripted for this call.
  EXPECT_TRUE(rankup()->empty());
}

}  // namespace
}  // namespace korva_sf_lib::bot::scrapbook
