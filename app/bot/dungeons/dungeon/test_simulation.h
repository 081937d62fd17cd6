// Scripted batch simulations for the dungeon tests: each enemy (by its fighter name, for example
// "Hell monster #0", "Shadow Hell monster #0", "Class World Warrior monster #0", "Tower monster #99")
// wins the ratio a test gives it, and every batch is noted.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "app/bot/dungeons/dungeon/choice.h"
#include "core/simulate/fighter.h"

namespace korva_sf_lib::bot::dungeon::testing {

struct ScriptedBatches {
  struct Batch {
    std::string enemy;
    std::size_t own_side = 0;
    std::uint32_t battles = 0;
    bool flag = false;
  };

  std::map<std::string, double> ratios;
  double otherwise = 0;
  std::vector<Batch> batches;

  BatchSimulation simulation() {
    return [this](std::span<const korva_sf_core::simulate::Fighter> a,
                  std::span<const korva_sf_core::simulate::Fighter> b, std::uint32_t battles, bool flag) {
      const std::string enemy = b.empty() || !b.front().name ? std::string() : *b.front().name;
      batches.push_back({enemy, a.size(), battles, flag});
      const auto it = ratios.find(enemy);
      const double ratio = it == ratios.end() ? otherwise : it->second;
      const auto won = static_cast<std::uint32_t>(std::lround(ratio * battles));
      return korva_sf_core::simulate::SimulationResult{ratio, won, battles};
    };
  }

  std::vector<std::string> enemies() const {
    std::vector<std::string> out;
    for (const Batch& b : batches)
      out.push_back(b.enemy);
    return out;
  }
};

}  // namespace korva_sf_lib::bot::dungeon::testing
