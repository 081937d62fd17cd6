#include "app/bot/engine/engine.h"

#include <pthread.h>

#include <atomic>
#include <thread>

#include "app/bot/engine/bot_loop.h"
#include "app/bot/engine/modules.h"
#include "core/base/log.h"
#include "core/base/log_lines.h"
#include "core/session/http_client.h"

namespace korva_sf_lib::bot::engine {
namespace {

namespace core = korva_sf_core;
constexpr core::log::Target kLog("korva_sf_lib::bot::engine");

std::atomic<std::uint32_t> g_abandoned{0};

template <class T>
std::shared_ptr<T> unowned(T& object) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

}  // namespace

struct Engine::Finished {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void set() {
    {
      std::lock_guard lock(mu);
      done = true;
    }
    cv.notify_all();
  }
  bool wait_for(std::chrono::nanoseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [this] { return done; });
  }
  bool is_done() {
    std::lock_guard lock(mu);
    return done;
  }
};

namespace {

// The bots a "stop", a removal or a new login gave up while the node ran on: each ends on its own, and the
// node's stop takes over the final records of those still running then.
struct LeftRunning {
  std::shared_ptr<module::FinalRecords> records;
  std::shared_ptr<Engine::Finished> finished;
};
std::mutex g_left_mu;
std::vector<LeftRunning> g_left;

void leave_running(LeftRunning bot) {
  std::lock_guard lock(g_left_mu);
  std::erase_if(g_left, [](LeftRunning& b) { return b.finished->is_done(); });
  g_left.push_back(std::move(bot));
}

}  // namespace

config::BotConfig mask(const config::BotConfig& config, const ServerFeatures& f) {
  config::BotConfig c = config;
  for (std::uint8_t id = 0; id < kModuleCount; ++id) {
    const ServerMask& m = server_mask(id);
    if (!m.feature || core::protocol::has(f, *m.feature)) continue;
    for (bool config::BotConfig::*setting : m.settings)
      if (setting != nullptr) c.*setting = false;
  }
  return c;
}

std::shared_ptr<Engine> Engine::start(node::SessionHandle session, const config::BotConfig& stored,
                                      BotEnv env) {
  std::shared_ptr<Engine> e(new Engine());
  // Read without the session's lock: a bot left over from an earlier start may still hold it.
  const std::string url = session->server_url.text();
  const std::string name = session->name;
  e->features_ = core::protocol::server_flavour(session->server_url).features();
  e->key_ = url + "|" + name;
  config::BotConfig masked = mask(stored, e->features_);
  kLog.info(
      "Engine start [{}|{}]: dungeon={}/{}/{} skills={} dice={} toilet={} guild={} fortress={} underworld={} pets={} quest={}",
      url, name, masked.auto_dungeon, masked.auto_tower, masked.auto_dungeon_portal, masked.auto_skills,
      masked.auto_dice_game, masked.auto_toilet, masked.auto_guild, masked.auto_fortress,
      masked.auto_underworld, masked.auto_pets, masked.auto_quest);

  e->ctx_.session = std::move(session);
  e->ctx_.config = std::make_shared<Guarded<config::BotConfig>>(std::move(masked));
  e->ctx_.status = std::make_shared<Guarded<BotStatus>>(BotStatus::running());
  e->ctx_.activity = std::make_shared<Guarded<std::string>>("Starting...");
  e->ctx_.current_module = std::make_shared<std::atomic<std::uint8_t>>(kNoModule);
  e->env_ = std::move(env);
  e->finished_ = std::make_shared<Finished>();
  e->ctx_.records = std::make_shared<module::FinalRecords>();
  e->cause_ = std::make_shared<std::atomic<CancelCause>>(CancelCause::BotStop);
  // The thread holds its own references, so one that outlives its stop finds everything it uses.
  std::jthread t([ctx = e->ctx_, env = e->env_, finished = e->finished_,
                  cause = e->cause_](std::stop_token stop) mutable {
    ctx.stop = stop;
    // From the stop on, the bot's request under way ends and it starts no other.
    const core::http_client::CancelScope cancelled(stop, cause.get());
    // Named for the crash log's lines.
    pthread_setname_np(pthread_self(), "korva-bot");
    supervise(ctx, env);
    finished->set();
  });
  e->stop_ = t.get_stop_source();
  e->ctx_.stop = e->stop_.get_token();
  e->task_.emplace(std::move(t));
  return e;
}

Engine::~Engine() {
  stop();
}

void Engine::replace_config(const config::BotConfig& config) {
  config::BotConfig masked = mask(config, features_);
  kLog.info(
      "Engine: configuration replaced while running [{}]: dungeon={}/{}/{} skills={} dice={} toilet={} guild={} fortress={}",
      key_, masked.auto_dungeon, masked.auto_tower, masked.auto_dungeon_portal, masked.auto_skills,
      masked.auto_dice_game, masked.auto_toilet, masked.auto_guild, masked.auto_fortress);
  ctx_.config->set(std::move(masked));
}

void Engine::request_stop(CancelCause cause) {
  if (!stop_.stop_requested()) cause_->store(cause);
  stop_.request_stop();
}

bool Engine::wait_or_give_up(std::jthread& task) {
  if (finished_->wait_for(env_.timings.stop_limit)) {
    task.join();
    return true;
  }
  // Logged on the thread that stops the bot, which names no character of its own.
  const core::log::CharacterScope named(ctx_.session->name);
  kLog.warn("Bot task did not stop within 5s. Aborting");
  task.detach();
  g_abandoned.fetch_add(1);
  return false;
}

void Engine::stop(CancelCause cause) {
  request_stop(cause);
  std::optional<std::jthread> task;
  {
    std::lock_guard lock(task_mu_);
    task.swap(task_);
  }
  if (task && !wait_or_give_up(*task)) leave_running({ctx_.records, finished_});
}

std::optional<module::FinalRecords::Handed> Engine::stop_for_exit(
    std::chrono::steady_clock::time_point deadline) {
  request_stop(CancelCause::NodeStop);
  std::optional<std::jthread> task;
  {
    std::lock_guard lock(task_mu_);
    task.swap(task_);
  }
  if (!task || wait_or_give_up(*task)) return std::nullopt;
  return ctx_.records->hand_off(deadline);
}

void stop_all(std::vector<std::shared_ptr<Engine>> engines, CancelCause cause) {
  std::erase(engines, nullptr);
  for (auto& e : engines)
    e->request_stop(cause);
  if (engines.size() == 1) return engines.front()->stop(cause);
  std::vector<std::thread> stopping;
  stopping.reserve(engines.size());
  for (auto& e : engines)
    stopping.emplace_back([&e, cause] { e->stop(cause); });
  for (auto& t : stopping)
    t.join();
}

ExitStop stop_all_for_exit(std::vector<std::shared_ptr<Engine>> engines,
                           std::chrono::steady_clock::time_point deadline) {
  std::erase(engines, nullptr);
  std::vector<LeftRunning> left;
  {
    std::lock_guard lock(g_left_mu);
    left.swap(g_left);
  }
  // Outlives this call: the threads still writing at the deadline go on with it.
  struct Tally {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t running = 0;
    std::size_t given_up = 0;
    std::size_t unwritten = 0;  // records handed over or waited for and not written yet
  };
  auto tally = std::make_shared<Tally>();
  tally->running = engines.size() + left.size();
  // On the thread that stopped the bot: the records it handed over, if it was given up.
  auto write = [](Tally& t, std::optional<module::FinalRecords::Handed> taken) {
    module::FinalRecords::Handed handed = taken ? std::move(*taken) : module::FinalRecords::Handed{};
    {
      std::lock_guard lock(t.mu);
      if (taken) ++t.given_up;
      t.unwritten += handed.writes.size() + handed.unwritten;
    }
    for (auto& one : handed.writes) {
      (void)one();
      std::lock_guard lock(t.mu);
      --t.unwritten;
    }
  };
  auto done = [](Tally& t) {
    {
      std::lock_guard lock(t.mu);
      --t.running;
    }
    t.cv.notify_all();
  };
  for (auto& e : engines)
    std::thread([tally, e = std::move(e), deadline, write, done]() mutable {
      write(*tally, e->stop_for_exit(deadline));
      // What the bot shares with the node goes before the node is told: once all are done it tears down.
      e.reset();
      done(*tally);
    }).detach();
  for (auto& bot : left)
    std::thread([tally, bot = std::move(bot), deadline, write, done]() mutable {
      if (!bot.finished->is_done()) write(*tally, bot.records->hand_off(deadline));
      bot = {};
      done(*tally);
    }).detach();
  std::unique_lock lock(tally->mu);
  tally->cv.wait_until(lock, deadline, [&] { return tally->running == 0; });
  return {tally->given_up, tally->unwritten};
}

BotStatus Engine::status() const {
  return ctx_.status->get();
}
std::string Engine::activity() const {
  return ctx_.activity->get();
}
std::uint8_t Engine::current_module() const {
  return ctx_.current_module->load();
}

void supervise(const BotContext& ctx, const BotEnv& env) {
  // Every line of this thread, the loop's and its modules', names the character.
  std::string name;
  {
    std::shared_lock read(ctx.session->lock);
    name = session_name(ctx.session->session);
  }
  const core::log::CharacterScope named(name);
  while (true) {
    if (ctx.stop.stop_requested()) break;
    std::optional<std::string> panic;
    try {
      bot_loop(ctx, env);
    } catch (const std::exception& e) {
      panic = e.what();
    } catch (...) {
      panic = "unknown exception";
    }
    if (ctx.stop.stop_requested()) break;
    if (panic) {
      kLog.error("Bot loop PANICKED; restarting in 10s (see crashes.log for details)");
      note_crash(*env.clock, "bot loop", *panic);
      ctx.status->set(BotStatus::failed("Recovered from a crash: restarting"));
    } else {
      kLog.warn("Bot loop exited unexpectedly (not cancelled); restarting in 10s");
    }
    if (!env.waiter->wait_for(ctx.stop, env.timings.restart_delay)) break;
  }
  ctx.status->set(BotStatus::stopped());
}

std::uint32_t abandoned_bot_threads() {
  return g_abandoned.load();
}

}  // namespace korva_sf_lib::bot::engine

namespace korva_sf_lib::bot::module {

// Made here: the real module table is the engine's.
BotEnv BotEnv::system(notifications::Notifier notifier) {
  BotEnv env;
  env.notifier = std::move(notifier);
  env.clock = engine::unowned<const korva_sf_core::clock::Clock>(korva_sf_core::clock::system_clock());
  env.random = engine::unowned(korva_sf_core::random::system_random());
  env.waiter = engine::unowned(system_waiter());
  env.modules = engine::default_module_table();
  return env;
}

}  // namespace korva_sf_lib::bot::module
