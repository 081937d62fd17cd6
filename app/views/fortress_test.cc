// The building blockers: which rule applies first, and the training and gem-search rules against now.
#include "app/views/fortress.h"

#include <gtest/gtest.h>

#include "core/gamestate/fortress.h"

namespace korva_sf_lib::views::fortress {
namespace {

namespace gs = korva_sf_core::gamestate;
using B = gs::FortressBuildingType;
using U = gs::FortressUnitType;
using korva_sf_core::clock::LocalTime;

const LocalTime kNow{std::chrono::hours(24 * 20000)};

gs::Fortress fortress_at(std::uint16_t f) {
  gs::Fortress fo;
  for (auto& [b, building] : fo.buildings)
    building.level = b == B::Fortress ? f : 1;
  return fo;
}

TEST(BuildingBlocker, TheFirstRuleThatAppliesGivesTheReason) {
  struct Case {
    const char* what;
    std::uint16_t f;
    B building;
    std::uint16_t level;
    std::optional<std::string_view> reason;
  };
  const Case cases[] = {
      {"the Fortress itself", 10, B::Fortress, 10, std::nullopt},
      {"level at F comes before the lowest level", 2, B::MagesTower, 2, kAtFortressLevel},
      {"Academy's lowest level is 6", 6, B::Academy, 0, std::nullopt},
      {"Mages' Tower's lowest level is 7", 6, B::MagesTower, 0, kFortressTooLow},
      {"plain building below F", 6, B::Treasury, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    auto fo = fortress_at(c.f);
    fo.buildings[c.building].level = c.level;
    EXPECT_EQ(building_blocker(fo, c.building, false, kNow), c.reason) << c.what;
  }
}

TEST(BuildingBlocker, SmithyNeedsTheFourOthers) {
  auto fo = fortress_at(10);
  EXPECT_EQ(building_blocker(fo, B::Smithy, false, kNow), std::nullopt);
  for (B other : {B::Wall, B::Barracks, B::ArcheryGuild, B::MagesTower}) {
    auto without = fo;
    without.buildings[other].level = 0;
    EXPECT_EQ(building_blocker(without, B::Smithy, false, kNow), kSmithyNeedsOthers);
  }
}

TEST(BuildingBlocker, TrainingAndGemSearchKeepTheirBuildingBusy) {
  auto fo = fortress_at(10);
  const struct {
    B building;
    U unit;
  } pairs[] = {{B::Barracks, U::Soldier}, {B::MagesTower, U::Magician}, {B::ArcheryGuild, U::Archer}};
  for (const auto& p : pairs) {
    auto f = fo;
    f.units[p.unit].training.finish = kNow + std::chrono::minutes(1);
    EXPECT_EQ(building_blocker(f, p.building, true, kNow), kBusy);
    f.units[p.unit].training.finish = kNow - std::chrono::minutes(1);
    EXPECT_EQ(building_blocker(f, p.building, true, kNow), std::nullopt);
    f.units[p.unit].training.finish.reset();
    EXPECT_EQ(building_blocker(f, p.building, true, kNow), std::nullopt);
  }
  fo.gem_search.finish = kNow + std::chrono::hours(1);
  EXPECT_EQ(building_blocker(fo, B::GemMine, false, kNow), kBusy);
  EXPECT_EQ(building_blocker(fo, B::GemMine, true, kNow), std::nullopt);
  // Soldiers in training do not hold the Mages' Tower.
  fo.units[U::Soldier].training.finish = kNow + std::chrono::minutes(1);
  EXPECT_EQ(building_blocker(fo, B::MagesTower, false, kNow), std::nullopt);
}

}  // namespace
}  // namespace korva_sf_lib::views::fortress
