// Album progress, album identities, the account label and the Hall-of-Fame name memory.
#include "app/bot/arena/scrapbook/progress.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/notices.h"
#include "app/config/bot_config.h"
#include "app/platform/notifications.h"
#include "app/records/battle_history.h"
#include "app/records/keyed_table.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::scrapbook {
namespace {

namespace gs = korva_sf_core::gamestate;
namespace fs = std::filesystem;
using korva_sf_core::log::Level;
constexpr const char* kTarget = "korva_sf_lib::bot::scrapbook";

// Points the data directory into a temporary home and empties the process-wide records, so each
// test begins without a baseline, notices or fights. Time comes from the fake clock, which makes
// ages such as 899 s exact.
class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    bot::module::forget_all_memories_for_tests();
    reset_notices_for_tests();
    battle_history::reset_for_tests();
    notifications::clear_pending_for_tests();
  }
  ~ProgressTest() override { bot::module::forget_all_memories_for_tests(); }
  battle_history::BattleRecord record(battle_history::BattleKind kind, std::chrono::seconds ago) {
    battle_history::BattleRecord r;
    r.id = ++ids;
    r.kind = kind;
    r.timestamp = clock.utc() - ago;
    return r;
  }

  korva_testing::TempDir home;
  korva_testing::FakeClock clock;
  korva_testing::LogCapture logs;
  std::uint64_t ids = 0;
};

TEST_F(ProgressTest, BaselineUnchangedAndDropSayLittle) {
  track_album_progress("w9|Ann", 120, 0, clock);
  track_album_progress("w9|Ann", 120, 0, clock);
  // Four calls give three lines: the drop to 118 is silent, yet it is stored, which is why the
  // next 118 is reported as unchanged.
  track_album_progress("w9|Ann", 118, 0, clock);
  track_album_progress("w9|Ann", 118, 0, clock);
  EXPECT_EQ(logs.messages(kTarget), (std::vector<std::string>{"Scrapbook: baseline 120 items collected",
                                                              "Scrapbook: 120 items collected (unchanged)",
                                                              "Scrapbook: 118 items collected (unchanged)"}));
  EXPECT_TRUE(notices("w9|Ann").empty());
  EXPECT_FALSE(session_tally::take("w9|Ann").has_value() && !session_tally::take("w9|Ann")->empty());
}

TEST_F(ProgressTest, GrowthPastTheTargetNoticesAndCreditsTheRecentAlbumFight) {
  const std::string key = "w9|Ann";
  // The first fight lies one second inside the 900 s window for credit, the second one second
  // outside; the arena fight is recent but of the wrong kind.
  battle_history::push_pending(key, record(battle_history::BattleKind::Scrapbook, std::chrono::seconds(899)));
  battle_history::push_pending(key, record(battle_history::BattleKind::Scrapbook, std::chrono::seconds(901)));
  battle_history::push_pending(key, record(battle_history::BattleKind::Arena, std::chrono::seconds(10)));
  // 148 is only the baseline and credits nothing. 151 crosses the target of 150 and gains 3, so
  // the target message and then the gain message follow.
  track_album_progress(key, 148, 150, clock);
  track_album_progress(key, 151, 150, clock);
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            (std::vector<std::string>{"Scrapbook: reached the target of 150 items (151 collected)",
                                      "Scrapbook: gained 3 new item(s) (now 151 collected)"}));
  const auto n = notices(key);
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].template_text, "Scrapbook target reached: {have} items collected");
  EXPECT_EQ(n[0].params, (std::vector<std::pair<std::string, std::string>>{{"have", "151"}}));
  EXPECT_EQ(n[1].template_text, "Gained {gained} new scrapbook item(s) ({have} collected)");
  EXPECT_EQ(n[1].params,
            (std::vector<std::pair<std::string, std::string>>{{"gained", "3"}, {"have", "151"}}));
  EXPECT_EQ(notifications::take_pending(key),
            (std::vector<notifications::NotificationRecord>{
                {key, notifications::NotificationKind::ScrapbookTarget, "Scrapbook target reached",
                 "Ann: 151 items collected (target 150)"}}));
  EXPECT_EQ(
      session_tally::take(key),
      (std::vector<session_tally::Entry>{{static_cast<std::uint32_t>(SessionTallyKind::ScrapbookItems), 3}}));

  // Past the target already: no target messages; one more item is "item", not "items".
  logs.clear();
  track_album_progress(key, 152, 150, clock);
  EXPECT_EQ(logs.messages(kTarget, Level::Info),
            std::vector<std::string>{"Scrapbook: gained 1 new item(s) (now 152 collected)"});
  EXPECT_TRUE(notifications::take_pending(key).empty());

  battle_history::flush_pending("w9", "Ann", "1");
  const auto list = battle_history::records("w9", "Ann");
  ASSERT_EQ(list.size(), 3u);
  // The clock was not advanced between the two gains, so this fight was within the window both
  // times: 3 and 1 add up to 4.
  EXPECT_EQ(list[0].scrapbook_items, 4u);  // 899 s old: credited twice
  EXPECT_EQ(list[0].items, (std::vector<std::string>{"+3 scrapbook items", "+1 scrapbook item"}));
  EXPECT_EQ(list[1].scrapbook_items, 0u);  // 901 s old
  EXPECT_EQ(list[2].scrapbook_items, 0u);  // an arena fight
}

gs::Item item(gs::ItemType::Kind kind, std::uint16_t model, std::uint8_t color, std::optional<gs::Class> c) {
  gs::Item i;
  i.typ = gs::ItemType::of(kind);
  i.model_id = model;
  i.color = color;
  i.class_ = c;
  return i;
}

TEST(ScrapbookIdentities, TheItemKindDecidesAndOtherKindsAreSkipped) {
  gs::Equipment e;
  // Three items give two identities. The potion in the ring slot is not an album kind and drops
  // out; the weapon in the shield slot is filed as Weapon. The result follows slot order, hat
  // first.
  e[gs::EquipmentSlot::Hat] = item(gs::ItemType::Kind::Hat, 5, 1, gs::Class::Mage);
  e[gs::EquipmentSlot::Ring] = item(gs::ItemType::Kind::Potion, 9, 1, std::nullopt);
  e[gs::EquipmentSlot::Shield] = item(gs::ItemType::Kind::Weapon, 12, 3, std::nullopt);
  const auto idents = equipment_ident_of(e);
  ASSERT_EQ(idents.size(), 2u);
  EXPECT_EQ(idents[0], (gs::EquipmentIdent{gs::Class::Mage, gs::EquipmentSlot::Hat, 5, 1}));
  EXPECT_EQ(idents[1], (gs::EquipmentIdent{std::nullopt, gs::EquipmentSlot::Weapon, 12, 3}));
}

TEST(ScrapbookLabel, FirstHostLabelAndName) {
  // Besides plain keys, the cases cover empty server parts, two schemes in a row, a host without a
  // dot whose trailing slash must go, and a name with a bar of its own, which the split at the
  // first bar keeps whole.
  const std::pair<const char*, const char*> cases[] = {
      {"w9|Ann", "Ann on w9"},
      {"Ann", "Ann"},
      {"|Ann", "Ann"},
      {"https://s31.sfgame.eu/|Bob", "Bob on s31"},
      {"https://http://Local/|Bob", "Bob on Local"},
      {"https://|Bob", "Bob"},
      {"w9|A|B", "A|B on w9"},
  };
  for (const auto& [key, label] : cases)
    EXPECT_EQ(account_label(key), label) << key;
}

// Stores to a list file and turns the sweep off with keep_days 0, so only append and trim touch
// the file unless a test asks for more. The key holds each of the three characters that
// hof_names_path replaces.
class HofNamesTest : public ProgressTest {
 protected:
  HofNamesTest() {
    settings.hof_names_storage = config::HofNamesStorage::File;
    settings.hof_names_keep_days = 0;
  }
  std::string file() { return korva_testing::read_file(*hof_names_path(key)); }
  const std::string key = "https://w9.net:443/|Ann";
  config::BotConfig settings = config::BotConfig::defaults();
};

TEST_F(HofNamesTest, NewNamesAppendOnceAndTheSetStartsAfreshAtItsCap) {
  EXPECT_EQ(hof_names_path(key), home / "korva-sf/hof_names_https___w9_net_443_|Ann.txt");
  // The explicit length keeps the NUL and what follows it in the string; a plain literal would end
  // at the NUL.
  EXPECT_EQ(hof_names_path(std::string("a\0b", 3)), std::nullopt);
  // The empty name is dropped, and Bob and Cy are written once though each comes twice, Bob within
  // one batch and Cy across two.
  record_hof_names(key, settings, {"Bob", "", "Cy", "Bob"}, clock);
  record_hof_names(key, settings, {"Cy", "Dee"}, clock);
  EXPECT_EQ(file(), "Bob\nCy\nDee\n");
  EXPECT_EQ(fs::status(*hof_names_path(key)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(home / "korva-sf").permissions() & fs::perms::all, fs::perms::owner_all);

  std::vector<std::string> many;
  // With Bob, Cy and Dee already known, 49997 more bring the set to exactly 50000. The cap is
  // tested before inserting, so this batch does not clear it.
  for (int i = 0; i < 50000 - 3; ++i)
    many.push_back("n" + std::to_string(i));
  record_hof_names(key, settings, many, clock);
  EXPECT_EQ(hof_names_known(key), 50000u);
  logs.clear();
  // This call finds the set full and empties it, so Bob counts as new, is appended a second time
  // and is the one name left.
  record_hof_names(key, settings, {"Bob"}, clock);
  EXPECT_EQ(
      logs.messages(kTarget, Level::Debug),
      std::vector<std::string>{
          "HoF name dedup set reached 50000 entries; clearing it. A name may be appended to the list file once more."});
  EXPECT_EQ(hof_names_known(key), 1u);
  EXPECT_TRUE(file().ends_with("n49996\nBob\n"));

  settings.hof_names_storage = config::HofNamesStorage::SessionOnly;
  record_hof_names("w1|Eve", settings, {"Zed"}, clock);
  EXPECT_EQ(hof_names_known("w1|Eve"), 1u);
  EXPECT_FALSE(fs::exists(*hof_names_path("w1|Eve")));
  // Off leaves the set alone: Yan is not added and the count stays at 1 for Zed.
  settings.hof_names_storage = config::HofNamesStorage::Off;
  record_hof_names("w1|Eve", settings, {"Yan"}, clock);
  EXPECT_EQ(hof_names_known("w1|Eve"), 1u);
}

TEST_F(HofNamesTest, APastLimitFileKeepsItsNewerHalfFromALineBreakAfterACharacterBoundary) {
  struct Case {
    std::uint32_t max_mb;
    std::size_t size_mib;
  };
  // A limit of 2 MiB meets a 3 MiB file, and a limit of 0, taken as 1 MiB, meets one of 2 MiB;
  // both files are too large.
  for (const Case c : {Case{2, 3}, Case{0, 2}}) {
    SCOPED_TRACE(c.max_mb);
    settings.hof_names_max_mb = c.max_mb;
    const fs::path path = *hof_names_path(key);
    // The middle byte falls inside "é"; the cut is the line break after it.
    std::string text(c.size_mib * 1048576 / 2 - 1, 'a');
    text += "\xc3\xa9xy\nnewer\n";
    text += std::string(c.size_mib * 1048576 - text.size() - 1, 'b') + "\n";
    home.write(path.lexically_relative(home.path()).string(), text);
    // Without this the second case would already know Zed, append nothing and return before the
    // trim.
    bot::module::forget_all_memories_for_tests();
    logs.clear();
    record_hof_names(key, settings, {"Zed"}, clock);
    // The trim runs after the append, so the new name is in the kept part, and its four bytes, Zed
    // and a line break, count in the size logged.
    const std::string kept = text.substr(text.find("newer")) + "Zed\n";
    // Compared as a bool, since EXPECT_EQ would print megabytes of text on a mismatch.
    EXPECT_TRUE(file() == kept);
    EXPECT_EQ(logs.messages(kTarget, Level::Debug),
              std::vector<std::string>{fmt::format("HoF names: trimmed {} from {} bytes to {}", path.string(),
                                                   text.size() + 4, kept.size())});
  }
}

TEST_F(HofNamesTest, OldListFilesAreSweptAtMostOnceAnHour) {
  // Backdates the file against the fake clock, because the sweep measures age from that clock.
  const auto age = [&](const char* name, std::chrono::hours ago) {
    const fs::path p = home.write(std::string("korva-sf/") + name, "x\n");
    const auto when = std::chrono::time_point_cast<std::chrono::system_clock::duration>(clock.utc() - ago);
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(when));
    return p;
  };
  const fs::path old = age("hof_names_x.txt", std::chrono::hours(8 * 24));
  const fs::path foreign = age("hof_names.txt", std::chrono::hours(8 * 24));
  const fs::path young = age("hof_names_y.txt", std::chrono::hours(6 * 24));
  record_hof_names(key, settings, {"A"}, clock);  // keep_days 0: no sweep
  EXPECT_TRUE(fs::exists(old));
  settings.hof_names_keep_days = 7;
  // The call before ended at keep_days 0 without starting the cooldown, so this one sweeps at
  // once. 8 days exceed the 7 allowed and 6 do not; hof_names.txt is as old but does not match the
  // name pattern.
  record_hof_names(key, settings, {"B"}, clock);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(foreign));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_EQ(
      logs.messages(kTarget, Level::Info),
      std::vector<std::string>{"HoF names: removing " + old.string() + " — untouched for more than 7 days"});
  const fs::path again = age("hof_names_z.txt", std::chrono::hours(9 * 24));
  clock.advance(std::chrono::minutes(59));
  // The cooldown is shared, so another account cannot sweep at 59 minutes either, and the
  // 9-day-old file goes at 60. Each call brings a new name, as a batch without one returns before
  // the sweep.
  record_hof_names("w2|Other", settings, {"C"}, clock);
  EXPECT_TRUE(fs::exists(again));
  clock.advance(std::chrono::minutes(1));
  record_hof_names("w2|Other", settings, {"D"}, clock);
  EXPECT_FALSE(fs::exists(again));
}

}  // namespace
}  // namespace korva_sf_lib::bot::scrapbook
