// The node binary stopped by a signal while its boot logins wait on a game server that never answers them,
// black-box, with the production request time-out of 30 s: the signal ends the logins' requests, so the
// node stops at once instead of after their time-outs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace node_boot_stop {
namespace {

TEST(NodeBootStop, ASignalDuringTheBootLoginsEndsThemAtOnce) {
  NodeEnv env;
  FakeGameServer mute;
  mute.set_handler([](const RawRequest&) {
    FakeAnswer never;
    never.stall = true;
    return never;
  });
  mute.start();
  constexpr int kAccounts = 3;
  std::vector<nlohmann::json> accounts;
  for (int i = 0; i < kAccounts; ++i) {
    nlohmann::json a = env.account("acc" + std::to_string(i), "Mute" + std::to_string(i));
    a["server"] = mute.base_url();
    accounts.push_back(std::move(a));
  }
  ChildProcess node(KORVA_NODE_BINARY, env.options(accounts));
  // Every login is under way (a guard of ten seconds, not a timing).
  for (int i = 0; i < 1000 && mute.requests().size() < kAccounts; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(mute.requests().size(), std::size_t{kAccounts}) << node.stderr_text();
  node.signal(SIGTERM);
  // Well within the logins' 30-s time-out.
  const auto status = node.wait(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << node.stderr_text();
  EXPECT_EQ(*status, 0) << node.stderr_text();
  EXPECT_NE(node.stderr_text().find("SIGTERM: shutting down"), std::string::npos) << node.stderr_text();
  mute.stop();
}

}  // namespace
}  // namespace node_boot_stop
}  // namespace korva_testing
