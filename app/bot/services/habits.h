// Module habits: per character and module, how many busy and idle runs followed a given number of idle
// runs in a row, the current idle streak and the commands sent. A learned record for later use and for
// readers of "module-habits.json"; the engine itself does not consult it. Shared by every bot of the node
// and saved at most once a `kSavePeriod` while it changes, and at the orderly stop: a save appends the
// records changed since the one before to the file's journal ("module-habits.json.journal"), and once the
// journal has grown to the file's size the whole store is folded into the file, in its one-object form.
// It writes after the store's lock is let go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

namespace korva_sf_lib::bot::habits {

inline constexpr std::size_t kSlots = 16;
// Every bot cycle changes most of a character's records (some 5 KB together), so what a save writes is
// about that much a character whatever its form: saved at most this often, and a killed node loses at most
// this much of what was learned.
inline constexpr std::chrono::minutes kSavePeriod{60};

struct Habit {
  std::vector<std::uint32_t> busy_after = std::vector<std::uint32_t>(kSlots, 0);
  std::vector<std::uint32_t> idle_after = std::vector<std::uint32_t>(kSlots, 0);
  std::uint16_t streak = 0;
  std::uint16_t skipped = 0;
  std::uint64_t requests = 0;
  bool operator==(const Habit&) const = default;
};

// Key: server URL '|' character name '|' module display name.
using Habits = std::map<std::string, Habit>;

// Where a bot found one of its records in the node's table: kept by the bot between module runs, so
// that an update reaches its record without a search. Starts empty; the table fills it on first use.
struct Place {
  void* entry = nullptr;
  std::uint64_t table = 0;  // which table it was found in: a cleared table starts another
};

// After a module run: a run that sent a command is busy, one that sent none idle. Saves when a
// `kSavePeriod` has passed since the store was loaded or last saved.
void update(std::string_view server_url, std::string_view name, std::string_view module,
            std::uint64_t commands_sent, const korva_sf_core::clock::Clock& clock);
// The same, the record reached through `place` once found: a place belongs to one key, and the caller
// keeps one for each record it updates.
void update(Place& place, std::string_view server_url, std::string_view name, std::string_view module,
            std::uint64_t commands_sent, const korva_sf_core::clock::Clock& clock);
// The orderly stop (and whoever writes what is pending): writes what changed since the last save.
void save_changes(const korva_sf_core::clock::Clock& clock);
std::optional<std::filesystem::path> file_path();
// What the file and its journal hold, read as a new process reads them; the store is not touched. Empty
// when neither is there or reads.
Habits stored();

// The file: an object of habit keys to {"busy_after":[...],"idle_after":[...],"streak":N,"skipped":N,
// "requests":N}, all five members required. None when the text is not that.
std::optional<Habits> parse_habits(std::string_view text);
std::string encode_habits(const Habits& habits);

Habits snapshot_for_tests();
void reset_for_tests();

}  // namespace korva_sf_lib::bot::habits
