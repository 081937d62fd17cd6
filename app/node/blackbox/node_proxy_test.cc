// The node binary behind proxies that refuse its accounts' credentials, black-box: the controller is told
// what it always was, and every line the logins leave in the log names its account.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/fake_game_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

using nlohmann::json;

// Both proxies accept only the password "right", and behind() builds accounts that send another
// one, so every login made through it fails at its proxy and not at the game server. The two kinds
// matter because an HTTP proxy and a SOCKS5 proxy refuse credentials in different ways.
class NodeProxy : public ::testing::Test, protected NodeEnv {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
    http.accept_only("proxyuser", "right");
    socks.accept_only("proxyuser", "right");
    http.start();
    socks.start();
  }
  json behind(const std::string& id, const std::string& name, const FakeProxy& proxy) const {
    json a = account(id, name);
    a["proxy"] = {{"url", proxy.url()}, {"username", "proxyuser"}, {"password", "WrongProxySecret"}};
    return a;
  }
  FakeProxy http{FakeProxy::Kind::Http};
  FakeProxy socks{FakeProxy::Kind::Socks5};
};

TEST_F(NodeProxy, EveryLineOfALoginRefusedByItsProxyNamesTheAccount) {
  ChildProcess node(KORVA_NODE_BINARY,
                    options({behind("acc1", "Alpha", http), behind("acc2", "Beta", socks)}));
  std::vector<std::string> errors;
  for (int i = 0; i < 2; ++i)
    errors.push_back(line_of_type(node, "error"));
  // The two boot logins may fail in either order. In these lines account_id comes before the
  // message, so sorting puts acc1 first whichever finished first.
  std::sort(errors.begin(), errors.end());
  const std::string failed = "direct login failed: Could not communicate with the server";
  EXPECT_EQ(errors, (std::vector<std::string>{
                        R"({"type":"error","account_id":"acc1","message":")" + failed + "\"}",
                        R"({"type":"error","account_id":"acc2","message":")" + failed + "\"}"}));

  // A login the controller asks for runs under its account's name too.
  node.write_line(json{{"cmd", "add_account"}, {"account", behind("acc3", "Gamma", http)}}.dump());
  EXPECT_EQ(line_of_type(node, "ack"),
            R"({"type":"ack","cmd":"add_account","ok":false,"error":")" + failed + "\"}");
  shut_down(node);

  // Read after the shutdown, so that the counts below cover the whole run.
  const std::string log = node.stderr_text();
  std::vector<std::string> warnings;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" warning ") != std::string::npos) warnings.push_back(line);
  // One warning for each refused login: Alpha and Beta at boot, Gamma through add_account.
  ASSERT_EQ(warnings.size(), 3u) << log;
  for (const std::string& line : warnings) {
    const bool alpha = line.find("[Alpha] ") != std::string::npos;
    const bool beta = line.find("[Beta] ") != std::string::npos;
    const bool gamma = line.find("[Gamma] ") != std::string::npos;
    // The three bools add up as integers, so a line that names no account (0) or two of them (2)
    // fails.
    EXPECT_EQ(alpha + beta + gamma, 1) << line;
    // Alpha and Gamma go through the HTTP proxy, whose refusal is status 407. Beta's SOCKS5
    // handshake has no such status, so only the protocol's name is expected there.
    if (alpha || gamma)
      EXPECT_TRUE(line.ends_with("the proxy " + http.url() + " refused the credentials (407)")) << line;
    if (beta) EXPECT_NE(line.find("SOCKS5"), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("WrongProxySecret"), std::string::npos);
  // One request each from Alpha and Gamma: a refused login is not tried again.
  EXPECT_EQ(http.seen().size(), 2u);
}

}  // namespace
}  // namespace korva_testing
