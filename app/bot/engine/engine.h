// The node's handle of one character's running bot: the start (settings masked by the server's features,
// the supervisor thread spawned), the settings replacement while it runs, the stop, and the status and
// activity the node reports. The supervisor runs the bot loop again 10 s after it threw or returned
// though nobody asked it to stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/bot/engine/contract.h"
#include "core/protocol/flavour.h"
#include "core/session/http_client.h"

namespace korva_sf_lib::bot::engine {

using korva_sf_core::http_client::CancelCause;
using korva_sf_core::protocol::ServerFeatures;

// The settings with every switch of a missing server feature off; the rest unchanged.
config::BotConfig mask(const config::BotConfig& config, const ServerFeatures& features);

class Engine {
 public:
  // Masks a copy of the stored settings with the session's server features and starts the supervisor.
  static std::shared_ptr<Engine> start(node::SessionHandle session, const config::BotConfig& stored,
                                       BotEnv env);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The running loop takes the new settings at the head of its next cycle.
  void replace_config(const config::BotConfig& config);
  // Requests the stop without waiting: from now on the bot begins no request and ends the one under way,
  // whose refusal names `cause` (the first one asked).
  void request_stop(CancelCause cause);
  // Requests the stop and waits up to the stop limit for the supervisor; past it the thread is left to
  // end on its own. A second stop returns at once.
  void stop(CancelCause cause = CancelCause::BotStop);
  // The node's stop: as `stop`, and a bot past the limit hands its final records over for the caller to
  // write (a final save under way is waited for until `deadline`); none for a bot that stopped in time.
  std::optional<module::FinalRecords::Handed> stop_for_exit(std::chrono::steady_clock::time_point deadline);

  BotStatus status() const;
  std::string activity() const;
  std::uint8_t current_module() const;
  const std::string& key() const { return key_; }
  const ServerFeatures& features() const { return features_; }

  struct Finished;

 private:
  Engine() = default;

  std::string key_;
  BotContext ctx_;
  BotEnv env_;
  ServerFeatures features_{};
  std::stop_source stop_;
  std::shared_ptr<std::atomic<CancelCause>> cause_;
  std::mutex task_mu_;
  std::optional<std::jthread> task_;
  std::shared_ptr<Finished> finished_;

  // Waits the stop limit for the task taken out; false when it was given up (left running).
  bool wait_or_give_up(std::jthread& task);
};

// Stops the bots side by side: every stop is requested at once and each bot gets the one stop limit,
// so the whole stop takes no longer than the slowest bot's, at most the limit.
void stop_all(std::vector<std::shared_ptr<Engine>> engines, CancelCause cause = CancelCause::BotStop);

// The node's stop of its bots, side by side (`Engine::stop_for_exit`), their stops already requested. The
// records of a bot given up are written here, each by the thread that stopped the bot; so are those of the
// bots an earlier stop gave up that still run (a "stop" line's, a removed account's). Returns by
// `deadline` at the latest: how many bots were given up and how many of their records were not written by
// then (the writes still under way go on until the process ends).
struct ExitStop {
  std::size_t given_up = 0;
  std::size_t unwritten = 0;
};
ExitStop stop_all_for_exit(std::vector<std::shared_ptr<Engine>> engines,
                           std::chrono::steady_clock::time_point deadline);

// The supervisor's body: runs the bot loop until `ctx.stop` is requested. Every line its thread logs
// meanwhile names the character ("[name] ...").
void supervise(const BotContext& ctx, const BotEnv& env);

// Bot threads that did not stop within the limit and were left running.
std::uint32_t abandoned_bot_threads();

}  // namespace korva_sf_lib::bot::engine
