// What the World Boss tests share: a logged-in character on the scripted loopback game server, helpers
// that shape its World Boss record, and answer texts for the balances and the shop.
#pragma once

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/bot/dungeons/world_boss/gates.h"
#include "app/bot/dungeons/world_boss/module.h"
#include "app/bot/dungeons/world_boss/world_boss_latch.h"
#include "app/bot/dungeons/world_boss/world_boss_memory.h"
#include "app/bot/engine/test_fixture.h"
#include "app/bot/module/memory.h"
#include "app/bot/services/gates.h"
#include "app/records/keyed_table.h"
#include "core/command/command_variants.h"
#include "core/gamestate/game_state.h"
#include "core/session/session.h"
#include "testing/log_capture.h"

namespace korva_sf_lib::bot::world_boss::testing {

namespace gs = korva_sf_core::gamestate;
constexpr std::string_view kTarget = "korva_sf_lib::bot::world_boss";

// Forgets what the World Boss module remembers of the character (its entry probe aside), leaving the
// services' memories as they are: a fresh start of the module within one test.
inline void forget_world_boss_memory(std::string_view key) {
  WorldBossMemory& m = world_boss_memory(key);
  m.not_running.change([](auto& at) { at.reset(); });
  m.daily_chests_refused.reset();
  m.retry_holds.reset();
  m.last_buy.reset();
  m.shop_hold_off.reset();
  m.rerolls.reset();
  m.upgrades_bought.reset();
  m.unverified.reset();
}

// "resources": mushrooms, silver, wood, stone, metal, arcane at their places.
inline std::string resources(std::uint32_t mushrooms, std::uint64_t silver = 0, std::uint64_t wood = 0,
                             std::uint64_t stone = 0, std::uint64_t metal = 0, std::uint64_t arcane = 0) {
  return fmt::format("resources:0/{}/{}/0/0/{}/0/{}/0/{}/{}/0/0/0/0/0/0", mushrooms, silver, wood, stone,
                     metal, arcane);
}

class WorldBossRun : public ::testing::Test {
 protected:
  WorldBossRun() {
    bot::module::forget_all_memories_for_tests();
    // The session holds back a command that took mushrooms, per character label and command name.
    korva_sf_core::session::mushroom_guard().reset();
    world_boss_latch::reset_for_tests();
    session = f.make_session();
    std::unique_lock lock(session->lock);
    EXPECT_TRUE(korva_sf_core::session::send_command(session->session, korva_sf_core::command::Update{}));
    std::lock_guard seen(f.mu);
    f.commands.clear();
  }
  ~WorldBossRun() override {
    korva_sf_core::session::mushroom_guard().reset();
    bot::module::forget_all_memories_for_tests();
    world_boss_latch::reset_for_tests();
  }

  gs::GameState& state() { return *session->session.gamestate; }
  gs::WorldBoss& boss() {
    if (!state().world_boss) state().world_boss.emplace();
    return *state().world_boss;
  }
  void with_battle() { boss().battle.emplace(); }
  void with_catapult() {
    boss().catapult.breaks = korva_sf_core::clock::LocalTime(std::chrono::seconds(1'800'000'000));
  }
  void level(std::uint16_t l) { state().character.level = l; }

  korva_sf_core::Result<void> run() { return f.run_module(world_boss::run, session); }
  // The request names sent since the last call (the text before ':').
  std::vector<std::string> names() {
    std::vector<std::string> out;
    std::lock_guard lock(f.mu);
    for (const auto& c : f.commands)
      out.push_back(c.substr(0, c.find(':')));
    f.commands.clear();
    return out;
  }
  std::vector<std::string> texts() {
    std::lock_guard lock(f.mu);
    std::vector<std::string> out = f.commands;
    f.commands.clear();
    return out;
  }
  std::vector<std::string> logged(korva_sf_core::log::Level level) { return logs.messages(kTarget, level); }

  korva_testing::LogCapture logs;
  engine::testing::BotFixture f;
  node::SessionHandle session;
};

}  // namespace korva_sf_lib::bot::world_boss::testing
