// The README's worked exchange with the node, replayed against the real binary: every line the README
// shows a controller sending is sent, and every line it shows the node answering must come back exactly,
// so the README cannot drift from the program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

namespace fs = std::filesystem;

// The game server the README's boot configuration names; the test puts its loopback fake there.
constexpr std::string_view kReadmeServer = "http://127.0.0.1:8080/";

struct Exchange {
  std::vector<std::pair<char, std::string>> lines;  // '>' sent to the node, '<' expected from it
};

// The indented example lines of the README's section on talking to the node, in order: "    > line"
// is written to the node, "    < line" is read from it.
Exchange readme_exchange() {
  std::ifstream in(fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "README.md");
  Exchange out;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) inside = line == "## Talking to the node";
    if (!inside || !line.starts_with("    ") || line.size() < 7) continue;
    const char dir = line[4];
    if ((dir == '>' || dir == '<') && line[5] == ' ') out.lines.emplace_back(dir, line.substr(6));
  }
  return out;
}

std::string with_server(std::string line, const std::string& server) {
  for (auto at = line.find(kReadmeServer); at != std::string::npos;
       at = line.find(kReadmeServer, at + server.size()))
    line.replace(at, kReadmeServer.size(), server);
  return line;
}

class Readme : public ::testing::Test, protected NodeEnv {};

TEST_F(Readme, WorkedExchangeIsWhatTheNodeSays) {
  const Exchange exchange = readme_exchange();
  ASSERT_GE(exchange.lines.size(), 8u) << "the README's exchange was not found";
  serve([](const std::string&) { return login_answer(); });

  // The boot configuration is the README's first line, sent on standard input.
  ChildOptions o = options({}, "1000,600000,600000,600000");
  o.env.erase("KVR_NODE_CONFIG");
  o.unset_env.push_back("KVR_NODE_CONFIG");
  ChildProcess node(KORVA_NODE_BINARY, o);

  for (const auto& [dir, text] : exchange.lines) {
    const std::string line = with_server(text, game.base_url());
    if (dir == '>') {
      ASSERT_TRUE(node.write_line(line)) << line;
      continue;
    }
    // Other lines (periodic reports) may come between; the README's line must come in order.
    std::vector<std::string> seen;
    bool found = false;
    const auto deadline = std::chrono::steady_clock::now() + kNodeWait;
    while (!found && std::chrono::steady_clock::now() < deadline) {
      auto got = node.read_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!got) break;
      found = *got == line;
      if (seen.size() < 20) seen.push_back(*got);
    }
    std::ostringstream lines_seen;
    for (const auto& s : seen)
      lines_seen << "\n  " << s;
    ASSERT_TRUE(found) << "the README says the node answers\n  " << line << "\nbut it sent"
                       << lines_seen.str() << "\n"
                       << node.stderr_text();
  }
  // The exchange ends with the shutdown command.
  EXPECT_EQ(node.wait(kNodeWait), 0) << node.stderr_text();
}

}  // namespace
}  // namespace korva_testing
