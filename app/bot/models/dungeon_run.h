// The Legendary Dungeon run ledger: one row per door pick with the situation before it and, once the next
// pick or the run's end shows it, its outcome. Rows are kept per character in "dungeon-runs/<key>.json"
// of the data directory and in a process-wide cache that reads each file at most once per process. A save
// appends what changed (the last row closed, a row added) to the file's journal ("<file>.journal") and,
// once the journal has grown to the file's size, folds the rows into the file in its own form. The
// per-door-type summary and its readiness verdict are built from the same rows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace korva_sf_lib::bot::models::dungeon_run {

// One door pick. Open while `hp_change` is absent; the four outcome fields are set together.
struct Choice {
  std::uint32_t floor = 0;
  std::uint32_t hp_share = 0;
  std::uint32_t keys = 0;
  std::uint8_t blessings = 0;
  std::uint8_t curses = 0;
  std::array<std::string, 2> offered;
  std::uint64_t taken = 0;
  bool trapped = false;
  std::optional<std::int32_t> hp_change;
  std::optional<std::int32_t> keys_change;
  std::optional<std::int32_t> floors_gained;
  std::optional<std::uint32_t> items_found;
  std::optional<bool> died;

  bool closed() const { return hp_change.has_value(); }
  bool operator==(const Choice&) const = default;
};

inline constexpr std::size_t kMaxRows = 1000;

// Life in percent of the maximum: hp × 100 (saturating) / max_hp, truncated; 0 when max_hp is below 1 or
// the quotient is negative or beyond 32 bits.
std::uint32_t hp_share(std::int64_t hp, std::int64_t max_hp);

// The file record `{"choices":[...]}`, compact, rows' keys in declaration order, absent optionals left out.
std::string encode_ledger(const std::vector<Choice>& rows);
// The object form (other keys skipped) or the array form whose first element is the row list; rows as
// objects or as arrays of all 13 values. None on any fault: one bad row spoils the whole file.
std::optional<std::vector<Choice>> decode_ledger(std::string_view text);

// "dungeon-runs/<safe key>.json" in the data directory, the safe key being the character key with every
// character other than an ASCII letter or digit replaced by one '_'. None without a configuration directory.
std::optional<std::filesystem::path> ledger_path(std::string_view character_key);

// The character's rows (read from the file on the first call for the key in this process).
std::vector<Choice> load(std::string_view character_key);
// Makes `rows` the character's ledger and writes what changed: a closed last row and added rows are
// appended to the journal; any other change, a save before the first load, and a journal grown to the
// file's size write the rows whole into the file. A file that did not read is moved aside first. Failures
// are silent: the cache keeps the rows for the rest of the process, and the next save writes them whole.
void append(std::string_view character_key, const std::vector<Choice>& rows);
// The rows the file and its journal hold, read as a new process reads them; the cache is not touched.
std::vector<Choice> stored(std::string_view character_key);
// For a view: the rows, or "<file> cannot be read now: <reason>" while the file could not be read since
// it was first looked at (the rows in memory are then only the run's).
tl::expected<std::vector<Choice>, std::string> load_for_view(std::string_view character_key);

// The module's step at a door pick: closes the last row when it is open, by the difference to `next`,
// appends `next` and keeps the newest kMaxRows rows.
void record_pick(std::vector<Choice>& rows, Choice next);
// The run's end: closes the last row when it is open (a death costs its whole life share) and saves.
void close_run(std::string_view character_key, bool died);

// Statistics of one door type over the ledger.
struct DoorTypeSummary {
  std::string typ;
  std::uint32_t offered = 0;
  std::uint32_t taken = 0;
  std::uint32_t passed_over = 0;
  std::optional<float> mean_hp_change;
  std::optional<float> mean_keys_change;
  std::optional<float> mean_floors_gained;
  std::uint32_t deaths = 0;
  std::uint32_t samples = 0;

  bool operator==(const DoorTypeSummary&) const = default;
};

inline constexpr std::uint32_t kMinSamples = 40;

struct LedgerReadiness {
  bool ready = false;
  std::vector<std::pair<std::string, std::uint32_t>> ready_types;
  std::uint32_t closed_rows = 0;
  std::uint32_t open_rows = 0;
  std::uint32_t door_types = 0;
  std::vector<std::string> never_taken;
  std::vector<std::pair<std::string, std::uint32_t>> under_sampled;
  std::uint32_t min_samples = kMinSamples;

  bool operator==(const LedgerReadiness&) const = default;
};

// Pure forms over given rows, and the character forms over its ledger.
std::vector<DoorTypeSummary> summarise_rows(const std::vector<Choice>& rows);
LedgerReadiness readiness_of(const std::vector<Choice>& rows);
std::vector<DoorTypeSummary> summarise(std::string_view character_key);
LedgerReadiness ledger_view(std::string_view character_key);

void reset_cache_for_tests();

}  // namespace korva_sf_lib::bot::models::dungeon_run
