// The records the controller's clears act on, when their files cannot be written or removed: each clear
// says it failed, with the file and the system's text, and the file keeps what it held; once the disk takes
// writes again the same clear succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/arena/scrapbook_cache.h"
#include "app/bot/dungeons/world_boss/world_boss_latch.h"
#include "app/records/analytics.h"
#include "app/records/battle_history.h"
#include "app/records/store.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib {
namespace {

namespace fs = std::filesystem;

// Each test puts records on disk or in the stores, installs a fault hook that hands the store an
// errno, and runs each clear twice: once with the hook in place, where it must fail, and once
// without it, where it must succeed. The first test looks at the error, the log and the bytes of
// the file; the second asks the modules' own readers whether the records are still there. Both are
// tables of callables, so a new kind of record needs just another row. The modules keep state for
// the whole process, so the fixture resets it and points the config directory at a temporary one
// before a path is asked for.
constexpr std::string_view kClearsUrl = "https://s1.example/";
constexpr std::string_view kClearsName = "Hero";
// Names the same character as the two constants above: the URL, a bar, then the name. The stores
// that take one key need it in this form.
const std::string kClearsKey = "https://s1.example/|Hero";

// The hook's lambda captures nothing, so the errno it returns reaches it through this global.
int g_clears_errno = 0;

class StoreClearsTest : public ::testing::Test {
 protected:
  // `home` is built before this body runs, so its path is ready to be set here.
  StoreClearsTest() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    battle_history::reset_for_tests();
    bot::arena_odds::clear_tables_for_tests();
    bot::scrapbook_cache::clear_registry_for_tests();
    bot::world_boss_latch::reset_for_tests();
  }
  // An ASSERT can leave a test while the hook is still installed; taking it out here keeps the
  // fault from the tests that follow.
  ~StoreClearsTest() override { store::set_fault_hook_for_tests(nullptr); }

  korva_testing::TempDir home;
};

TEST_F(StoreClearsTest, AClearThatCannotReachItsFileFailsAndTheFileStays) {
  struct Case {
    const char* what;
    fs::path file;
    std::string content;
    std::function<store::Written()> clear;
    // The verb expected after "could not" in the error: "write" or "remove".
    const char* step;
  };
  const Case cases[] = {
      {"analytics", *analytics::file_path(kClearsUrl, kClearsName), analytics::encode([] {
         analytics::AnalyticsData d;
         // A count other than the default, so that a cleared file can be told from the seeded one.
         d.arena_wins = 4;
         return d;
       }()),
       [] { return analytics::clear(kClearsUrl, kClearsName); }, "write"},
      {"battle history", *battle_history::file_path(kClearsUrl, kClearsName), "[]",
       [] { return battle_history::clear(kClearsUrl, kClearsName); }, "remove"},
      {"calibration", *bot::arena_odds::calibration_path(kClearsKey),
       bot::arena_odds::encode_samples({{0.25, true, std::nullopt, 0}}),
       [] { return bot::arena_odds::reset_calibration(kClearsKey); }, "write"},
      {"scrapbook pool", *bot::scrapbook_cache::pool_path(kClearsKey), "KVRPOOL",
       [] { return bot::scrapbook_cache::reset(kClearsKey, korva_sf_core::clock::system_clock()); },
       "remove"},
      {"World Boss latch", *bot::world_boss_latch::path(), kClearsKey + "\n",
       [] { return bot::world_boss_latch::clear(kClearsKey); }, "write"},
  };
  for (const int err : {ENOSPC, EROFS}) {
    for (const auto& c : cases) {
      // The file as a node finds it at its start.
      battle_history::reset_for_tests();
      bot::arena_odds::clear_tables_for_tests();
      bot::scrapbook_cache::clear_registry_for_tests();
      fs::create_directories(c.file.parent_path());
      // The seed goes in before the hook does, and `write` is given a path relative to `home`.
      home.write(fs::relative(c.file, home.path()).string(), c.content);
      g_clears_errno = err;
      store::set_fault_hook_for_tests([](const fs::path&) { return g_clears_errno; });
      korva_testing::LogCapture logs;
      const store::Written failed = c.clear();
      // Stops the test here on a success, as the next check reads `error()`.
      ASSERT_FALSE(failed) << c.what;
      EXPECT_EQ(failed.error().to_string(), std::string("could not ") + c.step + " " + c.file.string() +
                                                ": " + std::generic_category().message(err))
          << c.what;
      EXPECT_EQ(korva_testing::read_file(c.file), c.content) << c.what;
      // Exactly one warning: a failure is neither silent nor told twice.
      EXPECT_EQ(logs.messages("korva_sf_lib::store", korva_sf_core::log::Level::Warn).size(), 1u) << c.what;

      // The file is not seeded again, so the failed clear must have left everything the second one
      // needs.
      store::set_fault_hook_for_tests(nullptr);
      EXPECT_TRUE(c.clear()) << c.what;
      // A clear may remove its file or rewrite it; a missing file and a changed one both pass.
      EXPECT_NE(fs::exists(c.file) ? korva_testing::read_file(c.file) : "", c.content) << c.what;
    }
  }
}

// What the node answers is what it does: after a clear that failed, the views and the bot still see the
// records; a clear after the disk recovered clears them.
TEST_F(StoreClearsTest, AClearThatFailedDidNotHappen) {
  using namespace std::chrono_literals;
  korva_testing::FakeClock clock{korva_testing::utc_date(2026, 12, 13, 12, 0, 0)};
  analytics::RunRecorder run(std::string(kClearsUrl), std::string(kClearsName), clock);
  run.start();
  run.cycle(nullptr, {{analytics::Outcome::QuestFinished, 1}});
  // Each call moves the clock one second past the save period, so that the cycle is due to save,
  // and then loads from disk. A count the recorder still held after a clear would therefore come
  // back into the file and be seen.
  auto quests_on_disk_after_a_save = [&] {
    clock.advance(analytics::RunRecorder::kSavePeriod + 1s);
    run.cycle(nullptr, {});
    return analytics::load(kClearsUrl, kClearsName).quests_completed;
  };
  ASSERT_EQ(quests_on_disk_after_a_save(), 1u);
  bot::world_boss_latch::set(kClearsKey);
  ASSERT_TRUE(bot::arena_odds::store_calibration(kClearsKey, {{0.25, true, std::nullopt, 0}}));
  // One row, so that the pool's size is 1 until it is cleared.
  bot::scrapbook_cache::access(
      kClearsKey, [](bot::scrapbook_cache::ScrapbookCache& c) { c.rows["Foe"].level = 3; }, clock);

  struct Case {
    const char* what;
    std::function<store::Written()> clear;
    std::function<bool()> still_there;
  };
  const Case cases[] = {
      {"analytics", [] { return analytics::clear(kClearsUrl, kClearsName); },
       [&] { return quests_on_disk_after_a_save() == 1 && run.data().quests_completed == 1; }},
      {"World Boss latch", [] { return bot::world_boss_latch::clear(kClearsKey); },
       [] { return bot::world_boss_latch::is_set(kClearsKey); }},
      {"calibration", [] { return bot::arena_odds::reset_calibration(kClearsKey); },
       [] { return bot::arena_odds::load_calibration(kClearsKey).size() == 1; }},
      {"scrapbook pool", [&] { return bot::scrapbook_cache::reset(kClearsKey, clock); },
       [&] { return bot::scrapbook_cache::pool_size(kClearsKey, clock) == 1; }},
  };
  for (const auto& c : cases) {
    g_clears_errno = ENOSPC;
    store::set_fault_hook_for_tests([](const fs::path&) { return g_clears_errno; });
    EXPECT_FALSE(c.clear()) << c.what;
    EXPECT_TRUE(c.still_there()) << c.what << ", on the full disk";
    store::set_fault_hook_for_tests(nullptr);
    // Asked again with the hook gone: a failed clear must not take effect later, for instance
    // through the recorder's next save.
    EXPECT_TRUE(c.still_there()) << c.what << ", once the disk has room again";
    EXPECT_TRUE(c.clear()) << c.what;
    EXPECT_FALSE(c.still_there()) << c.what << ", cleared";
  }
}

}  // namespace
}  // namespace korva_sf_lib
