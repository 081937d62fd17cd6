// The node binary under a low soft limit of open files, black-box: every character keeps a connection to
// its server, so the node takes all the descriptors its hard limit allows. (A login that finds none left is
// tested in core/session/http_client_descriptors_test.cc: under the sanitizers a process out of descriptors
// cannot check its own memory.)
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;

class NodeOpenFiles : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
  }
  // Boots the node with `characters` accounts under these limits and gives the boot logins' "chars" and
  // "error" lines.
  std::pair<int, std::vector<std::string>> boot(int characters, ChildOptions::FileLimits limits) {
    std::vector<json> accounts;
    for (int i = 0; i < characters; ++i)
      accounts.push_back(account("acc" + std::to_string(i), "Hero" + std::to_string(i)));
    ChildOptions o = options(accounts);
    o.open_files = limits;
    ChildProcess node(KORVA_NODE_BINARY, o);
    int logged_in = 0;
    std::vector<std::string> errors;
    while (logged_in + static_cast<int>(errors.size()) < characters) {
      auto line = node.read_line(kNodeWait);
      if (!line) break;
      if (line->starts_with(R"({"type":"chars")")) ++logged_in;
      if (line->starts_with(R"({"type":"error")")) errors.push_back(*line);
    }
    EXPECT_EQ(logged_in + static_cast<int>(errors.size()), characters) << node.stderr_text();
    shut_down(node);
    return {logged_in, errors};
  }
};

TEST_F(NodeOpenFiles, RaisesItsSoftLimitSoThatManyMoreCharactersLogIn) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr int kCharacters = 200;
  if (limit.rlim_max < 2 * kCharacters) GTEST_SKIP() << "the hard limit of open files is " << limit.rlim_max;
  auto [logged_in, errors] = boot(kCharacters, {64, limit.rlim_max});
  EXPECT_EQ(logged_in, kCharacters);
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, the first: " << errors.front();
}

}  // namespace
}  // namespace korva_testing
