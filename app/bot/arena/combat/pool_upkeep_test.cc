/*
 * Checks the rules of pool upkeep at two levels. Plain tests feed the band, revival and submit-row
 * functions with hand-made numbers and caches. The fixture tests run the whole sequence for a
 * level 100 character with the crawler switched off, while a loopback HTTP server plays the shared
 * index and records the paths and bodies it gets. Time comes from the fixture's clock, so a test
 * opens or closes a time gate by advancing that clock or by writing the cache's time stamps. Cache
 * registry, module memories and the token variable outlive a test, so the fixture resets them
 * before and after.
 */
#include "app/bot/arena/combat/pool_upkeep.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "app/bot/arena/scrapbook/progress.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/platform/maker.h"
#include "app/records/keyed_table.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::combat {
namespace {

using korva_sf_core::gamestate::EquipmentIdent;

// At level 100 the upward reach of 30 is cut to 20 % of the level, which gives 120, while the
// downward 8 is below 50 % of the level and stands, which gives 92. Zero settings mean 5 up and
// half the level down, with at least 5 either way.
TEST(DownloadBand, Table) {
  struct Case {
    std::uint16_t level, max_diff, min_diff;
    LevelBand want;
  };
  const std::vector<Case> cases = {
      {1, 0, 0, {1, 6}},
      {100, 30, 8, {92, 120}},
      {65530, 30, 0, {64875, 65535}},  // P20 and P50 saturate: up 30, down 655
      {2000, 0, 0, {1345, 2005}},      // down at most 655 whatever the level
      {3, 0, 0, {1, 8}},               // below level 1 counts as 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_band(c.level, c.max_diff, c.min_diff), c.want) << c.level;
}

// The limit is the total at the loss times 1.05: a loss at 1000 holds at 1049 and is lifted at
// 1050. A mark of 0 means no loss, so B never adds to the count.
TEST(Outgrown, FivePercentAboveTheLossComesBack) {
  scrapbook_cache::ScrapbookCache cache;
  cache.rows["A"].our_total_at_loss = 1000;
  cache.rows["B"].our_total_at_loss = 0;
  EXPECT_EQ(revive_outgrown(cache, 1049), 0u);
  EXPECT_EQ(cache.rows["A"].our_total_at_loss, 1000u);
  EXPECT_EQ(revive_outgrown(cache, 0), 0u);
  EXPECT_EQ(revive_outgrown(cache, 1050), 1u);
  EXPECT_EQ(cache.rows["A"].our_total_at_loss, 0u);
  // The five percent are rounded down: a loss at 1001 (1051.05) comes back at 1051, not only at 1052.
  cache.rows["D"].our_total_at_loss = 1001;
  EXPECT_EQ(revive_outgrown(cache, 1050), 0u);
  EXPECT_EQ(revive_outgrown(cache, 1051), 1u);
  EXPECT_EQ(cache.rows["D"].our_total_at_loss, 0u);
  // No overflow with the largest totals.
  cache.rows["C"].our_total_at_loss = 4'000'000'000u;
  // 4,000,000,000 plus 5 % is 4,200,000,000, which still fits 32 bits, but a product such as the
  // total times 105 does not, so the calculation has to run in a wider type.
  EXPECT_EQ(revive_outgrown(cache, 4'100'000'000u), 0u);
  EXPECT_EQ(revive_outgrown(cache, 4'200'000'000u), 1u);
}

TEST(SubmitRows, SkipsRowsWithoutItemsAndRowsAlreadyHandedIn) {
  // Submitted names are remembered outside the cache under the character key; names left by
  // another test under the same key would hide rows here.
  bot::module::forget_all_memories_for_tests();
  scrapbook_cache::ScrapbookCache cache;
  const EquipmentIdent id{};
  cache.rows["Bare"].level = 5;
  auto& a = cache.rows["Ann"];
  a.idents = {id};
  a.level = 7;
  a.player_id = 9;
  a.attribute_total = 1234;
  a.guild = "G";
  cache.rows["Sent"].idents = {id};
  scrapbook_index::remember_submitted("s|A", {"Sent"});
  const auto rows = next_submit_row(cache, "s|A");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (scrapbook_index::SubmitRow{"Ann", {id}, "G", 9, 1234, 7}));

  // Together with Ann 601 rows now qualify, so the answer has to stop at its limit.
  for (int i = 0; i < 600; ++i)
    cache.rows["P" + std::to_string(1000 + i)].idents = {id};
  EXPECT_EQ(next_submit_row(cache, "s|A").size(), 500u);
  bot::module::forget_all_memories_for_tests();
}

// ---- the whole sequence against a loopback fake of the shared index

class PoolUpkeep : public ::testing::Test {
 protected:
  PoolUpkeep() {
    scrapbook_cache::clear_registry_for_tests();
    bot::module::forget_all_memories_for_tests();
    ::setenv("KVR_ACCOUNT_TOKEN", "upkeep-token", 1);
    // The server calls this while the test thread reads the same vectors, hence the lock here, in
    // asked and in last_body. Downloads are answered with 200 in any case; submit_status steers
    // submissions alone.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      paths.push_back(req.path);
      bodies.push_back(req.body);
      res.status = req.path.ends_with("/pool") ? 200 : submit_status;
      res.set_content(req.path.ends_with("/pool") ? pool_reply : R"({"accepted":1})", "application/json");
    };
    index.server().Post("/api/scrapbook/pool", handler);
    index.server().Post("/api/scrapbook/submit", handler);
    index.start();
    env.base_url = index.base_url() + "/api/scrapbook";
    env.allow_loopback_http = true;
    session = f.make_session();
    settings.scrapbook_shared_index = true;
    settings.scrapbook_crawler_enabled = false;
    settings.scrapbook_max_level_diff = 30;
    settings.scrapbook_min_level_diff = 8;
    input.character_key = f.key();
    input.settings = &settings;
    input.level = 100;
    input.owned = {ident(1)};
    input.attribute_total = 5000;
  }
  ~PoolUpkeep() override {
    index.stop();  // its handlers use members declared after it, destroyed first
    ::unsetenv("KVR_ACCOUNT_TOKEN");
    scrapbook_cache::clear_registry_for_tests();
    bot::module::forget_all_memories_for_tests();
  }

  static EquipmentIdent ident(std::uint16_t model) {
    EquipmentIdent id;
    id.typ = korva_sf_core::gamestate::EquipmentSlot::Ring;
    id.model_id = model;
    return id;
  }
  template <class F>
  auto with(F&& fn) {
    return scrapbook_cache::access(f.key(), std::forward<F>(fn), *f.clock);
  }
  // Tops the pool up to `rows` instead of adding that many: counting starts at the present size,
  // so fill(300) on 300 rows does nothing. Models run from 2 to 51 and never hit the owned model
  // 1. A seen_at of now keeps the rows from looking stale.
  void fill(std::size_t rows) {
    with([&](scrapbook_cache::ScrapbookCache& c) {
      for (std::size_t i = c.rows.size(); i < rows; ++i) {
        auto& r = c.rows["p" + std::to_string(i)];
        r.level = 100;
        r.idents = {ident(static_cast<std::uint16_t>(2 + i % 50))};
        r.seen_at = std::chrono::floor<std::chrono::seconds>(f.clock->utc().time_since_epoch()).count();
      }
    });
  }
  // pool_upkeep leaves locking to its caller, so the session lock is held here for the whole run.
  korva_sf_core::Result<std::uint64_t> upkeep() {
    std::unique_lock lock(session->lock);
    return pool_upkeep(session->session, input, *f.clock, env);
  }
  // Hands over the paths since the last call and empties the list, so an expectation covers just
  // the runs in between. The bodies are kept, which is why bodies.front() remains the first
  // request of the test.
  std::vector<std::string> asked() {
    std::lock_guard lock(mu);
    auto out = paths;
    paths.clear();
    return out;
  }
  // Needs at least one request before it, since back() on an empty vector is undefined.
  nlohmann::json last_body() {
    std::lock_guard lock(mu);
    return nlohmann::json::parse(bodies.back());
  }

  korva_testing::LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  config::BotConfig settings = config::BotConfig::defaults();
  UpkeepInput input;
  korva_testing::FakeServer index;
  scrapbook_index::IndexEnv env;
  std::mutex mu;
  std::vector<std::string> paths, bodies;
  std::string pool_reply = R"({"players":[]})";
  int submit_status = 200;
};

using Paths = std::vector<std::string>;

TEST_F(PoolUpkeep, DownloadsWhileThePoolIsSmallAndLeavesKnownNamesAlone) {
  settings.scrapbook_shared_index = true;
  // 298 filled rows, Ann and the downloaded Neu make exactly 300, the size at which the second
  // half expects no download.
  fill(298);
  with([&](scrapbook_cache::ScrapbookCache& c) {
    auto& ann = c.rows["Ann"];
    ann.level = 5;
    ann.attribute_total = 1;
  });
  // One of the three players is taken. Neu's age of -4 seconds must not push seen_at past the
  // present time.
  pool_reply = R"({"players":[{"name":"Ann","level":99,"player_id":7,"idents":[16780291],"stats":900},)"
               R"({"name":"Neu","level":98,"player_id":8,"idents":[16780291],"stats":800,"age_secs":-4},)"
               R"({"name":"Bare","level":98,"idents":[184565763]}]})";
  ASSERT_TRUE(upkeep());
  ASSERT_EQ(asked().front(), "/api/scrapbook/pool");
  const nlohmann::json body = [&] {
    std::lock_guard lock(mu);
    return nlohmann::json::parse(bodies.front());
  }();
  EXPECT_EQ(body["min_level"], 92);
  EXPECT_EQ(body["max_level"], 120);
  const auto rows = with([](scrapbook_cache::ScrapbookCache& c) { return c.rows; });
  EXPECT_EQ(rows.at("Ann").level, 5) << "a name already in the pool stays as it was";
  EXPECT_EQ(rows.at("Ann").attribute_total, 1u);
  ASSERT_TRUE(rows.contains("Neu"));
  EXPECT_EQ(rows.at("Neu").attribute_total, 800u);
  EXPECT_EQ(rows.at("Neu").player_id, 8u);
  EXPECT_EQ(rows.at("Neu").seen_at,
            std::chrono::floor<std::chrono::seconds>(f.clock->utc().time_since_epoch()).count());
  EXPECT_FALSE(rows.contains("Bare")) << "no usable album item";
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot::scrapbook", korva_sf_core::log::Level::Info),
      (std::vector<std::string>{
          "Scrapbook: took 1 player(s) from the shared index for levels 92 to 120: the crawler starts from those instead of nothing"}));

  // 300 players: no download, however long ago the last one was.
  fill(300);
  // A pull stamp of 0 makes the download due by time, which leaves the pool size as the reason to
  // skip it. The token stamp far in the future keeps the submission closed, so the empty path list
  // speaks for the download.
  with([](scrapbook_cache::ScrapbookCache& c) {
    c.index_pulled_at = 0;
    c.token_checked_at = std::numeric_limits<std::int64_t>::max() / 2;
  });
  ASSERT_EQ(scrapbook_cache::pool_size(f.key(), *f.clock), 300u);
  ASSERT_TRUE(upkeep());
  EXPECT_EQ(asked(), Paths{});
}

// The first run has no token and sends nothing, yet it sets both time stamps. The download
// therefore waits 900 s from that run even though the token is back earlier. The submission is not
// due at 900 s; it goes out in the run at 1800 s, behind the next download, with the ten filled
// rows.
TEST_F(PoolUpkeep, GatesAreStampedBeforeTheWorkSoAMissingTokenStillWaits) {
  ::unsetenv("KVR_ACCOUNT_TOKEN");
  fill(10);
  ASSERT_TRUE(upkeep());
  EXPECT_EQ(asked(), Paths{});
  ::setenv("KVR_ACCOUNT_TOKEN", "upkeep-token", 1);
  f.clock->advance(std::chrono::seconds(899));
  ASSERT_TRUE(upkeep());
  EXPECT_EQ(asked(), Paths{}) << "both gates still closed";
  f.clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(upkeep());
  EXPECT_EQ(asked(), Paths{"/api/scrapbook/pool"});
  f.clock->advance(std::chrono::seconds(900));
  ASSERT_TRUE(upkeep());
  EXPECT_EQ(asked(), (Paths{"/api/scrapbook/pool", "/api/scrapbook/submit"}));
  EXPECT_EQ(last_body()["players"].size(), 10u);
}

// The stamp is cleared before each repeat, so the submission is due again and just the warning is
// held back. Refusals come at 0, 3 and 11 minutes: the second falls within ten minutes of the
// first warning, the third does not. 400 rows fit into one submission, so the repeated requests
// also show that refused rows are not remembered as handed in.
TEST_F(PoolUpkeep, AFailedShareWarnsAtMostOnceInTenMinutes) {
  settings.scrapbook_shared_index = true;
  fill(400);  // no downloads
  submit_status = 500;
  const auto warnings = [&] {
    return logs.messages("korva_sf_lib::bot::scrapbook", korva_sf_core::log::Level::Warn).size();
  };
  const auto again_in = [&](std::chrono::seconds d) {
    f.clock->advance(d);
    with([](scrapbook_cache::ScrapbookCache& c) { c.token_checked_at = 0; });
  };
  ASSERT_TRUE(upkeep());
  EXPECT_EQ(asked(), Paths{"/api/scrapbook/submit"});
  ASSERT_EQ(warnings(), 1u);
  EXPECT_EQ(logs.messages("korva_sf_lib::bot::scrapbook", korva_sf_core::log::Level::Warn)[0],
            "Scrapbook: " + scrapbook::account_label(f.key()) +
                " could not share its crawl: the index refused it (500): no reason given");
  again_in(std::chrono::minutes(3));
  ASSERT_TRUE(upkeep());
  EXPECT_EQ(asked(), Paths{"/api/scrapbook/submit"});
  EXPECT_EQ(warnings(), 1u);
  again_in(std::chrono::minutes(8));
  ASSERT_TRUE(upkeep());
  EXPECT_EQ(asked(), Paths{"/api/scrapbook/submit"});
  EXPECT_EQ(warnings(), 2u);
}

// A build without a maker host has no index: a small pool and a token ask for nothing and warn of nothing.
TEST_F(PoolUpkeep, WithoutAMakerHostTheIndexIsLeftAlone) {
  if (!maker::base_url().empty()) GTEST_SKIP() << "this build has a maker host";
  maker::reset_for_tests();
  env = scrapbook_index::IndexEnv::from_build();
  fill(10);
  // Steps of 30 minutes give both time gates the chance to open between runs, so the silence is
  // due to the absent host. The three runs together leave a single line under the maker log
  // target.
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(upkeep());
    f.clock->advance(std::chrono::minutes(30));
  }
  EXPECT_EQ(asked(), Paths{});
  EXPECT_TRUE(logs.messages("korva_sf_lib::bot::scrapbook", korva_sf_core::log::Level::Warn).empty());
  EXPECT_TRUE(logs.messages("korva_sf_lib::bot::scrapbook_index").empty());
  EXPECT_EQ(logs.messages("korva_sf_lib::maker").size(), 1u);
  maker::reset_for_tests();
}

// value_or(99) turns an error into a number that fails the comparison. The last run answers 0
// because the one before it cleared Ann's mark: a loss is lifted and counted once.
TEST_F(PoolUpkeep, OutgrownRowsComeBackAtFivePercentMore) {
  settings.scrapbook_shared_index = false;
  with([](scrapbook_cache::ScrapbookCache& c) { c.rows["Ann"].our_total_at_loss = 1000; });
  input.attribute_total = 1049;
  EXPECT_EQ(upkeep().value_or(99), 0u);
  input.attribute_total = 1050;
  EXPECT_EQ(upkeep().value_or(99), 1u);
  EXPECT_EQ(
      logs.messages("korva_sf_lib::bot::combat", korva_sf_core::log::Level::Info),
      (std::vector<std::string>{
          "Combat: we have outgrown 1 target(s) the simulator ruled out earlier. They are back in the pool"}));
  EXPECT_EQ(upkeep().value_or(99), 0u);
}

}  // namespace
}  // namespace korva_sf_lib::bot::combat
