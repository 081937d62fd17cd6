/*
 * Builds the JSON answer about a dungeon run ledger from the rows a character has stored. The
 * limit is read from the query's arguments first, then the rows are loaded, and a load error is
 * handed back unchanged in place of an answer. The summary, readiness and total are worked out
 * over all loaded rows; the limit cuts only the list of latest rows.
 */
#include "app/views/dungeon_run_ledger.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/bot/models/dungeon_run.h"
#include "core/json/value.h"

namespace korva_sf_lib::views {
namespace {

namespace dr = bot::models::dungeon_run;

// A mean as the single-precision value widened, null when there is none or it is not finite.
nlohmann::json mean(const std::optional<float>& m) {
  // Widening keeps the single-precision error visible: a third is written as 0.3333333432674408.
  if (!m || !std::isfinite(*m)) return nullptr;
  return static_cast<double>(*m);
}

nlohmann::json counted(const std::vector<std::pair<std::string, std::uint32_t>>& types) {
  // A list of pairs keeps the order it is given in, whereas a JSON object here would sort its
  // members by name.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [typ, samples] : types)
    list.push_back(nlohmann::json::array({typ, samples}));
  return list;
}

nlohmann::json readiness_value(const dr::LedgerReadiness& r) {
  return {{"closed_rows", r.closed_rows},
          {"door_types", r.door_types},
          {"min_samples", r.min_samples},
          {"never_taken", r.never_taken},
          {"open_rows", r.open_rows},
          {"ready", r.ready},
          {"ready_types", counted(r.ready_types)},
          {"under_sampled", counted(r.under_sampled)}};
}

// Counts are plain numbers, but a mean without a value is null, so it cannot be mistaken for a
// measured zero.
nlohmann::json summary_value(const dr::DoorTypeSummary& s) {
  return {{"deaths", s.deaths},
          {"mean_floors_gained", mean(s.mean_floors_gained)},
          {"mean_hp_change", mean(s.mean_hp_change)},
          {"mean_keys_change", mean(s.mean_keys_change)},
          {"offered", s.offered},
          {"passed_over", s.passed_over},
          {"samples", s.samples},
          {"taken", s.taken},
          {"typ", s.typ}};
}

// Absent optional values are left out, never written as null.
nlohmann::json row_value(const dr::Choice& c) {
  nlohmann::json row = {
      {"blessings", c.blessings}, {"curses", c.curses},
      {"floor", c.floor},         {"hp_share", c.hp_share},
      {"keys", c.keys},           {"offered", nlohmann::json::array({c.offered[0], c.offered[1]})},
      {"taken", c.taken},         {"trapped", c.trapped}};
  // These conditions test whether a value is present, not what it is: a died of false or a change
  // of 0 is still written.
  if (c.died) row["died"] = *c.died;
  if (c.floors_gained) row["floors_gained"] = *c.floors_gained;
  if (c.hp_change) row["hp_change"] = *c.hp_change;
  if (c.items_found) row["items_found"] = *c.items_found;
  if (c.keys_change) row["keys_change"] = *c.keys_change;
  return row;
}

}  // namespace

std::size_t ledger_limit(const korva_sf_core::json::BufferedValue& args) {
  const auto* limit = args.is_object() ? args.find("limit") : nullptr;
  if (!limit) return kLedgerDefaultLimit;
  // The cap is applied in 64 bits before the cast, so a huge limit cannot be cut down to a small
  // one where size_t is narrower.
  if (limit->is_unsigned())
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit->as_unsigned(), kLedgerMaxLimit));
  // -0 and integers beyond 64 bits are read as floats, yet they are non-negative integers as written.
  if (limit->written_as_integer() && limit->as_float() == 0) return 0;
  // 18446744073709551616, one past the 64-bit range, is capped here. 1e20 is just as large but is
  // not written as an integer, so it falls through to the default, as do negative numbers.
  if (limit->written_as_integer() && limit->as_float() > 0) return kLedgerMaxLimit;
  return kLedgerDefaultLimit;
}

nlohmann::json dungeon_run_ledger_of(const std::vector<dr::Choice>& rows, std::size_t limit) {
  nlohmann::json summary = nlohmann::json::array();
  for (const dr::DoorTypeSummary& s : dr::summarise_rows(rows))
    summary.push_back(summary_value(s));
  nlohmann::json latest = nlohmann::json::array();
  // Taking the smaller of limit and size keeps the unsigned subtraction from wrapping. With 250
  // rows and a limit of 200 the loop starts at index 50; with a limit of 0 it starts at the end
  // and adds nothing.
  for (std::size_t i = rows.size() - std::min(limit, rows.size()); i < rows.size(); ++i)
    latest.push_back(row_value(rows[i]));
  return {{"readiness", readiness_value(dr::readiness_of(rows))},
          {"rows", std::move(latest)},
          {"summary", std::move(summary)},
          {"total", static_cast<std::uint64_t>(rows.size())}};
}

tl::expected<nlohmann::json, std::string> dungeon_run_ledger(std::string_view character_key,
                                                             std::size_t limit) {
  auto rows = dr::load_for_view(character_key);
  // An error must not become an empty list here, since a caller could not tell it from a ledger
  // without rows.
  if (!rows) return tl::unexpected(std::move(rows.error()));
  return dungeon_run_ledger_of(*rows, limit);
}

}  // namespace korva_sf_lib::views
