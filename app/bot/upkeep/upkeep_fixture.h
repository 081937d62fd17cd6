// What the upkeep modules' tests share: a module run against the loopback game server on a game state the
// test builds, the exact request text a command goes out as, and the captured log lines of one target.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/bot/engine/test_fixture.h"
#include "core/command/command.h"
#include "core/gamestate/game_state.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::testing {

inline std::string request(const korva_sf_core::Command& c) {
  return *c.request_string();
}

// A sale goes to a shop the game picks ("/3/1" or "/4/1" at the end): whether `sent` is the sale `c`.
inline bool same_sale(const std::string& sent, const korva_sf_core::Command& c) {
  const std::string sale = request(c);
  const std::string stem = sale.substr(0, sale.size() - 4);
  return sent == stem + "/3/1" || sent == stem + "/4/1";
}

class UpkeepRun {
 public:
  UpkeepRun(std::string_view target, module::ModuleRun run) : target_(target), run_(std::move(run)) {
    session = f.make_session();
    state.character.name = "Hero";
    state.character.level = 100;
  }

  // Runs the module once on a fresh copy of `state`.
  korva_sf_core::Result<void> run() {
    {
      std::unique_lock lock(session->lock);
      session->session.gamestate = std::make_unique<korva_sf_core::gamestate::GameState>(state);
    }
    return again();
  }
  // Runs the module on the session's state as the last run left it.
  korva_sf_core::Result<void> again() { return f.run_module(run_, session); }
  korva_sf_core::Result<void> without_state() {
    {
      std::unique_lock lock(session->lock);
      session->session.gamestate.reset();
    }
    return again();
  }

  std::vector<std::string> lines(korva_sf_core::log::Level level) const {
    return logs.messages(target_, level);
  }
  std::vector<std::string> lines() const { return logs.messages(target_); }
  std::vector<std::string> sent() { return f.sent(); }

  korva_testing::LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
  korva_sf_core::gamestate::GameState state;

 private:
  std::string target_;
  module::ModuleRun run_;
};

}  // namespace korva_sf_lib::bot::testing
