#include "app/node/stop.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/bot/arena/arena_odds.h"
#include "app/bot/engine/engine.h"
#include "app/bot/services/habits.h"
#include "app/node/accounts.h"
#include "app/node/commands.h"
#include "app/node/events.h"
#include "app/node/reports.h"
#include "app/platform/notifications_sends.h"
#include "app/records/battle_history.h"
#include "app/records/store.h"
#include "app/records/store_file.h"
#include "core/base/log.h"
#include "core/session/http_client.h"

namespace korva_sf_lib::node {
namespace {

constexpr korva_sf_core::log::Target kStopLog("korva_sf_lib::node");

// How often the lines' wait looks for a signal, which ends it.
constexpr std::chrono::milliseconds kSignalLook{50};
// The output writer is waited for this long at most, and never past `kOutputBound` after the stop began.
constexpr std::chrono::seconds kWriterWait{5};
constexpr std::chrono::seconds kOutputBound{28};

using StopClock = std::chrono::steady_clock;

// Carries out the lines read before the stop for up to `kFinishLines`; what is still under way then is
// cancelled. A signal meanwhile ends the wait at once.
void finish_lines(Commands& commands, Inbox& inbox, StopClock::time_point began) {
  const auto bound = began + kFinishLines;
  bool finished = false;
  while (!finished && StopClock::now() < bound) {
    finished = commands.finish(std::min(bound, StopClock::now() + kSignalLook));
    if (!finished && !inbox.raised_signal().empty()) {
      kStopLog.info("{}: shutting down", inbox.raised_signal());
      break;
    }
  }
  if (!finished) korva_sf_core::http_client::cancel_all_requests();
}

}  // namespace

std::vector<std::shared_ptr<bot::engine::Engine>> request_bot_stops(NodeShared& node) {
  std::vector<std::shared_ptr<bot::engine::Engine>> engines;
  std::unique_lock lock(node.accounts_lock);
  node.stopping = true;
  for (auto& [id, account] : node.accounts)
    for (auto& [char_id, character] : account.characters)
      if (character.engine) {
        character.engine->request_stop(korva_sf_core::http_client::CancelCause::NodeStop);
        engines.push_back(std::move(character.engine));
      }
  return engines;
}

int stop_status(std::size_t unwritten) {
  if (unwritten == 0) return 0;
  kStopLog.error("{} records not written within {}s of the stop: exiting with status {}", unwritten,
                 kRecordsBound.count(), kRecordsNotWritten);
  return kRecordsNotWritten;
}

std::vector<std::filesystem::path> write_records_left(StopClock::time_point deadline) {
  struct Left {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::filesystem::path> failed;
  };
  auto left = std::make_shared<Left>();
  if (const auto held = store::held_paths(); !held.empty())
    kStopLog.info("writing {} file(s) held back by bots that did not stop", held.size());
  // Detached: a write stuck on the disk past the deadline is counted, not waited for.
  std::thread([left] {
    std::vector<std::filesystem::path> failed = store::write_held_now();
    bot::arena_odds::write_pending();
    battle_history::write_pending();
    store::write_again_due();
    {
      std::lock_guard lock(left->mu);
      left->failed = std::move(failed);
      left->done = true;
    }
    left->cv.notify_all();
  }).detach();
  std::vector<std::filesystem::path> not_written;
  {
    std::unique_lock lock(left->mu);
    if (left->cv.wait_until(lock, deadline, [&] { return left->done; }))
      not_written = left->failed;
    else
      not_written = store::held_paths();
  }
  for (auto& path : store::files_not_written())
    not_written.push_back(std::move(path));
  std::sort(not_written.begin(), not_written.end());
  not_written.erase(std::unique(not_written.begin(), not_written.end()), not_written.end());
  // Named up to a screenful: a full disk leaves every character's files behind.
  constexpr std::size_t kNamed = 20;
  for (std::size_t i = 0; i < std::min(not_written.size(), kNamed); ++i)
    kStopLog.error("not written at the stop: {}", not_written[i].string());
  if (not_written.size() > kNamed)
    kStopLog.error("not written at the stop: {} more file(s)", not_written.size() - kNamed);
  return not_written;
}

int stop_node(StopCause cause, StopParts parts) {
  const auto began = StopClock::now();
  NodeShared& node = *parts.node;
  // A signal also cancels every request under way, the lines' too.
  if (cause == StopCause::Signal) korva_sf_core::http_client::cancel_all_requests();
  std::vector<std::shared_ptr<bot::engine::Engine>> engines = request_bot_stops(node);
  // From here on no bot begins a request (on a busy machine the table's lock may keep this a while after
  // the cause's own line).
  kStopLog.info("stop requested of {} bot(s)", engines.size());
  std::promise<bot::engine::ExitStop> bots_done;
  std::future<bot::engine::ExitStop> bots = bots_done.get_future();
  std::thread([engines = std::move(engines), done = std::move(bots_done), began]() mutable {
    done.set_value(bot::engine::stop_all_for_exit(std::move(engines), began + kRecordsBound));
  }).detach();

  if (cause != StopCause::Signal) finish_lines(*parts.commands, *parts.inbox, began);
  const std::size_t lines_left = parts.commands->stop(began + kLinesBound);
  if (lines_left > 0) {
    kStopLog.warn("{} line(s) still under way {}s after the stop began were given up unanswered", lines_left,
                  kLinesBound.count());
    // What they use stays until the exit: the line work and the node's tables.
    (void)parts.commands.release();
    (void)new std::shared_ptr<NodeShared>(parts.node);
  }
  parts.commands.reset();
  parts.reports.reset();
  const bot::engine::ExitStop stopped = bots.get();
  // The chat sends still waiting are not made; those under way end with their requests.
  const std::size_t sends_left = notifications::process_sends().stop(std::clamp<std::chrono::milliseconds>(
      std::chrono::duration_cast<std::chrono::milliseconds>(began + kOutputBound - StopClock::now()),
      std::chrono::milliseconds::zero(), notifications::SendPool::kStopBound));
  const std::size_t files_left = write_records_left(began + kRecordsBound).size();

  // The table is emptied under its write lock; dropping the last sender then closes the queue and the
  // writer drains it.
  {
    std::unique_lock lock(node.accounts_lock);
    auto accounts = std::move(node.accounts);
    node.accounts.clear();
  }
  // The habits are saved on a timer: what the bots learned since the last save is written now.
  bot::habits::save_changes(korva_sf_core::clock::system_clock());
  parts.node.reset();
  const auto writer_wait = std::clamp<StopClock::duration>(began + kOutputBound - StopClock::now(),
                                                           StopClock::duration::zero(), kWriterWait);
  if (parts.writer_finished.wait_for(writer_wait) != std::future_status::ready)
    kStopLog.warn("stdout writer did not finish within 5s. Exiting anyway");
  const int status = stop_status(stopped.unwritten + files_left);
  if (stopped.given_up > 0 || bot::engine::abandoned_bot_threads() > 0 || lines_left > 0 || sends_left > 0) {
    // A bot, line or send thread that did not stop still runs; ending here keeps it from meeting torn-down
    // tables.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  return status;
}

}  // namespace korva_sf_lib::node
