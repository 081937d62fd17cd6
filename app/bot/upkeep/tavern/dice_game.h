// The Dice Game module (module 22): plays the dice game with free rolls, one `RollDice` a run. A game is
// a first roll of all five dice, then one keep roll that keeps the dice showing the wanted face. The games
// started are counted per character and local day up to `dice_game_max_try`; a game that pays out leaves
// a notice.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}

namespace korva_sf_lib::bot::dice_game {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// Days since 1970-01-01 of a local date.
std::int64_t day_number(korva_sf_core::clock::LocalTime t);
// The games started on `today`; 0 when the stored day is another.
std::uint32_t games_today(std::string_view character_key, std::int64_t today);
// The face to keep of the faces on the table (at least one).
korva_sf_core::gamestate::DiceType face_to_keep(std::span<const korva_sf_core::gamestate::DiceType> faces,
                                                bool prioritize_souls_epic);
void mark_second_roll(std::string_view character_key, bool done);
// Records the win notice when the reward after the roll differs from the one before it.
void note_win(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
              korva_sf_core::gamestate::DiceType kind_before, std::uint32_t amount_before,
              const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::dice_game
