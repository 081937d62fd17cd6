// The tests on single gems that selling, socketing and extraction share: what a gem is worth to a
// wearer, whether a new gem should replace a socketed one, whether a bag gem is still worth holding, and
// whether a socketed gem counts as impossible to take out (after three tries spread over half an hour).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::item {

// The weight of a gem type for a wearer whose main attribute is `main`: the main attribute 3.0, the two
// other fighting attributes 0.5, Constitution 2.5, Luck 2.0, the black and the legendary gem 8.5.
double gem_weight(korva_sf_core::gamestate::GemType type, korva_sf_core::gamestate::AttributeType main);
// Weight times value.
double weighted_gem_value(korva_sf_core::gamestate::GemType type, std::uint32_t value,
                          korva_sf_core::gamestate::AttributeType main);

// The main attribute of a companion: Strength, Intelligence, Dexterity.
korva_sf_core::gamestate::AttributeType companion_main_attribute(korva_sf_core::gamestate::CompanionClass c);
// The companion's record when the state holds companions and this one has joined.
const korva_sf_core::gamestate::Companion* present_companion(const korva_sf_core::gamestate::GameState& state,
                                                             korva_sf_core::gamestate::CompanionClass c);

bool gem_replace_worth(std::uint32_t old_value, korva_sf_core::gamestate::GemType old_type,
                       std::uint32_t new_value, korva_sf_core::gamestate::GemType new_type,
                       korva_sf_core::gamestate::AttributeType main, const config::BotConfig& settings);

// Whether the character or a companion would still socket a bag gem of this type and value.
bool gem_still_useful(const korva_sf_core::gamestate::GameState& state, std::uint32_t value,
                      korva_sf_core::gamestate::GemType type, const config::BotConfig& settings);

bool gem_cannot_be_extracted(const korva_sf_core::gamestate::GameState& state, std::string_view character_key,
                             const korva_sf_core::command::ItemCommandIdent& ident,
                             const korva_sf_core::clock::Clock& clock);

// The blacksmith extractions asked for one item of a character (kept in item_memory.h).
struct ExtractionAttempts {
  korva_sf_core::clock::Instant first{};
  korva_sf_core::clock::Instant last{};
  std::uint32_t count = 0;
};
std::optional<ExtractionAttempts> extraction_attempts(std::string_view character_key,
                                                      std::string_view item_key);
// Drops the entries whose last attempt is more than a day old, then counts one attempt for the item.
void record_extraction_attempt(std::string_view character_key, std::string_view item_key,
                               const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::item
