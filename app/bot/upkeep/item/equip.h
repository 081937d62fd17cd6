// Moving items out of the bag: onto the character (the best gain wins), onto a companion (bag order
// decides), the whole mannequin swapped in when its set is clearly stronger, rune items onto the
// mannequin, special bag items used, and the witch's cauldron fed with the cheapest plain item of the
// kind she asks for. Each planner gives at most one command; the Items module sends it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/bot/upkeep/item/score.h"
#include "core/base/clock.h"
#include "core/command/command.h"
#include "core/gamestate/game_state.h"

namespace korva_sf_lib::config {
struct BotConfig;
}

namespace korva_sf_lib::bot::item {

// The Extra Hit Points an item's rune would still add in `slot`: the worn items of the other slots may
// bring the bonus up to 15 at most. 0 for no item or an item without that rune.
std::uint32_t hp_rune_headroom(const std::optional<korva_sf_core::gamestate::Item>& item,
                               const korva_sf_core::gamestate::Equipment& worn,
                               korva_sf_core::gamestate::EquipmentSlot slot);

// The `Equip` of the bag item with the largest gain over what the character wears, or none. A slot an
// achievement keeps empty is left alone; a socketed worn item is never replaced by one without a socket.
std::optional<korva_sf_core::Command> plan_equip(const korva_sf_core::gamestate::Backpack& bag,
                                                 const korva_sf_core::gamestate::Equipment& worn,
                                                 const config::BotConfig& settings, ClassIndex c,
                                                 std::string_view character_key,
                                                 const korva_sf_core::clock::Clock& clock);

// The `EquipCompanion` of the first bag item that beats a companion's (warrior, mage, scout), or none.
std::optional<korva_sf_core::Command> plan_companion_equip(const korva_sf_core::gamestate::GameState& state,
                                                           const config::BotConfig& settings);

// Whether the Items module would put `item` on the character (it counts as an upgrade for one of its
// slots, as `plan_equip` weighs them, with its settings on) or on a present companion (as
// `plan_companion_equip` tests it). Whatever sells, drops or dismantles bag items keeps such an item.
bool would_wear(const korva_sf_core::gamestate::Item& item, const korva_sf_core::gamestate::GameState& state,
                const config::BotConfig& settings, std::string_view character_key,
                const korva_sf_core::clock::Clock& clock);

// How much more than the worn set the mannequin's set must score to be swapped in.
inline constexpr double kMannequinMargin = 1.1;
// Whether the mannequin's set scores above kMannequinMargin times the worn set without less of the main
// attribute.
bool mannequin_is_better(const korva_sf_core::gamestate::Equipment& worn,
                         const korva_sf_core::gamestate::Equipment& mannequin, ClassIndex c,
                         config::GearCompareMode mode);

// What a rune is worth in a mannequin slot: its type's priority plus what it adds below the type's cap
// over the other slots; 0 once the other slots reach the cap.
std::uint32_t mannequin_rune_value(const korva_sf_core::gamestate::Equipment& mannequin,
                                   korva_sf_core::gamestate::RuneType type, std::uint32_t value,
                                   korva_sf_core::gamestate::EquipmentSlot slot);

// The `EquipMannequin` of the bag rune item that gains most over the mannequin's own, or none.
std::optional<korva_sf_core::Command> plan_mannequin_runes(
    const korva_sf_core::gamestate::Backpack& bag, const korva_sf_core::gamestate::Equipment& mannequin,
    ClassIndex c);

// The first special bag item put to use: a shard, wheel of fortune, resource or grail by `Equip` into
// the talisman slot, a toilet key by `ToiletOpen`; none when the bag holds neither.
std::optional<korva_sf_core::Command> plan_use_special_item(const korva_sf_core::gamestate::Backpack& bag);

// The `WitchDropCauldron` of the cheapest bag item of the kind the witch asks for that is plain (no epic,
// enchantment, rune or socketed gem) and that nothing protects from being sold (a lock, a slot kept empty,
// an upgrade to be worn), or none. The cauldron destroys it.
std::optional<korva_sf_core::Command> plan_witch_feed(const korva_sf_core::gamestate::GameState& state,
                                                      const config::BotConfig& s,
                                                      std::string_view character_key,
                                                      const korva_sf_core::clock::Clock& clock);

}  // namespace korva_sf_lib::bot::item
