// Sections unlocked along the way: the scrapbook, the friend list, the witch, achievements, pets, the
// idle game (with its unbounded numbers) and the Hellevator, with their readers and the Hellevator
// status query. Needs only the enumerations and items, so the character record can include it.
#pragma once

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/gamestate/command_records.h"
#include "core/gamestate/enums.h"
#include "core/gamestate/items.h"

namespace korva_sf_core::gamestate {

// ---- Scrapbook -------------------------------------------------------------------------------------

struct EquipmentIdent {
  std::optional<Class> class_;
  EquipmentSlot typ = EquipmentSlot::Hat;
  std::uint16_t model_id = 0;
  std::uint8_t color = 0;
  friend bool operator==(const EquipmentIdent&, const EquipmentIdent&) = default;
  friend auto operator<=>(const EquipmentIdent&, const EquipmentIdent&) = default;
};

struct ScrapBook {
  std::set<EquipmentIdent> items;
  std::set<std::uint16_t> monster;

  // The album from its base64 text (four alphabets tried); none when unreadable or empty.
  static std::optional<ScrapBook> decode(std::string_view text);
  // Why `text` does not decode as URL-safe base64 (with padding), for the warning about an unreadable album.
  static std::string decode_failure_reason(std::string_view text);
};

// ---- Friend list -----------------------------------------------------------------------------------

struct RelationEntry {
  std::uint32_t id = 0;
  std::string name;
  std::string guild;
  std::uint16_t level = 0;
  Relationship relation = Relationship::Normal;
};

// "friendlist": replaces `relations`; bad entries are logged and skipped.
void update_relations(std::vector<RelationEntry>& relations, std::string_view text);

// ---- Witch and achievements ------------------------------------------------------------------------

struct Witch {
  std::optional<EquipmentSlot> required_item;
  bool cauldron_bubbling = false;
  std::uint32_t progress = 0;
  std::uint64_t enchantment_price = 0;
  std::map<EnchantmentType, std::optional<command::EnchantmentIdent>> enchantments;

  // "witchshop"
  Result<void> update(std::span<const std::int64_t> numbers);
};

struct Achievement {
  bool achieved = false;
  std::int64_t progress = 0;
};

// "achievement": replaces the list.
void update_achievements(std::vector<Achievement>& list, std::span<const std::int64_t> numbers);

// ---- Pets ------------------------------------------------------------------------------------------

struct PetStats {
  std::uint64_t id = 0;
  std::uint16_t level = 0;
  std::uint16_t armor = 0;
  Class class_ = Class::Warrior;
  AttributeMap attributes{};
  AttributeMap bonus_attributes{};
  std::uint16_t min_damage = 0;
  std::uint16_t max_damage = 0;
  HabitatType element = HabitatType::Shadow;
};

struct Pet {
  std::uint32_t id = 0;
  std::uint16_t level = 0;  // 0: not owned
  std::uint16_t fruits_today = 0;
  HabitatType element = HabitatType::Shadow;
  std::optional<PetStats> stats;
  bool can_be_found = false;
};

// Finished, or exploring with the fights won and the level of the next fight.
struct HabitatExploration {
  bool finished = false;
  std::uint32_t fights_won = 0;
  std::uint16_t next_fight_lvl = 0;
  friend bool operator==(const HabitatExploration&, const HabitatExploration&) = default;
};

struct Habitat {
  HabitatExploration exploration;
  std::uint16_t fruits = 0;
  bool battled_opponent = false;
  std::array<Pet, 20> pets{};
};

struct PetOpponent {
  std::uint32_t id = 0;
  std::uint32_t pet_count = 0;
  std::uint32_t level_total = 0;
  std::optional<clock::LocalTime> next_free_battle;
  std::optional<clock::LocalTime> reroll_date;
  std::optional<HabitatType> habitat;
};

struct Pets {
  std::uint16_t total_collected = 0;
  std::uint32_t rank = 0;
  std::uint32_t honor = 0;
  std::uint16_t max_pet_level = 0;
  PetOpponent opponent;
  std::map<HabitatType, Habitat> habitats = default_habitats();
  std::optional<clock::LocalTime> next_free_exploration;
  AttributeMap atr_bonus{};

  // "ownpets"
  Result<void> update(std::span<const std::int64_t> numbers, std::int64_t offset);
  // "ownpetsstats": errors are logged and dropped.
  void update_pet_stats(std::span<const std::int64_t> numbers);

  static std::map<HabitatType, Habitat> default_habitats();
};

CoreError pet_element_error(std::uint64_t pet_index);

// ---- Idle game -------------------------------------------------------------------------------------

struct IdleMerchantOffer {
  std::int64_t item = 0;
  std::int64_t price = 0;
};

struct IdleBuilding {
  std::uint32_t level = 0;
  mpz_class earning;
  std::optional<clock::LocalTime> cycle_start;
  std::optional<clock::LocalTime> cycle_end;
  bool golden = false;
  mpz_class upgrade_cost;
  mpz_class upgrade_cost_10x;
  mpz_class upgrade_cost_25x;
  mpz_class upgrade_cost_100x;
};

struct IdleGame {
  mpz_class current_money;
  mpz_class current_runes;
  std::uint32_t resets = 0;
  mpz_class sacrifice_runes;
  clock::LocalTime merchant_new_goods{};
  std::optional<clock::LocalTime> merchant_offer_valid_until;
  std::array<std::optional<IdleMerchantOffer>, 3> merchant{};
  mpz_class total_gained;
  mpz_class gained_this_session;
  std::map<IdleBuildingType, IdleBuilding> buildings = default_buildings();

  // "idle": none when any number is unusable.
  static std::optional<IdleGame> parse(std::span<const mpz_class> numbers, std::int64_t offset);
  static std::map<IdleBuildingType, IdleBuilding> default_buildings();
};

std::optional<std::int64_t> big_number_to_i64(const mpz_class& number);
mpz_class clone_big_number(const mpz_class& number);
void assign_big_number(mpz_class& to, const mpz_class& from);
bool big_number_eq(const mpz_class& a, const mpz_class& b);

// ---- Hellevator ------------------------------------------------------------------------------------

struct HellevatorTreat {
  bool is_special = false;
  HellevatorTreatType typ = HellevatorTreatType::Unknown;
  std::uint32_t price = 0;
  std::uint32_t duration = 0;
  std::uint32_t effect_strength = 0;
};

struct HellevatorTreatBonus {
  HellevatorTreatBonusType typ = HellevatorTreatBonusType::Unknown;
  std::uint32_t amount = 0;

  static Result<HellevatorTreatBonus> parse(std::span<const std::int64_t> numbers);
};

struct HellevatorDailyReward {
  std::uint16_t start_level = 0;
  std::uint16_t end_level = 0;
  std::uint16_t gold_chests = 0;
  std::uint64_t silver = 0;
  std::uint16_t fortress_chests = 0;
  std::uint64_t wood = 0;
  std::uint64_t stone = 0;
  std::uint16_t blacksmith_chests = 0;
  std::uint64_t arcane = 0;
  std::uint64_t metal = 0;

  static std::optional<HellevatorDailyReward> parse(std::span<const std::int64_t> numbers);
};

enum class MonsterElement : std::uint8_t { Fire = 1, Cold = 2, Lightning = 3, Unknown = 240 };

struct HellevatorMonster {
  std::int64_t id = 0;
  std::uint32_t level = 0;
  MonsterElement typ = MonsterElement::Unknown;

  static Result<HellevatorMonster> parse(std::span<const std::int64_t> numbers);
};

struct HellevatorMonsterRewardType {
  enum class Kind : std::uint8_t {
    Points,
    Tickets,
    Mushrooms,
    Silver,
    LuckyCoin,
    Wood,
    Stone,
    Arcane,
    Metal,
    Souls,
    Fruit,
    Unknown,
  };
  Kind kind = Kind::Unknown;
  HabitatType fruit = HabitatType::Shadow;  // Fruit only
  friend bool operator==(const HellevatorMonsterRewardType&, const HellevatorMonsterRewardType&) = default;
};

// The reward kind of a Hellevator reward code.
HellevatorMonsterRewardType gt_reward_kind(std::int64_t code);

struct HellevatorMonsterReward {
  HellevatorMonsterRewardType typ;
  std::uint64_t amount = 0;
};

struct HellevatorRaidFloor {
  std::int64_t today = 0;
  std::int64_t yesterday = 0;
  std::uint32_t point_reward = 0;
  std::uint64_t silver_reward = 0;
  std::vector<std::string> today_assigned;
  std::vector<std::string> yesterday_assigned;
};

struct HellevatorActive {
  std::uint32_t key_cards = 0;
  std::uint32_t current_floor = 0;
  std::uint32_t points = 0;
  bool has_final_reward = false;
  std::uint32_t guild_points_today = 0;
  std::uint32_t guild_rank = 0;
  std::uint32_t guild_rank_of = 0;
  std::vector<HellevatorRaidFloor> guild_raid_floors;
  clock::LocalTime guild_raid_signup_start{};
  clock::LocalTime guild_raid_start{};
  std::vector<HellevatorMonsterReward> monster_rewards;
  std::uint32_t own_best_floor = 0;
  std::array<HellevatorTreat, 3> shop_items{};
  std::optional<HellevatorTreat> current_treat;
  std::optional<clock::LocalTime> next_card_generated;
  std::optional<clock::LocalTime> next_reset;
  std::optional<clock::LocalTime> start_contrib_date;
  std::optional<HellevatorDailyReward> rewards_yesterday;
  std::optional<HellevatorDailyReward> rewards_today;
  std::optional<HellevatorDailyReward> rewards_next;
  std::optional<HellevatorTreatBonus> daily_treat_bonus;
  std::optional<HellevatorMonster> current_monster;
  std::uint32_t earned_today = 0;
  std::uint32_t earned_yesterday = 0;
  std::vector<std::uint32_t> brackets;

  // "gtrank", "gtmonsterreward", "gtraidfights", "gtraidparticipants(yesterday)"
  void read_rank(std::string_view text);
  Result<void> read_monster_rewards(std::span<const std::int64_t> numbers);
  Result<void> read_raid_fights(std::span<const std::int64_t> numbers, std::int64_t offset);
  void read_raid_participants(std::string_view text, bool yesterday);

  // A participant's floor number beyond this is ignored with a warning: the answer cannot make the
  // floor list grow without bound.
  static constexpr std::uint32_t kMaxRaidFloors = 1000;
};

enum class HellevatorStatus : std::uint8_t { NotEntered, NotAvailable, RewardClaimable, Climbing };

struct Hellevator {
  std::optional<clock::LocalTime> start;
  std::optional<clock::LocalTime> end;
  std::optional<clock::LocalTime> collect_time_end;
  std::optional<HellevatorActive> active;

  // "gttime"
  Result<void> read_times(std::span<const std::int64_t> numbers, std::int64_t offset);
  // "gtsave": creates the active part.
  Result<void> read_save(std::span<const std::int64_t> numbers, std::int64_t offset);
  // The active part, created when absent (every Hellevator key but "gttime" writes into it).
  HellevatorActive& active_or_create();

  // `clock` is read once, and once more for the claim window.
  HellevatorStatus status(const clock::Clock& clock) const;
};

// Treat numbers: the shop form logs unknown numbers, the current-treat form does not.
std::optional<HellevatorTreatType> treat_type_from_number(std::int64_t number, bool shop_form);

// ---- World boss ------------------------------------------------------------------------------------

struct WorldBossAmmo {
  std::uint8_t kind = 4;  // 1..4
  std::uint32_t amount = 0;
  std::uint32_t extra = 0;
};

struct WorldBossAmmoOffer {
  std::uint8_t kind = 4;  // 1..4
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
  std::int64_t value3 = 0;
  std::uint32_t value4 = 0;
  std::uint32_t value5 = 0;
};

struct CatapultSlot {
  CatapultUpgradeType kind = CatapultUpgradeType::Unknown;
  std::uint8_t restriction = 0;
  std::uint8_t amount = 0;
  std::int64_t effect = 0;
};

struct Catapult {
  std::optional<clock::LocalTime> breaks;
  std::array<std::optional<CatapultSlot>, 4> slots{};
};

struct WorldBossUpgradeOffer {
  CatapultUpgradeType kind = CatapultUpgradeType::Unknown;
  std::uint8_t restriction = 0;  // 0..3
  std::int64_t value2 = 0;
  std::uint32_t value3 = 0;
  std::uint32_t value4 = 0;
  std::uint32_t value5 = 0;
  std::uint32_t value6 = 0;
};

struct WorldBossHero {
  std::string name;
  std::uint16_t level = 0;
};

struct WorldBossSpecialAttackHero {
  std::string name;
  std::uint16_t level = 0;
  std::int64_t count = 0;
};

struct WorldBossSegment {
  std::uint32_t signed_up_heroes = 0;
  std::uint64_t joint_damage = 0;
  std::uint64_t max_health = 0;
  std::uint64_t remaining_health = 0;
  std::uint32_t active_special_attacks = 0;
  std::vector<WorldBossHero> most_damage_heroes;
  std::vector<WorldBossSpecialAttackHero> most_special_atk_heroes;
};

// The running battle: "wbtower" carries its first four values; no answer key fills the segments yet.
struct WorldBossBattle {
  std::uint32_t boss_nr = 0;
  std::int64_t unknown = 0;
  std::uint8_t weak_point = 0;  // segment code, 0 none
  bool weak_point_hit = false;
  std::array<WorldBossSegment, 3> segments{};  // Top, Middle, Bottom
};

struct WorldBoss {
  std::uint32_t catalysts = 0;
  std::uint32_t medals = 0;
  std::uint32_t rank = 0;
  WorldBossTarget current_segment = WorldBossTarget::Top;
  std::uint32_t battle_reward_chests = 0;  // no answer key fills it yet
  std::optional<WorldBossBattle> battle;
  std::optional<clock::LocalTime> attack_timer;
  std::uint32_t damage_per_hour = 0;
  std::uint32_t damage_per_attack = 0;
  std::uint32_t damage_comparative = 0;
  std::uint32_t loot_per_hour = 0;
  std::optional<clock::LocalTime> next_battle_loot_issued;
  WorldBossAmmo ammo;
  std::vector<WorldBossAmmoOffer> ammo_offers;
  Catapult catapult;
  std::vector<WorldBossUpgradeOffer> upgrade_offers;
  std::array<std::uint32_t, 4> daily_chests{};
  std::optional<std::uint32_t> max_world_ranks;
  std::optional<std::uint32_t> max_fighter_ranks;
  std::optional<std::uint32_t> max_international_ranks;

  // "wbcharacter", "wbammo", "wbammostore", "wbtower", "wbupgrade", "wbupgradestore", "wbdailychests"
  Result<void> read_character(std::span<const std::int64_t> numbers, std::int64_t offset);
  Result<void> read_ammo(std::span<const std::int64_t> numbers);
  void read_ammo_store(std::span<const std::int64_t> numbers);
  // "wbtower": creates the battle when absent and replaces its number, unknown value, weak point and hit.
  void read_battle(std::string_view text);
  Result<void> read_catapult(std::span<const std::int64_t> numbers, std::int64_t offset);
  void read_upgrade_store(std::span<const std::int64_t> numbers);
  Result<void> read_daily_chests(std::span<const std::int64_t> numbers);
  // The three "wbranking...max" values: 0..4294967295 kept, anything else 0.
  static std::uint32_t rank_max(std::int64_t number);
};

// ---- Warnings about values nothing reads -----------------------------------------------------------

// "legendaries": warns once per process for each distinct value that is not all 'A'.
void note_legendaries(std::string_view value);
// "scrapbook": warns when a non-empty value gives no album.
void warn_unreadable_scrapbook(std::string_view value);

namespace unlockables {
// Forgets the "legendaries" values already warned about; for tests.
void reset_seen_legendaries();
}  // namespace unlockables

}  // namespace korva_sf_core::gamestate
