// What the Legendary Dungeon calculator has learned (`Gelernt`): per band of 25 floors, the health lost
// in monster and boss fights and how often fleeing failed and what it cost. It lives in "ld_rechner.json"
// and in one process-wide copy that is read from the file at most once per process.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/json/errors.h"

namespace korva_sf_core::json {
class Reader;
}

namespace korva_sf_lib::bot::legendary_dungeon {

// One slot per floor band: 1 to 25, 26 to 50, 51 to 75, beyond.
using Counts = std::array<std::uint32_t, 4>;
using Sums = std::array<double, 4>;

// The fields in file order: name, slot type, whether null stands for no values.
#define KORVA_GELERNT_FIELDS(X)       \
  X(kampf_n, Counts, false)           \
  X(kampf_summe, Sums, false)         \
  X(boss_n, Counts, false)            \
  X(boss_summe, Sums, false)          \
  X(flucht_versuche, Counts, false)   \
  X(flucht_fehl, Counts, false)       \
  X(flucht_schaden_summe, Sums, true) \
  X(flucht_schaden_n, Counts, true)

struct Gelernt {
#define KORVA_GELERNT_MEMBER(name, Type, nullable) Type name{};
  KORVA_GELERNT_FIELDS(KORVA_GELERNT_MEMBER)
#undef KORVA_GELERNT_MEMBER

  // The object form (unknown keys skipped; the two nullable fields may be missing or null, which reads
  // as zeros) or the array of the eight arrays in field order.
  static korva_sf_core::json::Parsed<Gelernt> from_json(std::string_view text);

  // One field's array of four slots.
  static korva_sf_core::json::Parsed<Counts> read_counts(korva_sf_core::json::Reader& r);
  static korva_sf_core::json::Parsed<Sums> read_sums(korva_sf_core::json::Reader& r);
  static korva_sf_core::json::Parsed<std::optional<Counts>> read_optional_counts(
      korva_sf_core::json::Reader& r);
  static korva_sf_core::json::Parsed<std::optional<Sums>> read_optional_sums(korva_sf_core::json::Reader& r);

  bool operator==(const Gelernt&) const = default;
};

// "ld_rechner.json" in the data directory; none without a configuration directory.
std::optional<std::filesystem::path> rechner_path();

// The process-wide copy, shared by the calculator and the door scoring.
struct LearnedStats {
  std::mutex mu;
  bool read = false;  // set once the file was tried, whatever came of it
  Gelernt stats;
};
LearnedStats& learned_stats();
// With `learned.mu` held: the copy, read from the file on the first call of the process (all zeros when
// there is no file or it does not read).
const Gelernt& learned_locked(LearnedStats& learned);

void reset_learned_for_tests();

}  // namespace korva_sf_lib::bot::legendary_dungeon
