// The records a character's bot works with: the handles its engine, supervisor, loop and modules share
// (BotContext), what every bot of the node shares (BotEnv: notifications, clocks, waits, timings and the
// module table) and what one module run is given (ModuleContext).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/module/final_records.h"
#include "app/bot/module/memory.h"
#include "app/bot/module/module_count.h"
#include "app/bot/module/shared_session.h"
#include "app/bot/module/status.h"
#include "app/bot/module/waiter.h"
#include "app/config/bot_config.h"
#include "app/platform/notifications.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/random.h"

namespace korva_sf_lib::bot::module {

// A value behind a read/write lock, read and written whole.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}
  T get() const {
    std::shared_lock lock(mu_);
    return value_;
  }
  void set(T value) {
    std::unique_lock lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::shared_mutex mu_;
  T value_;
};

// The handles the engine, the supervisor and every loop run share; each lives as long as its last holder.
struct BotContext {
  node::SessionHandle session;
  std::shared_ptr<Guarded<config::BotConfig>> config;
  std::shared_ptr<Guarded<BotStatus>> status;
  std::shared_ptr<Guarded<std::string>> activity;
  std::shared_ptr<std::atomic<std::uint8_t>> current_module;
  // None for a loop run without an engine (tests).
  std::shared_ptr<FinalRecords> records;
  std::stop_token stop;
};

struct ModuleContext;
// A module's run: it takes the session's write lock itself for as long as it works.
using ModuleRun = std::function<korva_sf_core::Result<void>(const ModuleContext&)>;
using ModuleTable = std::array<ModuleRun, kModuleCount>;

struct Timings {
  std::chrono::nanoseconds stop_limit = std::chrono::seconds(5);
  std::chrono::nanoseconds restart_delay = std::chrono::seconds(10);
};

// Shared by every bot of the node. The handles are reference-counted so that a bot thread that outlived
// its stop keeps what it uses.
struct BotEnv {
  notifications::Notifier notifier;
  std::shared_ptr<const korva_sf_core::clock::Clock> clock;
  std::shared_ptr<korva_sf_core::random::RandomSource> random;
  std::shared_ptr<Waiter> waiter;
  Timings timings;
  std::shared_ptr<const ModuleTable> modules;

  // The system clock, random source and waiter, the real timings and the module table.
  static BotEnv system(notifications::Notifier notifier);
};

// What one module run is given.
struct ModuleContext {
  const node::SessionHandle& session;
  std::stop_token stop;
  const config::BotConfig& settings;  // the cycle's copy
  const BotEnv& env;
  const std::string& character_key;  // server URL '|' character name
  const std::string& account_label;  // character name '@' server host
  // The cycle's module order from its settings (before an event puts the event modules first).
  const std::vector<std::uint8_t>& order;
  // What the bot remembers about this character (memory_of(character_key)).
  CharacterMemory& memory;
};

}  // namespace korva_sf_lib::bot::module
