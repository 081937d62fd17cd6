/*
 * Checks how old settings records are brought up to version 10 and how the active hours replace a
 * window. A table pairs an entry version and a small change to a quiet record with the log lines
 * and the result expected from migrate(). One loop runs the rows, compares the complete log, and
 * calls migrate() again to show that the second call does nothing. The message constants repeat
 * the wording in migrate.cc to the letter, so both sides have to change together. The last test
 * calls apply_active_hours() directly, without any migration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/bot_config.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::config {
namespace {

using korva_sf_core::log::Level;
using korva_testing::CapturedLine;
using korva_testing::LogCapture;

// Has to equal the target of the logger in migrate.cc, since the captured lines are compared with
// their target.
constexpr std::string_view kTarget = "korva_sf_lib::config";

// The migration messages hold long runs of spaces inside a sentence. Giving the run as a number
// keeps its width readable here, 22 for v2 and 18 for the others that have one.
std::string gap(std::size_t n) {
  return std::string(n, ' ');
}

const std::string kV1 =
    "Config migration v1: raised the mushroom reserve from 0 to 25. Set it back in Settings if you want no reserve.";
const std::string kV10 =
    "Config migration v10: the opening had mushrooms switched on, so its speed is set to capped, which is exactly what it was doing. Server Start now also offers free and unlimited.";
// Takes the hours as stored in the record, before the cap at 23, because that is what the message
// prints.
std::string v2(int s, int e) {
  return "Config migration v2: carried active hours " + std::to_string(s) + ":00-" + std::to_string(e) +
         ":00 over to the new" + gap(22) + "multi-window schedule";
}
const std::string kV3 = "Config migration v3: turned off automatic free-beer detection. It probed by" +
                        gap(18) +
                        "spending a mushroom, which should never happen without opting in. Re-enable" +
                        gap(18) + "it in Settings if you want it.";
const std::string kV4 = "Config migration v4: turned OFF World Boss catapult upgrade buying. It has" +
                        gap(18) +
                        "charged mushrooms repeatedly and the pricing rule is not yet established." +
                        gap(18) + "Chests, targeting and ammunition are unaffected.";
const std::string kV5 =
    "Config migration v5: re-enabled World Boss catapult upgrades. v4 turned them" + gap(18) +
    "off because they charged mushrooms; that was the buy command asking for the" + gap(18) +
    "mushroom button, and it is fixed. Purchases are paid in resources and the" + gap(18) +
    "balance latch still guards every one.";
const std::string kV7 = "Config migration v7: the bot may now replace a socketed gem when a clearly" +
                        gap(18) +
                        "better one is available. Wrong-attribute gems could never be corrected before.";
const std::string kV8 = "Config migration v8: fixed the pet priority order. The strongest Light pet" +
                        gap(18) + "was ranked 46th, so Light pets were barely fed.";
const std::string kV9 =
    "Config migration v9: the achievement engine (beta) has been switched off. It strips gear and takes detours to chase achievements, which reads as the bot refusing to equip items. Settings > Achievements turns it back on.";

CapturedLine info(std::string m) {
  return {Level::Info, std::string(kTarget), std::move(m)};
}
CapturedLine warn(std::string m) {
  return {Level::Warn, std::string(kTarget), std::move(m)};
}
// The closing line is the only one at Debug level. The target version is written out as v10, so
// raising the current version means changing this text.
CapturedLine done(std::uint32_t from) {
  return {Level::Debug, std::string(kTarget), "Config migrated from v" + std::to_string(from) + " to v10"};
}

// A record whose switches give no step anything to do, at the given version.
BotConfig quiet(std::uint32_t version) {
  BotConfig c = BotConfig::defaults();
  c.config_version = version;
  // These two would otherwise be left to the defaults, and either one switched on adds a log line
  // at the lower versions. The catapult switch is set by the table loop instead.
  c.beer_auto_detect_free = false;
  c.achievement_engine_enabled = false;
  return c;
}

std::vector<std::uint32_t> old_pet_order() {
  // Default order with row 0 lacking 40, row 1 holding 99 before 79, and row 9 holding 40 for 51.
  std::vector<std::uint32_t> order;
  // Row r counts down from 20, 40, 60, 80 and 100, so row 2 is 18, 38, 58, 78, 98. Twenty rows of
  // five less the one erased entry give the 99 numbers of the old list.
  for (std::uint32_t r = 0; r < 20; ++r) {
    std::vector<std::uint32_t> row = {20 - r, 40 - r, 60 - r, 80 - r, 100 - r};
    // Drops the 40, leaving 20, 60, 80, 100.
    if (r == 0) row.erase(row.begin() + 1);
    if (r == 1) row = {19, 39, 59, 99, 79};
    // Row 9 would be 11, 31, 51, 71, 91. Its third entry becomes the 40 taken from row 0, so 51
    // does not occur in the list.
    if (r == 9) row[2] = 40;
    order.insert(order.end(), row.begin(), row.end());
  }
  return order;
}

TEST(Migrate, CurrentOrNewerRecordIsUntouched) {
  // Version 10 is the current one and 11 stands for a record from a newer program. Both have to
  // stop at the gate.
  for (std::uint32_t version : {10u, 11u}) {
    LogCapture logs;
    BotConfig c = quiet(version);
    c.min_mushrooms = 0;
    // Switched on so that the v9 step would have something to change if the gate let the record
    // through.
    c.achievement_engine_enabled = true;
    const BotConfig before = c;
    EXPECT_FALSE(c.migrate());
    EXPECT_EQ(c, before);
    EXPECT_TRUE(logs.lines().empty());
  }
}

// Each row: entry version, the change made to a quiet record, the expected log lines between the
// first and the closing DEBUG line, and a check of the result.
struct Case {
  const char* name;
  std::uint32_t version;
  // A plain function pointer, as is `check`, so the lambdas in the table cannot capture anything.
  void (*setup)(BotConfig&);
  // Compared in order and in full. An empty list means that only the closing line is expected.
  std::vector<CapturedLine> lines;
  bool (*check)(const BotConfig&);
};

// Most steps have a row at the last version they apply to and one at the next version, where the
// same setting must survive: free beer is changed at 2 and kept at 3. Rows of versions 0 to 4
// expect kV5 because the loop starts them with the catapult off or the v4 step turns it off.
TEST(Migrate, StepsByVersionAndSwitch) {
  const std::vector<Case> cases = {
      {"v0 zero reserve",
       0,
       [](BotConfig& c) { c.min_mushrooms = 0; },
       {info(kV1), info(kV5)},
       [](const BotConfig& c) { return c.min_mushrooms == 25; }},
      {"v1 zero reserve kept",
       1,
       [](BotConfig& c) { c.min_mushrooms = 0; },
       {info(kV5)},
       [](const BotConfig& c) { return c.min_mushrooms == 0; }},
      {"v9 opening mushrooms",
       9,
       [](BotConfig& c) {
         // Version 9 is past the other steps, so this row sees the v10 step alone. It needs both
         // the mushrooms and the speed Free.
         c.ss_use_mushrooms = true;
         c.ss_speed = ServerStartSpeed::Free;
       },
       {info(kV10)},
       [](const BotConfig& c) { return c.ss_speed == ServerStartSpeed::Capped; }},
      {"v9 unlimited kept",
       9,
       [](BotConfig& c) {
         // The same switch with another speed: only Free is turned into Capped.
         c.ss_use_mushrooms = true;
         c.ss_speed = ServerStartSpeed::Unlimited;
       },
       {},
       [](const BotConfig& c) { return c.ss_speed == ServerStartSpeed::Unlimited; }},
      {"v9 no mushrooms",
       9,
       [](BotConfig& c) { c.ss_use_mushrooms = false; },
       {},
       [](const BotConfig& c) { return c.ss_speed == ServerStartSpeed::Free; }},
      {"v1 hours 8-22",
       1,
       [](BotConfig& c) {
         c.active_hours_enabled = true;
         c.active_hours_start = 8;
         c.active_hours_end = 22;
       },
       {info(v2(8, 22)), info(kV5)},
       [](const BotConfig& c) {
         // 8 * 60 = 480 and 22 * 60 = 1320, on seven days.
         return c.active_windows == std::vector<ActiveWindow>{{480, 1320, 127}};
       }},
      {"v1 hours 30-23 capped equal",
       1,
       [](BotConfig& c) {
         // The start is capped to 23 and then equals the end, so no window is added and kV2's
         // place in the log stays empty.
         c.active_hours_enabled = true;
         c.active_hours_start = 30;
         c.active_hours_end = 23;
       },
       {info(kV5)},
       [](const BotConfig& c) { return c.active_windows.empty(); }},
      {"v1 hours 23-30 capped equal",
       1,
       [](BotConfig& c) {
         // The mirror case, where the cap on the end makes the two hours equal.
         c.active_hours_enabled = true;
         c.active_hours_start = 23;
         c.active_hours_end = 30;
       },
       {info(kV5)},
       [](const BotConfig& c) { return c.active_windows.empty(); }},
      {"v1 hours 0-30",
       1,
       [](BotConfig& c) {
         // The cap shows in the window, which ends at 23 * 60 = 1380, but not in the message,
         // which still says 30.
         c.active_hours_enabled = true;
         c.active_hours_start = 0;
         c.active_hours_end = 30;
       },
       {info(v2(0, 30)), info(kV5)},
       [](const BotConfig& c) {
         return c.active_windows == std::vector<ActiveWindow>{{0, 1380, 127}};
       }},
      {"v1 existing window",
       1,
       [](BotConfig& c) {
         // A single Monday window from minute 60 to 120 is enough to keep the hours from being
         // carried over.
         c.active_hours_enabled = true;
         c.active_hours_start = 8;
         c.active_hours_end = 22;
         c.active_windows = {{60, 120, 1}};
       },
       {info(kV5)},
       [](const BotConfig& c) {
         return c.active_windows == std::vector<ActiveWindow>{{60, 120, 1}};
       }},
      {"v2 hours not carried",
       2,
       [](BotConfig& c) {
         // The carry-over stops at version 1, so here the enabled hours leave the window list
         // empty.
         c.active_hours_enabled = true;
         c.active_hours_start = 8;
       },
       {info(kV5)},
       [](const BotConfig& c) { return c.active_windows.empty(); }},
      {"v2 free beer",
       2,
       [](BotConfig& c) { c.beer_auto_detect_free = true; },
       {info(kV3), info(kV5)},
       [](const BotConfig& c) { return !c.beer_auto_detect_free; }},
      {"v3 free beer kept",
       3,
       [](BotConfig& c) { c.beer_auto_detect_free = true; },
       {info(kV5)},
       [](const BotConfig& c) { return c.beer_auto_detect_free; }},
      {"v3 catapult on",
       3,
       [](BotConfig& c) { c.world_boss_auto_upgrade = true; },
       {warn(kV4), info(kV5)},
       [](const BotConfig& c) { return c.world_boss_auto_upgrade; }},
      {"v4 catapult off",
       4,
       [](BotConfig& c) { c.world_boss_auto_upgrade = false; },
       {info(kV5)},
       [](const BotConfig& c) { return c.world_boss_auto_upgrade; }},
      {"v5 catapult off stays",
       5,
       [](BotConfig& c) {
         // Version 5 is past the step that switches the catapult on, so off stays off. The
         // expedition preference is still set, and without a log line, which is why the list of
         // lines is empty.
         c.world_boss_auto_upgrade = false;
         c.tavern_prefer_expedition = false;
       },
       {},
       [](const BotConfig& c) { return !c.world_boss_auto_upgrade && c.tavern_prefer_expedition; }},
      {"v6 expedition kept",
       6,
       [](BotConfig& c) { c.tavern_prefer_expedition = false; },
       {},
       [](const BotConfig& c) { return !c.tavern_prefer_expedition; }},
      {"v6 gem replace",
       6,
       [](BotConfig& c) { c.equip_gems_replace = false; },
       {info(kV7)},
       [](const BotConfig& c) { return c.equip_gems_replace; }},
      {"v7 gem replace kept",
       7,
       [](BotConfig& c) { c.equip_gems_replace = false; },
       {},
       [](const BotConfig& c) { return !c.equip_gems_replace; }},
      {"v7 old pet order",
       7,
       [](BotConfig& c) { c.pet_custom_order = old_pet_order(); },
       {info(kV8)},
       [](const BotConfig& c) { return c.pet_custom_order == default_pet_custom_order(); }},
      {"v7 old pet order changed",
       7,
       [](BotConfig& c) {
         c.pet_custom_order = old_pet_order();
         // Index 5 holds 39 in the old order. One changed entry is enough for the list to be kept.
         c.pet_custom_order[5] = 1;
       },
       {},
       [](const BotConfig& c) { return c.pet_custom_order.size() == 99; }},
      {"v7 old pet order plus one",
       7,
       [](BotConfig& c) {
         c.pet_custom_order = old_pet_order();
         // The first 99 entries still match, so this row fails if the comparison looks only at a
         // common prefix and not at the length.
         c.pet_custom_order.push_back(51);
       },
       {},
       [](const BotConfig& c) { return c.pet_custom_order.size() == 100 && c.pet_custom_order[0] == 20; }},
      {"v8 old pet order kept",
       8,
       [](BotConfig& c) { c.pet_custom_order = old_pet_order(); },
       {},
       [](const BotConfig& c) { return c.pet_custom_order.size() == 99; }},
      {"v8 achievements",
       8,
       [](BotConfig& c) { c.achievement_engine_enabled = true; },
       {info(kV9)},
       [](const BotConfig& c) { return !c.achievement_engine_enabled; }},
      {"v9 achievements kept",
       9,
       [](BotConfig& c) { c.achievement_engine_enabled = true; },
       {},
       [](const BotConfig& c) { return c.achievement_engine_enabled; }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    BotConfig c = quiet(tc.version);
    // Versions up to 4 end with the catapult switched on; start them there unless the case says.
    c.world_boss_auto_upgrade = tc.version > 4;
    // Runs after the catapult switch is set, so a row can override it, as the v3 and v5 catapult
    // rows do.
    tc.setup(c);
    LogCapture logs;
    EXPECT_TRUE(c.migrate());
    std::vector<CapturedLine> expected = tc.lines;
    expected.push_back(done(tc.version));
    // For the row "v3 catapult on" this is the kV4 warning, the kV5 info and the Debug line from
    // v3 to v10, in that order.
    EXPECT_EQ(logs.lines(), expected);
    EXPECT_EQ(c.config_version, 10u);
    EXPECT_TRUE(tc.check(c));
    LogCapture again;
    // The first call has stamped version 10, so this one must stop at the gate in silence.
    EXPECT_FALSE(c.migrate());
    EXPECT_TRUE(again.lines().empty());
  }
}

// The four parts run on one record, so each sets only what differs from the part before. The hours
// 8 to 22 stay in force until the third part.
TEST(ApplyActiveHours, ReplacesAtMostOneWindow) {
  BotConfig c = BotConfig::defaults();
  c.active_hours_enabled = true;
  c.active_hours_start = 8;
  c.active_hours_end = 22;
  // One window with start 1, end 2 and day mask 3: odd numbers that the hours could not produce.
  c.active_windows = {{1, 2, 3}};
  c.apply_active_hours();
  EXPECT_EQ(c.active_windows, (std::vector<ActiveWindow>{{480, 1320, 127}}));

  // Two windows count as a schedule of their own and are kept, although the hours are still
  // enabled.
  c.active_windows = {{1, 2, 3}, {4, 5, 6}};
  c.apply_active_hours();
  EXPECT_EQ(c.active_windows.size(), 2u);

  c.active_windows = {{1, 2, 3}};
  c.active_hours_start = 23;
  // 40 is capped to 23 and equals the start, so the old window is removed and none takes its
  // place.
  c.active_hours_end = 40;
  c.apply_active_hours();
  EXPECT_TRUE(c.active_windows.empty());

  // With the hours disabled even a single window stays.
  c.active_hours_enabled = false;
  c.active_windows = {{1, 2, 3}};
  c.apply_active_hours();
  EXPECT_EQ(c.active_windows.size(), 1u);
}

}  // namespace
}  // namespace korva_sf_lib::config
