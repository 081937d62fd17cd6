/*
 * Decides whether a character's dungeon fights have to wait, from tables shared by all characters
 * and kept for the process. Parked labels, portal days and hold-backs each have their own table,
 * and the key carries the character. park and hold_back drop stale entries of all characters as
 * they write, while the readers test the age again, so an expired entry has no effect before it is
 * dropped. The portal map is guarded by a mutex that remembers a failed holder; from then on notes
 * are discarded and the portal reads as not blocked until the tests' reset.
 */
#include "app/bot/dungeons/dungeon/memory.h"

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>

#include "app/bot/upkeep/tavern/quest.h"
#include "app/records/keyed_table.h"
#include "app/records/marked_mutex.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::bot {
namespace {

using korva_sf_core::clock::Instant;
using std::chrono::seconds;

// A stamp that lies ahead of the clock has no measurable age and still counts.
bool younger_than(Instant stamp, Instant now, seconds limit) {
  // A hold-back is still on at an age of 899 s and over at 900 s.
  return now < stamp || now - stamp < limit;
}

}  // namespace
}  // namespace korva_sf_lib::bot

namespace korva_sf_lib::bot::dungeon {
namespace {

namespace gs = korva_sf_core::gamestate;

constexpr seconds kParkedFor{3600};
constexpr seconds kHeldFor{900};

// The caller says where the stamp is, because a parked entry is a bare stamp while a Hold keeps it
// in a field.
template <class Map, class StampOf>
void drop_older_than(Map& map, Instant now, seconds limit, StampOf stamp_of) {
  std::erase_if(map, [&](const auto& entry) { return !younger_than(stamp_of(entry.second), now, limit); });
}

// Character Hero and label Tower give "Hero -> Tower". park and is_parked must both build the key
// here, or a parked dungeon is not found.
std::string parked_key(std::string_view character_key, std::string_view label) {
  std::string key(character_key);
  key += " -> ";
  key += label;
  return key;
}

KeyedTable<std::string, Instant> g_parked;

struct PortalDay {
  std::int32_t day = 0;
  // Empty means the day is blocked at any level.
  std::optional<std::uint16_t> level;
};
// Hold this before touching g_portal, and look at broken() before relying on what the map says.
MarkedMutex g_portal_mu;
// The transparent comparison lets find take a string_view without building a string.
std::map<std::string, PortalDay, std::less<>> g_portal;

// Level and count are what the character had when nothing looked winnable; a change in either ends
// the hold early.
struct Hold {
  Instant at;
  std::uint64_t open_count = 0;
  std::uint16_t level = 0;
};
KeyedTable<std::string, Hold> g_hold;

bool not_locked(const gs::DungeonProgress& p) {
  return p.kind != gs::DungeonProgress::Kind::Locked;
}

}  // namespace

// Straight from the variant names: the target choice asks for a label once per candidate.
std::string dungeon_label(const gs::Dungeon& dungeon) {
  if (const auto* c = std::get_if<gs::ClassDungeon>(&dungeon.value))
    return "Class World " + std::string(gs::variant_name(*c));
  return std::string(std::visit([](auto d) { return gs::variant_name(d); }, dungeon.value));
}

void park(std::string_view character_key, std::string_view label, const Clock& clock) {
  Instant now = clock.monotonic();
  g_parked.access_all([&](auto& parked) {
    // The same reading of the clock serves as the age limit and as the new stamp, so the entry
    // written next starts at age zero.
    drop_older_than(parked, now, kParkedFor, [](Instant at) { return at; });
    parked.insert_or_assign(parked_key(character_key, label), now);
  });
}

bool is_parked(std::string_view character_key, std::string_view label, const Clock& clock) {
  Instant now = clock.monotonic();
  std::string key = parked_key(character_key, label);
  const auto at = g_parked.get(key);
  // An expired entry stays in the table until the next park, so finding it is not enough.
  return at && younger_than(*at, now, kParkedFor);
}

std::int32_t local_day_number(const Clock& clock) {
  // Rounds down to the start of the local day: 2 January 1970, 18:00 is 1.75 days and gives 1.
  auto days = std::chrono::floor<std::chrono::days>(clock.local()).time_since_epoch().count();
  return static_cast<std::int32_t>(days);
}

void note_portal_day(std::string_view character_key, std::int32_t day, std::optional<std::uint16_t> level) {
  MarkedMutex::Guard lock(g_portal_mu);
  // The mark can be read once the lock is held. After a failed holder the note is dropped without
  // a word to the caller.
  if (g_portal_mu.broken()) return;
  g_portal.insert_or_assign(std::string(character_key), PortalDay{day, level});
}

bool portal_blocked_today(std::string_view character_key, std::int32_t day, std::uint16_t level) {
  MarkedMutex::Guard lock(g_portal_mu);
  if (g_portal_mu.broken()) return false;
  auto it = g_portal.find(character_key);
  if (it == g_portal.end() || it->second.day != day) return false;
  // With a refusal at level 100, level 100 is blocked and 101 is not.
  return !it->second.level || *it->second.level >= level;
}

void hold_back(std::string_view character_key, std::uint16_t level, std::uint64_t open_count,
               const Clock& clock) {
  Instant now = clock.monotonic();
  g_hold.access_all([&](auto& holds) {
    drop_older_than(holds, now, kHeldFor, [](const Hold& h) { return h.at; });
    // One hold for each character, so a new one replaces the old and restarts the 900 s.
    holds.insert_or_assign(std::string(character_key), Hold{now, open_count, level});
  });
}

bool held_back(std::string_view character_key, std::uint16_t level, std::uint64_t open_count,
               const Clock& clock) {
  Instant now = clock.monotonic();
  const auto h = g_hold.get(character_key);
  return h && h->level == level && h->open_count == open_count && younger_than(h->at, now, kHeldFor);
}

void clear_hold(std::string_view character_key) {
  g_hold.erase(character_key);
  // Without this the wait kept by the Quest module would run on from its old stamp.
  quest::forget_dungeon_hold(character_key);
}

std::vector<OpenClassDungeon> open_class_dungeons(const gs::GameState& state) {
  std::vector<OpenClassDungeon> out;
  if (!state.dungeons.class_dungeons) return out;
  const auto& progress = state.dungeons.class_dungeons->progress;
  for (std::size_t i = 0; i < progress.size() && i < 4; ++i) {
    if (progress[i].kind != gs::DungeonProgress::Kind::Open) continue;
    // A position without a class is skipped.
    if (auto d = gs::from_position<gs::ClassDungeon>(i)) out.push_back({*d, progress[i].finished});
  }
  return out;
}

std::uint64_t open_dungeon_count(const gs::GameState& state) {
  // One open class dungeon, an open and a finished light one and a locked shadow one make 3.
  std::uint64_t n = open_class_dungeons(state).size();
  for (const auto& [d, p] : state.dungeons.light)
    n += not_locked(p);
  for (const auto& [d, p] : state.dungeons.shadow)
    n += not_locked(p);
  return n;
}

bool all_open_parked(std::string_view character_key, const gs::GameState& state, const Clock& clock) {
  // Goes by label, so parking a light dungeon also covers a shadow one spelled the same.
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
  if (timer && *timer > clock.local()) return false;
  if (all_open_parked(character_key, state, clock)) return false;
  // Comes last because it needs the count, which walks all three worlds.
  return !held_back(character_key, state.character.level, open_dungeon_count(state), clock);
}

void reset_for_tests() {
  g_parked.clear();
  {
    MarkedMutex::Guard lock(g_portal_mu);
    g_portal.clear();
    // Emptying the map is not enough: while the mark stands, note_portal_day stores nothing.
    g_portal_mu.reset();
  }
  g_hold.clear();
}

void fail_inside_portal_lock_for_tests() {
  try {
    MarkedMutex::Guard lock(g_portal_mu);
    // Thrown while the guard is alive, so the lock is released by unwinding, which is what leaves
    // the mark. The catch keeps the exception from the caller.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace korva_sf_lib::bot::dungeon
