// The node's handle of one character's running bot: the start (settings masked by the server's features,
// the supervisor thread spawned), the settings replacement while it runs, the stop, and the status and
// activity the node reports. The supervisor runs the bot loop again 10 s after it threw or returned
// though nobody asked it to stop.
#pragma once

#include <condition_variable>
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

namespace korva_sf_lib::bot::engine {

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
  // Requests the stop and waits up to the stop limit for the supervisor; past it the thread is left to
  // end on its own. A second stop returns at once.
  void stop();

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
  std::mutex task_mu_;
  std::optional<std::jthread> task_;
  std::shared_ptr<Finished> finished_;
};

// Stops the bots side by side: every stop is requested at once and each bot gets the one stop limit,
// so the whole stop takes no longer than the slowest bot's, at most the limit.
void stop_all(std::vector<std::shared_ptr<Engine>> engines);

// The supervisor's body: runs the bot loop until `ctx.stop` is requested. Every line its thread logs
// meanwhile names the character ("[name] ...").
void supervise(const BotContext& ctx, const BotEnv& env);

// Bot threads that did not stop within the limit and were left running.
std::uint32_t abandoned_bot_threads();

}  // namespace korva_sf_lib::bot::engine
