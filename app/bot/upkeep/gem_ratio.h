// Which gem types the user lets the bot socket, and the socket division: with a ratio set, the
// character's sockets are shared among the five attributes in proportion, and a gem fits only while its
// attribute is below its share.
#pragma once

#include <array>
#include <cstdint>

#include "core/gamestate/items.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::gem_ratio {

// The ratio attributes in their order: Strength, Dexterity, Constitution, Intelligence, Luck.
using Ratios = std::array<std::uint32_t, 5>;

// The five ratios, the class family's main attribute raised by `gem_ratio_main` (saturating) when
// `gem_ratio_dynamic` is on.
Ratios effective_ratios(const config::BotConfig& settings, std::uint8_t class_index);

// The share of `sockets` for each attribute: the whole part of each proportion, then the sockets left
// over one each by largest remainder (equal remainders: the larger ratio, then the earlier attribute).
Ratios socket_quotas(const Ratios& ratios, std::uint32_t sockets);

// Whether gems of the type may be socketed at all.
bool gem_type_wanted(korva_sf_core::gamestate::GemType type, const config::BotConfig& settings,
                     std::uint8_t class_index);

// Whether a gem of the type still fits the socket division of the character's worn gear.
bool gem_fits(korva_sf_core::gamestate::GemType type, const korva_sf_core::gamestate::Equipment& worn,
              const config::BotConfig& settings, std::uint8_t class_index);

}  // namespace korva_sf_lib::bot::gem_ratio
