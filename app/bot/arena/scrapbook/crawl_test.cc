// The crawl step on the scripted loopback game server, sharing with a loopback fake of the index.
#include "app/bot/arena/scrapbook/crawl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/arena/scrapbook_index.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/gates.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"
#include "testing/fake_server.h"
#include "testing/game_answers.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

using korva_sf_core::log::Level;
using korva_testing::HofRow;

// Drives crawl_and_share against two loopback servers: the scripted game server in f, and index,
// whose handler stores each submitted body. A test queues game answers with f.answer, calls
// step(), then checks the commands sent, the tallies, the log lines and the bodies.
class CrawlTest : public ::testing::Test {
 protected:
  CrawlTest() {
    // Module memories and the cache registry outlive one test object, so both are emptied before
    // and after; leftovers would change how many requests the next test sees.
    bot::module::forget_all_memories_for_tests();
    scrapbook_cache::clear_registry_for_tests();
    ::setenv("KVR_ACCOUNT_TOKEN", "crawl-token", 1);
    index.server().Post("/api/scrapbook/submit", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      bodies.push_back(req.body);
      res.set_content(R"({"accepted":500})", "application/json");
    });
    index.start();
    env.base_url = index.base_url() + "/api/scrapbook";
    env.allow_loopback_http = true;
    session = f.make_session();
    std::unique_lock lock(session->lock);
    // This Update fills the game state that state() dereferences. Its command is then dropped from
    // the record, so sent() counts only what the crawl itself asks for.
    EXPECT_TRUE(korva_sf_core::session::send_command(session->session, korva_sf_core::command::Update{}));
    std::lock_guard seen(f.mu);
    f.commands.clear();
    settings.diagnostic_logging = true;
  }
  ~CrawlTest() override {
    index.stop();  // its handlers use members declared after it, destroyed first
    ::unsetenv("KVR_ACCOUNT_TOKEN");
    scrapbook_cache::clear_registry_for_tests();
    bot::module::forget_all_memories_for_tests();
  }

  korva_sf_core::gamestate::GameState& state() { return *session->session.gamestate; }
  // Takes the session lock that the crawl requires of its caller. An interval of 0 removes the
  // pacing between steps, and the empty set is an album that owns nothing yet.
  korva_sf_core::Result<void> step(std::uint64_t min_interval = 0) {
    std::unique_lock lock(session->lock);
    return crawl_and_share(f.key(), session->session, settings, min_interval, {}, *f.clock, env);
  }
  std::uint64_t tallied(const std::string& outcome) { return diag::tally_counts()["scrapbook." + outcome]; }

  korva_testing::LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  config::BotConfig settings = config::BotConfig::defaults();
  korva_testing::FakeServer index;
  scrapbook_index::IndexEnv env;
  std::mutex mu;
  std::vector<std::string> bodies;
};

TEST_F(CrawlTest, OnePageOfGuildMembersIsLookedUpUnderTheRateCapAndOfferedFiveHundredAtMost) {
  state().character.level = 1;  // band 0-6
  state().character.rank = 1;
  std::vector<HofRow> rows;
  // Rows 0 to 3 are level 3 and lie in the band; the other 516 are level 100 and do not. With the
  // guildless level 2 row below, that makes the 5 candidates, 516 out of range and 520 pooled
  // names of the log line.
  for (int i = 0; i < 520; ++i)
    rows.push_back(
        HofRow{static_cast<std::uint32_t>(i + 1), "p" + std::to_string(i), "G", i < 4 ? 3u : 100u});
  rows.push_back(HofRow{521, "loner", "", 2});  // in the band, no guild: looked up, not pooled from the page
  f.answer(korva_testing::hall_of_fame_page(521, rows));
  // The cap of 2 bounds the player lookups. The page request goes out besides them, so 3 commands
  // are expected and 3 of the 5 candidates are not looked up.
  settings.scrapbook_crawl_requests_per_min = 2;
  ASSERT_TRUE(step());
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 3u);  // one page, two lookups
  EXPECT_TRUE(sent[1].find("p0") != std::string::npos);
  EXPECT_TRUE(sent[2].find("p1") != std::string::npos);
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot::diag", Level::Info),
      std::vector<std::string>{
          "[DECIDE scrapbook] action=crawl page=0 probes=0 fresh_or_new=5/5 (level 0-6) looked_up=2/20 (new=2 refreshed=0) learned=0 (nothing_for_us=0 worth_having=0) out_of_range=516 pool=520 rate_limited=true rate_cap=2/min"});
  EXPECT_EQ(tallied("crawl_learned_something"), 1u);

  ASSERT_EQ(bodies.size(), 1u);
  const auto body = nlohmann::json::parse(bodies[0]);
  EXPECT_EQ(body["server"], "127.0.0.1");
  // One submission carries 500 players at most, so of the 520 pooled ones p499 is the last to be
  // sent and marked as submitted.
  ASSERT_EQ(body["players"].size(), 500u);
  EXPECT_EQ(
      body["players"][0],
      nlohmann::json::parse(R"({"name":"p0","guild":"G","level":3,"player_id":0,"stats":0,"idents":[]})"));
  EXPECT_EQ(body["players"][499]["name"], "p499");
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::scrapbook", Level::Info),
            std::vector<std::string>{"Scrapbook: shared 500 of 500 crawled player(s) with the index"});
  EXPECT_TRUE(scrapbook_index::was_submitted(f.key(), "p499"));
  EXPECT_FALSE(scrapbook_index::was_submitted(f.key(), "p500"));
  EXPECT_FALSE(logs.contains("crawl-token"));

  // Ten seconds later with an interval of 25 the step does nothing at all.
  f.clock->advance(std::chrono::seconds(10));
  ASSERT_TRUE(step(25));
  EXPECT_EQ(f.sent().size(), 3u);
}

TEST_F(CrawlTest, SevenPagesOfKnownPlayersSaturateTheBandUntilALevelUp) {
  state().character.level = 10;  // band 5-15
  state().hall_of_fames.players_total = 7 * 51;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(f.clock->utc().time_since_epoch()).count();
  // The one player on the page is already cached with the same level and guild and the current
  // time, so no page offers anything new.
  scrapbook_cache::access(
      f.key(),
      [&](scrapbook_cache::ScrapbookCache& c) {
        scrapbook_cache::upsert_player(c, "seen", 10, {}, 1, 1, std::string("G"), now);
      },
      *f.clock);
  const std::string page = korva_testing::hall_of_fame_page(7 * 51, {HofRow{1, "seen", "G", 10}});
  f.answer(page, 7);
  settings.diagnostic_logging = false;
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 7u);
  EXPECT_EQ(tallied("crawl_found_nothing_new"), 1u);

  // These answers wait unused through the next step, which sends nothing, and serve the seven
  // requests made after the level-up.
  f.answer(page, 7);
  f.clock->advance(std::chrono::seconds(299));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 7u);
  EXPECT_EQ(tallied("crawl_skipped_band_saturated"), 1u);

  // Another level means another band, so the saturation noted for the old one no longer holds the
  // crawl back.
  state().character.level = 11;
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 14u);
}

TEST_F(CrawlTest, TheBandSearchMovesDownTheRankingAndAnEmptyPageStops) {
  state().character.level = 10;
  state().hall_of_fames.players_total = 7 * 51;
  // Everyone on the first page is far above the band: the search goes to later pages.
  f.answer(korva_testing::hall_of_fame_page(7 * 51, {HofRow{1, "a", "G", 300}, HofRow{2, "b", "G", 290}}));
  f.answer(korva_testing::hall_of_fame_page(7 * 51, {}));
  ASSERT_TRUE(step());
  EXPECT_EQ(f.sent().size(), 2u);
  // Pages count from 0, so seven pages end at 6 and page 3 is their middle. Only the start of the
  // line, up to the page number, is compared.
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::diag", Level::Info).back().substr(0, 42),
            "[DECIDE scrapbook] action=crawl page=3 pro");
  // Neither row is in the band, yet the step counts as having learned something.
  EXPECT_EQ(tallied("crawl_learned_something"), 1u);

  f.answer("Error:server down");
  f.clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(step());
}

}  // namespace
}  // namespace korva_sf_lib::bot::scrapbook
