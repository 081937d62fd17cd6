/*
 * Turns a bot's last records into closures that the caller of hand_off runs later, outside the
 * lock. One mutex guards what keep stored, and a hand_off before any keep returns no writes and
 * counts none unwritten.
 */
#include "app/bot/module/final_records.h"

#include <utility>

#include "app/records/analytics.h"
#include "app/records/battle_history.h"

namespace korva_sf_lib::bot::module {

void FinalRecords::keep(std::shared_ptr<analytics::RunRecorder> run, std::string server_url, std::string name,
                        std::string character_id) {
  std::lock_guard lock(mu_);
  run_ = std::move(run);
  url_ = std::move(server_url);
  name_ = std::move(name);
  character_id_ = std::move(character_id);
}

FinalRecords::Handed FinalRecords::hand_off(std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<analytics::RunRecorder> run;
  Handed handed;
  {
    std::lock_guard lock(mu_);
    if (!run_) return handed;
    run = run_;
    // Taking the pending battles moves them out: whoever flushes them first writes them, once.
    handed.writes.emplace_back([url = url_, name = name_, id = character_id_] {
      battle_history::flush_pending(url, name, id);
      return true;
    });
  }
  // The local shared_ptr keeps the recorder alive with the lock released: this call may wait until
  // the deadline, which would otherwise block keep.
  analytics::RunRecorder::HandOff record = run->hand_off(deadline);
  if (record.write) handed.writes.push_back(std::move(record.write));
  if (record.unwritten) ++handed.unwritten;
  return handed;
}

}  // namespace korva_sf_lib::bot::module
