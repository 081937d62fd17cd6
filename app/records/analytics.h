// Local statistics of each character: a series of samples of its progress and running totals (fights,
// quests, gains, levels, run time, scrapbook results), kept in "analytics/<server>_<name>.json" in the
// data directory. A running bot owns its character's record (RunRecorder); queries load the file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/clock.h"

namespace korva_sf_core::gamestate {
struct GameState;
}

namespace korva_sf_lib::analytics {

struct StatSnapshot {
  korva_sf_core::clock::UtcTime timestamp{};
  std::uint16_t level = 0;
  std::uint64_t experience = 0;
  std::uint64_t next_level_xp = 0;
  std::uint64_t silver = 0;
  std::uint32_t mushrooms = 0;
  std::uint32_t honor = 0;
  std::uint32_t rank = 0;
  std::uint64_t armor = 0;
  std::uint8_t arena_fights_today = 0;
  std::uint8_t dungeon_fights_today = 0;
  std::uint32_t strength = 0;
  std::uint32_t dexterity = 0;
  std::uint32_t intelligence = 0;
  std::uint32_t constitution = 0;
  std::uint32_t luck = 0;

  static StatSnapshot from_game_state(
      const korva_sf_core::gamestate::GameState& state,
      const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
  bool operator==(const StatSnapshot&) const = default;
};

// The compact JSON object of a sample, as stored and as the node reports it.
std::string snapshot_to_json(const StatSnapshot& s);

struct RunTally {
  std::uint64_t arena_wins = 0;
  std::uint64_t arena_losses = 0;
  std::uint64_t dungeon_wins = 0;
  std::uint64_t dungeon_losses = 0;
  std::uint64_t quests_completed = 0;
  std::uint64_t scrapbook_wins = 0;
  std::uint64_t scrapbook_losses = 0;
  std::uint64_t scrapbook_items_gained = 0;
  bool operator==(const RunTally&) const = default;
};

// Outcome kinds the bot engine reports: 0 arena won, 1 arena lost, 2 dungeon won, 3 dungeon lost,
// 4 quest finished, 5 scrapbook won, 6 scrapbook lost, 7 scrapbook entries gained (by the amount).
enum class Outcome : std::uint8_t {
  ArenaWon,
  ArenaLost,
  DungeonWon,
  DungeonLost,
  QuestFinished,
  ScrapbookWon,
  ScrapbookLost,
  ScrapbookItems,
};

struct AnalyticsData {
  std::vector<StatSnapshot> snapshots;
  std::uint64_t arena_wins = 0;
  std::uint64_t arena_losses = 0;
  std::uint64_t dungeon_wins = 0;
  std::uint64_t dungeon_losses = 0;
  std::uint64_t quests_completed = 0;
  std::uint64_t total_xp_gained = 0;
  std::int64_t total_silver_gained = 0;
  std::int64_t total_mushrooms_gained = 0;
  std::uint16_t last_level = 0;
  std::uint64_t levels_gained = 0;
  std::optional<korva_sf_core::clock::UtcTime> bot_start_time;
  std::uint64_t total_runtime_secs = 0;
  std::uint64_t total_scrapbook_wins = 0;
  std::uint64_t total_scrapbook_losses = 0;
  std::uint64_t total_scrapbook_items_gained = 0;
  // In memory only.
  std::optional<StatSnapshot> run_start;
  RunTally run_tally;
  std::optional<StatSnapshot> last_sample;

  // Folds one sample in; `now` is the wall clock that the hourly thinning counts back from.
  void record_snapshot(const StatSnapshot& sample, korva_sf_core::clock::UtcTime now);
  void apply_outcome(Outcome kind, std::uint32_t amount = 1);
  bool operator==(const AnalyticsData&) const = default;
};

// The compact file form: the sixteen persistent fields in declaration order.
std::string encode(const AnalyticsData& data);
tl::expected<AnalyticsData, std::string> decode(std::string_view text);

std::optional<std::filesystem::path> file_path(std::string_view server_url, std::string_view name);
AnalyticsData load(std::string_view server_url, std::string_view name);
// For a view: the file's record, or "<file> cannot be read now: <reason>" while it cannot be read (an empty
// record would be a wrong one).
tl::expected<AnalyticsData, std::string> load_for_view(std::string_view server_url, std::string_view name);
void save(const AnalyticsData& data, std::string_view server_url, std::string_view name);
// Writes the empty record; a running bot of the character starts over from empty at its next cycle. Fails
// when the file could not be written: the old record stays on disk and the running bot goes on with it.
store::Written clear(std::string_view server_url, std::string_view name);

// The record of the character's running bot as its file will hold it (the file is saved only now and then);
// none when no bot of it runs or a clear is not yet taken up by it.
std::optional<std::string> live_text(std::string_view server_url, std::string_view name);

// The record a running bot owns, with the bot loop's steps. When its file could not be read at the start,
// the file is kept: the run counts from the empty record, reads the file again before each save and, once
// it reads, adds what it gathered to the file's record.
class RunRecorder {
 public:
  // A day of samples is some 400 KB rewritten whole: a running bot saves a changed record no more often
  // than this, and at the end of its run. A killed node loses at most this much of its record.
  static constexpr std::chrono::minutes kSavePeriod{20};

  RunRecorder(std::string server_url, std::string name,
              const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // Run start: load, stamp the start, zero the tally, save.
  void start();
  // After the first successful game-state update of the run, with its sample (taken under the session's
  // lock; the save comes after it).
  void first_state(const StatSnapshot& first);
  // Once a cycle: the sample (while the character has a game state), the outcomes, and a save when the
  // record changed and `kSavePeriod` has passed since the last one.
  void cycle(const korva_sf_core::gamestate::GameState* state,
             const std::vector<std::pair<Outcome, std::uint32_t>>& outcomes);
  // Run end: book the run time and save.
  void end();

  // A stop that gives the bot up hands its record over: `write` saves it as `end` would (the run time
  // booked), and from the hand-off on the bot's own saves write nothing, so the record has one writer.
  // A bot whose final save is under way is waited for until `deadline` instead; `write` is then empty, and
  // `unwritten` tells that save did not end in time. Nothing to write either before the run's start has read
  // the file, after its end, or while a clear is not yet taken up (the file holds the clear).
  struct HandOff {
    std::function<bool()> write;
    bool unwritten = false;
  };
  HandOff hand_off(std::chrono::steady_clock::time_point deadline);

  const AnalyticsData& data() const { return data_; }
  AnalyticsData& data() { return data_; }
  // Test seam and the steps above: fold a sample taken elsewhere.
  void sample(const StatSnapshot& s);

 private:
  enum class Stage : std::uint8_t { Unstarted, Running, FinalSave, Ended, HandedOff };
  void save_now(bool final = false);
  // Reads the file that could not be read at the start again; when it reads, what the run gathered is added
  // to its record. False while it still cannot be read.
  bool read_again();
  // A clear while running: the run goes on from the empty record.
  void adopt_clear_locked();

  friend std::optional<std::string> live_text(std::string_view server_url, std::string_view name);
  void leave_live();

  std::string url_, name_;
  const korva_sf_core::clock::Clock& clock_;
  // Changed by the bot's thread only, under data_mu_, which the controller's view takes to read it.
  mutable std::mutex data_mu_;
  AnalyticsData data_;
  std::uint64_t generation_ = 0;
  // The record's file for as long as the run keeps its record (none when the character has no file name):
  // while it cannot be read, data_ holds only this run's part.
  std::optional<store::StoreFile> file_;
  korva_sf_core::clock::Instant last_save_{};
  // A stored sample or a tally changed since the last save that landed.
  bool unsaved_ = false;
  // Who writes the record: the bot until a stop hands it over. Held while a save settles what it writes
  // (not across the write), and by the hand-off.
  std::mutex hand_mu_;
  std::condition_variable final_saved_;
  Stage stage_ = Stage::Unstarted;
};

}  // namespace korva_sf_lib::analytics
