// The album's growth and the names the bot read in the Hall of Fame: album identities of what a player
// wears, the per-account album count that notices and credits new items, the short account label of the
// scrapbook log lines, and the per-account memory (and optional list file) of Hall-of-Fame names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/gamestate/items.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_core::gamestate {
struct OtherPlayer;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::scrapbook {

// The album identities of the equipment items worn, in slot order; the item's kind decides the type.
std::vector<korva_sf_core::gamestate::EquipmentIdent> equipment_ident_of(
    const korva_sf_core::gamestate::Equipment& equipment);

// The sum of a looked-up player's base attributes and additions, summed in 64 bits and saturated to 32 (a
// wrapped sum made a strong player look weak).
std::uint32_t attribute_total_of(const korva_sf_core::gamestate::OtherPlayer& player);
// The same for any base and bonus values (the character's own, say).
std::uint32_t attribute_total_of(const korva_sf_core::gamestate::AttributeMap& basis,
                                 const korva_sf_core::gamestate::AttributeMap& additions);

// Notices growth of the album (have = items owned now, target = 0 for none): log lines, notices, the
// history entry at the target, the credit to the album fight of the last 900 s and the session tally.
void track_album_progress(const std::string& character_key, std::uint64_t have, std::uint32_t target,
                          const korva_sf_core::clock::Clock& clock);

// "Ann on w9" for "https://w9.sfgame.net/|Ann"; the name alone without a server part.
std::string account_label(std::string_view character_key);

// "hof_names_<key with '/', ':' and '.' as '_'>.txt" in the data directory; none without a configuration
// directory or for a key holding NUL.
std::optional<std::filesystem::path> hof_names_path(std::string_view character_key);

// Remembers the names for the account; with file storage appends the new ones to its list file, halves a
// file past its size limit and, once an hour, deletes list files untouched for `hof_names_keep_days`.
void record_hof_names(const std::string& character_key, const config::BotConfig& settings,
                      const std::vector<std::string>& names, const korva_sf_core::clock::Clock& clock);
std::size_t hof_names_known(const std::string& character_key);

}  // namespace korva_sf_lib::bot::scrapbook
