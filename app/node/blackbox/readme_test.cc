// The README's worked exchanges with the node, replayed against the real binary: every line the README
// shows a controller sending is sent, and every line it shows the node answering must come back exactly,
// so the README cannot drift from the program. Its reference of the queries' and actions' arguments is
// checked against what the node reads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/node/blackbox/ledger_test_util.h"
#include "testing/child_process.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The game server the README's boot configuration names; the test puts its loopback fake there.
constexpr std::string_view kReadmeServer = "http://127.0.0.1:8080/";

struct Exchange {
  std::vector<std::pair<char, std::string>> lines;  // '>' sent to the node, '<' expected from it
};

// The lines of one README section ("## <title>"), up to the next one.
std::vector<std::string> readme_section(std::string_view title) {
  std::ifstream in(fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "README.md");
  std::vector<std::string> out;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("## ")) inside = line.substr(3) == title;
    if (inside) out.push_back(line);
  }
  return out;
}

// The indented example lines of a README section, in order: "    > line" is written to the node,
// "    < line" is read from it.
Exchange readme_exchange(std::string_view title = "Talking to the node") {
  Exchange out;
  for (const std::string& line : readme_section(title)) {
    if (!line.starts_with("    ") || line.size() < 7) continue;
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

class Readme : public ::testing::Test, protected NodeEnv {
 protected:
  // Sends the lines of `exchange` and expects its answers in order, other lines between them aside.
  void replay(ChildProcess& node, const Exchange& exchange) const;
};

void Readme::replay(ChildProcess& node, const Exchange& exchange) const {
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
}

TEST_F(Readme, WorkedExchangeIsWhatTheNodeSays) {
  const Exchange exchange = readme_exchange();
  ASSERT_GE(exchange.lines.size(), 8u) << "the README's exchange was not found";
  serve([](const std::string&) { return login_answer(); });

  // The boot configuration is the README's first line, sent on standard input.
  ChildOptions o = options({}, "1000,600000,600000,600000");
  o.env.erase("KVR_NODE_CONFIG");
  o.unset_env.push_back("KVR_NODE_CONFIG");
  ChildProcess node(KORVA_NODE_BINARY, o);
  ASSERT_NO_FATAL_FAILURE(replay(node, exchange));
  // The exchange ends with the shutdown command.
  EXPECT_EQ(node.wait(kNodeWait), 0) << node.stderr_text();
}

// One row of the reference's tables: a call, and one argument it takes with its example value.
struct ReferenceRow {
  std::string cmd;  // "query" or "perform"
  std::string call;
  std::string argument;  // empty for "none"
  std::string missing;   // what the call does without it
  std::string example;   // JSON text
};

// The text between the first pair of backquotes of a cell, or the cell itself when it has none.
std::string backquoted(const std::string& cell) {
  const auto open = cell.find('`');
  const auto close = open == std::string::npos ? open : cell.find('`', open + 1);
  if (close == std::string::npos) return cell;
  return cell.substr(open + 1, close - open - 1);
}

// The rows of the reference's two tables, "| query | ..." and "| action | ...".
std::vector<ReferenceRow> reference_rows() {
  std::vector<ReferenceRow> rows;
  std::string cmd;
  for (const std::string& line : readme_section("Queries and actions")) {
    if (line.starts_with("| query |")) cmd = "query";
    if (line.starts_with("| action |")) cmd = "perform";
    if (!line.starts_with("| `") || cmd.empty()) continue;
    // No cell holds a '|'.
    std::vector<std::string> cells;
    std::istringstream split(line.substr(1, line.size() - 2));
    for (std::string cell; std::getline(split, cell, '|');) {
      const auto first = cell.find_first_not_of(' ');
      cells.push_back(
          first == std::string::npos ? "" : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    EXPECT_EQ(cells.size(), 6u) << line;
    if (cells.size() != 6) continue;
    const bool none = cells[2] == "none";
    rows.push_back(
        {cmd, backquoted(cells[0]), none ? "" : backquoted(cells[2]), cells[4], backquoted(cells[5])});
  }
  return rows;
}

class ReadmeReference : public Readme {
 protected:
  void SetUp() override {
    serve([](const std::string&) { return login_answer(); });
    // One ledger row, so that a limit of rows shows.
    korva_sf_lib::bot::models::dungeon_run::Choice row;
    row.floor = 1;
    row.offered = {"OpenDoor", "Wheel"};
    store_ledger(home, key(), {row});
  }
};

// Every name the node announces is in the reference, and nothing else.
TEST_F(ReadmeReference, NamesEveryCallTheNodeAnnounces) {
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
  const json hello = parsed(line_of_type(node, "hello"));
  std::map<std::string, std::set<std::string>> names, documented;
  for (const auto& name : hello.value("queries", json::array()))
    names["query"].insert(name.get<std::string>());
  for (const auto& name : hello.value("performs", json::array()))
    names["perform"].insert(name.get<std::string>());
  for (const auto& row : reference_rows())
    documented[row.cmd].insert(row.call);
  EXPECT_EQ(documented, names);
  EXPECT_EQ(names["query"].size(), 31u);
  EXPECT_EQ(names["perform"].size(), 11u);
}

// Each argument the reference names is one the node reads: the answer with the example value (or with a
// value of no argument's form) differs from the answer without it, and without it the call does what
// the reference says: fails with the quoted text, or answers as with the quoted value.
TEST_F(ReadmeReference, ArgumentsAreTheOnesTheNodeReads) {
  const std::vector<ReferenceRow> rows = reference_rows();
  ASSERT_GE(rows.size(), 42u) << "the README's reference was not found";
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();

  // Each call's arguments all given, as the examples show them.
  std::map<std::string, json> full;
  for (const auto& row : rows) {
    if (row.argument.empty()) continue;
    const json example = json::parse(row.example, nullptr, false);
    ASSERT_FALSE(example.is_discarded()) << row.call << " " << row.argument << ": " << row.example;
    full[row.call][row.argument] = example;
  }
  int checked = 0;
  for (const auto& row : rows) {
    if (row.argument.empty()) continue;
    const json& with = full[row.call];
    json without = with;
    without.erase(row.argument);
    json misshapen = with;
    misshapen[row.argument] = json::array();
    const std::string given = ask(node, row.cmd, row.call, with.dump());
    const std::string left_out = ask(node, row.cmd, row.call, without.dump());
    const std::string wrong = ask(node, row.cmd, row.call, misshapen.dump());
    EXPECT_TRUE(given != left_out || wrong != left_out)
        << row.call << " does not read the argument \"" << row.argument << "\": " << left_out.substr(0, 300);
    if (row.missing.starts_with("error `")) {
      EXPECT_EQ(left_out, failed(backquoted(row.missing))) << row.call << " without " << row.argument;
    } else if (row.missing.starts_with("as `")) {
      json as_default = with;
      as_default[row.argument] = json::parse(backquoted(row.missing));
      EXPECT_EQ(left_out, ask(node, row.cmd, row.call, as_default.dump()))
          << row.call << " without " << row.argument;
    }
    ++checked;
  }
  EXPECT_GE(checked, 12);
  shut_down(node);
}

// What the reference says of settings: a record replaces the whole one, keys the node does not know are
// ignored, and a known key of the wrong kind makes the line no command.
TEST_F(ReadmeReference, SettingsAreReplacedWhole) {
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  const auto send_config = [&](const std::string& record) {
    node.write_line(R"({"cmd":"config","account_id":"acc1","char_id":"Hero@127.0.0.1","config":)" + record +
                    "}");
  };
  const std::string ok = R"({"type":"ack","cmd":"config","ok":true})";
  json defaults = data_of(query(node, "get_bot_config"));
  ASSERT_EQ(defaults["auto_quest"], true);

  send_config(R"({"auto_quest":false,"auto_qest":true})");
  EXPECT_EQ(ack_of(node), ok);
  const json changed = data_of(query(node, "get_bot_config"));
  EXPECT_EQ(changed["auto_quest"], false);
  EXPECT_FALSE(changed.contains("auto_qest"));

  send_config("{}");
  EXPECT_EQ(ack_of(node), ok);
  json reset = data_of(query(node, "get_bot_config"));
  EXPECT_EQ(reset["config_version"], 0);
  reset.erase("config_version");
  defaults.erase("config_version");
  EXPECT_EQ(reset, defaults);

  send_config(R"({"auto_quest":5})");
  EXPECT_TRUE(parsed(line_of_type(node, "error")).value("message", "").starts_with("bad command: "));
  EXPECT_EQ(data_of(query(node, "get_bot_config"))["auto_quest"], true);
  shut_down(node);
}

// The reference's worked game commands come back as it shows them.
TEST_F(ReadmeReference, WorkedGameCommandsAreWhatTheNodeSays) {
  const Exchange exchange = readme_exchange("Queries and actions");
  ASSERT_EQ(exchange.lines.size(), 4u) << "the README's worked commands were not found";
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  ASSERT_NO_FATAL_FAILURE(replay(node, exchange));
  EXPECT_EQ(commands().size(), 2u);
  shut_down(node);
}

}  // namespace
}  // namespace korva_testing
