// The Pets module: each run one free pet dungeon fight, or one pet arena duel, or else up to one feeding
// and one juice brew in the order the settings give. Pets that cannot be fed any more and a day without
// duels left are remembered in the pets memos (memo.h).
#pragma once

#include <cstdint>
#include <vector>

#include "app/bot/module/context.h"
#include "core/base/error.h"

namespace korva_sf_core::gamestate {
struct Pets;
enum class HabitatType : std::int32_t;
}  // namespace korva_sf_core::gamestate

namespace korva_sf_lib::bot::pets {

korva_sf_core::Result<void> run(const module::ModuleContext& ctx);

struct HabitatTotal {
  korva_sf_core::gamestate::HabitatType habitat;
  std::uint32_t total = 0;  // the levels of its pets added up
  bool operator==(const HabitatTotal&) const = default;
};
// One entry per habitat, in habitat order.
std::vector<HabitatTotal> pvp_habitat_totals(const korva_sf_core::gamestate::Pets& pets);

}  // namespace korva_sf_lib::bot::pets
