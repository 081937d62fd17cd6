// Local statistics of each character: a series of samples of its progress and running totals (fights,
// quests, gains, levels, run time, scrapbook results), kept in "analytics/<server>_<name>.json" in the
// data directory, with the journal of what changed since the file was last written beside it
// ("<file>.journal", see app/records/journal.h). A running bot owns its character's record (RunRecorder);
// queries read the file and the journal.
//
// The file is written whole only when the journal is folded into it (when the journal has grown to the
// file's size) and by a clear; a node that knows no journal, started on such a directory, reads the file as
// it stood at the last fold.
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

#include "app/records/journal.h"
#include "app/records/store.h"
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
// The record the file and its journal hold: what a fold would write.
AnalyticsData load(std::string_view server_url, std::string_view name);
// For a view: the record the file and its journal hold with what a running bot of the character has not
// saved yet (the record the next save and fold would write), or "<file> cannot be read now: <reason>" while
// one of them cannot be read (an empty record would be a wrong one).
tl::expected<AnalyticsData, std::string> load_for_view(std::string_view server_url, std::string_view name);
// Replaces the file's record whole (its journal with it).
void save(const AnalyticsData& data, std::string_view server_url, std::string_view name);
// Writes the empty record; a running bot of the character starts over from empty at its next cycle. Fails
// when the file could not be written: the old record stays on disk and the running bot goes on with it.
store::Written clear(std::string_view server_url, std::string_view name);

struct LiveRecord;

// The record a running bot owns, with the bot loop's steps. What changes (a stored sample, the totals it and
// the outcomes move, the run time) is appended to the file's journal: once a save period while the record
// changed, and at the end of the run; the journal is folded into the file when it has grown to the file's
// own size. Memory holds what the run goes on from (the totals, the newest stored sample, the last sample,
// the run's start and tally), not the series. When the file could not be read at the start, it is kept: the
// run counts from the empty record, reads the file again before each save and, once it reads, adds what it
// gathered to the file's record.
class RunRecorder {
 public:
  // A running bot saves a changed record no more often than this, and at the end of its run. A killed node
  // loses at most this much of its record.
  static constexpr std::chrono::minutes kSavePeriod{20};

  RunRecorder(std::string server_url, std::string name,
              const korva_sf_core::clock::Clock& clock = korva_sf_core::clock::system_clock());
  ~RunRecorder();
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;

  // Run start: read the record, stamp the start, zero the tally. Writes nothing.
  void start();
  // After the first successful game-state update of the run, with its sample (taken under the session's
  // lock). Writes nothing.
  void first_state(const StatSnapshot& first);
  // Once a cycle: the sample (while the character has a game state), the outcomes, and a save when the
  // record changed and `kSavePeriod` has passed since the last one (with the fold when it is due).
  void cycle(const korva_sf_core::gamestate::GameState* state,
             const std::vector<std::pair<Outcome, std::uint32_t>>& outcomes);
  // Run end: book the run time and write what is pending.
  void end();
  // Writes what is pending (appended to the journal, never folded): the one step a stop takes.
  void write_pending();

  // True when nothing the run gathered waits for a save.
  bool all_written() const { return !unsaved_; }

  // A stop that gives the bot up hands its record over: `write` appends what is pending as `end` would (the
  // run time booked), and from the hand-off on the bot's own saves write nothing, so the record has one
  // writer. A bot whose save is under way is waited for until `deadline` instead; `write` is then empty,
  // and `unwritten` tells that save did not end in time. Nothing to write either before the run's start has
  // read the file, after its end, or while a clear is not yet taken up (the file holds the clear).
  struct HandOff {
    std::function<bool()> write;
    bool unwritten = false;
  };
  HandOff hand_off(std::chrono::steady_clock::time_point deadline);
  // What the run goes on from: the totals, and of the series only the newest stored sample.
  const AnalyticsData& data() const { return data_; }
  // Test seam and the steps above: fold a sample taken elsewhere.
  void sample(const StatSnapshot& s);

 private:
  // Who writes the record: the bot (its saves under way marked, so that a hand-off waits for them) until a
  // stop hands it over, or its final save ended.
  enum class Stage : std::uint8_t { Unstarted, Running, Saving, FinalSave, Ended, HandedOff };
  void save(bool may_fold, bool final = false);
  void fold(std::uint64_t order);
  // Reads the file that could not be read at the start again; when it reads, what the run gathered is added
  // to its record. False while it still cannot be read.
  bool take_up_file();
  // A clear while running: the run goes on from the empty record.
  void adopt_clear_locked();
  // Under the data lock: the lines the next save appends, as a view shows them.
  void refresh_pending_locked();
  void leave_live();

  std::string url_, name_;
  const korva_sf_core::clock::Clock& clock_;
  // The data lock (changed by the bot's thread only; the controller's view takes it) and what a view adds.
  std::shared_ptr<LiveRecord> live_;
  AnalyticsData data_;
  // The totals and set values as the file and its journal hold them after the last save that landed.
  AnalyticsData saved_;
  // The stored samples since that save, as journal lines.
  std::vector<std::string> samples_;
  std::uint64_t generation_ = 0;
  // The record's file for as long as the run keeps its record (none when the character has no file name).
  std::optional<store::Journal> journal_;
  korva_sf_core::clock::Instant last_save_{};
  // Lines are pending.
  bool unsaved_ = false;
  // Held while a save settles whether it writes and when it ends (not across the write), and by the
  // hand-off.
  std::mutex hand_mu_;
  std::condition_variable saved_cv_;
  Stage stage_ = Stage::Unstarted;
};

}  // namespace korva_sf_lib::analytics
