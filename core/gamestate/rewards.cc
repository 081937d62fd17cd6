/*
 * Turns the number lists and slash-separated text of server answers into typed rewards, tasks,
 * chests, calendar entries and claimable mails. Parsers fetch fields through the misc readers,
 * hand type numbers to the shared lookups, and use KORVA_TRY to pass a reader's error to the
 * caller. An unknown reward, task, calendar or wheel slot number is logged and stored as Unknown,
 * so one new value does not cost the rest of the answer. The Specials update methods sit on top
 * and replace the stored state with what the parsers return.
 */
#include "core/gamestate/rewards.h"

#include <limits>

#include "core/base/log.h"
#include "core/base/misc.h"
#include "core/base/text.h"
#include "core/gamestate/try.h"

namespace korva_sf_core::gamestate {
namespace {

// Two targets, because the unknown claimable status is logged under the shorter name while the
// other warnings here use the longer one. The tests filter by these exact strings.
constexpr log::Target kRewardsLog("korva_sf_core::gamestate::rewards");
constexpr log::Target kRewardsStateLog("korva_sf_core::gamestate");

// Stringizes the same list that builds the enum in the header, so name i belongs to enumerator i:
// Mushrooms is 0 and its name comes first. A kind added to the list extends both together.
#define KORVA_KIND_NAME(k) #k,
constexpr std::string_view kWheelNames[] = {KORVA_WHEEL_KINDS(KORVA_KIND_NAME)};
#undef KORVA_KIND_NAME

// The number is stored in the row because it cannot be derived from the position: the gap at
// 25..45 puts number 46 at index 24.
struct TaskRow {
  std::int64_t number;
  TaskType value;
};

using K = TaskType::Kind;

// The game's task numbers 1..136, without the 21 TravelTo numbers 25..45.
const TaskRow kTasks[] = {
    {1, TaskType::of(K::DrinkBeer)},
    {2, TaskType::of(K::ConsumeThirstForAdventure)},
    {3, TaskType::of(K::WinFightsInArena)},
    {4, TaskType::of(K::SpinWheelOfFortune)},
    {5, TaskType::of(K::FightGuildHydra)},
    {6, TaskType::of(K::FightGuildPortal)},
    {7, TaskType::of(K::FeedPets)},
    {8, TaskType::of(K::FightOtherPets)},
    {9, TaskType::of(K::BlacksmithDismantle)},
    {10, TaskType::of(K::ThrowItemInToilet)},
    {11, TaskType::of(K::PlayGameOfDice)},
    {12, TaskType::of(K::LureHeroesIntoUnderworld)},
    {13, TaskType::of(K::EnterDemonPortal)},
    {14, TaskType::of(K::DefeatGambler)},
    {15, TaskType::of(K::Upgrade, AttributeType::Strength)},
    {16, TaskType::of(K::Upgrade, AttributeType::Dexterity)},
    {17, TaskType::of(K::Upgrade, AttributeType::Intelligence)},
    {18, TaskType::of(K::ConsumeThirstFromUnderworld)},
    {19, TaskType::of(K::GuildReadyFight)},
    {20, TaskType::of(K::FindGemInFortress)},
    {21, TaskType::of(K::ThrowItemInCauldron)},
    {22, TaskType::of(K::FightInPetHabitat)},
    {23, TaskType::of(K::UpgradeArenaManager)},
    {24, TaskType::of(K::SacrificeRunes)},
    {46, TaskType::of(K::ThrowEpicInToilet)},
    {47, TaskType::of(K::BuyOfferFromArenaManager)},
    {48, TaskType::of(K::WinFightsAgainst, Class::Warrior)},
    {49, TaskType::of(K::WinFightsAgainst, Class::Mage)},
    {50, TaskType::of(K::WinFightsAgainst, Class::Scout)},
    {51, TaskType::of(K::WinFightsAgainst, Class::Assassin)},
    {52, TaskType::of(K::WinFightsAgainst, Class::Druid)},
    {53, TaskType::of(K::WinFightsAgainst, Class::Bard)},
    {54, TaskType::of(K::WinFightsAgainst, Class::BattleMage)},
    {55, TaskType::of(K::WinFightsAgainst, Class::Berserker)},
    {56, TaskType::of(K::WinFightsAgainst, Class::DemonHunter)},
    {57, TaskType::of(K::WinFightsBareHands)},
    {58, TaskType::of(K::WinFightsPlayerPet)},
    {59, TaskType::of(K::GetLuckyCoinsFromFlyingTube)},
    {60, TaskType::of(K::Upgrade, AttributeType::Luck)},
    {61, TaskType::of(K::GainHonorInArena)},
    {62, TaskType::of(K::GainHonorInHoF)},
    {63, TaskType::of(K::GainHonorFortress)},
    {64, TaskType::of(K::GainHonorExpeditions)},
    {65, TaskType::of(K::SpendGoldInShop)},
    {66, TaskType::of(K::SpendGoldOnUpgrades)},
    {67, TaskType::of(K::RequestNewGoods)},
    {68, TaskType::of(K::BuyHourGlasses)},
    {69, TaskType::of(K::SkipQuest)},
    {70, TaskType::of(K::SkipGameOfDiceWait)},
    {71, TaskType::of(K::WinFightsInHoF)},
    {72, TaskType::of(K::WinFightsBackToBack)},
    {73, TaskType::of(K::SpendCardsHellevator)},
    {74, TaskType::of(K::GainSilverFromFightsInHoF)},
    {75, TaskType::of(K::WinFightsNoChestplate)},
    {76, TaskType::of(K::WinFightsNoGear)},
    {77, TaskType::of(K::WinFightsNoEpicsLegendaries)},
    {78, TaskType::of(K::EarnMoneyCityGuard)},
    {79, TaskType::of(K::EarnMoneyFromHoFFights)},
    {80, TaskType::of(K::EarnMoneySellingItems)},
    {81, TaskType::of(K::CollectGoldFromPit)},
    {82, TaskType::of(K::GainXpFromQuests)},
    {83, TaskType::of(K::GainXpFromAcademy)},
    {84, TaskType::of(K::GainXpFromArenaFights)},
    {85, TaskType::of(K::GainXpFromAdventuromatic)},
    {86, TaskType::of(K::GainArcaneFromDismantle)},
    {87, TaskType::of(K::GainMetalFromDismantle)},
    {88, TaskType::of(K::UpgradeItemAttributes)},
    {89, TaskType::of(K::AddSocketToItem)},
    {90, TaskType::of(K::ClaimSoulsFromExtractor)},
    {91, TaskType::of(K::FillMushroomsInAdventuromatic)},
    {92, TaskType::of(K::WinFightsAgainst, Class::Necromancer)},
    {93, TaskType::of(K::GainLegendaryFromLegendaryDungeon)},
    {94, TaskType::of(K::FightMonsterInLegendaryDungeon)},
    {95, TaskType::of(K::FightInDungeons)},
    {96, TaskType::of(K::UpgradeAnyAttribute)},
    {97, TaskType::of(K::GainSilver)},
    {98, TaskType::of(K::GainXP)},
    {99, TaskType::of(K::GainEpic)},
    {100, TaskType::of(K::BuyFromShop, ShopType::Magic)},
    {101, TaskType::of(K::BuyFromShop, ShopType::Weapon)},
    {102, TaskType::of(K::FindFruitsOnExpedition)},
    {103, TaskType::of(K::BrewPotions)},
    {104, TaskType::of(K::CollectWood)},
    {105, TaskType::of(K::CollectStone)},
    {106, TaskType::of(K::CommandFortressBattle)},
    {107, TaskType::of(K::FightHellevator)},
    {108, TaskType::of(K::BuyHellevatorTreats)},
    {109, TaskType::of(K::DefeatHellevatorFloors)},
    {110, TaskType::of(K::EnterLegendaryDungeon)},
    {111, TaskType::of(K::OpenLegendaryDungeonCrateChests)},
    {112, TaskType::of(K::FeedPetType, HabitatType::Shadow)},
    {113, TaskType::of(K::FeedPetType, HabitatType::Light)},
    {114, TaskType::of(K::FeedPetType, HabitatType::Earth)},
    {115, TaskType::of(K::FeedPetType, HabitatType::Fire)},
    {116, TaskType::of(K::FeedPetType, HabitatType::Water)},
    {117, TaskType::of(K::DefeatMonstersLightDungeon, LightDungeon::TrainingCamp)},
    {118, TaskType::of(K::ClaimNewCustomerPack)},
    {119, TaskType::of(K::JoinOrCreateGuild)},
    {120, TaskType::of(K::UpgradeAnyGuildSkill)},
    {121, TaskType::of(K::AddFriend)},
    {122, TaskType::of(K::DrinkPotion, PotionType::Constitution)},
    {123, TaskType::of(K::DrinkPotion, PotionType::Strength)},
    {124, TaskType::of(K::DrinkPotion, PotionType::Dexterity)},
    {125, TaskType::of(K::DrinkPotion, PotionType::Intelligence)},
    {126, TaskType::of(K::DrinkPotion, PotionType::EternalLife)},
    {127, TaskType::of(K::LeaseMount)},
    {128, TaskType::of(K::FightHigherRankedPlayer)},
    {129, TaskType::of(K::CityGuardHours)},
    {130, TaskType::of(K::BuyWeaponInWeaponsShop)},
    {131, TaskType::of(K::Upgrade, AttributeType::Constitution)},
    {132, TaskType::of(K::WinFightsAgainst, Class::Paladin)},
    {133, TaskType::of(K::UpgradeArenaManagerBuilding, IdleBuildingType::Seat)},
    {134, TaskType::of(K::OpenAdventCalendar)},
    {135, TaskType::of(K::EarnMoneyFromExpeditions)},
    {136, TaskType::of(K::WinFightsAgainst, Class::PlagueDoctor)},
};

}  // namespace

// Indexes by the enum value, which works because the shared list numbers the kinds from 0 without
// gaps. The caller must pass a real enumerator. The returned view points at a string literal, so
// it stays valid.
std::string_view kind_name(WheelRewardType::Kind kind) {
  return kWheelNames[static_cast<std::size_t>(kind)];
}

// Does not fail: a number outside 1..33 warns and gives Unknown, which lets list readers keep the
// entry and its amount. The ranges do not overlap, so the order of the tests does not affect the
// result.
RewardType reward_type_from_number(std::int64_t n) {
  using R = RewardType::Kind;
  // The position is the mapping: number 3 reads index 2, Mushrooms, and 10 reads index 9, Souls.
  // Inserting a kind in the middle would shift the ones after it.
  constexpr R kPlain[] = {
      R::HellevatorPoints, R::HellevatorCards, R::Mushrooms, R::Silver, R::LuckyCoins, R::Wood, R::Stone,
      R::Arcane,           R::Metal,           R::Souls};
  // Same scheme with an offset of 23: number 29 reads index 6, Frame. The length must match the
  // 23..29 range tested below.
  constexpr R kLater[] = {R::FruitBasket, R::XP, R::Egg, R::QuicksandGlass, R::Honor, R::Beer, R::Frame};
  if (n >= 1 && n <= 10) return RewardType::of(kPlain[n - 1]);
  // Picks the habitat by position, so the result rests on the order of HabitatType: 11 gives
  // position 0, Shadow, and 15 gives position 4, Water.
  if (n >= 11 && n <= 15) return RewardType::of(R::Fruit, nth<HabitatType>(static_cast<std::size_t>(n - 11)));
  if (n == 16) return RewardType::of(R::LegendaryGem);
  if (n == 17) return RewardType::of(R::GoldFidget);
  if (n == 18) return RewardType::of(R::SilverFidget);
  if (n == 19) return RewardType::of(R::BronzeFidget);
  // Three numbers share one type; which of them was sent is not kept.
  if (n >= 20 && n <= 22) return RewardType::of(R::Gem);
  if (n >= 23 && n <= 29) return RewardType::of(kLater[n - 23]);
  // Position again: 30 gives the first mount, Cow, and 33 the fourth, Dragon.
  if (n >= 30 && n <= 33) return RewardType::of(R::Mount, nth<Mount>(static_cast<std::size_t>(n - 30)));
  kRewardsLog.warn("Unknown reward type: {}", n);
  return RewardType::of(R::Unknown);
}

// Returns none instead of Unknown and logs nothing, so that Task::parse can write a warning with
// the whole group of numbers.
std::optional<TaskType> task_type_from_number(std::int64_t number) {
  // These 21 numbers are computed rather than listed, so Location must keep its order: 25 gives
  // position 0, SprawlingJungle, and 45 gives position 20, RottenLands.
  if (number >= 25 && number <= 45)
    return TaskType::of(TaskType::Kind::TravelTo, nth<Location>(static_cast<std::size_t>(number - 25)));
  // A scan by number, since the gap in the numbers rules out indexing with number - 1.
  for (const TaskRow& row : kTasks)
    if (row.number == number) return row.value;
  return std::nullopt;
}

// Reads type, current, target and points in that order. A missing number is an error, while an
// unknown type number still gives a usable task with its progress.
Result<Task> Task::parse(std::span<const std::int64_t> n, std::size_t at) {
  Task t;
  KORVA_TRY(const std::int64_t number, misc::get_at(n, at, "task typ"));
  KORVA_TRY(t.current, misc::get_u64_at(n, at + 1, "current ti", 0));
  // A negative target becomes the largest value, not 0, because a target of 0 would count as
  // reached by whatever progress the task has.
  KORVA_TRY(t.target, misc::get_u64_at(n, at + 2, "target ti", std::numeric_limits<std::uint64_t>::max()));
  KORVA_TRY(t.point_reward, misc::get_u32_at(n, at + 3, "reward ti", 0));
  if (auto typ = task_type_from_number(number)) {
    t.typ = *typ;
  } else {
    // Taking four numbers here relies on the read at `at + 3` having succeeded. Before those reads
    // the subspan could run past the end of the list.
    kRewardsLog.warn("Unknown task: {} {}", misc::list_text(n.subspan(at, 4)), number);
    t.typ = TaskType::of(TaskType::Kind::Unknown);
  }
  return t;
}

namespace {

// Reads one chest at cursor p: opened flag, required points, reward count, then count pairs of
// type and amount. p moves only on success, so after an error the caller still stands at the start
// of the failed chest.
Result<RewardChest> chest_at(std::span<const std::int64_t> n, std::size_t& p) {
  // A list that ends before the chest begins gets its own error, distinct from a chest that is cut
  // off in the middle.
  if (p >= n.size()) return fail(CoreError::response_too_short("multi reward chest", p, misc::list_text(n)));
  RewardChest c;
  c.opened = n[p] != 0;
  KORVA_TRY(const std::int64_t points, misc::get_at(n, p + 1, "reward chest required points"));
  // Checked before the narrowing cast below, which would wrap silently: 4294967296 would turn into
  // 0 points.
  if (points < 0 || points > 0xFFFFFFFFLL)
    return fail(CoreError::parse_failed("reward chest required points", std::to_string(points)));
  c.required_points = static_cast<std::uint32_t>(points);
  KORVA_TRY(const std::int64_t count, misc::get_at(n, p + 2, "reward chest count"));
  // A negative count would skip the loop and then become a huge unsigned step when the cursor is
  // advanced.
  if (count < 0) return fail(CoreError::parse_failed("reward chest count", std::to_string(count)));
  // The start may equal the list's size: a chest with count 0 at the very end has no pairs left,
  // and that is not an error.
  KORVA_TRY(const misc::Numbers pairs, misc::rest_from(n, p + 3, "rchest rewards"));
  // The count is not compared with the length up front. A count that is too large stops at the
  // first missing number and the rewards gathered so far are dropped with c.
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(2 * i);
    KORVA_TRY(const std::int64_t typ, misc::get_at(pairs, at, "reward typ"));
    KORVA_TRY(const std::uint64_t amount, misc::get_u64_at(pairs, at + 1, "reward amount", 0));
    c.rewards.push_back(Reward{reward_type_from_number(typ), amount});
  }
  // Three header numbers plus two per reward: a chest with count 2 at position 0 moves the cursor
  // to 7. The loop has already read that far, so the new position is at most the list's size.
  p += 3 + 2 * static_cast<std::size_t>(count);
  return c;
}

}  // namespace

// Chests vary in length, so a later one can be found only by reading those before it; the cursor p
// is shared across the three rounds.
std::array<RewardChest, 3> RewardChest::parse_three(std::span<const std::int64_t> numbers) {
  std::array<RewardChest, 3> out{};
  std::size_t p = 0;
  for (RewardChest& chest : out) {
    auto c = chest_at(numbers, p);
    if (!c) {
      kRewardsLog.warn("Bad task rewards: {}", c.error());
      // The cursor has not moved, so the next round reads the same numbers and meets the same
      // error. A bad first chest therefore leaves three empty chests and three warnings.
      chest = RewardChest{};
      continue;
    }
    chest = std::move(*c);
  }
  return out;
}

// Separates two outcomes: a list without a third number is an error, while a number that names no
// theme is a success holding an empty optional.
Result<std::optional<EventTaskTheme>> event_task_theme_from_list(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const std::int64_t n, misc::get_at(numbers, 2, "event task theme"));
  if (auto t = from_number<EventTaskTheme>(n)) return t;
  // Reached for 0 and -1 as well, which pass quietly; a number such as 19 leaves a debug line.
  misc::maybe_new("event task theme", n);
  return std::optional<EventTaskTheme>();
}

// Cannot fail. The amount is kept signed and exactly as sent, so a negative one reaches the reader
// of the calendar.
CalendarReward CalendarReward::from_pair(std::int64_t typ, std::int64_t amount) {
  using C = CalendarRewardType::Kind;
  CalendarRewardType t;
  // Indexed by typ - 1, so the order is the mapping: 1 is Silver and 8 is Runes. Number 9 belongs
  // to no branch and ends up as Unknown.
  constexpr C kPlain[] = {C::Silver, C::Mushrooms, C::Experience, C::Wood,
                          C::Stone,  C::Souls,     C::Arcane,     C::Runes};
  if (typ >= 1 && typ <= 8) {
    t.kind = kPlain[typ - 1];
  } else if (typ == 10) {
    t.kind = C::Item;
  } else if (typ >= 11 && typ <= 15) {
    // Position in AttributeType: 13 gives position 2, Intelligence.
    t = CalendarRewardType::of(C::Attribute, nth<AttributeType>(static_cast<std::size_t>(typ - 11)));
  } else if (typ >= 16 && typ <= 20) {
    // Position in HabitatType: 18 gives position 2, Earth.
    t = CalendarRewardType::of(C::Fruit, nth<HabitatType>(static_cast<std::size_t>(typ - 16)));
  } else if (typ == 21) {
    t.kind = C::LevelUp;
  } else if (typ == 22) {
    // EternalLife has a number of its own, apart from the potion range 24..28 below.
    t = CalendarRewardType::of(C::Potion, PotionType::EternalLife);
  } else if (typ == 23) {
    t.kind = C::TenQuicksandGlasses;
  } else if (typ >= 24 && typ <= 28) {
    // Position in PotionType: 28 gives position 4, Luck.
    t = CalendarRewardType::of(C::Potion, nth<PotionType>(static_cast<std::size_t>(typ - 24)));
  } else {
    // The entry is still returned, so the rewards after it keep their places in the calendar list.
    kRewardsLog.warn("Unknown calendar reward: {}", typ);
    t.kind = C::Unknown;
  }
  return CalendarReward{t, amount};
}

// Treats a type of 0 like other unknown numbers, with a warning; update_advent_calendar filters
// that case out before calling.
Result<Reward> advent_calendar_door_parse(std::span<const std::int64_t> n) {
  KORVA_TRY(const std::int64_t typ, misc::get_at(n, 0, "advent door typ"));
  KORVA_TRY(const std::uint64_t amount, misc::get_u64_at(n, 1, "reward amount", 0));
  return Reward{reward_type_from_number(typ), amount};
}

// The first number is a wheel slot, not a reward type: slots 1, 3 and 9 mean different things
// depending on late_game. Both numbers are read before the switch, so a missing amount is an error
// even for slots that ignore it.
Result<WheelReward> WheelReward::parse(std::span<const std::int64_t> n, bool late_game) {
  using W = WheelRewardType::Kind;
  KORVA_TRY(const std::int64_t slot, misc::get_at(n, 0, "wheel reward typ"));
  KORVA_TRY(const std::int64_t amount, misc::get_at(n, 1, "wheel reward amount"));
  WheelReward r;
  r.amount = amount;
  switch (slot) {
    case 0:
      r.typ.kind = W::Mushrooms;
      break;
    case 1:
      r.typ.kind = late_game ? W::Arcane : W::Wood;
      break;
    case 2:
      r.typ.kind = W::ExperienceXL;
      break;
    case 3:
      // Early in the game slot 3 is plain stone with the amount as sent. Later the second number
      // stops being an amount and becomes a code for the pet item.
      if (!late_game) {
        r.typ.kind = W::Stone;
        break;
      }
      r.typ.kind = W::PetItem;
      // The reward is one item. The local `amount` still holds the code, which the branches below
      // decode.
      r.amount = 1;
      if (amount >= 1 && amount <= 5) {
        r.typ.pet_item = {PetItemType::Kind::Egg, nth<HabitatType>(static_cast<std::size_t>(amount - 1))};
      } else if (amount >= 11 && amount <= 15) {
        // The tens separate the kinds and the rest picks the habitat: 13 is a SpecialEgg at
        // position 2, Earth, while 3 would be a plain Egg of the same habitat.
        r.typ.pet_item = {PetItemType::Kind::SpecialEgg,
                          nth<HabitatType>(static_cast<std::size_t>(amount - 11))};
      } else if (amount == 21) {
        // Codes 21 and 22 carry no habitat, so Shadow is only a filler here and for the nest; the
        // kind alone has meaning.
        r.typ.pet_item = {PetItemType::Kind::GoldenEgg, HabitatType::Shadow};
      } else if (amount == 22) {
        r.typ.pet_item = {PetItemType::Kind::Nest, HabitatType::Shadow};
      } else if (amount >= 31 && amount <= 35) {
        r.typ.pet_item = {PetItemType::Kind::Fruit, nth<HabitatType>(static_cast<std::size_t>(amount - 31))};
      } else {
        // Unlike an unknown slot, an unknown pet code fails the whole parse, for instance 6, which
        // lies between the egg ranges.
        return fail(CoreError::parse_failed("pet wheel reward type", std::to_string(amount)));
      }
      break;
    case 4:
      r.typ.kind = W::SilverXL;
      break;
    case 5:
      r.typ.kind = W::Item;
      // The number sent with an item is dropped; the reward counts as one item.
      r.amount = 1;
      break;
    case 6:
      r.typ.kind = W::WoodXL;
      break;
    case 7:
      r.typ.kind = W::Experience;
      break;
    case 8:
      r.typ.kind = W::StoneXL;
      break;
    case 9:
      r.typ.kind = late_game ? W::Souls : W::Silver;
      break;
    default:
      // Keeps the amount that was sent, so the result still shows what came with the unknown slot.
      kRewardsLog.warn("unknown wheel reward type: {}", slot);
      r.typ.kind = W::Unknown;
      break;
  }
  return r;
}

// An entry is appended only after its last field has been read, so each `continue` drops the group
// whole and goes on with the next six pieces.
std::vector<Claimable> Claimable::parse_all(std::string_view text, std::int64_t offset) {
  std::vector<Claimable> out;
  const std::vector<std::string_view> p = misc::split(text, '/');
  // Pieces after the last whole group are ignored: 13 pieces give two groups.
  for (std::size_t g = 0; g + 6 <= p.size(); g += 6) {
    auto msg_id = misc::parse_or_warn_i64(p[g], "msg_id");
    if (!msg_id) continue;
    Claimable c;
    c.msg_id = *msg_id;
    // Compared as text, not as a number, so "00" does not match and falls to the unknown branch.
    if (p[g + 1] == "0") {
      c.status = ClaimableStatus::Unread;
    } else if (p[g + 1] == "1") {
      c.status = ClaimableStatus::Read;
    } else if (p[g + 1] == "2") {
      c.status = ClaimableStatus::Claimed;
    } else {
      kRewardsStateLog.warn("Unknown claimable status: {}", p[g + 1]);
      // An unknown status keeps the group, unlike a bad number, and files it as Claimed.
      c.status = ClaimableStatus::Claimed;
    }
    auto typ = misc::parse_or_warn_i64(p[g + 2], "claimable typ");
    if (!typ) continue;
    // A number that names no type falls back to GenericDelivery, whereas text that is no number
    // skips the group.
    c.typ = from_game_number<ClaimableType>(*typ).value_or(ClaimableType::GenericDelivery);
    // The pieces are views into `text`; the copy lets the entry outlive it.
    c.name = std::string(p[g + 3]);
    auto received = misc::parse_or_warn_i64(p[g + 4], "p reward start");
    if (!received) continue;
    // A 0 is a valid number that gives no time, so the entry stays, with an empty optional.
    c.received = to_local_time(offset, *received, "p start");
    auto until = misc::parse_or_warn_i64(p[g + 5], "p reward end");
    if (!until) continue;
    c.claimable_until = to_local_time(offset, *until, "p end");
    out.push_back(std::move(c));
  }
  return out;
}

namespace rewards {
namespace {
// Shared by the two public readers, which differ only in the name written into the warning and in
// the value that replaces a negative amount. An odd last number is ignored, and a start beyond the
// end gives an empty list.
std::vector<Reward> pairs(std::span<const std::int64_t> n, std::size_t at, std::string_view name,
                          std::uint64_t negative_as) {
  std::vector<Reward> out;
  for (std::size_t i = at; i + 2 <= n.size(); i += 2) {
    std::uint64_t amount = negative_as;
    if (n[i + 1] < 0) {
      misc::warn_invalid(name, std::to_string(n[i + 1]));
    } else {
      amount = static_cast<std::uint64_t>(n[i + 1]);
    }
    out.push_back(Reward{reward_type_from_number(n[i]), amount});
  }
  return out;
}
}  // namespace

std::vector<Reward> rewards_from_pairs(std::span<const std::int64_t> numbers, std::size_t at) {
  return pairs(numbers, at, "c amount", 1);
}
std::vector<Reward> choice_rewards(std::span<const std::int64_t> numbers, std::size_t at) {
  return pairs(numbers, at, "reward amount", 0);
}
}  // namespace rewards

std::optional<clock::LocalTime> optional_time_at(std::span<const std::int64_t> numbers, std::size_t index,
                                                 std::int64_t offset) {
  // The bounds test must come first, since the second test already reads the element.
  if (index >= numbers.size() || numbers[index] <= 0) return std::nullopt;
  return to_local_time(offset, numbers[index], "event status");
}

// The first number is not part of a task and is skipped; a list without it is an error. The reward
// chests stored beside the tasks are left alone.
Result<void> Specials::update_daily_tasks(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const misc::Numbers rest, misc::rest_from(numbers, 1, "daily tasks"));
  // Collected in a local list so that an error on the way out leaves the stored tasks unchanged.
  std::vector<Task> tasks;
  for (std::size_t at = 0; at + 4 <= rest.size(); at += 4) {
    KORVA_TRY(Task t, Task::parse(rest, at));
    tasks.push_back(t);
  }
  // `this->` is needed because the local vector hides the member of the same name.
  this->tasks.daily.tasks = std::move(tasks);
  return {};
}

// Works like the daily reader, but the groups begin at the first number, so an empty list is a
// success that clears the event tasks.
Result<void> Specials::update_event_tasks(std::span<const std::int64_t> numbers) {
  std::vector<Task> tasks;
  for (std::size_t at = 0; at + 4 <= numbers.size(); at += 4) {
    KORVA_TRY(Task t, Task::parse(numbers, at));
    tasks.push_back(t);
  }
  this->tasks.event.tasks = std::move(tasks);
  return {};
}

// Fields are stored one by one: when a later read fails, the ones before it already hold their new
// values.
Result<void> Specials::update_event_task_info(std::span<const std::int64_t> numbers, std::int64_t offset) {
  KORVA_TRY(tasks.event.start, misc::get_time_at(numbers, 0, "event t start", offset));
  KORVA_TRY(tasks.event.end, misc::get_time_at(numbers, 1, "event t end", offset));
  KORVA_TRY(const std::optional<EventTaskTheme> theme, event_task_theme_from_list(numbers));
  // After a success the theme is set, to Unknown if the number named none. An empty optional
  // therefore means that no event info has been stored.
  tasks.event.theme = theme.value_or(EventTaskTheme::Unknown);
  return {};
}

// Replaces only the rewards; the collected count and next possible time stay. An odd last number
// is ignored.
void Specials::update_calendar(std::span<const std::int64_t> numbers) {
  calendar.rewards.clear();
  for (std::size_t at = 0; at + 2 <= numbers.size(); at += 2)
    calendar.rewards.push_back(CalendarReward::from_pair(numbers[at], numbers[at + 1]));
}

void Specials::update_advent_calendar(std::span<const std::int64_t> numbers) {
  // Cleared first, so that an empty list, a type of 0 and a reader error end alike with no door.
  advent_calendar.reset();
  // Tested before the reader runs, because a type of 0 would otherwise be logged and stored as an
  // Unknown reward.
  if (numbers.empty() || numbers[0] == 0) return;
  if (auto door = advent_calendar_door_parse(numbers)) advent_calendar = *door;
}

}  // namespace korva_sf_core::gamestate
