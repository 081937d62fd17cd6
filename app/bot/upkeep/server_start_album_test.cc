// The album push: when one more mushroom may buy an arena fight for the album, its memory file and
// today's spend.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "app/bot/module/memory.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/store_test_util.h"
#include "app/bot/upkeep/server_start.h"
#include "app/config/bot_config.h"
#include "app/records/store_fault_test_util.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::server_start {
namespace {

namespace fs = std::filesystem;
namespace gs = korva_sf_core::gamestate;
using config::ServerStartSpeed;
using korva_testing::FakeClock;
using korva_testing::TempDir;
using korva_testing::utc_date;

// Every character of this key that is not an ASCII letter or digit becomes one '_', so "://" gives
// three and "/|" gives two: the file is named https___s7_example_net__Hero.json.
const std::string kKey = "https://s7.example.net/|Hero";

class AlbumPushTest : public ::testing::Test {
 protected:
  // The configuration directory has to point into the temporary directory before the first store
  // call. Memories and notices outlive a fixture, so they are dropped here as well as in the
  // destructor.
  AlbumPushTest() {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    module::forget_all_memories_for_tests();
    reset_notices_for_tests();
  }
  // Takes off a write hook a test may have set; left in place it would act on the writes of the
  // next test.
  ~AlbumPushTest() override {
    store::set_write_hook_for_tests(nullptr);
    module::forget_all_memories_for_tests();
    reset_notices_for_tests();
  }
  fs::path file() const { return dir / "korva-sf/album-push/https___s7_example_net__Hero.json"; }

  // Gives the items distinct model ids from 1 up, because equal ones could collapse in the album
  // and make it smaller than asked. The cast to 16 bits limits this to 65,535 items.
  static gs::GameState state_with_album(std::size_t items) {
    gs::GameState state;
    gs::ScrapBook album;
    for (std::size_t i = 0; i < items; ++i)
      album.items.insert(gs::EquipmentIdent{.model_id = static_cast<std::uint16_t>(i + 1)});
    state.character.scrapbook = album;
    return state;
  }
  // With the guild targets at 0, a state without a guild gets past the Preparation phase, so the
  // tests reach the push rules themselves. The album counts as filled at 100 items, percentages
  // are taken of 200, and the Capped speed allows 2 mushrooms a day.
  static config::BotConfig pushing(ServerStartSpeed speed) {
    auto s = config::BotConfig::defaults();
    s.server_start_enabled = true;
    s.ss_use_mushrooms = true;
    s.ss_guild_min_members = 0;
    s.ss_instructor_target = 0;
    s.ss_treasure_target = 0;
    s.ss_scrapbook_target_items = 100;
    s.ss_scrapbook_total = 200;
    s.ss_speed = speed;
    s.ss_mushrooms_per_day = 2;
    return s;
  }

  // As a member it is constructed before the constructor's body runs, so its path exists when the
  // environment variable is set.
  TempDir dir;
  // Half an hour before midnight UTC, so a local offset of one hour is enough to move the date on.
  FakeClock clock{utc_date(2026, 5, 4, 23, 30, 0)};
};

TEST_F(AlbumPushTest, RulesInTheirOrder) {
  struct Case {
    const char* what;
    std::size_t items;
    ServerStartSpeed speed;
    // The total includes today's spend, so spent_total must not be smaller than spent_today. A
    // push_cap or target_pct of 0 sets no limit.
    std::uint32_t spent_today, spent_total, push_cap, target_pct;
    bool allowed;
  };
  // The percent rows sit on both sides of the bound: 10 of 200 items is exactly 5% and stops the
  // push, 9 of 200 is 4.5% and does not. The total cap works alike: 3 spent of 3 stops it, 2 of 3
  // does not.
  const Case cases[] = {
      {"capped, below the daily count", 10, ServerStartSpeed::Capped, 1, 1, 0, 0, true},
      {"capped, daily count reached", 10, ServerStartSpeed::Capped, 2, 2, 0, 0, false},
      {"unlimited ignores the daily count", 10, ServerStartSpeed::Unlimited, 5, 5, 0, 0, true},
      {"free never buys", 10, ServerStartSpeed::Free, 0, 0, 0, 0, false},
      {"album target items reached", 100, ServerStartSpeed::Unlimited, 0, 0, 0, 0, false},
      {"total cap reached", 10, ServerStartSpeed::Unlimited, 0, 3, 3, 0, false},
      {"below the total cap", 10, ServerStartSpeed::Unlimited, 0, 2, 3, 0, true},
      {"percent target reached (10 of 200 = 5%)", 10, ServerStartSpeed::Unlimited, 0, 0, 0, 5, false},
      {"percent target not yet reached", 9, ServerStartSpeed::Unlimited, 0, 0, 0, 5, true},
  };
  for (const Case& c : cases) {
    // The cases share one character, so a daily count left from the case before would add to this
    // one.
    module::forget_all_memories_for_tests();
    auto s = pushing(c.speed);
    s.ss_album_push_mushrooms = c.push_cap;
    s.ss_album_target_pct = c.target_pct;
    // Stores only what was spent before today; the calls below then raise the daily count and the
    // total together. For "capped, daily count reached" this stores 0 and two calls bring both to
    // 2.
    AlbumPush::store(kKey, c.spent_total - c.spent_today, 0);
    for (std::uint32_t i = 0; i < c.spent_today; ++i)
      record_album_push_spend(kKey, clock);
    EXPECT_EQ(album_push_allowed(state_with_album(c.items), s, kKey, clock), c.allowed) << c.what;
  }

  auto off = pushing(ServerStartSpeed::Unlimited);
  off.ss_use_mushrooms = false;
  EXPECT_FALSE(album_push_allowed(state_with_album(0), off, kKey, clock));
  // The state has no guild, so a target of 5 members holds the opening in Preparation, where no
  // mushroom goes to the album even at unlimited speed.
  auto guild_wanted = pushing(ServerStartSpeed::Unlimited);
  guild_wanted.ss_guild_min_members = 5;  // the guild comes first
  EXPECT_FALSE(album_push_allowed(state_with_album(0), guild_wanted, kKey, clock));
  EXPECT_TRUE(album_push_allowed(gs::GameState{}, pushing(ServerStartSpeed::Unlimited), kKey, clock))
      << "no album yet: fights are wanted to buy it";
}

TEST_F(AlbumPushTest, TargetNoticeOncePerTargetValue) {
  auto s = pushing(ServerStartSpeed::Unlimited);
  s.ss_album_target_pct = 5;
  // Seeds a spend, so the notice has a number to show and the check of the file further down can
  // tell that announcing keeps it.
  AlbumPush::store(kKey, 7, 0);
  EXPECT_FALSE(album_push_allowed(state_with_album(10), s, kKey, clock));
  // The push is refused again, but 5% is already stored as announced, so no second notice comes.
  EXPECT_FALSE(album_push_allowed(state_with_album(10), s, kKey, clock));
  auto given = notices(kKey);
  ASSERT_EQ(given.size(), 1u);
  EXPECT_EQ(
      given[0].template_text,
      "The album reached {pct}%, with {spent} mushroom(s) spent on the push. Your thirst is your own again.");
  EXPECT_EQ(given[0].kind, "success");
  EXPECT_EQ(given[0].params,
            (std::vector<std::pair<std::string, std::string>>{{"pct", "5"}, {"spent", "7"}}));
  // The announced target is saved beside the spend, which is what keeps the notice from coming
  // again after the file is loaded anew.
  EXPECT_EQ(AlbumPush::load(kKey), (AlbumPush{7, 5}));

  s.ss_album_target_pct = 4;  // a new target is announced again
  // The album is still at 5%, above the new target of 4, so the push stays refused; the notice
  // comes again because the stored 5 differs from 4.
  EXPECT_FALSE(album_push_allowed(state_with_album(10), s, kKey, clock));
  EXPECT_EQ(notices(kKey).size(), 2u);
}

TEST_F(AlbumPushTest, TodaysSpendFollowsTheLocalDate) {
  // Local time is now 23:30 on 4 May, so both spends below fall on that date.
  clock.set_local_offset(std::chrono::hours(0));
  record_album_push_spend(kKey, clock);
  record_album_push_spend(kKey, clock);
  EXPECT_EQ(album_push_spent_today(kKey, clock), 2u);
  clock.set_local_offset(std::chrono::hours(1));  // 00:30 local: a new day
  EXPECT_EQ(album_push_spent_today(kKey, clock), 0u);
  // The remembered count belongs to the day before, so this spend starts again at 1 instead of
  // going on to 3.
  record_album_push_spend(kKey, clock);
  EXPECT_EQ(album_push_spent_today(kKey, clock), 1u);
  EXPECT_EQ(AlbumPush::load(kKey).spent, 3u) << "the total runs across days";
  EXPECT_EQ(album_push_spent_today("https://s7.example.net/|Other", clock), 0u);
}

TEST_F(AlbumPushTest, FileFormsAndBadFiles) {
  struct Case {
    const char* text;
    std::optional<AlbumPush> read;
  };
  // Field order and unknown fields do not matter, but both counts must be there exactly once.
  // 4294967296 is one more than a 32-bit unsigned number holds and is rejected, not wrapped to 0.
  const Case cases[] = {
      {R"({"spent":12,"announced_pct":40})", AlbumPush{12, 40}},
      {R"({"announced_pct":40,"spent":12,"other":true})", AlbumPush{12, 40}},
      {"[12,40]", AlbumPush{12, 40}},
      {R"({"spent":12,"spent":13,"announced_pct":40})", std::nullopt},
      {R"({"spent":12})", std::nullopt},
      {"[12]", std::nullopt},
      {R"({"spent":-1,"announced_pct":0})", std::nullopt},
      {R"({"spent":4294967296,"announced_pct":0})", std::nullopt},
      {"{not json", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_album_push(c.text), c.read) << c.text;
  EXPECT_EQ(encode_album_push({12, 40}), R"({"spent":12,"announced_pct":40})");

  EXPECT_EQ(album_push_path(kKey), file());
  dir.write("korva-sf/album-push/https___s7_example_net__Hero.json", "[9,20]");
  EXPECT_EQ(AlbumPush::load(kKey), (AlbumPush{9, 20}));
  dir.write("korva-sf/album-push/https___s7_example_net__Hero.json", "[1,1]");
  EXPECT_EQ(AlbumPush::load(kKey), (AlbumPush{9, 20})) << "served from the cache after the first load";

  // Without this the cached 9 and 20 would be served and the broken text would not be looked at.
  reset_album_push_for_tests();
  dir.write("korva-sf/album-push/https___s7_example_net__Hero.json", R"({"spent":30,)");
  EXPECT_EQ(AlbumPush::load(kKey), AlbumPush{});
  // The store moves the undecodable file to the same name with ".bad" added and then writes a
  // fresh one, so both files are checked.
  AlbumPush::store(kKey, 1, 0);
  EXPECT_EQ(korva_testing::read_file(file()), R"({"spent":1,"announced_pct":0})");
  EXPECT_EQ(korva_testing::read_file(fs::path(file().string() + ".bad")), R"({"spent":30,)")
      << "the unreadable record is kept for a person to recover";
}

// With no limit to the push, mushrooms go on while its file cannot be read: they are counted in memory and
// nothing is written over the file; the write after it reads keeps the larger counts, and later counts go
// on from there.
TEST_F(AlbumPushTest, ACountMadeWhileTheFileCannotBeReadMeetsTheFileOnceItReads) {
  const std::string seeded = R"({"spent":30,"announced_pct":5})";
  struct Case {
    const char* what;
    std::optional<std::string> then;  // the file when it reads; none: gone
    AlbumPush joined;
    bool aside;
  };
  // Two spends are counted while reads fail, and the third makes the count in memory 3. Joining
  // takes the larger of each field: 3 against 30 gives 30, not 33, and 0 against 5 gives 5. With a
  // broken or absent file there is nothing to join, and 3 is written.
  const Case cases[] = {
      {"the file's larger counts", seeded, {30, 5}, false},
      {"content that does not decode", "{\"spent\":30,", {3, 0}, true},
      {"no file", std::nullopt, {3, 0}, false},
  };
  const fs::path bad = file().string() + ".bad";
  for (const Case& c : cases) {
    module::forget_all_memories_for_tests();
    // Also removes a ".bad" file from the case before, which would spoil the check on whether this
    // case set one aside.
    fs::remove_all(dir / "korva-sf");
    dir.write("korva-sf/album-push/https___s7_example_net__Hero.json", seeded);
    {
      store::StoreFaults faults;
      faults.fail(store::Call::Read, file(), EIO, 3);
      record_album_push_spend(kKey, clock);
      record_album_push_spend(kKey, clock);
      // The two spends must use up all three failing reads; otherwise a leftover fault would show
      // that the file was read less often than the case supposes.
      EXPECT_EQ(faults.left(), 0) << c.what;
    }
    // The faults are gone by now, yet the load answers with the 2 counted in memory and not with
    // the file's 30; the join waits for the next spend.
    EXPECT_EQ(AlbumPush::load(kKey), (AlbumPush{2, 0})) << c.what << ": counted in memory";
    EXPECT_EQ(korva_testing::read_file(file()), seeded) << c.what << ": not written over";
    if (c.then)
      dir.write("korva-sf/album-push/https___s7_example_net__Hero.json", *c.then);
    else
      fs::remove(file());

    record_album_push_spend(kKey, clock);
    EXPECT_EQ(decode_album_push(korva_testing::read_file(file())), c.joined) << c.what;
    // A second spend after the join adds exactly one, 30 to 31 or 3 to 4, so the join is not made
    // over again.
    record_album_push_spend(kKey, clock);
    EXPECT_EQ(decode_album_push(korva_testing::read_file(file())),
              (AlbumPush{c.joined.spent + 1, c.joined.announced_pct}))
        << c.what;
    EXPECT_EQ(fs::exists(bad), c.aside) << c.what;
    if (c.aside) {
      EXPECT_EQ(korva_testing::read_file(bad), *c.then) << c.what;
    }
    EXPECT_FALSE(fs::exists(bad.string() + ".1")) << c.what << ": aside once";
  }
}

TEST_F(AlbumPushTest, KillInsideAWriteKeepsThePreviousFile) {
  AlbumPush::store(kKey, 5, 0);
  EXPECT_TRUE(testing::killed_inside_write([] { AlbumPush::store(kKey, 6, 0); }));
  // Drops the cache so that the load has to read the disk; a cached value would say nothing about
  // what the interrupted write left there.
  reset_album_push_for_tests();
  EXPECT_EQ(AlbumPush::load(kKey), (AlbumPush{5, 0}));
}

}  // namespace
}  // namespace korva_sf_lib::bot::server_start
