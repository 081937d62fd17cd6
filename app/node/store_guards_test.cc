// The guards among the stores (a spend limit, a latch, a day count, the redeemed codes, the item locks, the
// beer memos, the album push, the skill point prices): while a guard's file cannot be read it refuses what
// it guards, and once the file reads it guards as before; a guard whose write did not land refuses until it
// lands, and writes it again at the next cycle; a write on its way to a slow disk refuses nothing. And a
// memo that could not be read is not written over with what memory holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/bot/dungeons/world_boss/world_boss_latch.h"
#include "app/bot/services/day_counter.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/upkeep/item/locks.h"
#include "app/bot/upkeep/rewards/coupon.h"
#include "app/bot/upkeep/server_start.h"
#include "app/bot/upkeep/skill_prices.h"
#include "app/bot/upkeep/tavern/beer_cost.h"
#include "app/config/bot_config.h"
#include "app/records/store.h"
#include "app/records/store_fault_test_util.h"
#include "app/records/store_file.h"
#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib {
namespace {

namespace fs = std::filesystem;
using store::Call;

constexpr std::string_view kGuardedKey = "https://s1.example.net/|Hero";
constexpr std::string_view kGuardedOther = "https://s1.example.net/|Other";
constexpr std::string_view kGuardedHat = "5/1/100/0";

void reset_guards() {
  bot::mushroom_budget::reset_for_tests();
  bot::world_boss_latch::reset_for_tests();
  bot::day_counter::reset_for_tests();
  bot::item::reset_item_locks_for_tests();
  bot::beer_cost::reset_for_tests();
  bot::belt_beer::reset_for_tests();
  bot::server_start::reset_album_push_for_tests();
  bot::skill_prices::reset_for_tests();
  bot::coupon::reset_redeemed_for_tests();
}

class StoreGuardsTest : public ::testing::Test {
 protected:
  StoreGuardsTest() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    reset_guards();
    settings.mushroom_budget_enabled = true;
    settings.mushroom_budget_amount = 10;
    settings.mushroom_budget_period = config::MushroomBudgetPeriod::Daily;
  }
  ~StoreGuardsTest() override { reset_guards(); }

  // Settings under which one more mushroom goes to the album push, but for its limit of 3.
  static config::BotConfig album_push() {
    auto s = config::BotConfig::defaults();
    s.server_start_enabled = true;
    s.ss_use_mushrooms = true;
    s.ss_guild_min_members = 0;
    s.ss_instructor_target = 0;
    s.ss_treasure_target = 0;
    s.ss_scrapbook_target_items = 100;
    s.ss_scrapbook_total = 200;
    s.ss_speed = config::ServerStartSpeed::Unlimited;
    s.ss_album_push_mushrooms = 3;
    return s;
  }

  korva_testing::TempDir home;
  korva_testing::FakeClock clock{korva_testing::utc_date(2025, 3, 1, 10, 0, 0)};
  config::BotConfig settings;
};

struct Guard {
  const char* what;
  std::function<fs::path()> file;
  std::function<void()> seed;     // brings the guard to its limit, on disk
  std::function<bool()> refuses;  // whether what it guards is refused now
};

TEST_F(StoreGuardsTest, AGuardWhoseFileCannotBeReadRefusesUntilItReads) {
  namespace b = bot;
  const Guard guards[] = {
      {"mushroom budget at 10 of 10", [] { return *b::mushroom_budget::ledger_path(kGuardedKey); },
       [&] {
         b::mushroom_budget::note_spent(kGuardedKey, 10, settings, clock);
         b::mushroom_budget::record_cycle(kGuardedKey, 90, settings, clock);
       },
       [&] { return !b::mushroom_budget::within_budget(kGuardedKey, 1, settings, clock); }},
      {"world boss latch on", [] { return *b::world_boss_latch::path(); },
       [] { b::world_boss_latch::set(kGuardedKey); },
       [] { return b::world_boss_latch::is_set(kGuardedKey); }},
      {"time machine at 5 of 5", [] { return *b::day_counter::path(); },
       [&] { b::day_counter::bump("time_machine", kGuardedKey, 5, clock); },
       [&] { return b::day_counter::count_today("time_machine", kGuardedKey, clock) >= 5; }},
      {"one code redeemed", [] { return *b::coupon::redeemed_coupons_path(kGuardedKey); },
       [] { b::coupon::remember_redeemed(kGuardedKey, "ABC123"); },
       [] {
         const auto tried = b::coupon::redeemed_codes(kGuardedKey);
         return !tried || tried->contains("ABC123");
       }},
      {"a locked hat", [] { return *store::data_path("item_locks.json"); },
       [&] {
         home.write("korva-sf/item_locks.json", "{\"accounts\": {\"" + std::string(kGuardedKey) + "\": [\"" +
                                                    std::string(kGuardedHat) + "\"]}}");
       },
       [] { return b::item::item_locked(kGuardedKey, kGuardedHat); }},
      {"the belt's beer costs a mushroom", [] { return *b::belt_beer::path(); },
       [] { b::belt_beer::record(kGuardedKey); }, [] { return b::belt_beer::costs_mushroom(kGuardedKey); }},
      {"album push at 3 of 3", [] { return *b::server_start::album_push_path(kGuardedKey); },
       [] { b::server_start::AlbumPush::store(kGuardedKey, 3, 0); },
       [&] {
         korva_sf_core::gamestate::GameState state;
         state.character.scrapbook = korva_sf_core::gamestate::ScrapBook{};
         return !b::server_start::album_push_allowed(state, album_push(), std::string(kGuardedKey), clock);
       }},
      {"a beer costs a mushroom today", [] { return *bot::beer_cost_path(); },
       [&] { b::beer_cost::record(kGuardedKey, false, clock); },
       [&] { return !b::beer_cost::free_today(kGuardedKey, clock); }},
  };
  // The open fails (EACCES, EMFILE) or the read of an opened file does (EIO).
  const std::pair<Call, int> faults_of_a_read[] = {
      {Call::Open, EACCES}, {Call::Open, EMFILE}, {Call::Read, EIO}};
  for (const Guard& g : guards) {
    for (const auto& [call, err] : faults_of_a_read) {
      const std::string where = std::string(g.what) + ", " + std::strerror(err);
      reset_guards();
      fs::remove_all(home / "korva-sf");
      g.seed();
      const std::string before = korva_testing::read_file(g.file());
      reset_guards();
      {
        store::StoreFaults faults;
        faults.fail(call, g.file(), err, 1000);
        EXPECT_TRUE(g.refuses()) << where;
        EXPECT_TRUE(g.refuses()) << where << ": asked again";
        // A cycle that would write the guard's file while it cannot be read writes nothing over it.
        b::mushroom_budget::record_cycle(kGuardedKey, 90, settings, clock);
      }
      EXPECT_EQ(korva_testing::read_file(g.file()), before) << where;
      // Once the file reads, the guard stands on what it holds, as before.
      b::mushroom_budget::record_cycle(kGuardedKey, 90, settings, clock);
      EXPECT_TRUE(g.refuses()) << where << ": once it reads";
    }
  }
  // And with nothing in the files, nothing is refused: the guards above refused for their files' sake.
  reset_guards();
  fs::remove_all(home / "korva-sf");
  EXPECT_TRUE(b::mushroom_budget::within_budget(kGuardedKey, 1, settings, clock));
  EXPECT_FALSE(b::world_boss_latch::is_set(kGuardedKey));
  EXPECT_EQ(b::day_counter::count_today("time_machine", kGuardedKey, clock), 0u);
  EXPECT_FALSE(b::item::item_locked(kGuardedKey, kGuardedHat));
  EXPECT_FALSE(b::belt_beer::costs_mushroom(kGuardedKey));
  korva_sf_core::gamestate::GameState state;
  state.character.scrapbook = korva_sf_core::gamestate::ScrapBook{};
  EXPECT_TRUE(b::server_start::album_push_allowed(state, album_push(), std::string(kGuardedKey), clock));
}

// The memos hold the other characters' lines: one that could not be read at its first look keeps them,
// and the line learnt meanwhile joins them once the file reads.
TEST_F(StoreGuardsTest, ABeerMemoThatCouldNotBeReadKeepsTheOtherCharactersLines) {
  struct Memo {
    const char* what;
    fs::path file;
    std::string seeded;
    std::function<void(std::string_view)> learn;
  };
  const Memo memos[] = {
      {"belt beer", *bot::belt_beer::path(), std::string(kGuardedOther) + "\nhttps://s2.example.net/|Third\n",
       [](std::string_view key) { bot::belt_beer::record(key); }},
      {"beer cost", *bot::beer_cost_path(),
       "2025-03-01|" + std::string(kGuardedOther) + "|cost\n2025-03-01|https://s2.example.net/|Third|cost\n",
       [&](std::string_view key) { bot::beer_cost::record(key, true, clock); }},
  };
  for (const Memo& m : memos) {
    reset_guards();
    fs::remove_all(home / "korva-sf");
    home.write(fs::relative(m.file, home.path()).string(), m.seeded);
    {
      store::StoreFaults faults;
      faults.fail(Call::Open, m.file, EMFILE, 1000);
      m.learn(kGuardedKey);
    }
    EXPECT_EQ(korva_testing::read_file(m.file), m.seeded) << m.what;
    m.learn("https://s3.example.net/|Fourth");
    const std::string now = korva_testing::read_file(m.file);
    for (std::string_view key : {kGuardedOther, std::string_view("https://s2.example.net/|Third"),
                                 kGuardedKey, std::string_view("https://s3.example.net/|Fourth")})
      EXPECT_NE(now.find(key), std::string::npos) << m.what << ": " << key << " in\n" << now;
  }
}

// The memos that keep what they read: one that could not be read at its first look is read again at each
// look, and once it reads it stands on what the file holds, no longer refusing where the file does not.
TEST_F(StoreGuardsTest, AMemoThatCouldNotBeReadAtItsFirstLookStandsOnItsFileOnceItReads) {
  namespace b = bot;
  struct Memo {
    const char* what;
    std::function<fs::path()> file;
    std::function<void()> seed;     // on disk: nothing refused for the guarded key
    std::function<bool()> refuses;  // for the guarded key
    std::function<bool()> file_stands;
  };
  const Memo memos[] = {
      {"world boss latch", [] { return *b::world_boss_latch::path(); },
       [] { b::world_boss_latch::set(kGuardedOther); },
       [] { return b::world_boss_latch::is_set(kGuardedKey); },
       [] { return b::world_boss_latch::is_set(kGuardedOther); }},
      {"item locks", [] { return *store::data_path("item_locks.json"); },
       [&] {
         home.write("korva-sf/item_locks.json", "{\"accounts\": {\"" + std::string(kGuardedOther) +
                                                    "\": [\"" + std::string(kGuardedHat) + "\"]}}");
       },
       [] { return b::item::item_locked(kGuardedKey, kGuardedHat); },
       [] { return b::item::item_locked(kGuardedOther, kGuardedHat); }},
      {"belt beer", [] { return *b::belt_beer::path(); }, [] { b::belt_beer::record(kGuardedOther); },
       [] { return b::belt_beer::costs_mushroom(kGuardedKey); },
       [] { return b::belt_beer::costs_mushroom(kGuardedOther); }},
      {"beer cost", [] { return *bot::beer_cost_path(); },
       [&] {
         b::beer_cost::record(kGuardedOther, false, clock);
         b::beer_cost::record(kGuardedKey, true, clock);
       },
       [&] { return !b::beer_cost::free_today(kGuardedKey, clock); },
       [&] { return b::beer_cost::known_today(kGuardedOther, clock); }},
  };
  for (const Memo& m : memos) {
    reset_guards();
    fs::remove_all(home / "korva-sf");
    m.seed();
    reset_guards();
    {
      store::StoreFaults faults;
      faults.fail(Call::Read, m.file(), EIO, 2);
      EXPECT_TRUE(m.refuses()) << m.what;
      EXPECT_TRUE(m.refuses()) << m.what << ": read again, and it still cannot be read";
      EXPECT_EQ(faults.left(), 0) << m.what;
    }
    EXPECT_FALSE(m.refuses()) << m.what << ": once it reads";
    EXPECT_TRUE(m.file_stands()) << m.what;
  }
}

// A write a module run's write-behind scope held back is answered when the scope makes it: a store whose
// write did not land learns it then and writes again at its next chance.
TEST_F(StoreGuardsTest, AHeldBackWriteThatFailsIsToldToItsStore) {
  const fs::path ledger = *bot::mushroom_budget::ledger_path(kGuardedKey);
  std::vector<bool> outcomes;
  {
    store::WriteBehind run;
    bot::mushroom_budget::note_spent(kGuardedKey, 3, settings, clock);
    bot::mushroom_budget::record_cycle(kGuardedKey, 97, settings, clock);
    store::StoreFile other(store::Kind::Record, home / "korva-sf/other.json");
    EXPECT_TRUE(other.write("{}", 0, [&](const store::Written& w) { outcomes.push_back(bool(w)); }));
    EXPECT_TRUE(outcomes.empty()) << "held back, not yet made";
    store::StoreFaults faults;
    faults.fail(Call::Rename, ledger, EIO);
    faults.fail(Call::Rename, home / "korva-sf/other.json", ENOSPC);
    run.flush();
  }
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_FALSE(fs::exists(ledger));
  // Nothing changed since, and yet the ledger is written: what memory holds is not on disk.
  bot::mushroom_budget::record_cycle(kGuardedKey, 97, settings, clock);
  ASSERT_TRUE(fs::exists(ledger));
  EXPECT_EQ(bot::mushroom_budget::parse_ledger(korva_testing::read_file(ledger))->spent, 3u);
}

// What a memo learnt while its file could not be read is written at the first look once it reads, even
// when nothing is learnt after: a restart finds it.
TEST_F(StoreGuardsTest, WhatAMemoLearntWhileItsFileCouldNotBeReadIsWrittenOnceItReads) {
  struct Memo {
    const char* what;
    std::function<fs::path()> file;
    std::function<void()> learn;
    std::function<bool()> look;  // for another key
    std::function<bool()> knows;
  };
  const Memo memos[] = {
      {"belt beer", [] { return *bot::belt_beer::path(); }, [] { bot::belt_beer::record(kGuardedKey); },
       [] { return bot::belt_beer::costs_mushroom(kGuardedOther); },
       [] { return bot::belt_beer::costs_mushroom(kGuardedKey); }},
      {"world boss latch", [] { return *bot::world_boss_latch::path(); },
       [] { bot::world_boss_latch::set(kGuardedKey); },
       [] { return bot::world_boss_latch::is_set(kGuardedOther); },
       [] { return bot::world_boss_latch::is_set(kGuardedKey); }},
      {"beer cost", [] { return *bot::beer_cost_path(); },
       [&] { bot::beer_cost::record(kGuardedKey, true, clock); },
       [&] { return bot::beer_cost::free_today(kGuardedOther, clock); },
       [&] { return bot::beer_cost::free_today(kGuardedKey, clock); }},
  };
  for (const Memo& m : memos) {
    reset_guards();
    fs::remove_all(home / "korva-sf");
    home.write(fs::relative(m.file(), home.path()).string(), "");
    {
      store::StoreFaults faults;
      faults.fail(Call::Open, m.file(), EMFILE, 1000);
      m.learn();
    }
    EXPECT_FALSE(m.look()) << m.what << ": the file reads again";
    reset_guards();  // a restart
    EXPECT_TRUE(m.knows()) << m.what;
  }
}

// A guard's write whose outcome the tests follow: the spend it records, whether it then refuses what it
// guards for a key the spend left alone (or one more of the same, below its limit), and whether a restart
// finds the spend in the file.
struct GuardWrite {
  const char* what;
  std::function<fs::path()> file;
  Call landing;  // the call at which the write lands: the rename, or an append's write
  std::function<void()> spend;
  std::function<bool()> refuses;
  std::function<bool()> holds;
};

class StoreGuardWritesTest : public StoreGuardsTest {
 protected:
  std::vector<GuardWrite> guards() {
    namespace b = bot;
    auto scrapbook_state = [] {
      korva_sf_core::gamestate::GameState state;
      state.character.scrapbook = korva_sf_core::gamestate::ScrapBook{};
      return state;
    };
    return {
        {"mushroom budget, 3 of 10 spent", [] { return *b::mushroom_budget::ledger_path(kGuardedKey); },
         Call::Rename,
         [&] {
           b::mushroom_budget::note_spent(kGuardedKey, 3, settings, clock);
           b::mushroom_budget::record_cycle(kGuardedKey, 97, settings, clock);
         },
         [&] { return !b::mushroom_budget::within_budget(kGuardedKey, 1, settings, clock); },
         [] { return b::mushroom_budget::ledger(kGuardedKey).spent == 3; }},
        {"world boss latch", [] { return *b::world_boss_latch::path(); }, Call::Rename,
         [] { b::world_boss_latch::set(kGuardedKey); },
         [] { return b::world_boss_latch::is_set(kGuardedOther); },
         [] { return b::world_boss_latch::is_set(kGuardedKey); }},
        {"time machine at 5", [] { return *b::day_counter::path(); }, Call::Rename,
         [&] { b::day_counter::bump("time_machine", kGuardedKey, 5, clock); },
         [&] { return b::day_counter::count_today("time_machine", kGuardedOther, clock) > 0; },
         [&] { return b::day_counter::count_today("time_machine", kGuardedKey, clock) == 5; }},
        {"a code redeemed", [] { return *b::coupon::redeemed_coupons_path(kGuardedKey); }, Call::Write,
         [] { b::coupon::remember_redeemed(kGuardedKey, "ABC123"); },
         [] { return !b::coupon::redeemed_codes(kGuardedKey); },
         [] {
           const auto tried = b::coupon::redeemed_codes(kGuardedKey);
           return tried && tried->contains("ABC123");
         }},
        {"the belt's beer costs a mushroom", [] { return *b::belt_beer::path(); }, Call::Rename,
         [] { b::belt_beer::record(kGuardedKey); },
         [] { return b::belt_beer::costs_mushroom(kGuardedOther); },
         [] { return b::belt_beer::costs_mushroom(kGuardedKey); }},
        {"album push at 2 of 3", [] { return *b::server_start::album_push_path(kGuardedKey); }, Call::Rename,
         [] { b::server_start::AlbumPush::store(kGuardedKey, 2, 0); },
         [&] {
           return !b::server_start::album_push_allowed(scrapbook_state(), album_push(),
                                                       std::string(kGuardedKey), clock);
         },
         [] { return b::server_start::AlbumPush::load(kGuardedKey).spent == 2; }},
        {"a beer is free today", [] { return *bot::beer_cost_path(); }, Call::Rename,
         [&] { b::beer_cost::record(kGuardedKey, true, clock); },
         [&] { return !b::beer_cost::free_today(kGuardedKey, clock); },
         [&] { return b::beer_cost::free_today(kGuardedKey, clock); }},
        {"a skill point's price", [] { return *b::skill_prices::path(); }, Call::Rename,
         [] {
           b::skill_prices::update(kGuardedKey, [](b::skill_prices::CharacterPrices& p) {
             p[0].last = 120;
             p[0].at_least = 120;
           });
         },
         [] { return !b::skill_prices::get(kGuardedOther); },
         [] {
           const auto prices = b::skill_prices::get(kGuardedKey);
           return prices && (*prices)[0].last == 120;
         }},
    };
  }
};

// The write fails at the rename (EIO), made at once or by a module run's write-behind scope: while it is on
// its way nothing is refused, once it came back failed the guard refuses, the next cycle writes it again
// once the disk works, and a restart then finds the spend. Item locks are only read, and settings are read
// at each use (a migration whose write did not land is made again by the next read): neither is here.
TEST_F(StoreGuardWritesTest, AGuardWhoseWriteDidNotLandRefusesUntilTheNextCycleWritesIt) {
  for (const GuardWrite& g : guards()) {
    for (const bool held : {false, true}) {
      const std::string where = std::string(g.what) + (held ? ", held back" : ", made at once");
      reset_guards();
      fs::remove_all(home / "korva-sf");
      {
        store::StoreFaults faults;
        faults.fail(g.landing, g.file(), EIO);
        if (held) {
          store::WriteBehind run;
          g.spend();
          // An append is not held back: it has come back already.
          if (g.landing == Call::Rename) EXPECT_FALSE(g.refuses()) << where << ": on its way";
        } else {
          g.spend();
        }
        EXPECT_EQ(faults.left(), 0) << where;
        EXPECT_TRUE(g.refuses()) << where << ": did not land";
        EXPECT_TRUE(g.refuses()) << where << ": asked again";
      }
      store::write_again_due();  // the next cycle, on a disk that works
      EXPECT_FALSE(g.refuses()) << where << ": written again";
      reset_guards();  // a restart
      EXPECT_TRUE(g.holds()) << where << ": after a restart";
      EXPECT_FALSE(g.refuses()) << where << ": after a restart";
    }
  }
}

// A disk that is slow but works: while each guard's write waits in its fsync (an append in its write), on
// another thread, nothing the settings allow is refused, and the write lands.
TEST_F(StoreGuardWritesTest, AWriteOnASlowDiskRefusesNothing) {
  for (const GuardWrite& g : guards()) {
    reset_guards();
    fs::remove_all(home / "korva-sf");
    {
      store::HeldCalls slow;
      const auto plan = slow.hold(g.landing == Call::Rename ? Call::Fsync : Call::Write, g.file());
      std::thread spender(g.spend);
      EXPECT_TRUE(slow.wait_held(plan)) << g.what;
      EXPECT_FALSE(g.refuses()) << g.what << ": while the write waits";
      slow.release(plan);
      spender.join();
    }
    EXPECT_FALSE(g.refuses()) << g.what << ": landed";
    reset_guards();
    EXPECT_TRUE(g.holds()) << g.what << ": after a restart";
  }
}

}  // namespace
}  // namespace korva_sf_lib
