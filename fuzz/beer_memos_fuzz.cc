// Any text as "beer_cost.txt" and as "belt_beer_costs.txt": the readers must never crash, and what they
// accept must read back the same from the lines the stores write.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bot/upkeep/tavern/beer_cost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bot = korva_sf_lib::bot;
  using namespace std::chrono;
  std::string text(reinterpret_cast<const char*>(data), size);
  const year_month_day today{year(2025), March, day(1)};
  const auto beer = bot::beer_cost::parse(text, today);
  std::string written;
  for (const auto& [key, free] : beer)
    written += "2025-03-01|" + key + (free ? "|free\n" : "|cost\n");
  if (bot::beer_cost::parse(written, today) != beer) __builtin_trap();

  const auto belt = bot::belt_beer::parse(text);
  written.clear();
  for (const auto& key : belt)
    written += key + '\n';
  if (bot::belt_beer::parse(written) != belt) __builtin_trap();
  return 0;
}
