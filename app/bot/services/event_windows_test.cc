// The open windows of the three time-limited activities.
#include "app/bot/services/event_windows.h"

#include <gtest/gtest.h>

#include "core/gamestate/game_state.h"
#include "testing/fake_clock.h"

namespace korva_sf_lib::bot {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::clock::LocalTime;
using Opt = std::optional<LocalTime>;
using EK = gs::EventKind::Kind;

TEST(EventWindowsTest, OwnTimesThenTheAnnouncedEvent) {
  // The rows that sit exactly on a limit need the clock to give the functions the same time as it
  // gave `now`.
  korva_testing::FakeClock clock;
  const LocalTime now = clock.local();
  const LocalTime before = now - std::chrono::hours(1), after = now + std::chrono::hours(1);
  struct Event {
    EK kind;
    Opt start, end;
  };
  // Hellevator and Legendary Dungeon get the same start and end from a row, so one set of times
  // checks both. They may differ only where close is set, since Hellevator has none, or where an
  // event names one of them.
  struct Case {
    const char* what;
    Opt start, end, close;  // the activity's own times (close: Legendary Dungeon only)
    std::optional<Event> event;
    // Whether the state has a World Boss part at all. It is left with its default content, because
    // only its presence counts.
    bool world_boss_part;
    // The wanted answers, in the order in which the rows list them.
    bool hellevator, legendary_dungeon, world_boss;
  };
  // The rows come in contrasts: each limit is met exactly once from the start and once from the
  // end, and close is tried both before and after the end.
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, false, false, false, false},
      {"end equal to now is closed", {}, now, {}, {}, false, false, false, false},
      {"start equal to now is open", now, after, {}, {}, false, true, true, false},
      {"not started yet", after, after + std::chrono::hours(1), {}, {}, false, false, false, false},
      {"a start without an end", before, {}, {}, {}, false, false, false, false},
      {"an event without an end opens",
       before,
       {},
       {},
       Event{EK::Hellevator, before, {}},
       false,
       true,
       false,
       false},
      {"an event that has ended", {}, {}, {}, Event{EK::Hellevator, before, now}, false, false, false, false},
      {"close wins over a later end", before, after, now, {}, false, true, false, false},  // Hellevator: no
                                                                                           // close,
      {"close later than a past end", before, before, after, {}, false, false, true, false},
      {"a dungeon event", {}, {}, {}, Event{EK::LegendaryDungeon, {}, after}, false, false, true, false},
      {"a World Boss event not started",
       {},
       {},
       {},
       Event{EK::WorldBoss, after, {}},
       false,
       false,
       false,
       false},
      {"a World Boss event not started, with the part",
       {},
       {},
       {},
       Event{EK::WorldBoss, after, {}},
       true,
       false,
       false,
       true},
      {"a running World Boss event", {}, {}, {}, Event{EK::WorldBoss, now, after}, false, false, false, true},
      {"another kind opens none",
       {},
       {},
       {},
       Event{EK::DrivingDungeon, before, after},
       false,
       false,
       false,
       false},
      {"an unknown kind opens none", {}, {}, {}, Event{EK::Unknown, {}, {}}, false, false, false, false},
  };
  for (const auto& c : cases) {
    // A new state for each row, so that no time or event of an earlier row stays behind.
    gs::GameState s;
    s.hellevator.start = c.start;
    s.hellevator.end = c.end;
    s.legendary_dungeon.start = c.start;
    s.legendary_dungeon.end = c.end;
    s.legendary_dungeon.close = c.close;
    // No event and an event without times are different cases: a dungeon event without a start
    // does open the dungeon.
    if (c.event) {
      s.event_status.emplace();
      s.event_status->typ.kind = c.event->kind;
      s.event_status->start = c.event->start;
      s.event_status->end = c.event->end;
    }
    if (c.world_boss_part) s.world_boss.emplace();
    // All three are asked for every row, which also shows that an event of one kind does not open
    // the other two.
    EXPECT_EQ(hellevator_open(s, clock), c.hellevator) << c.what;
    EXPECT_EQ(legendary_dungeon_open(s, clock), c.legendary_dungeon) << c.what;
    EXPECT_EQ(world_boss_open(s, clock), c.world_boss) << c.what;
  }
}

}  // namespace
}  // namespace korva_sf_lib::bot
