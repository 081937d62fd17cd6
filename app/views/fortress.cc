#include "app/views/fortress.h"

#include "app/bot/fortress_plan.h"
#include "core/gamestate/fortress.h"

namespace korva_sf_lib::views::fortress {

namespace gs = korva_sf_core::gamestate;
using gs::FortressBuildingType;
using gs::FortressUnitType;

std::optional<std::string_view> building_blocker(const gs::Fortress& fortress, FortressBuildingType building,
                                                 bool allow_during_search,
                                                 korva_sf_core::clock::LocalTime now) {
  namespace plan = bot::fortress;
  if (building == FortressBuildingType::Fortress) return std::nullopt;
  const std::uint16_t f = plan::level_of(fortress, FortressBuildingType::Fortress);
  if (plan::level_of(fortress, building) >= f) return kAtFortressLevel;
  if (f < plan::lowest_fortress_level(building)) return kFortressTooLow;
  auto training_busy = [&](FortressUnitType unit) {
    auto it = fortress.units.find(unit);
    if (it == fortress.units.end()) return false;
    const auto& finish = it->second.training.finish;
    return finish && *finish > now;
  };
  switch (building) {
    case FortressBuildingType::GemMine:
      if (fortress.gem_search.finish && !allow_during_search) return kBusy;
      return std::nullopt;
    case FortressBuildingType::Barracks:
      return training_busy(FortressUnitType::Soldier) ? std::optional(kBusy) : std::nullopt;
    case FortressBuildingType::MagesTower:
      return training_busy(FortressUnitType::Magician) ? std::optional(kBusy) : std::nullopt;
    case FortressBuildingType::ArcheryGuild:
      return training_busy(FortressUnitType::Archer) ? std::optional(kBusy) : std::nullopt;
    case FortressBuildingType::Smithy:
      for (auto b : {FortressBuildingType::ArcheryGuild, FortressBuildingType::Barracks,
                     FortressBuildingType::MagesTower, FortressBuildingType::Wall})
        if (plan::level_of(fortress, b) == 0) return kSmithyNeedsOthers;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace korva_sf_lib::views::fortress
