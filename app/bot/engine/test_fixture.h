// What the bot engine's tests share: a real session against a loopback game server that answers logins
// and plays a script of answers to the other commands, a fake clock and waiter, a data directory in a
// temporary directory, and a module table of substitutes (every module succeeds unless a test says else).
#pragma once

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/bot/dungeons/world_boss/world_boss_gate.h"
#include "app/bot/engine/contract.h"
#include "app/bot/engine/cycle_hooks.h"
#include "app/bot/engine/modules.h"
#include "app/bot/models/remote.h"
#include "app/bot/services/diag.h"
#include "app/bot/services/event_log.h"
#include "app/bot/services/gates.h"
#include "app/bot/services/habits.h"
#include "app/bot/services/mushroom_budget.h"
#include "app/bot/services/notices.h"
#include "app/bot/services/state_dump.h"
#include "app/bot/services/unmoved.h"
#include "app/records/battle_history.h"
#include "app/records/keyed_table.h"
#include "core/command/command.h"
#include "core/protocol/protocol.h"
#include "core/session/http_client.h"
#include "core/session/session.h"
#include "testing/fake_clock.h"
#include "testing/fake_game_server.h"
#include "testing/fake_waiter.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::bot::engine::testing {

inline std::string own_save(int level) {
  std::string s;
  for (int i = 0; i < 45; ++i)
    s += (i ? "/" : "") + std::to_string(i == 1 ? 99 : i == 3 ? level : (i == 18 || i == 20) ? 1 : 0);
  return s;
}

inline std::string login_answer() {
  return "sessionid:abcdefabcdefabcdefabcdefabcdef12&ownplayersavecharacter:" + own_save(10) +
         "&ownplayername:Hero&resources:0/30/0/0/0/0/0/0/0/0/0/0/0/0/0/0/0";
}

// The watch a module test's session carries: the engine's (when set) behind a hook that requests the bot's
// stop just before a command of the given start goes out, so that command is cancelled unsent.
class StopBefore final : public korva_sf_core::CommandWatch {
 public:
  StopBefore(std::shared_ptr<korva_sf_core::CommandWatch> inner, std::stop_source stop, std::string text)
      : inner_(std::move(inner)), stop_(std::move(stop)), text_(std::move(text)) {}
  std::optional<korva_sf_core::CoreError> before(const korva_sf_core::command::Command& command,
                                                 const korva_sf_core::gamestate::GameState* state) override {
    if (command.request_string().value_or(command.name()).starts_with(text_)) stop_.request_stop();
    return inner_ ? inner_->before(command, state) : std::nullopt;
  }
  void after(const korva_sf_core::command::Command& command,
             const korva_sf_core::gamestate::GameState& state) override {
    if (inner_) inner_->after(command, state);
  }

 private:
  std::shared_ptr<korva_sf_core::CommandWatch> inner_;
  std::stop_source stop_;
  std::string text_;
};

class BotFixture {
 public:
  BotFixture() {
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    korva_sf_core::protocol::reset_learned_protocols();
    korva_sf_core::session::set_pause_for_testing([](std::chrono::milliseconds) {});
    // The session's hold-back of mushroom-charging commands is process-wide.
    korva_sf_core::session::mushroom_guard().reset();
    module::forget_all_memories_for_tests();
    diag::reset_tally_for_tests();
    reset_notices_for_tests();
    battle_history::reset_for_tests();
    event_log::reset_for_tests();
    habits::reset_for_tests();
    mushroom_budget::reset_for_tests();
    // The loop asks for decision models every cycle; a closed loopback port answers at once.
    models::remote::reset_for_tests();
    models::remote::set_env({"http://127.0.0.1:1/api/models", true, std::chrono::seconds(2)});
    for (auto& m : table)
      m = [](const ModuleContext&) { return korva_sf_core::Result<void>(); };
    settings.poll_interval_secs = 5;
    server.set_handler([this](const korva_testing::RawRequest& r) {
      const std::string text = korva_testing::decode_modern(r);
      std::lock_guard lock(mu);
      if (text.starts_with("AccountLogin:")) {
        ++logins;
        return korva_testing::FakeAnswer{200, login_answer()};
      }
      commands.push_back(text);
      if (script.empty() && refusal) return korva_testing::FakeAnswer{200, "Error:" + *refusal};
      if (script.empty()) return korva_testing::FakeAnswer{200, "a:1"};
      korva_testing::FakeAnswer a = script.front();
      script.pop_front();
      return a;
    });
    server.start();
  }
  ~BotFixture() {
    korva_sf_core::session::set_pause_for_testing(nullptr);
    korva_sf_core::protocol::reset_learned_protocols();
  }

  void answer(std::string body, int times = 1) {
    std::lock_guard lock(mu);
    for (int i = 0; i < times; ++i)
      script.push_back({200, body});
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mu);
    return commands;
  }

  node::SessionHandle make_session() {
    return std::make_shared<node::SharedSession>(
        korva_sf_core::Session(*korva_sf_core::protocol::Url::parse(server.base_url()),
                               korva_sf_core::RegularCredentials{"hero", std::string(40, 'a')}, {},
                               korva_sf_core::http_client::build({})));
  }

  BotEnv env() {
    BotEnv e;
    notifications::Notifier::Options o;
    o.clock = clock.get();
    o.spawn = nullptr;  // nothing is delivered
    e.notifier = notifications::Notifier(o);
    e.clock = clock;
    e.random = nullptr;
    e.waiter = waiter;
    e.modules = std::make_shared<const ModuleTable>(table);
    return e;
  }

  BotContext context(node::SessionHandle session) {
    BotContext c;
    c.session = std::move(session);
    c.config = std::make_shared<Guarded<config::BotConfig>>(settings);
    c.status = std::make_shared<Guarded<BotStatus>>(BotStatus::running());
    c.activity = std::make_shared<Guarded<std::string>>("Starting...");
    c.current_module = std::make_shared<std::atomic<std::uint8_t>>(kNoModule);
    c.stop = stop.get_token();
    return c;
  }

  // The key and the label of the fixture's character.
  std::string key() const { return server.base_url() + "|hero"; }
  std::string label() const { return "hero@127.0.0.1"; }

  // Runs one module once on `session` with the fixture's settings, clock, waiter and stop token, the way
  // the loop calls it.
  korva_sf_core::Result<void> run_module(const ModuleRun& run, const node::SessionHandle& session) {
    const BotEnv e = env();
    const std::string k = key(), l = label();
    const config::BotConfig cycle = settings;
    const std::vector<std::uint8_t> order = module_order(cycle);
    const ModuleContext ctx{session, stop.get_token(), cycle, e, k, l, order, module::memory_of(k)};
    if (stop_before_ && stop_before_->empty()) cancel_.request_stop();
    set_watch(session, stop_before_.value_or(""));
    stop_before_.reset();
    // As the engine's bot thread: its requests end once its stop is requested.
    const std::atomic<korva_sf_core::http_client::CancelCause> cause{
        korva_sf_core::http_client::CancelCause::BotStop};
    const korva_sf_core::http_client::CancelScope cancel(cancel_.get_token(), &cause);
    auto result = run(ctx);
    if (cancel_.stop_requested()) cancel_ = std::stop_source();  // the next run is the bot started again
    return result;
  }

  // Sets the session's watch as the engine sets it on the bot's session (none with `watch_commands` off),
  // with the hook of `stop_before` when given. It is set again only when it changes, so a test that sets
  // it first can then hold the session's lock to show that a run takes none.
  void set_watch(const node::SessionHandle& session, const std::string& hook = {}) {
    module::CharacterMemory& memory = module::memory_of(key());
    const Watching wanted{watch_commands ? &memory : nullptr, hook};
    auto& [whose, had] = watching_[session.get()];
    if (whose.lock() != session) had = Watching{};  // a new session where an old one was
    if (had == wanted) return;
    std::unique_lock lock(session->lock);
    std::shared_ptr<korva_sf_core::CommandWatch> watch;
    if (watch_commands) watch = unmoved::make_watch(memory, *clock);
    if (!hook.empty()) watch = std::make_shared<StopBefore>(std::move(watch), cancel_, hook);
    session->session.command_watch = std::move(watch);
    had = wanted;
    whose = session;
  }

  // In the next run, the bot's stop is requested just before the first command whose request text starts
  // with `text` goes out: that command and every later one are cancelled unsent ("" stops at once).
  void stop_before(std::string text) { stop_before_ = std::move(text); }

  // The engine's watch of the commands whose answer does not move the state, on the session of each run.
  bool watch_commands = true;
  korva_testing::TempDir home;
  korva_testing::FakeGameServer server;
  std::shared_ptr<korva_testing::FakeClock> clock = std::make_shared<korva_testing::FakeClock>();
  std::shared_ptr<korva_testing::FakeWaiter> waiter = std::make_shared<korva_testing::FakeWaiter>(*clock);
  std::stop_source stop;
  ModuleTable table;
  config::BotConfig settings = config::BotConfig::defaults();

  std::mutex mu;
  std::deque<korva_testing::FakeAnswer> script;
  // Set: the game refuses with this text every command (but the login) that the script has no answer for.
  std::optional<std::string> refusal;
  std::vector<std::string> commands;
  int logins = 0;

 private:
  struct Watching {
    module::CharacterMemory* memory = nullptr;  // the watch's, none without one
    std::string stop_before;
    bool operator==(const Watching&) const = default;
  };
  std::stop_source cancel_;
  std::optional<std::string> stop_before_;
  std::map<const node::SharedSession*, std::pair<std::weak_ptr<node::SharedSession>, Watching>> watching_;
};

}  // namespace korva_sf_lib::bot::engine::testing
