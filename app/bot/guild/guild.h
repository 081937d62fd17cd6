// The Guild module (bot module 18). One run founds a guild when the character has none, keeps the guild
// screen fresh, fights the daily portal, readies up for planned battles at a randomised moment before
// they start, starts one-off, weekly and scheduled raids and attacks, keeps the description current,
// invites guildless players, lets the battle adviser declare a battle, fights the hydra, loads the
// catapult and buys guild skills. At most one acting step per run: the order below is the priority.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/command/command.h"
#include "core/gamestate/enums.h"

namespace korva_sf_core::gamestate {
struct GameState;
}
namespace korva_sf_lib::bot::module {
struct ModuleContext;
}
namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::guild {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

// The ready-up seed: FNV-1a over the name's bytes and the fight's Unix seconds (8 bytes, little-endian),
// from this system's own basis.
std::uint64_t ready_seed(std::string_view name, std::int64_t fight_unix);

// "Leader", "Officer" or member: from the first member row whose name matches ASCII case-insensitively.
bool leads_or_officer(const korva_sf_core::gamestate::GameState& state);

// The player to invite from the account's scrapbook cache, if any.
std::optional<std::string> invitation_candidate(const korva_sf_core::gamestate::GameState& state,
                                                std::uint16_t level_spread, std::string_view character_key,
                                                const korva_sf_core::clock::Clock& clock);

// The description to set: "{level}" filled in, cut to 240 code points.
std::string render_description(std::string_view text, std::uint16_t level);

// A guild command and the mushrooms the gate granted it (0: it spends none).
struct GuildOrder {
  korva_sf_core::command::Command command;
  std::uint32_t mushrooms = 0;
  friend bool operator==(const GuildOrder&, const GuildOrder&) = default;
};

// What the next level of `skill` costs in mushrooms: its listed price, at least one where
// `always_mushrooms` (this server charges at least one mushroom for every guild upgrade). None when a cost
// above 0 may not be paid: "Guild upgrades may cost mushrooms" is off, or the mushroom gate refuses it.
std::optional<std::uint32_t> skill_mushrooms(const korva_sf_core::gamestate::GameState& state,
                                             const config::BotConfig& settings,
                                             const std::string& character_key,
                                             korva_sf_core::gamestate::GuildSkill skill,
                                             bool always_mushrooms, const korva_sf_core::clock::Clock& clock);

// The skill purchase to make for one skill, if any.
std::optional<GuildOrder> skill_command(const korva_sf_core::gamestate::GameState& state,
                                        const config::BotConfig& settings, const std::string& character_key,
                                        korva_sf_core::gamestate::GuildSkill skill, bool always_mushrooms,
                                        const korva_sf_core::clock::Clock& clock);

// The join diagnostics, over the raw answer texts.
std::string own_row_report(std::string_view answer, std::string_view character_name);
std::string group_save_comparison(std::string_view before, std::string_view after);

}  // namespace korva_sf_lib::bot::guild
