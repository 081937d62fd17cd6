// The guild hydra wait rule: the order of its checks and the 23:50 boundary of the "after quests" wait.
#include "app/bot/guild/guild_hydra.h"

#include <gtest/gtest.h>

#include "core/gamestate/guild.h"

namespace korva_sf_lib::bot::guild {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::clock::LocalTime;
using namespace std::chrono;

// The constant in the .cc has internal linkage, so the text is repeated here; a change of wording
// or of blanks there fails these tests until both agree.
constexpr std::string_view kWaits =
    "\"fight the hydra after questing\" is on and there is still thirst left, so it waits              (and goes anyway just before midnight, because unused fights are lost at the day              boundary)";

LocalTime at(int h, int m, int s = 0, nanoseconds extra = {}) {
  return LocalTime(sys_days(2026y / 12 / 15).time_since_epoch()) + hours(h) + minutes(m) + seconds(s) + extra;
}

// Passes each check that does not depend on the quests. next_battle keeps its default, which the
// cooldown check lets through; tests then spoil one field at a time.
gs::Guild ready_guild() {
  gs::Guild g;
  g.pet_id = 4;
  g.hydra.remaining_fights = 3;
  return g;
}

TEST(GuildHydraWait, ChecksInOrder) {
  const LocalTime noon = at(12, 0);
  // An untouched Guild has no fights and no pet, so the two expectations below also show which
  // reason wins when several apply.
  gs::Guild empty;
  EXPECT_EQ(hydra_wait_reason(empty, false, true, 5, noon), "the Guild Hydra option is off");
  EXPECT_EQ(hydra_wait_reason(empty, true, true, 5, noon), "no fights left today");
  gs::Guild no_pet = ready_guild();
  no_pet.pet_id = 0;
  EXPECT_EQ(hydra_wait_reason(no_pet, true, false, 0, noon),
            "no guild pet is selected, or the guild data has not been fetched yet this session");
  gs::Guild cooling = ready_guild();
  cooling.hydra.next_battle = noon;
  EXPECT_EQ(hydra_wait_reason(cooling, true, false, 0, noon),
            "the cooldown from the last fight has not run out");
  EXPECT_EQ(hydra_wait_reason(cooling, true, false, 0, noon + nanoseconds(1)), std::nullopt);
  // With the after-quests option off, the 100 seconds of thirst left play no part.
  EXPECT_EQ(hydra_wait_reason(ready_guild(), true, false, 100, noon), std::nullopt);
}

TEST(GuildHydraWait, AfterQuestsWaitsUntilTenToMidnight) {
  EXPECT_EQ(kWaits.size(), 199u);
  const gs::Guild g = ready_guild();
  const std::pair<LocalTime, bool> cases[] = {
      {at(0, 0), true},
      {at(23, 50), true},
      {at(23, 50, 0, nanoseconds(1)), false},
      {at(23, 59, 59), false},
  };
  for (const auto& [when, waits] : cases) {
    EXPECT_EQ(hydra_wait_reason(g, true, true, 1, when), waits ? std::optional(kWaits) : std::nullopt);
    // Without thirst left there is nothing to wait for, whatever the time of day.
    EXPECT_EQ(hydra_wait_reason(g, true, true, 0, when), std::nullopt);
  }
  // A reading before 1970 (a negative offset at the epoch) still has its time of day in 0..86399.
  const LocalTime before_epoch = LocalTime(seconds(-3600 * 5));
  // -18000 s floors to the day before the epoch and leaves 68400 s, which is 19:00 and so still
  // waits.
  EXPECT_EQ(hydra_wait_reason(g, true, true, 1, before_epoch), kWaits);
  // -300 s leaves 86100 s of that day, 23:55, past the boundary.
  EXPECT_EQ(hydra_wait_reason(g, true, true, 1, LocalTime(seconds(-300))), std::nullopt);
}

}  // namespace
}  // namespace korva_sf_lib::bot::guild
