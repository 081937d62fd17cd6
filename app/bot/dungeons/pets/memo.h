// What the Pets module remembers between its runs: the pets whose feeding the server answered with
// "maxed out" (kept in "pets_maxed.json" of the data directory, valid for one local day), the day on
// which the server refused further pet duels (memory only), and the choice of the pet dungeon fight.
//
// Both memos are keyed by the character key: the maxed pets in one process-wide memo beside its file, the
// duel refusal in the character's Pets memory. They never fail: file faults are swallowed and the memo in
// memory carries on. After a holder of a memo's lock failed inside it, that memo answers false and changes
// nothing for the rest of the process (the duel refusal: for that character).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/json/errors.h"

namespace korva_sf_core::gamestate {
struct Pets;
enum class HabitatType : std::int32_t;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_lib::bot::pets {

using korva_sf_core::clock::Clock;

// The maxed-pets memo as stored: {"tag":"2025-03-01","satt":{"<character key>":[7,12]}}.
struct Merker {
  std::string tag;  // the local day it belongs to, "%Y-%m-%d"
  std::map<std::string, std::set<std::uint32_t>, std::less<>> satt;  // character key -> pet ids
  friend bool operator==(const Merker&, const Merker&) = default;

  // Object or array form ([tag, satt]); unknown keys are skipped, a character named twice keeps its
  // last list.
  static korva_sf_core::json::Parsed<Merker> from_json(std::string_view text);
  // Compact, keys in the order tag, satt.
  std::string to_json() const;
};

// "pets_maxed.json" in the data directory; none without a configuration directory.
std::optional<std::filesystem::path> memo_path();
// The clock's local date, "%Y-%m-%d".
std::string today_tag(const Clock& clock);

// Fills the memo from its file on the first use in the process (a file of another day gives an empty
// memo). Each use on a later local day starts that day's memo empty.
void memo_load_once(const Clock& clock);
bool is_maxed(std::string_view character_key, std::uint32_t pet_id, const Clock& clock);
// Adds the pet; the first time it is added it is written: appended to the file's journal
// ("pets_maxed.json.journal") as a memo of its own, or, on a new day and once the journal has grown to the
// file's size, the whole day's memo folded into the file.
void mark_maxed(std::string_view character_key, std::uint32_t pet_id, const Clock& clock);
// What the file and its journal hold, read as a new process reads them (whatever its day); none when
// neither holds a memo. The memo is not touched.
std::optional<Merker> stored_memo();

bool duels_refused_today(std::string_view character_key, const Clock& clock);
void note_duels_refused_today(std::string_view character_key, const Clock& clock);

// The habitat fight of a free exploration: the strongest collected pet of a habitat still being
// explored against that habitat's next enemy.
struct PetDungeonPick {
  korva_sf_core::gamestate::HabitatType habitat;
  std::uint32_t pet_id = 0;
  std::uint64_t enemy_pos = 0;  // fights won + 1
  std::uint16_t pet_level = 0;
  std::uint16_t enemy_level = 0;
  std::int64_t margin = 0;  // pet level - enemy level
  friend bool operator==(const PetDungeonPick&, const PetDungeonPick&) = default;
};
// The largest margin; then the fewest fights won; then the later habitat. No threshold.
std::optional<PetDungeonPick> pick_dungeon_fight(const korva_sf_core::gamestate::Pets& pets);

// Forgets the maxed-pets memo (the next use loads the file again) and its failed-holder mark.
void reset_for_tests();
// Leaves the maxed-pets memo and the character's duel refusal as a holder that threw while holding their
// locks would.
void fail_inside_locks_for_tests(std::string_view character_key);

}  // namespace korva_sf_lib::bot::pets
