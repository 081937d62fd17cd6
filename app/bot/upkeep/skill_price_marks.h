// The dearest prices paid for an attribute point on a server, by how many points of that attribute had
// been bought before it, for every attribute and character of the node: a point costs more with each one
// bought before it, so the dearest price paid at as many points bought or more bounds the price of a
// point no price of the character's own bounds yet. Kept across restarts in "skill_price_marks.txt" in
// the data directory, one line per mark: "<points bought before>|<price>|<server address>". Only the
// marks no other mark makes redundant are kept (one of more points bought and a higher price covers it),
// a few per server. A file that cannot be read now gives no bound (so no point is bought past a reserve)
// and is not written over.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korva_sf_lib::bot::skill_price_marks {

// Notes a price paid for a point bought after `bought_before` points of its attribute.
void note_paid(std::string_view server, std::uint32_t bought_before, std::uint64_t price);

// The dearest price paid on the server for a point after `bought_before` points or more; none when none
// is known or the file cannot be read now.
std::optional<std::uint64_t> bound(std::string_view server, std::uint32_t bought_before);

// Points bought before -> price, per server.
using Marks = std::map<std::string, std::map<std::uint32_t, std::uint64_t>, std::less<>>;
// Adds a mark, dropping those it makes redundant; false when one already covers it.
bool add_mark(std::map<std::uint32_t, std::uint64_t>& marks, std::uint32_t bought_before,
              std::uint64_t price);
std::string encode(const Marks& all);
Marks decode(std::string_view text);

void reset_for_tests();

}  // namespace korva_sf_lib::bot::skill_price_marks
