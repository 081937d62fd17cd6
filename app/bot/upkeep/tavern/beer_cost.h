// What the Quest module learned about beer: per account and local day whether buying a beer was free
// (a VIP pass) or cost a mushroom ("beer_cost.txt", forgotten at the next day), and the accounts on
// which the belt's beer cost a mushroom ("belt_beer_costs.txt", kept for good). Both files are read once
// per process and rewritten whole when a record changes them. While one cannot be read, every beer costs a
// mushroom and the file is not written over; it is read again at the next look.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/clock.h"

namespace korva_sf_lib::bot {

std::optional<std::filesystem::path> beer_cost_path();

namespace beer_cost {

// Today's lines of the file: character key → free. Lines of other days and malformed lines are skipped.
std::map<std::string, bool, std::less<>> parse(std::string_view text, std::chrono::year_month_day today);

void load(const korva_sf_core::clock::Clock& clock);
bool free_today(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
bool known_today(std::string_view character_key, const korva_sf_core::clock::Clock& clock);
void record(std::string_view character_key, bool free, const korva_sf_core::clock::Clock& clock);

void reset_for_tests();

}  // namespace beer_cost

namespace belt_beer {

std::optional<std::filesystem::path> path();
// The trimmed, non-blank lines of the file.
std::set<std::string, std::less<>> parse(std::string_view text);

void load();
bool costs_mushroom(std::string_view character_key);
void record(std::string_view character_key);

void reset_for_tests();

}  // namespace belt_beer

}  // namespace korva_sf_lib::bot
