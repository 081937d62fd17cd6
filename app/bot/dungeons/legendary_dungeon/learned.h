// What the Legendary Dungeon calculator has learned (`Gelernt`): per band of 25 floors, the health lost
// in monster and boss fights and how often fleeing failed and what it cost. It lives in "ld_rechner.json"
// and in one process-wide copy that is read from the file at most once per process.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/records/store_file.h"
#include "core/json/errors.h"

namespace korva_sf_core::json {
class Reader;
class Writer;
}  // namespace korva_sf_core::json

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

  // One field's array of four slots as the next member of the pretty object `w` is writing: counts as
  // integers, sums as floats in their shortest form (always with a fraction or an exponent).
  static void write_counts(korva_sf_core::json::Writer& w, std::string_view key, const Counts& slots);
  static void write_sums(korva_sf_core::json::Writer& w, std::string_view key, const Sums& slots);
  // The file text: the eight fields in file order, pretty.
  std::string to_json() const;

  // Every count and sum of `more` added to this one's.
  void add(const Gelernt& more);

  bool operator==(const Gelernt&) const = default;
};

// Built-in priors per floor band, what a band without samples yields: mean losses in percent of the
// maximum health (weight 5), the flee failure rate (weight 10) and the losses of an unfavourable fight.
inline constexpr Sums kPriorFightLoss = {13.5, 14.5, 14.0, 20.0};
inline constexpr Sums kPriorBossLoss = {17.9, 25.5, 25.5, 47.8};
inline constexpr Sums kPriorFleeLoss = {13.0, 17.0, 17.5, 20.5};
inline constexpr Sums kPriorFleeFailure = {0.4, 0.48, 0.58, 0.62};
inline constexpr Sums kPriorFightWorst = {14.9, 16.0, 17.2, 22.0};
inline constexpr Sums kPriorBossWorst = {19.6, 28.1, 28.1, 52.5};
inline constexpr double kLossWeight = 5;
inline constexpr double kFailureWeight = 10;

// "ld_rechner.json" in the data directory; none without a configuration directory.
std::optional<std::filesystem::path> rechner_path();

// The process-wide copy, shared by the calculator and the door scoring.
struct LearnedStats {
  std::mutex mu;
  bool read = false;  // set once the file was tried, whatever came of it
  // The file, a record, held for as long as the copy: content that did not read goes aside before it is
  // replaced; a file that could not be read now is kept and not written over, read again before each save,
  // and what was learned meanwhile is added to it. None without a configuration directory.
  std::optional<store::StoreFile> file;
  Gelernt stats;
};
LearnedStats& learned_stats();
// With `learned.mu` held: the copy, read from the file on the first call of the process (all zeros when
// there is no file or it does not read).
const Gelernt& learned_locked(LearnedStats& learned);
// With `learned.mu` held, after a look again at a file that could not be read: once it reads, what was
// learned meanwhile is added to what it holds (to nothing when it is gone).
void take_up_locked(LearnedStats& learned, store::Found<Gelernt>& again);
// For a view: "<file> cannot be read now: <reason>" while the file cannot be read (it is read again first);
// none while it reads.
std::optional<std::string> learned_cannot_read_now();

void reset_learned_for_tests();

}  // namespace korva_sf_lib::bot::legendary_dungeon
