/*
 * Pins the tables behind enums.h to literal expectations: how many variants each enumeration has,
 * their order, exact spelling and game numbers, and what the lookups give for numbers and names
 * that match nothing. The later tests follow the same values into text, through the two-letter
 * codes, fmt formatting and the kinds that carry a value. Expectations are written out instead of
 * being computed from the tables, so an edit that shifts, renames or drops a variant fails here.
 * Each test builds its own values, so they can run in any order.
 */
#include "core/gamestate/enums.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace korva_sf_core::gamestate {
namespace {

TEST(GameEnums, SizesAndOrder) {
  // Sizes include a catch-all variant where the table has one, so adding or removing a variant
  // means changing the count here too.
  EXPECT_EQ(variants_of<Class>().size(), 13u);
  EXPECT_EQ(variants_of<Race>().size(), 8u);
  EXPECT_EQ(variants_of<Flag>().size(), 65u);
  EXPECT_EQ(variants_of<Location>().size(), 21u);
  EXPECT_EQ(variants_of<LightDungeon>().size(), 37u);  // 36 dungeons and Unknown
  EXPECT_EQ(variants_of<ShadowDungeon>().size(), 35u);
  EXPECT_EQ(variants_of<GemOfFateType>().size(), 24u);
  EXPECT_EQ(variants_of<DoorType>().size(), 30u);
  EXPECT_EQ(variants_of<RoomType>().size(), 34u);
  EXPECT_EQ(variants_of<ExpeditionThing>().size(), 72u);
  EXPECT_EQ(variants_of<RuneType>().size(), 12u);
  EXPECT_EQ(variants_of<Event>().size(), 20u);
  EXPECT_EQ(variants_of<GemOfFateEffect>().size(), 20u);
  EXPECT_EQ(variants_of<GemOfFateSideEffect>().size(), 20u);
  EXPECT_EQ(variants_of<BlacksmithAction>().size(), 6u);

  // Position and game number are different things: this variant holds number 212 but stands third
  // in the declaration, hence position 2.
  EXPECT_EQ(position(BlacksmithAction::SocketUpgradeWithMushrooms), 2u);
  EXPECT_EQ(from_position<BlacksmithAction>(5), BlacksmithAction::Upgrade);
  // With six variants the last valid position is 5, so 6 is the first one past the end and gives
  // nothing instead of a cast value.
  EXPECT_EQ(from_position<BlacksmithAction>(6), std::nullopt);
  EXPECT_EQ(info_of<TrapType>().type_name, "TrapType");
}

TEST(GameEnums, NamesAndNumbers) {
  struct Case {
    std::string_view name;
    std::string_view expected;
  };
  // Spelling is part of the contract, because the name is also the JSON name. Number 8 is
  // "PyramidsofMadness" among the light dungeons but "PyramidsOfMadness" among the shadow ones,
  // and tidying either would change the output. Each dereference needs its number to be in the
  // table.
  const Case cases[] = {
      {variant_name(Race::Human), "Human"},
      {variant_name(*from_number<Race>(8)), "Demon"},
      {variant_name(*from_number<LightDungeon>(8)), "PyramidsofMadness"},
      {variant_name(*from_number<ShadowDungeon>(8)), "PyramidsOfMadness"},
      {variant_name(*from_number<LightDungeon>(14)), "Tower"},
      {variant_name(*from_number<ShadowDungeon>(14)), "Twister"},
      {variant_name(*from_number<ShadowDungeon>(23)), "ThirdLeagueofSuperheroes"},
      {variant_name(*from_number<LightDungeon>(23)), "ThirdLeagueOfSuperheroes"},
      {variant_name(*from_number<BlacksmithAction>(212)), "SocketUpgradeWithMushrooms"},
      {variant_name(*from_number<PlayerItemPlace>(5)), "ExtendedInventory"},
      {variant_name(*from_number<Relationship>(-1)), "Ignored"},
      {variant_name(*from_number<RuneType>(37)), "ColdResistence"},
      {variant_name(*from_number<ExpeditionThing>(193)), "Leafbold"},
      {variant_name(*from_number<ExpeditionThing>(1010)), "BaloonBounty"},
      {variant_name(DungeonEffectType::Panderous), "Panderous"},
      {variant_name(*from_number<GemOfFateType>(17)), "SaphireOfTheMisadventurer"},
      {variant_name(*from_number<IdleBuildingType>(7)), "VIPSeat"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.name, c.expected);

  // The reverse direction is a plain cast, so this checks the numbers given in the table without
  // any lookup.
  EXPECT_EQ(number(RpsChoice::Scissors), 92);
  EXPECT_EQ(number(HellevatorTreatType::Unknown), 230);
  EXPECT_EQ(number(ResourceType::Metal), 21);
  EXPECT_EQ(from_name<EnchantmentType>("RobberBaronRitual"), EnchantmentType::RobberBaronRitual);
  // Name matching is exact, including case; there is no folding to fall back on.
  EXPECT_EQ(from_name<EnchantmentType>("robberbaronritual"), std::nullopt);
}

TEST(GameEnums, GapsAndCatchAll) {
  // Gaps are no variants; the catch-all takes them where there is one.
  EXPECT_EQ(from_number<Race>(0), std::nullopt);
  // The same gap is asked for twice: the exact lookup finds nothing at 17, while the game-number
  // lookup goes on to the table's catch-all position. ShadowDungeon has no catch-all, so its
  // unmatched 31 stays empty below.
  EXPECT_EQ(from_number<LightDungeon>(17), std::nullopt);
  EXPECT_EQ(from_game_number<LightDungeon>(17), LightDungeon::Unknown);
  EXPECT_EQ(from_number<ShadowDungeon>(30), std::nullopt);
  EXPECT_EQ(from_game_number<ShadowDungeon>(31), std::nullopt);
  for (int n : {4, 10, 1005, 1006, 1013})
    EXPECT_EQ(from_game_number<ExpeditionThing>(n), ExpeditionThing::Unknown) << n;
  EXPECT_EQ(from_game_number<GemOfFateType>(24), GemOfFateType::Unknown);
  EXPECT_EQ(from_game_number<GemOfFateType>(0), GemOfFateType::Unknown);
  EXPECT_EQ(from_game_number<ShopType>(3), ShopType::Weapon);
  EXPECT_EQ(from_game_number<ShopType>(1), ShopType::Magic);
  EXPECT_EQ(from_game_number<ProjectileAmount>(1), ProjectileAmount::Small);
  EXPECT_EQ(from_game_number<ProjectileAmount>(7), ProjectileAmount::Large);
  EXPECT_EQ(from_game_number<ClaimableType>(99), ClaimableType::GenericDelivery);
  EXPECT_EQ(from_game_number<DungeonEffectType>(9), DungeonEffectType::Unknown);

  // The legendary-dungeon kinds: -1 is Unknown, any other unlisted number is nothing.
  EXPECT_EQ(from_game_number<LegendaryDungeonTheme>(-1), LegendaryDungeonTheme::Unknown);
  EXPECT_EQ(from_game_number<LegendaryDungeonTheme>(9), std::nullopt);
  EXPECT_EQ(from_game_number<TrapType>(10), std::nullopt);
  EXPECT_EQ(from_game_number<TrapType>(-1), TrapType::Unknown);
  EXPECT_EQ(from_game_number<RoomType>(318), std::nullopt);
  EXPECT_EQ(from_game_number<DoorType>(6), std::nullopt);
  EXPECT_EQ(from_game_number<DoorType>(1024), std::nullopt);
  EXPECT_EQ(from_game_number<DoorType>(-1), DoorType::Unknown);
  EXPECT_EQ(from_game_number<LegendaryDungeonStage>(-1), LegendaryDungeonStage::Unknown);
}

TEST(GameEnums, EveryTableIsConsistent) {
  // Works on the untyped EnumInfo, so one lambda serves every enumeration. If two variants shared
  // a number, position_of could return only one of their positions and the other index would fail.
  auto check = [](const EnumInfo& info) {
    for (std::size_t i = 0; i < info.variants.size(); ++i) {
      EXPECT_EQ(info.position_of(info.variants[i].number), i) << info.type_name << " " << i;
      // Comparing with earlier entries only covers each pair once. Names must differ because
      // from_name stops at its first match, which would make a later duplicate unreachable.
      for (std::size_t j = 0; j < i; ++j)
        EXPECT_NE(info.variants[i].name, info.variants[j].name);
    }
  };
  // Tables are listed by hand, so a new enumeration gets this check only once a line for it is
  // added.
  check(info_of<Class>());
  check(info_of<ExpeditionThing>());
  check(info_of<DoorType>());
  check(info_of<RoomType>());
  check(info_of<LightDungeon>());
  check(info_of<ShadowDungeon>());
  check(info_of<Flag>());
  check(info_of<BlacksmithAction>());
  check(info_of<IdleUpgradeAmount>());
}

TEST(GameEnums, CodesAndText) {
  EXPECT_EQ(code(Flag::Germany), "de");
  EXPECT_EQ(code(Flag::Slovenia), "sl");
  // The codes are the game's own and do not always follow ISO country codes, which have "hr" for
  // Croatia.
  EXPECT_EQ(code(Flag::Croatia), "cr");
  EXPECT_EQ(code(Flag::World), "wr");
  EXPECT_EQ(code(Flag::Argentina), "ar");
  EXPECT_EQ(flag_from_code("em"), Flag::Europe);
  {
    // The inner block limits how long the log capture lives, so only these two lookups are
    // recorded.
    korva_testing::LogCapture logs;
    EXPECT_EQ(flag_from_code("xx"), std::nullopt);
    EXPECT_EQ(flag_from_code(""), std::nullopt);
    // Two lookups fail but one message is expected: the empty text must stay silent.
    EXPECT_EQ(logs.messages("korva_sf_core::command"),
              (std::vector<std::string>{"No flag icon for country code: xx"}));
  }
  EXPECT_EQ(code(GameLanguage::Czech), "cs");
  EXPECT_EQ(code(GameLanguage::Polish), "pl");

  EXPECT_EQ(fmt::format("{}", Mount::Dragon), "Dragon");
  // The cast is legal for any number because the enumeration has a fixed underlying type. Number 9
  // has no name, so the formatter falls back to printing the number.
  EXPECT_EQ(fmt::format("{}", static_cast<Mount>(9)), "9");
  EXPECT_EQ(to_string(Dungeon{LightDungeon::Tower}), "Light(Tower)");
  EXPECT_EQ(fmt::format("{}", Dungeon{ShadowDungeon::Twister}), "Shadow(Twister)");
  EXPECT_EQ(to_string(Dungeon{ClassDungeon::Mage}), "Class(Mage)");
}

}  // namespace
}  // namespace korva_sf_core::gamestate

namespace korva_sf_core::gamestate {
namespace {

TEST(GameDataEnums, KindsNamesAndCarriedValues) {
  // The default-constructed value only selects the overload, and with it the table; its content is
  // not read.
  EXPECT_EQ(data_enum_info(TaskType{}).kinds.size(), 93u);
  EXPECT_EQ(data_enum_info(RewardType{}).kinds.size(), 25u);
  EXPECT_EQ(data_enum_info(CalendarRewardType{}).kinds.size(), 16u);
  // A kind carries a value exactly when its carries pointer is set, so counting those pointers
  // catches a kind declared with the wrong macro.
  std::size_t carrying = 0;
  for (const DataKindInfo& k : data_enum_info(TaskType{}).kinds)
    carrying += k.carries != nullptr;
  EXPECT_EQ(carrying, 8u);

  TaskType travel = TaskType::of(TaskType::Kind::TravelTo, Location::SkullIsland);
  EXPECT_EQ(to_string(travel), "TravelTo(SkullIsland)");
  EXPECT_EQ(variant_name(travel), "TravelTo");
  // Only the carried number is stored, so the caller has to name the enumeration again to get the
  // variant back.
  EXPECT_EQ(travel.value_as<Location>(), Location::SkullIsland);
  EXPECT_EQ(fmt::format("{}", TaskType::of(TaskType::Kind::Unknown)), "Unknown");
  EXPECT_EQ(to_string(TaskType::of(TaskType::Kind::DefeatMonstersLightDungeon, LightDungeon::TrainingCamp)),
            "DefeatMonstersLightDungeon(TrainingCamp)");
  EXPECT_EQ(to_string(RewardType::of(RewardType::Kind::Mount, Mount::Tiger)), "Mount(Tiger)");
  EXPECT_EQ(to_string(RewardType::of(RewardType::Kind::XP)), "XP");
  EXPECT_EQ(to_string(CalendarRewardType::of(CalendarRewardType::Kind::Potion, PotionType::EternalLife)),
            "Potion(EternalLife)");
  // Kinds have no explicit numbers, so this is a position: 91 is the last but one of 93. kind_info
  // indexes the table with it, which is why enum and table must keep the same order.
  EXPECT_EQ(static_cast<int>(TaskType::Kind::EarnMoneyFromExpeditions), 91);
  // Equality covers the carried value as well as the kind.
  EXPECT_NE(TaskType::of(TaskType::Kind::FeedPetType, HabitatType::Fire),
            TaskType::of(TaskType::Kind::FeedPetType, HabitatType::Water));
}

}  // namespace
}  // namespace korva_sf_core::gamestate
