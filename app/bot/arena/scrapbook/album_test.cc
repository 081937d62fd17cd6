/*
 * Checks how pool rows become album targets and how names are matched. The fixture writes rows
 * straight into the cache of one character at level 100, then runs album_candidates under a fake
 * clock and reads the order of names, the weights, the log lines and the band left in the cache.
 * The search band is off unless a test turns it on. Since the band lives in the cache, consecutive
 * choices in one test build on each other, and an empty one changes what the next sees. Separate
 * tests cover the level window, the vanished players and the name list.
 */
#include "app/bot/arena/scrapbook/album.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/bot/module/memory.h"
#include "app/config/bot_config.h"
#include "app/records/keyed_table.h"
#include "core/base/log.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

using korva_sf_core::gamestate::EquipmentIdent;
using korva_sf_core::gamestate::EquipmentSlot;
using korva_sf_core::log::Level;
using korva_testing::FakeClock;
using korva_testing::LogCapture;
using korva_testing::TempDir;
using scrapbook_cache::ScrapbookCache;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::string_view kLog = "korva_sf_lib::bot::scrapbook";

EquipmentIdent ident(std::uint16_t model) {
  EquipmentIdent id;
  id.typ = EquipmentSlot::Ring;
  id.model_id = model;
  return id;
}

TEST(LevelWindow, FromSettings) {
  struct Case {
    std::uint16_t level, max_diff, min_diff;
    std::uint16_t up, down;
  };
  // The columns are level, both settings, then the reach wanted up and down. Level 4000 with 1000
  // ends at 655 both ways, because level times percentage is capped at 65535 before the division
  // by 100. Level 0 still reaches 5 levels.
  const Case cases[] = {
      {10, 0, 0, 5, 5},      {200, 0, 0, 5, 100},       {200, 30, 0, 30, 100},
      {200, 90, 0, 40, 100}, {200, 0, 20, 5, 20},       {200, 0, 150, 5, 100},
      {4000, 0, 0, 5, 655},  {4000, 1000, 0, 655, 655}, {0, 0, 0, 5, 5},
  };
  for (const auto& c : cases) {
    auto s = config::BotConfig::defaults();
    s.scrapbook_max_level_diff = c.max_diff;
    s.scrapbook_min_level_diff = c.min_diff;
    s.scrapbook_max_attribute_pct = 77;
    auto w = level_window(s, c.level);
    EXPECT_EQ(w.up, c.up) << c.level << "/" << c.max_diff;
    EXPECT_EQ(w.down, c.down) << c.level << "/" << c.min_diff;
    EXPECT_EQ(w.level, c.level);
    EXPECT_EQ(w.max_attribute_pct, 77u);
    EXPECT_FALSE(w.band_on);
  }
}

class AlbumSource : public ::testing::Test {
 protected:
  // The configuration directory is moved to a temporary one and the registry cleared before the
  // first cache access, so a test starts from an empty pool.
  AlbumSource() : clock(FakeClock::UtcTime(std::chrono::seconds(kNow))) {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    scrapbook_cache::clear_registry_for_tests();
    settings.scrapbook_search_band_enabled = false;
    // At level 100 the upward reach is still cut to 20 % of the level, so rows up to level 120 are
    // inside the window.
    settings.scrapbook_max_level_diff = 50;
    request.character_key = kKey;
    request.level = 100;
    request.album_active = true;
  }
  ~AlbumSource() override { scrapbook_cache::clear_registry_for_tests(); }

  template <class F>
  auto with(F&& f) {
    return scrapbook_cache::access(kKey, std::forward<F>(f), clock);
  }
  // Writing to an existing name replaces level, items and time but keeps the other fields, such as
  // losses.
  void row(const std::string& name, std::uint16_t level, std::vector<EquipmentIdent> items,
           std::int64_t seen = kNow) {
    with([&](ScrapbookCache& c) {
      auto& r = c.rows[name];
      r.level = level;
      r.idents = std::move(items);
      r.seen_at = seen;
    });
  }
  // Makes a real choice each time: with the band on, an empty result also widens or restarts it.
  // Several tests call this for that effect and ignore the names.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& t : album_candidates(request, settings, clock))
      out.push_back(t.name);
    return out;
  }
  std::uint16_t band() {
    return with([](ScrapbookCache& c) { return c.band; });
  }

  static constexpr std::string_view kKey = "s1|Ann";
  TempDir dir;
  FakeClock clock;
  config::BotConfig settings = config::BotConfig::defaults();
  AlbumRequest request;
};

// Zed comes first with two missing items. Ann, Anna, Bob and Rare tie with one item that nobody
// else carries, weight 1, and follow by name. Common1 and Common2 share an item, which lowers
// their weight to 1/sqrt(2), about 0.71. Gone's only item is not needed for the album, so the row
// is not offered.
TEST_F(AlbumSource, OrderAndCandidateRecord) {
  row("Bob", 100, {ident(1)});
  row("Anna", 100, {ident(2)});
  row("Ann", 100, {ident(3)});
  row("Zed", 100, {ident(4), ident(5)});
  row("Rare", 100, {ident(6)});
  row("Common1", 100, {ident(7)});
  row("Common2", 100, {ident(7)});
  row("Gone", 100, {ident(90)});
  EXPECT_EQ(names(), (std::vector<std::string>{"Zed", "Ann", "Anna", "Bob", "Rare", "Common1", "Common2"}));
  auto first = album_candidates(request, settings, clock).front();
  EXPECT_EQ(first.source, CandidateSource::Pool);
  EXPECT_EQ(first.missing, 2u);
  EXPECT_DOUBLE_EQ(first.album_weight, 2.0);
  EXPECT_EQ(first.arena_term, 1.0);
  // The pool source fills in neither level nor score, so both keep their defaults.
  EXPECT_EQ(first.level, 0);
  EXPECT_FALSE(first.scored);
  EXPECT_EQ(source_text(CandidateSource::HallOfFame), "Hall of Fame");
  EXPECT_EQ(source_text(CandidateSource::Counterattack), "counterattack");

  request.album_active = false;
  EXPECT_TRUE(names().empty());
}

TEST_F(AlbumSource, ItemCountsCoverOutOfReachRowsAndAreRebuiltEvery600s) {
  row("Bob", 100, {ident(1)});
  row("Cid", 100, {ident(1)});
  row("Dan", 100, {ident(1)});
  row("Eve", 100, {ident(1), ident(90)});
  // Two losses keep Dan out of the picks, which leaves three, but his item still counts: four
  // carriers give 1/sqrt(4) = 0.5.
  with([](ScrapbookCache& c) { c.rows["Dan"].losses = 2; });
  auto picks = album_candidates(request, settings, clock);
  ASSERT_EQ(picks.size(), 3u);
  EXPECT_DOUBLE_EQ(picks[0].album_weight, 0.5) << "four carriers, the out-of-reach one too";
  EXPECT_EQ(with([](ScrapbookCache& c) { return c.ident_counts; }),
            (std::map<EquipmentIdent, std::uint32_t>{{ident(1), 4}}));

  // Fay is the fifth carrier. At 599 s the old count of 4 is still in use; at 600 s the recount
  // makes it 5.
  row("Fay", 100, {ident(1)});
  clock.advance(std::chrono::seconds(599));
  EXPECT_DOUBLE_EQ(album_candidates(request, settings, clock)[0].album_weight, 0.5);
  clock.advance(std::chrono::seconds(1));
  EXPECT_DOUBLE_EQ(album_candidates(request, settings, clock)[0].album_weight, 1 / std::sqrt(5.0));
}

TEST_F(AlbumSource, AttributeCap) {
  settings.scrapbook_max_attribute_pct = 120;
  row("Strong", 100, {ident(1)});
  // The cap is 1000 × 120 / 100 = 1200, so 1201 is one point too strong.
  with([](ScrapbookCache& c) { c.rows["Strong"].attribute_total = 1201; });
  request.attribute_total = 1000;
  EXPECT_TRUE(names().empty());
  request.attribute_total = 0;  // unknown own total: no limit
  EXPECT_EQ(names(), std::vector<std::string>{"Strong"});
}

TEST_F(AlbumSource, BandOffMovesNothing) {
  with([](ScrapbookCache& c) { c.band = 7; });
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(band(), 7);
}

// Both rows are 60 levels away and so outside the band at 40 and at 50. The first empty choice
// widens to 50; the second would go to 60, beyond the maximum, and so returns to 40 and drops rows
// older than one hour. Stale is 3601 s old and goes, Far was seen just now and stays.
TEST_F(AlbumSource, BandWidensThenSweepsBackAndDropsStaleRows) {
  LogCapture logs;
  settings.scrapbook_search_band_enabled = true;
  settings.scrapbook_search_band_start = 40;
  settings.scrapbook_search_band_step = 10;
  settings.scrapbook_search_band_max = 50;
  settings.scrapbook_cache_max_age_hours = 1;
  row("Far", 160, {ident(1)});                  // outside any band up to 50
  row("Stale", 160, {ident(90)}, kNow - 3601);  // dropped by the sweep
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(band(), 50);
  EXPECT_EQ(logs.messages(kLog, Level::Debug),
            std::vector<std::string>{"Scrapbook: nothing left inside the band: widening to ±50 levels"});
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(band(), 40);
  EXPECT_EQ(
      logs.messages(kLog, Level::Info),
      std::vector<std::string>{
          "Scrapbook: swept out to ±50 levels with nothing left to take. back to ±40 and dropped 1 stale player(s) to re-crawl"});
  EXPECT_EQ(scrapbook_cache::pool_size(kKey, clock), 1u);
}

TEST_F(AlbumSource, BandEdgeSettings) {
  LogCapture logs;
  settings.scrapbook_search_band_enabled = true;
  // Start and step of 0 are both raised to 1, so the empty choices move the band from 1 to 2 and
  // then to 3, which is still within the maximum.
  settings.scrapbook_search_band_start = 0;
  settings.scrapbook_search_band_step = 0;
  settings.scrapbook_search_band_max = 3;
  names();
  EXPECT_EQ(band(), 2) << "started at 1, widened by 1";
  names();
  EXPECT_EQ(band(), 3);

  // A maximum below the start sweeps out at the first empty choice; age 0 drops nothing.
  settings.scrapbook_search_band_start = 20;
  // The maximum is raised to the start, so the band may be 20 at most; the first widening to 21
  // exceeds that and sweeps at once. The log line still shows the configured 5.
  settings.scrapbook_search_band_max = 5;
  settings.scrapbook_cache_max_age_hours = 0;
  row("Old", 100, {ident(90)}, 1);
  // 0 marks the band as not started, so the next choice takes up the new start instead of going on
  // from 3.
  with([](ScrapbookCache& c) { c.band = 0; });
  names();
  EXPECT_EQ(band(), 20);
  EXPECT_EQ(
      logs.messages(kLog, Level::Info).back(),
      "Scrapbook: swept out to ±5 levels with nothing left to take. back to ±20 and dropped 0 stale player(s) to re-crawl");
  EXPECT_EQ(scrapbook_cache::pool_size(kKey, clock), 1u);
}

// Far is 15 levels up, inside the level window of 20, so it is the band of 10 that leaves it out.
TEST_F(AlbumSource, BandLimitsThePicks) {
  settings.scrapbook_search_band_enabled = true;
  settings.scrapbook_search_band_start = 10;
  row("Near", 108, {ident(1)});
  row("Far", 115, {ident(2)});
  EXPECT_EQ(names(), std::vector<std::string>{"Near"});
  EXPECT_EQ(band(), 10) << "a choice with picks keeps the band";
}

TEST(GonePlayers, MatchedInAsciiLowerCaseAndBounded) {
  bot::module::forget_all_memories_for_tests();
  mark_gone("s1|Ann", "ANN");
  EXPECT_TRUE(is_gone("s1|Ann", {}, "ann"));
  EXPECT_TRUE(is_gone("s1|Ann", {}, "Ann"));
  EXPECT_FALSE(is_gone("s2|Ann", {}, "ann")) << "per account";
  EXPECT_TRUE(is_gone("s2|Ann", {"bob"}, "BOB")) << "the caller's extra names";
  mark_gone("s1|Ann", "ÄRGER");
  EXPECT_FALSE(is_gone("s1|Ann", {}, "ärger")) << "only ASCII letters fold";

  bot::module::forget_all_memories_for_tests();
  // The last insert finds 9999 names and does not empty the set, so it ends up holding exactly
  // 10000; the next mark is the one that clears it.
  for (int i = 0; i < 10000; ++i)
    mark_gone("k", "p" + std::to_string(i));
  EXPECT_TRUE(is_gone("k", {}, "p9999"));
  mark_gone("k", "last");
  EXPECT_FALSE(is_gone("k", {}, "p0")) << "the full set is emptied first";
  EXPECT_TRUE(is_gone("k", {}, "last"));
  bot::module::forget_all_memories_for_tests();
}

TEST(NameListed, TrimsAndFoldsAsciiOnly) {
  struct Case {
    std::vector<std::string> list;
    std::string_view name;
    bool listed;
  };
  // Anna against Ann shows that a whole name has to match, not its beginning. The literal with the
  // hex bytes is split in two because A is a hex digit and would otherwise be read as part of the
  // last escape.
  const Case cases[] = {
      {{" Ann "}, "ann", true},
      {{"Bob", "ann\t"}, " ANN", true},
      {{"Änn"}, "änn", false},
      {{"Änn"}, "Änn", true},
      {{"\xe3\x80\x80"
        "Ann"},
       "ann",
       true},  // ideographic space is white space too
      {{"Anna"}, "Ann", false},
      {{}, "Ann", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name_listed(c.list, c.name), c.listed) << c.name;
}

}  // namespace
}  // namespace korva_sf_lib::bot::scrapbook
