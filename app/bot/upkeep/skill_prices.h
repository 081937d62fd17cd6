// The prices of attribute points the Skills module has seen, per character and attribute, kept across
// restarts in "skill_prices.txt" in the data directory: what bounds the next point's price while a silver
// reserve is set. One line per character and attribute, in the order of the character keys:
// "<character key>|<attribute 1-5>|<last price paid>|<its rise over the one before, or empty>|<least the
// next costs after a refusal>". A change appends only the rows it changed, in the same form, to the file's
// journal ("skill_prices.txt.journal"); once the journal has grown to the file's size the file is written
// whole again, so a change costs the same however many characters the node keeps. A file or journal that
// cannot be read now gives no prices at all (no bound, so no point is bought past a reserve) and is not
// written over; it is read again at the next question.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/bot/upkeep/skills_memory.h"

namespace korva_sf_lib::bot::skill_prices {

using skills::CharacterPrices;
using skills::SeenPrice;

std::optional<std::filesystem::path> path();

// The character's prices; none while the file cannot be read.
std::optional<CharacterPrices> get(std::string_view character_key);

// Changes the character's prices and writes the rows that changed (after the table's lock is let go).
// While the file cannot be read the change is kept in memory and written once it can.
void update(std::string_view character_key, const std::function<void(CharacterPrices&)>& change);

// The file's form, both ways; lines that do not read are left out.
std::string encode(const std::map<std::string, CharacterPrices, std::less<>>& all);
std::map<std::string, CharacterPrices, std::less<>> decode(std::string_view text);

void reset_for_tests();

}  // namespace korva_sf_lib::bot::skill_prices
