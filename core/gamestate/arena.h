// The arena record, the fights of the last answer that held one (headers, actions, winners, groups,
// rewards) and one row of the combat log.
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

namespace korva_sf_core::gamestate {

// The four texts that mark an underworld minion among the fighters.
bool is_special_fighter_code(std::string_view text);

struct Arena {
  std::array<std::uint32_t, 3> enemy_ids{};
  std::optional<clock::LocalTime> next_free_fight;
  std::uint8_t fights_for_xp = 0;
  friend bool operator==(const Arena&, const Arena&) = default;
};

struct FighterType {
  enum class Kind : std::uint8_t {
    Player,
    Monster,
    Companion,
    FortressPillager,
    FortressWall,
    UnderworldMinion,
    Pet
  };
  Kind kind = Kind::Player;
  std::uint16_t monster_id = 0;                        // Monster
  CompanionClass companion = CompanionClass::Warrior;  // Companion
  friend bool operator==(const FighterType&, const FighterType&) = default;
};
std::string_view kind_name(FighterType::Kind kind);

struct FightParticipant {
  FighterType typ;
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::uint32_t level = 0;
  std::uint32_t life = 0;
  AttributeMap attributes;
  Class class_ = Class::Warrior;
  friend bool operator==(const FightParticipant&, const FightParticipant&) = default;

  // One side of a fight header; none when the texts do not describe a fighter.
  static std::optional<FightParticipant> parse(misc::Texts texts);
};

// clang-format off
#define KORVA_FIGHT_ACTIONS(X) \
  X(Attack) \
  X(MushroomCatapult) \
  X(Blocked) \
  X(Evaded) \
  X(MinionAttack) \
  X(MinionAttackBlocked) \
  X(MinionAttackEvaded) \
  X(MinionCrit) \
  X(SummonSpecial) \
  X(Unknown)
// clang-format on
#define KORVA_FIGHT_ACTION_ENUM(a) a,
enum class FightActionType : std::uint8_t { KORVA_FIGHT_ACTIONS(KORVA_FIGHT_ACTION_ENUM) };
#undef KORVA_FIGHT_ACTION_ENUM
std::string_view variant_name(FightActionType t);
FightActionType fight_action_from_code(std::uint32_t code);

struct FightAction {
  std::int64_t acting_id = 0;
  std::int64_t other_new_life = 0;
  FightActionType action = FightActionType::Attack;
  friend bool operator==(const FightAction&, const FightAction&) = default;
};

struct SingleFight {
  std::vector<FightAction> actions;
  std::optional<FightParticipant> fighter_a;
  std::optional<FightParticipant> fighter_b;
  std::uint32_t winner_id = 0;
  friend bool operator==(const SingleFight&, const SingleFight&) = default;

  // "fightN": the action list is replaced; versions 2 and above carry none that are read.
  Result<void> parse_actions(std::string_view value, std::int64_t fight_version);
  // "fightheaderN"
  void parse_header(std::string_view value);
};

struct LastFight {
  static constexpr std::size_t kMaxFights = 100;

  std::vector<SingleFight> fights;
  std::string group_attacker_name;
  std::optional<std::uint32_t> group_attacker_id;
  std::string group_defender_name;
  std::optional<std::uint32_t> group_defender_id;
  bool has_player_won = false;
  bool has_result = false;
  std::int64_t silver_change = 0;
  std::uint64_t xp_change = 0;
  std::uint8_t mushroom_change = 0;
  std::int64_t honor_change = 0;
  std::uint32_t rank_pre_fight = 0;
  std::uint32_t rank_post_fight = 0;
  std::optional<Item> item_won;
  friend bool operator==(const LastFight&, const LastFight&) = default;

  // The fight a numbered key addresses, created (with the record) as needed.
  static SingleFight& fight_for_key(std::optional<LastFight>& last, std::string_view key);
  // "fightgroups": a malformed value only warns.
  void update_groups(std::string_view value);
  // "fightresult"
  Result<void> update_result(misc::Numbers numbers);
};

// The fight number 1..100 of a numbered fight key.
std::size_t fight_index_from_key(std::string_view key);

// clang-format off
#define KORVA_BATTLE_TYPES(X) \
  X(Arena, 0) \
  X(Quest, 1) \
  X(GuildFight, 2) \
  X(GuildRaid, 3) \
  X(Dungeon, 4) \
  X(TowerFight, 5) \
  X(LostFight, 6) \
  X(WonFight, 7) \
  X(FortressFight, 8) \
  X(FortressDefense, 9) \
  X(ShadowWorld, 12) \
  X(PetAttack, 14) \
  X(PetDefense, 15) \
  X(Underworld, 16) \
  X(Twister, 25) \
  X(GuildFightLost, 26) \
  X(GuildFightWon, 27) \
  X(FortressDefenseAlreadyCountered, 109)
// clang-format on
#define KORVA_BATTLE_TYPE_ENUM(v, n) v = n,
enum class BattleType : std::int32_t { KORVA_BATTLE_TYPES(KORVA_BATTLE_TYPE_ENUM) };
#undef KORVA_BATTLE_TYPE_ENUM
std::string_view variant_name(BattleType t);
std::optional<BattleType> battle_type_from_number(std::int64_t number);

struct CombatLogEntry {
  std::int64_t msg_id = 0;
  std::string player_name;
  bool won = false;
  BattleType battle_type = BattleType::Arena;
  clock::LocalTime time{};
  friend bool operator==(const CombatLogEntry&, const CombatLogEntry&) = default;

  // The comma-separated texts of one "combatloglist" row.
  static Result<CombatLogEntry> parse(misc::Texts texts, std::int64_t server_time_offset);
};

}  // namespace korva_sf_core::gamestate
