#include "core/gamestate/rewards.h"

#include <limits>

#include "core/gamestate/try.h"
#include "core/log.h"

namespace korva_sf_core::gamestate {
namespace {

constexpr log::Target kLog("korva_sf_core::gamestate::rewards");
constexpr log::Target kStateLog("korva_sf_core::gamestate");
constexpr log::Target kMiscLog("korva_sf_core::misc");

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

#define KORVA_KIND_NAME(k) #k,
constexpr std::string_view kRewardNames[] = {KORVA_REWARD_KINDS(KORVA_KIND_NAME)};
constexpr std::string_view kCalendarNames[] = {KORVA_CALENDAR_KINDS(KORVA_KIND_NAME)};
constexpr std::string_view kWheelNames[] = {KORVA_WHEEL_KINDS(KORVA_KIND_NAME)};
constexpr std::string_view kTaskNames[] = {KORVA_TASK_KINDS(KORVA_KIND_NAME)};
#undef KORVA_KIND_NAME

template <GameEnum E>
E nth(std::size_t i) {
  return *from_position<E>(i);
}

using TaskValue = decltype(TaskType::value);

struct TaskRow {
  std::int64_t number;
  TaskType::Kind kind;
  TaskValue value;
};

using K = TaskType::Kind;

// The game's task numbers 1..136, without the 21 TravelTo numbers 25..45.
const TaskRow kTasks[] = {
    {1, K::DrinkBeer, std::monostate{}},
    {2, K::ConsumeThirstForAdventure, std::monostate{}},
    {3, K::WinFightsInArena, std::monostate{}},
    {4, K::SpinWheelOfFortune, std::monostate{}},
    {5, K::FightGuildHydra, std::monostate{}},
    {6, K::FightGuildPortal, std::monostate{}},
    {7, K::FeedPets, std::monostate{}},
    {8, K::FightOtherPets, std::monostate{}},
    {9, K::BlacksmithDismantle, std::monostate{}},
    {10, K::ThrowItemInToilet, std::monostate{}},
    {11, K::PlayGameOfDice, std::monostate{}},
    {12, K::LureHeroesIntoUnderworld, std::monostate{}},
    {13, K::EnterDemonPortal, std::monostate{}},
    {14, K::DefeatGambler, std::monostate{}},
    {15, K::Upgrade, AttributeType::Strength},
    {16, K::Upgrade, AttributeType::Dexterity},
    {17, K::Upgrade, AttributeType::Intelligence},
    {18, K::ConsumeThirstFromUnderworld, std::monostate{}},
    {19, K::GuildReadyFight, std::monostate{}},
    {20, K::FindGemInFortress, std::monostate{}},
    {21, K::ThrowItemInCauldron, std::monostate{}},
    {22, K::FightInPetHabitat, std::monostate{}},
    {23, K::UpgradeArenaManager, std::monostate{}},
    {24, K::SacrificeRunes, std::monostate{}},
    {46, K::ThrowEpicInToilet, std::monostate{}},
    {47, K::BuyOfferFromArenaManager, std::monostate{}},
    {48, K::WinFightsAgainst, Class::Warrior},
    {49, K::WinFightsAgainst, Class::Mage},
    {50, K::WinFightsAgainst, Class::Scout},
    {51, K::WinFightsAgainst, Class::Assassin},
    {52, K::WinFightsAgainst, Class::Druid},
    {53, K::WinFightsAgainst, Class::Bard},
    {54, K::WinFightsAgainst, Class::BattleMage},
    {55, K::WinFightsAgainst, Class::Berserker},
    {56, K::WinFightsAgainst, Class::DemonHunter},
    {57, K::WinFightsBareHands, std::monostate{}},
    {58, K::WinFightsPlayerPet, std::monostate{}},
    {59, K::GetLuckyCoinsFromFlyingTube, std::monostate{}},
    {60, K::Upgrade, AttributeType::Luck},
    {61, K::GainHonorInArena, std::monostate{}},
    {62, K::GainHonorInHoF, std::monostate{}},
    {63, K::GainHonorFortress, std::monostate{}},
    {64, K::GainHonorExpeditions, std::monostate{}},
    {65, K::SpendGoldInShop, std::monostate{}},
    {66, K::SpendGoldOnUpgrades, std::monostate{}},
    {67, K::RequestNewGoods, std::monostate{}},
    {68, K::BuyHourGlasses, std::monostate{}},
    {69, K::SkipQuest, std::monostate{}},
    {70, K::SkipGameOfDiceWait, std::monostate{}},
    {71, K::WinFightsInHoF, std::monostate{}},
    {72, K::WinFightsBackToBack, std::monostate{}},
    {73, K::SpendCardsHellevator, std::monostate{}},
    {74, K::GainSilverFromFightsInHoF, std::monostate{}},
    {75, K::WinFightsNoChestplate, std::monostate{}},
    {76, K::WinFightsNoGear, std::monostate{}},
    {77, K::WinFightsNoEpicsLegendaries, std::monostate{}},
    {78, K::EarnMoneyCityGuard, std::monostate{}},
    {79, K::EarnMoneyFromHoFFights, std::monostate{}},
    {80, K::EarnMoneySellingItems, std::monostate{}},
    {81, K::CollectGoldFromPit, std::monostate{}},
    {82, K::GainXpFromQuests, std::monostate{}},
    {83, K::GainXpFromAcademy, std::monostate{}},
    {84, K::GainXpFromArenaFights, std::monostate{}},
    {85, K::GainXpFromAdventuromatic, std::monostate{}},
    {86, K::GainArcaneFromDismantle, std::monostate{}},
    {87, K::GainMetalFromDismantle, std::monostate{}},
    {88, K::UpgradeItemAttributes, std::monostate{}},
    {89, K::AddSocketToItem, std::monostate{}},
    {90, K::ClaimSoulsFromExtractor, std::monostate{}},
    {91, K::FillMushroomsInAdventuromatic, std::monostate{}},
    {92, K::WinFightsAgainst, Class::Necromancer},
    {93, K::GainLegendaryFromLegendaryDungeon, std::monostate{}},
    {94, K::FightMonsterInLegendaryDungeon, std::monostate{}},
    {95, K::FightInDungeons, std::monostate{}},
    {96, K::UpgradeAnyAttribute, std::monostate{}},
    {97, K::GainSilver, std::monostate{}},
    {98, K::GainXP, std::monostate{}},
    {99, K::GainEpic, std::monostate{}},
    {100, K::BuyFromShop, ShopType::Magic},
    {101, K::BuyFromShop, ShopType::Weapon},
    {102, K::FindFruitsOnExpedition, std::monostate{}},
    {103, K::BrewPotions, std::monostate{}},
    {104, K::CollectWood, std::monostate{}},
    {105, K::CollectStone, std::monostate{}},
    {106, K::CommandFortressBattle, std::monostate{}},
    {107, K::FightHellevator, std::monostate{}},
    {108, K::BuyHellevatorTreats, std::monostate{}},
    {109, K::DefeatHellevatorFloors, std::monostate{}},
    {110, K::EnterLegendaryDungeon, std::monostate{}},
    {111, K::OpenLegendaryDungeonCrateChests, std::monostate{}},
    {112, K::FeedPetType, HabitatType::Shadow},
    {113, K::FeedPetType, HabitatType::Light},
    {114, K::FeedPetType, HabitatType::Earth},
    {115, K::FeedPetType, HabitatType::Fire},
    {116, K::FeedPetType, HabitatType::Water},
    {117, K::DefeatMonstersLightDungeon, LightDungeon::TrainingCamp},
    {118, K::ClaimNewCustomerPack, std::monostate{}},
    {119, K::JoinOrCreateGuild, std::monostate{}},
    {120, K::UpgradeAnyGuildSkill, std::monostate{}},
    {121, K::AddFriend, std::monostate{}},
    {122, K::DrinkPotion, PotionType::Constitution},
    {123, K::DrinkPotion, PotionType::Strength},
    {124, K::DrinkPotion, PotionType::Dexterity},
    {125, K::DrinkPotion, PotionType::Intelligence},
    {126, K::DrinkPotion, PotionType::EternalLife},
    {127, K::LeaseMount, std::monostate{}},
    {128, K::FightHigherRankedPlayer, std::monostate{}},
    {129, K::CityGuardHours, std::monostate{}},
    {130, K::BuyWeaponInWeaponsShop, std::monostate{}},
    {131, K::Upgrade, AttributeType::Constitution},
    {132, K::WinFightsAgainst, Class::Paladin},
    {133, K::UpgradeArenaManagerBuilding, IdleBuildingType::Seat},
    {134, K::OpenAdventCalendar, std::monostate{}},
    {135, K::EarnMoneyFromExpeditions, std::monostate{}},
    {136, K::WinFightsAgainst, Class::PlagueDoctor},
};

}  // namespace

std::string_view kind_name(RewardType::Kind kind) {
  return kRewardNames[static_cast<std::size_t>(kind)];
}
std::string_view kind_name(CalendarRewardType::Kind kind) {
  return kCalendarNames[static_cast<std::size_t>(kind)];
}
std::string_view kind_name(WheelRewardType::Kind kind) {
  return kWheelNames[static_cast<std::size_t>(kind)];
}
std::string_view kind_name(TaskType::Kind kind) {
  return kTaskNames[static_cast<std::size_t>(kind)];
}

RewardType reward_type_from_number(std::int64_t n) {
  using R = RewardType::Kind;
  constexpr R kPlain[] = {
      R::HellevatorPoints, R::HellevatorCards, R::Mushrooms, R::Silver, R::LuckyCoins, R::Wood, R::Stone,
      R::Arcane,           R::Metal,           R::Souls};
  constexpr R kLater[] = {R::FruitBasket, R::XP, R::Egg, R::QuicksandGlass, R::Honor, R::Beer, R::Frame};
  if (n >= 1 && n <= 10) return {kPlain[n - 1], {}};
  if (n >= 11 && n <= 15) return {R::Fruit, nth<HabitatType>(static_cast<std::size_t>(n - 11))};
  if (n == 16) return {R::LegendaryGem, {}};
  if (n == 17) return {R::GoldFidget, {}};
  if (n == 18) return {R::SilverFidget, {}};
  if (n == 19) return {R::BronzeFidget, {}};
  if (n >= 20 && n <= 22) return {R::Gem, {}};
  if (n >= 23 && n <= 29) return {kLater[n - 23], {}};
  if (n >= 30 && n <= 33) return {R::Mount, nth<Mount>(static_cast<std::size_t>(n - 30))};
  kLog.warn("Unknown reward type: {}", n);
  return {R::Unknown, {}};
}

std::optional<TaskType> TaskType::from_number(std::int64_t number) {
  if (number >= 25 && number <= 45)
    return TaskType{Kind::TravelTo, nth<Location>(static_cast<std::size_t>(number - 25))};
  for (const TaskRow& row : kTasks)
    if (row.number == number) return TaskType{row.kind, row.value};
  return std::nullopt;
}

Result<Task> Task::parse(std::span<const std::int64_t> n, std::size_t at) {
  Task t;
  KORVA_TRY(const std::int64_t number, misc::get_at(n, at, "task typ"));
  KORVA_TRY(t.current, misc::get_u64_at(n, at + 1, "current ti", 0));
  KORVA_TRY(t.target, misc::get_u64_at(n, at + 2, "target ti", kMaxU64));
  KORVA_TRY(t.point_reward, misc::get_u32_at(n, at + 3, "reward ti", 0));
  if (auto typ = TaskType::from_number(number)) {
    t.typ = *typ;
  } else {
    kLog.warn("Unknown task: {} {}", misc::list_text(n.subspan(at, 4)), number);
    t.typ = TaskType{};
  }
  return t;
}

namespace {

Result<RewardChest> chest_at(std::span<const std::int64_t> n, std::size_t& p) {
  if (p >= n.size()) return fail(CoreError::response_too_short("multi reward chest", p, misc::list_text(n)));
  RewardChest c;
  c.opened = n[p] != 0;
  KORVA_TRY(const std::int64_t points, misc::get_at(n, p + 1, "reward chest required points"));
  if (points < 0 || points > 0xFFFFFFFFLL)
    return fail(CoreError::parse_failed("reward chest required points", std::to_string(points)));
  c.required_points = static_cast<std::uint32_t>(points);
  KORVA_TRY(const std::int64_t count, misc::get_at(n, p + 2, "reward chest count"));
  if (count < 0) return fail(CoreError::parse_failed("reward chest count", std::to_string(count)));
  KORVA_TRY(const misc::Numbers pairs, misc::rest_from(n, p + 3, "rchest rewards"));
  for (std::int64_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(2 * i);
    KORVA_TRY(const std::int64_t typ, misc::get_at(pairs, at, "reward typ"));
    KORVA_TRY(const std::uint64_t amount, misc::get_u64_at(pairs, at + 1, "reward amount", 0));
    c.rewards.push_back(Reward{reward_type_from_number(typ), amount});
  }
  p += 3 + 2 * static_cast<std::size_t>(count);
  return c;
}

}  // namespace

std::array<RewardChest, 3> RewardChest::parse_three(std::span<const std::int64_t> numbers) {
  std::array<RewardChest, 3> out{};
  std::size_t p = 0;
  for (RewardChest& chest : out) {
    auto c = chest_at(numbers, p);
    if (!c) {
      kLog.warn("Bad task rewards: {}", c.error());
      chest = RewardChest{};
      continue;
    }
    chest = std::move(*c);
  }
  return out;
}

Result<std::optional<EventTaskTheme>> event_task_theme_from_list(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const std::int64_t n, misc::get_at(numbers, 2, "event task theme"));
  if (auto t = from_number<EventTaskTheme>(n)) return t;
  if (n != 0 && n != -1) kMiscLog.debug("There might be a new {} -> {}", "event task theme", n);
  return std::optional<EventTaskTheme>();
}

CalendarReward CalendarReward::from_pair(std::int64_t typ, std::int64_t amount) {
  using C = CalendarRewardType::Kind;
  CalendarRewardType t;
  constexpr C kPlain[] = {C::Silver, C::Mushrooms, C::Experience, C::Wood,
                          C::Stone,  C::Souls,     C::Arcane,     C::Runes};
  if (typ >= 1 && typ <= 8) {
    t.kind = kPlain[typ - 1];
  } else if (typ == 10) {
    t.kind = C::Item;
  } else if (typ >= 11 && typ <= 15) {
    t = {C::Attribute, nth<AttributeType>(static_cast<std::size_t>(typ - 11))};
  } else if (typ >= 16 && typ <= 20) {
    t = {C::Fruit, nth<HabitatType>(static_cast<std::size_t>(typ - 16))};
  } else if (typ == 21) {
    t.kind = C::LevelUp;
  } else if (typ == 22) {
    t = {C::Potion, PotionType::EternalLife};
  } else if (typ == 23) {
    t.kind = C::TenQuicksandGlasses;
  } else if (typ >= 24 && typ <= 28) {
    t = {C::Potion, nth<PotionType>(static_cast<std::size_t>(typ - 24))};
  } else {
    kLog.warn("Unknown calendar reward: {}", typ);
    t.kind = C::Unknown;
  }
  return CalendarReward{t, amount};
}

Result<Reward> advent_calendar_door_parse(std::span<const std::int64_t> n) {
  KORVA_TRY(const std::int64_t typ, misc::get_at(n, 0, "advent door typ"));
  KORVA_TRY(const std::uint64_t amount, misc::get_u64_at(n, 1, "reward amount", 0));
  return Reward{reward_type_from_number(typ), amount};
}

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
      if (!late_game) {
        r.typ.kind = W::Stone;
        break;
      }
      r.typ.kind = W::PetItem;
      r.amount = 1;
      if (amount >= 1 && amount <= 5) {
        r.typ.pet_item = {PetItemType::Kind::Egg, nth<HabitatType>(static_cast<std::size_t>(amount - 1))};
      } else if (amount >= 11 && amount <= 15) {
        r.typ.pet_item = {PetItemType::Kind::SpecialEgg,
                          nth<HabitatType>(static_cast<std::size_t>(amount - 11))};
      } else if (amount == 21) {
        r.typ.pet_item = {PetItemType::Kind::GoldenEgg, HabitatType::Shadow};
      } else if (amount == 22) {
        r.typ.pet_item = {PetItemType::Kind::Nest, HabitatType::Shadow};
      } else if (amount >= 31 && amount <= 35) {
        r.typ.pet_item = {PetItemType::Kind::Fruit, nth<HabitatType>(static_cast<std::size_t>(amount - 31))};
      } else {
        return fail(CoreError::parse_failed("pet wheel reward type", std::to_string(amount)));
      }
      break;
    case 4:
      r.typ.kind = W::SilverXL;
      break;
    case 5:
      r.typ.kind = W::Item;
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
      kLog.warn("unknown wheel reward type: {}", slot);
      r.typ.kind = W::Unknown;
      break;
  }
  return r;
}

std::vector<Claimable> Claimable::parse_all(std::string_view text, std::int64_t offset) {
  std::vector<Claimable> out;
  const std::vector<std::string_view> p = misc::split(text, '/');
  for (std::size_t g = 0; g + 6 <= p.size(); g += 6) {
    auto msg_id = misc::parse_or_warn_i64(p[g], "msg_id");
    if (!msg_id) continue;
    Claimable c;
    c.msg_id = *msg_id;
    if (p[g + 1] == "0") {
      c.status = ClaimableStatus::Unread;
    } else if (p[g + 1] == "1") {
      c.status = ClaimableStatus::Read;
    } else if (p[g + 1] == "2") {
      c.status = ClaimableStatus::Claimed;
    } else {
      kStateLog.warn("Unknown claimable status: {}", p[g + 1]);
      c.status = ClaimableStatus::Claimed;
    }
    auto typ = misc::parse_or_warn_i64(p[g + 2], "claimable typ");
    if (!typ) continue;
    c.typ = from_game_number<ClaimableType>(*typ).value_or(ClaimableType::GenericDelivery);
    c.name = std::string(p[g + 3]);
    auto received = misc::parse_or_warn_i64(p[g + 4], "p reward start");
    if (!received) continue;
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
  if (index >= numbers.size() || numbers[index] <= 0) return std::nullopt;
  return to_local_time(offset, numbers[index], "event status");
}

Result<void> Specials::update_daily_tasks(std::span<const std::int64_t> numbers) {
  KORVA_TRY(const misc::Numbers rest, misc::rest_from(numbers, 1, "daily tasks"));
  std::vector<Task> tasks;
  for (std::size_t at = 0; at + 4 <= rest.size(); at += 4) {
    KORVA_TRY(Task t, Task::parse(rest, at));
    tasks.push_back(t);
  }
  this->tasks.daily.tasks = std::move(tasks);
  return {};
}

Result<void> Specials::update_event_tasks(std::span<const std::int64_t> numbers) {
  std::vector<Task> tasks;
  for (std::size_t at = 0; at + 4 <= numbers.size(); at += 4) {
    KORVA_TRY(Task t, Task::parse(numbers, at));
    tasks.push_back(t);
  }
  this->tasks.event.tasks = std::move(tasks);
  return {};
}

Result<void> Specials::update_event_task_info(std::span<const std::int64_t> numbers, std::int64_t offset) {
  KORVA_TRY(tasks.event.start, misc::get_time_at(numbers, 0, "event t start", offset));
  KORVA_TRY(tasks.event.end, misc::get_time_at(numbers, 1, "event t end", offset));
  KORVA_TRY(const std::optional<EventTaskTheme> theme, event_task_theme_from_list(numbers));
  tasks.event.theme = theme.value_or(EventTaskTheme::Unknown);
  return {};
}

void Specials::update_calendar(std::span<const std::int64_t> numbers) {
  calendar.rewards.clear();
  for (std::size_t at = 0; at + 2 <= numbers.size(); at += 2)
    calendar.rewards.push_back(CalendarReward::from_pair(numbers[at], numbers[at + 1]));
}

void Specials::update_advent_calendar(std::span<const std::int64_t> numbers) {
  advent_calendar.reset();
  if (numbers.empty() || numbers[0] == 0) return;
  if (auto door = advent_calendar_door_parse(numbers)) advent_calendar = *door;
}

}  // namespace korva_sf_core::gamestate
