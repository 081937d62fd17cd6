// The own character and the character-shaped parts of a player save: portrait, race, class, mount,
// portal bonuses and attributes, shared with looked-up players; the toilet, the blacksmith's stock and
// the client language code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/answer_values.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/items.h"
#include "core/gamestate/portrait.h"
#include "core/gamestate/unlockables.h"

namespace korva_sf_core::gamestate {

struct OtherPlayer;

// From the save's numbers starting at index 8.
Result<Portrait> parse_portrait(misc::Numbers numbers);
Result<Gender> gender_from_list(misc::Numbers numbers);

// Readers of single save fields (numbers of the whole save).
Result<Race> race_parse_strict(misc::Numbers numbers);
Result<std::optional<Race>> race_parse_lenient(misc::Numbers numbers);
Result<Class> class_parse_strict(misc::Numbers numbers);
Result<std::optional<Class>> class_parse_lenient(misc::Numbers numbers, std::size_t index,
                                                 std::string_view name, misc::Transform transform);
// The mount number 0..4 (0: no mount).
Result<std::uint8_t> mount_parse(misc::Numbers numbers, misc::Transform transform);
std::optional<Mount> mount_from_number(std::uint8_t number);
Result<std::uint8_t> own_portal_dmg_bonus_from_save(misc::Numbers numbers);
Result<std::uint32_t> other_portal_dmg_bonus_from_save(misc::Numbers numbers);
Result<std::uint32_t> other_portal_hp_bonus_from_save(misc::Numbers numbers);
std::uint32_t scrapbook_count_from_raw(std::int64_t raw);

// -1, 0 and 1 are kept; anything else warns and is Ignored.
Relationship relationship_from_friend_status(std::int32_t status);
// The two-letter client language; none for an empty text, none with a warning for an unknown one.
std::optional<GameLanguage> language_from_code(std::string_view code);

struct Toilet {
  std::uint32_t aura = 0;
  std::uint32_t mana_currently = 0;
  std::uint32_t mana_total = 0;
  std::uint32_t sacrifices_left = 0;
  friend bool operator==(const Toilet&, const Toilet&) = default;

  // "arcanetoilet"
  Result<void> update(misc::Numbers numbers, std::int64_t server_time_offset);
};

struct Blacksmith {
  std::uint64_t metal = 0;
  std::uint64_t arcane = 0;
  std::uint8_t dismantle_left = 0;
  std::optional<clock::LocalTime> last_dismantled;
  friend bool operator==(const Blacksmith&, const Blacksmith&) = default;
};

// What the own save carries for other parts of the state; each is set once its index was read.
struct SaveExtras {
  std::optional<std::uint64_t> payment_id;
  std::optional<std::uint8_t> portal_dmg_bonus;
  std::optional<std::uint16_t> portal_hp_bonus;
};

struct Character {
  std::uint32_t player_id = 0;
  std::string name;
  std::uint16_t level = 0;
  std::uint64_t silver = 0;
  std::uint32_t mushrooms = 0;
  Class class_ = Class::Warrior;
  Race race = Race::Human;
  Portrait portrait;
  std::string description;
  std::uint64_t experience = 0;
  std::uint64_t next_level_xp = 0;
  std::uint32_t honor = 0;
  std::uint32_t rank = 0;
  Backpack inventory;
  Equipment equipment;
  std::optional<Equipment> mannequin;
  std::array<std::optional<Potion>, 3> active_potions;
  AttributeMap attribute_basis;
  AttributeMap attribute_additions;
  AttributeMap attribute_times_bought;
  std::uint64_t armor = 0;
  std::uint32_t min_damage = 0;
  std::uint32_t max_damage = 0;
  std::optional<Mount> mount;
  std::optional<clock::LocalTime> mount_end;
  std::uint64_t mount_dragon_refund = 0;
  std::uint16_t mirror = 0;
  std::optional<ScrapBook> scrapbook;
  std::vector<RelationEntry> relations;

  // "ownplayersavecharacter": the first failing reader ends the section, leaving what it wrote.
  Result<void> update_from_save(misc::Numbers numbers, std::int64_t server_time_offset, SaveExtras& extras);
};

// "otherplayersavecharacter" into a looked-up player.
Result<void> update_other_player_from_save(OtherPlayer& player, misc::Numbers numbers,
                                           std::int64_t server_time_offset);

}  // namespace korva_sf_core::gamestate
