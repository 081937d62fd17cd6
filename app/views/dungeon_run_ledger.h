// The controller's answer about a character's Legendary Dungeon run ledger: the per-door-type summary, the
// readiness verdict, the latest rows and the ledger's size. It needs no game state: the node builds it
// before it takes the character's session lock.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace korva_sf_core::json {
class BufferedValue;
}
namespace korva_sf_lib::bot::models::dungeon_run {
struct Choice;
}

namespace korva_sf_lib::views {

inline constexpr std::size_t kLedgerDefaultLimit = 200;
inline constexpr std::size_t kLedgerMaxLimit = 1000;

// The "limit" member of the query's arguments: a non-negative JSON integer, capped at 1000. Anything else
// (missing, negative, a fraction, an exponent, a text, null, arguments that are no object) means 200.
std::size_t ledger_limit(const korva_sf_core::json::BufferedValue& args);

// The answer over given rows: "readiness", "rows" (the last `limit`, oldest first), "summary", "total".
nlohmann::json dungeon_run_ledger_of(const std::vector<bot::models::dungeon_run::Choice>& rows,
                                     std::size_t limit);
// Over the character's stored ledger; a missing or unreadable file is an empty ledger.
// "<file> cannot be read now: <reason>" while the ledger's file cannot be read.
tl::expected<nlohmann::json, std::string> dungeon_run_ledger(std::string_view character_key,
                                                             std::size_t limit);

}  // namespace korva_sf_lib::views
