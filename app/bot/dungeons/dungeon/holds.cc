/*
 * Remembers for each character why dungeon fights should wait, and folds those reasons into one
 * yes or no. The writers store a stamp, or for the portal a day number, in the record that
 * dungeon_memory finds for the character key. The readers work out the age on the spot, so no job
 * has to run when a hold ends. fight_due joins the dungeon timer, the parked labels and the
 * hold-back, deriving labels and counts from the game state it is given. Holds for paid fights and
 * the portal stay out of that answer and have their own questions.
 */
#include "app/bot/dungeons/dungeon/holds.h"

#include <chrono>

#include "app/bot/dungeons/dungeon/memory.h"
#include "app/bot/upkeep/tavern/quest.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot::dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;
using korva_sf_core::clock::Instant;
using std::chrono::seconds;

// A stamp that lies ahead of the clock has no measurable age and still counts.
bool younger_than(Instant stamp, Instant now, seconds limit) {
  // The limit itself is already too old: with 3600 s, an age of 3599 s counts and one of 3600 s
  // does not.
  return now < stamp || now - stamp < limit;
}

// Serves the paid-fight hold as well as parking, so a change here moves both.
constexpr seconds kParkedFor{3600};
constexpr seconds kHeldFor{900};

bool not_locked(const gs::DungeonProgress& p) {
  // Finished passes this test, unlike in open_class_dungeons, which takes Open alone.
  return p.kind != gs::DungeonProgress::Kind::Locked;
}

}  // namespace

// Straight from the variant names: the target choice asks for a label once per candidate.
std::string dungeon_label(const gs::Dungeon& dungeon) {
  // Asked first because the visit below would also accept a class dungeon and return its name
  // without the prefix.
  if (const auto* c = std::get_if<gs::ClassDungeon>(&dungeon.value))
    return "Class World " + std::string(gs::variant_name(*c));
  return std::string(std::visit([](auto d) { return gs::variant_name(d); }, dungeon.value));
}

void park(std::string_view character_key, std::string_view label, const Clock& clock) {
  Instant now = clock.monotonic();
  dungeon_memory(character_key).parked.access([&](auto& parked) {
    // Clearing out here keeps the map down to labels parked within the last hour. is_parked checks
    // the age itself and does not rely on it.
    std::erase_if(parked, [&](const auto& entry) { return !younger_than(entry.second, now, kParkedFor); });
    // Parking a label again restarts its hour.
    parked.insert_or_assign(std::string(label), now);
  });
}

bool is_parked(std::string_view character_key, std::string_view label, const Clock& clock) {
  Instant now = clock.monotonic();
  return dungeon_memory(character_key).parked.read([&](const auto& parked) {
    auto it = parked.find(label);
    return it != parked.end() && younger_than(it->second, now, kParkedFor);
  });
}

void hold_paid_fights(std::string_view character_key, const Clock& clock) {
  dungeon_memory(character_key).paid_refused.set(clock.monotonic());
}

bool paid_fights_held(std::string_view character_key, const Clock& clock) {
  const Instant now = clock.monotonic();
  return dungeon_memory(character_key).paid_refused.read([&](const auto& at) {
    // An empty stamp means no refusal was noted, which reads as not held.
    return at && younger_than(*at, now, kParkedFor);
  });
}

std::int32_t local_day_number(const Clock& clock) {
  // Floor gives whole days also before 1970, where a plain cast would round towards zero. 2
  // January 1970, 06:00 is 1.25 days and gives 1.
  auto days = std::chrono::floor<std::chrono::days>(clock.local()).time_since_epoch().count();
  return static_cast<std::int32_t>(days);
}

void note_portal_day(std::string_view character_key, std::int32_t day, std::optional<std::uint16_t> level) {
  dungeon_memory(character_key).portal_day.change([&](std::optional<PortalDay>& noted) {
    // One note is kept, so a later one replaces both day and level, even on the same day.
    noted = PortalDay{day, level};
  });
}

bool portal_blocked_today(std::string_view character_key, std::int32_t day, std::uint16_t level) {
  // The false passed along is the answer once a holder has failed inside the lock, so the portal
  // then counts as not blocked.
  return dungeon_memory(character_key)
      .portal_day.access_or(false, [&](const std::optional<PortalDay>& noted) {
        if (!noted || noted->day != day) return false;
        // A refusal noted at level 100 blocks levels 99 and 100 but not 101; a note without a
        // level blocks them all.
        return !noted->level || *noted->level >= level;
      });
}

void hold_back(std::string_view character_key, std::uint16_t level, std::uint64_t open_count,
               const Clock& clock) {
  dungeon_memory(character_key).hold_back.set(HoldBack{clock.monotonic(), open_count, level});
}

bool held_back(std::string_view character_key, std::uint16_t level, std::uint64_t open_count,
               const Clock& clock) {
  Instant now = clock.monotonic();
  const auto h = dungeon_memory(character_key).hold_back.get();
  // Level and count are compared for equality, so a count that falls ends the hold just as one
  // that rises.
  return h && h->level == level && h->open_count == open_count && younger_than(h->at, now, kHeldFor);
}

void clear_hold(std::string_view character_key) {
  dungeon_memory(character_key).hold_back.reset();
  // The first-wait stamp belongs to the Quest module, so it has to be dropped there; parked labels
  // and the portal day stay.
  quest::forget_dungeon_hold(character_key);
}

std::vector<OpenClassDungeon> open_class_dungeons(const gs::GameState& state) {
  std::vector<OpenClassDungeon> out;
  if (!state.dungeons.class_dungeons) return out;
  const auto& progress = state.dungeons.class_dungeons->progress;
  // The index is the class position, and the size check covers lists shorter than four.
  for (std::size_t i = 0; i < progress.size() && i < 4; ++i) {
    if (progress[i].kind != gs::DungeonProgress::Kind::Open) continue;
    if (auto d = gs::from_position<gs::ClassDungeon>(i)) out.push_back({*d, progress[i].finished});
  }
  return out;
}

std::uint64_t open_dungeon_count(const gs::GameState& state) {
  // A light or shadow dungeon that goes from Open to Finished stays counted, but a class dungeon
  // drops out, which also ends a hold-back made with the old count.
  std::uint64_t n = open_class_dungeons(state).size();
  for (const auto& [d, p] : state.dungeons.light)
    n += not_locked(p);
  for (const auto& [d, p] : state.dungeons.shadow)
    n += not_locked(p);
  return n;
}

bool all_open_parked(std::string_view character_key, const gs::GameState& state, const Clock& clock) {
  // Builds labels the way callers of park should, since a label spelled differently would never
  // match.
  auto parked = [&](gs::Dungeon d) { return is_parked(character_key, dungeon_label(d), clock); };
  for (const auto& [d, p] : state.dungeons.light)
    if (not_locked(p) && !parked(gs::Dungeon{d})) return false;
  for (const auto& [d, p] : state.dungeons.shadow)
    if (not_locked(p) && !parked(gs::Dungeon{d})) return false;
  for (const OpenClassDungeon& c : open_class_dungeons(state))
    if (!parked(gs::Dungeon{c.dungeon})) return false;
  return true;
}

bool fight_due(std::string_view character_key, const gs::GameState& state, const Clock& clock) {
  const auto& timer = state.dungeons.next_free_fight;
  // A timer equal to the present moment has run out; a later one ends the question before any
  // memory is read.
  if (timer && *timer > clock.local()) return false;
  if (all_open_parked(character_key, state, clock)) return false;
  // Whoever calls hold_back must pass a count from open_dungeon_count, or this comparison fails
  // and the hold has no effect.
  return !held_back(character_key, state.character.level, open_dungeon_count(state), clock);
}

void fail_inside_portal_lock_for_tests(std::string_view character_key) {
  dungeon_memory(character_key).portal_day.fail_inside_for_tests();
}

}  // namespace korva_sf_lib::bot::dungeon
