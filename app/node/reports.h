// The node's unasked reports, one pass over the accounts table each: "status" for every character,
// "game_state" and "observation" for every character whose session is free and has a game state,
// "overview" for every free one. A session that a bot module or a command holds is never waited for. The
// status report reads no session and stays on the main loop; the others are built by `ReportBuilder`.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "app/node/accounts.h"

namespace korva_sf_lib::node {

void status_tick(NodeShared& node);
void observation_tick(NodeShared& node);
// "game_state" for every character whose session is free and has a game state; its view is kept as the
// character's latest.
void game_state_tick(NodeShared& node);

// Writes the text of the character's view for a "game_state" line and keeps a copy as its latest. The
// caller holds the session's read lock.
std::string keep_view(NodeShared& node, const std::string& account_id, const std::string& char_id,
                      const korva_sf_core::gamestate::GameState& state, bool with_lookup);
// "overview" for every character whose session is free, with or without a game state.
void overview_tick(NodeShared& node);

// Builds the reports that look at sessions (game state, observation, overview) on a thread of its own, in
// the order they are asked for, so that the main loop, which keeps their timers, only asks. A session busy
// when its report is built is left out of that round.
class ReportBuilder {
 public:
  using Report = void (*)(NodeShared&);
  explicit ReportBuilder(NodeShared& node);
  // Builds the reports asked for, then ends the thread.
  ~ReportBuilder();
  ReportBuilder(const ReportBuilder&) = delete;
  ReportBuilder& operator=(const ReportBuilder&) = delete;

  void ask(Report report);

 private:
  void run();
  NodeShared& node_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Report> asked_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace korva_sf_lib::node
