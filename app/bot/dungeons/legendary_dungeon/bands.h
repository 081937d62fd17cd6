// The rules the calculator and the door scoring share: the band of a floor, the floors to the next boss,
// what was learned in a band blended with the built-in priors, and the chance that a spread of losses
// takes the last of the health.
#pragma once

#include <cstdint>

namespace korva_sf_lib::bot::legendary_dungeon {

struct Gelernt;

// The band of a floor: 0 for floors 0 to 25, then one per 25 floors up to 3.
std::uint32_t floor_band(std::uint64_t floor);
// Floors to the next boss (bosses stand on multiples of 25).
std::uint32_t floors_to_boss(std::uint32_t floor);

// The learned means at a floor, each blended with its prior: losses in percent of the maximum health.
struct BandMeans {
  double fight = 0;         // monster fight loss, of the floor's band
  double boss = 0;          // boss fight loss, of the next boss's band
  double flee_loss = 0;     // loss of a failed escape
  double flee_failure = 0;  // escape failure rate; beyond 1 when a file holds more failures than attempts
};
BandMeans band_means(const Gelernt& learned, std::uint32_t floor);

// The chance that a loss spread evenly between `best` and `worst` reaches `health`: 1 at or below the
// best loss, 0 at or above the worst.
double death_chance(double health, double best, double worst);

}  // namespace korva_sf_lib::bot::legendary_dungeon
