// The README's worked exchanges with the node, replayed against the real binary: every line the README
// shows a controller sending is sent, and every line it shows the node answering must come back exactly,
// so the README cannot drift from the program. Its reference of the queries' and actions' arguments is
// checked against what the node reads, and so are the answers of the coupon action, the stop and exit
// statuses, the log's form and the environment variables it names.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/node/blackbox/ledger_test_util.h"
#include "testing/child_process.h"
#include "testing/fake_server.h"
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

// The texts in backquotes of a README text, each once.
std::set<std::string> backquoted_all(const std::string& text) {
  std::set<std::string> out;
  for (auto open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
    const auto close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    out.insert(text.substr(open + 1, close - open - 1));
    open = close;
  }
  return out;
}

// The README's section as one text, each run of white space one blank.
std::string section_text(std::string_view title) {
  std::string out;
  for (const std::string& line : readme_section(title)) {
    std::istringstream words(line);
    for (std::string word; words >> word;)
      out += word + " ";
  }
  return out;
}

// Every answer the coupon action gives is one the reference lists, the code and the status as it names
// them.
TEST_F(Readme, CouponAnswersAreTheOnesTheReferenceLists) {
  std::set<std::string> listed;
  for (const std::string& line : readme_section("Queries and actions"))
    if (line.starts_with("| `redeem_coupon_code` |")) listed = backquoted_all(line);
  ASSERT_FALSE(listed.empty()) << "the README's coupon row was not found";
  serve([](const std::string& text) {
    const bool zed = text.find("Zed") != std::string::npos;
    return login_with_payment_ids(zed ? "Zed" : "Hero", zed ? 0 : 4242);
  });
  FakeServer page;
  page.server().Post("/redeem", [](const httplib::Request& req, httplib::Response& res) {
    const auto code = [&](std::string_view c) {
      return req.body.starts_with("coupon=" + std::string(c) + "&");
    };
    res.status = code("GOOD123") ? 200 : code("BAD999") ? 400 : code("BUSY777") ? 429 : 500;
    res.set_content("ok", "text/plain");
  });
  page.start();
  // What the node answered, with the code and the status as the reference writes them.
  const auto as_listed = [](const std::string& line, const std::string& code) {
    const json answer = parsed(line);
    std::string text = answer.value("ok", false) ? answer["data"].dump() : answer.value("error", "");
    if (const auto at = text.find(code); at != std::string::npos) text.replace(at, code.size(), "<code>");
    return std::regex_replace(text, std::regex("HTTP [0-9]+"), "HTTP <status>");
  };
  {
    ChildOptions o = options({account("acc1"), account("acc2", "Zed")});
    o.env["KORVA_COUPON_REDEEM_BASE"] = page.base_url();
    ChildProcess node(KORVA_NODE_BINARY, o);
    ASSERT_TRUE(announced(node, 2)) << node.stderr_text();
    for (const std::string code : {"GOOD123", "BAD999", "BUSY777", "DOWN500"}) {
      const std::string answer = perform(node, "redeem_coupon_code", json{{"code", code}}.dump());
      EXPECT_TRUE(listed.contains(as_listed(answer, code))) << answer;
    }
    const std::string no_ids =
        perform(node, "redeem_coupon_code", R"({"code":"GOOD123"})", Who{"acc2", "Zed@127.0.0.1"});
    EXPECT_TRUE(listed.contains(as_listed(no_ids, "GOOD123"))) << no_ids;
    shut_down(node);
  }
  // The build's own setting, empty by default, as the README's example meets it.
  ChildOptions o = options({account("acc1")});
  o.unset_env.push_back("KORVA_COUPON_REDEEM_BASE");
  ChildProcess node(KORVA_NODE_BINARY, o);
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  const std::string unsent = perform(node, "redeem_coupon_code", R"({"code":"ABC123"})");
  EXPECT_TRUE(listed.contains(as_listed(unsent, "ABC123"))) << unsent;
  shut_down(node);
}

// A `game_command` line whose command does not read is no command: an error line, and no ack.
TEST_F(ReadmeReference, AGameCommandLineThatDoesNotReadGetsAnErrorLine) {
  const std::string text = section_text("Queries and actions");
  ASSERT_NE(text.find("line, `bad command: ` and what is wrong"), std::string::npos);
  ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  const std::string head =
      R"({"cmd":"game_command","account_id":"acc1","char_id":"Hero@127.0.0.1","command":)";
  for (const std::string command : {R"("Nope")", R"({"HallOfFamePage":{"page":"x"}})", "{}", "7"}) {
    node.write_line(head + command + "}");
    const json error = parsed(line_of_type(node, "error"));
    const std::string message = error.value("message", "");
    EXPECT_TRUE(message.starts_with("bad command: ")) << command << ": " << message;
    if (command == R"("Nope")") {
      EXPECT_TRUE(message.starts_with("bad command: unknown variant `Nope`, expected one of ")) << message;
    }
  }
  // No ack came for any of them: the next ack is the stop's.
  EXPECT_EQ(stop_bot(node), R"({"type":"ack","cmd":"stop","ok":true})");
  EXPECT_TRUE(commands().empty());
  shut_down(node);
}

// The stop and exit statuses the README gives.
TEST_F(Readme, ExitStatusesAreTheOnesItGives) {
  const std::string text = section_text("Starting and stopping");
  for (const char* said : {"`SIGTERM: shutting down`", "exits with status 0", "exits with status 2",
                           "exits with status 1", "exits with status 3", "`korva-node --update`"})
    ASSERT_NE(text.find(said), std::string::npos) << said;
  serve([](const std::string&) { return login_answer(); });
  {
    ChildProcess node(KORVA_NODE_BINARY, options({account("acc1")}));
    ASSERT_TRUE(announced(node)) << node.stderr_text();
    node.signal(SIGTERM);
    EXPECT_EQ(node.wait(kNodeWait), 0);
    EXPECT_NE(node.stderr_text().find("SIGTERM: shutting down"), std::string::npos) << node.stderr_text();
  }
  struct Case {
    const char* what;
    std::optional<std::string> config;  // KVR_NODE_CONFIG; none: standard input, closed at once
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"a boot configuration that does not read", std::string("{"), {}, 2},
      {"no boot configuration", std::nullopt, {}, 2},
      {"the update mode without a build to fetch", std::nullopt, {"--update"}, 1},
  };
  for (const Case& c : cases) {
    ChildOptions o = options({});
    o.args = c.args;
    if (c.config) {
      o.env["KVR_NODE_CONFIG"] = *c.config;
    } else {
      o.env.erase("KVR_NODE_CONFIG");
      o.unset_env.push_back("KVR_NODE_CONFIG");
    }
    ChildProcess node(KORVA_NODE_BINARY, o);
    node.close_stdin();
    EXPECT_EQ(node.wait(kNodeWait), c.status) << c.what;
    EXPECT_NE(node.stderr_text().find("ERROR: "), std::string::npos) << c.what << ": " << node.stderr_text();
  }
}

// The log's form, the journal's filter and the state directory, each with the README's own example.
TEST_F(Readme, LogJournalAndStateDirectoryAreAsTheConfigurationSays) {
  const std::string text = section_text("Configuration");
  std::string log_filter, journal_only;
  for (const std::string& quoted : backquoted_all(text)) {
    if (quoted.starts_with("KORVA_LOG=")) log_filter = quoted.substr(10);
    if (quoted.starts_with("KORVA_WIRE_JOURNAL_ONLY=")) journal_only = quoted.substr(24);
  }
  ASSERT_EQ(log_filter, "warn,korva_sf_core::session=debug");
  ASSERT_EQ(journal_only, "login,update");
  ASSERT_NE(text.find("`old-server-map.log`"), std::string::npos);
  ASSERT_NE(text.find("a warning line says `warning`, and `KORVA_LOG` takes `warn` or `warning`"),
            std::string::npos);

  serve([](const std::string&) { return login_answer(); });
  const fs::path journal = home.path() / "journal.jsonl";
  const fs::path state = home.path() / "state";
  ChildOptions o = options({account("acc1")});
  o.env["KORVA_LOG"] = log_filter;
  o.env["KORVA_WIRE_JOURNAL"] = journal.string();
  o.env["KORVA_WIRE_JOURNAL_ONLY"] = journal_only;
  o.env["KORVA_NODE_STATE_DIR"] = state.string();
  ChildProcess node(KORVA_NODE_BINARY, o);
  ASSERT_TRUE(announced(node)) << node.stderr_text();
  const std::string head =
      R"({"cmd":"game_command","account_id":"acc1","char_id":"Hero@127.0.0.1","command":)";
  answer_next({200, "error:not now"});
  node.write_line(head + R"("Update"})");
  EXPECT_NE(ack_of(node).find(R"("ok":false)"), std::string::npos);
  node.write_line(head + R"({"HallOfFamePage":{"page":0}}})");
  EXPECT_EQ(ack_of(node), R"({"type":"ack","cmd":"game_command","ok":true})");
  shut_down(node);

  // One record a line: time, level, target, text; a warning says so in full, and only the session's
  // target writes below the warning level.
  const std::regex record(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z +(\w+) +([\w:]+): .*)");
  std::set<std::string> levels;
  std::istringstream err(node.stderr_text());
  for (std::string line; std::getline(err, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, record)) continue;
    levels.insert(m[1]);
    if (m[1] == "info" || m[1] == "debug") {
      EXPECT_EQ(m[2], "korva_sf_core::session") << line;
    }
  }
  EXPECT_TRUE(levels.contains("warning")) << node.stderr_text();
  EXPECT_FALSE(levels.contains("warn"));
  EXPECT_NE(node.stderr_text().find(" warning korva_sf_core::session: [Hero] Command Update failed: Server "
                                    "responded with error: not now"),
            std::string::npos)
      << node.stderr_text();

  // The journal holds the requests whose command names a word of the filter, and no other.
  std::ifstream in(journal);
  std::set<std::string> journaled;
  for (std::string line; std::getline(in, line);) {
    const json entry = json::parse(line, nullptr, false);
    if (entry.is_object() && entry.contains("what")) journaled.insert(entry["what"].get<std::string>());
  }
  EXPECT_TRUE(journaled.contains("Update")) << journal;
  for (const auto& what : journaled)
    EXPECT_TRUE(what.find("Login") != std::string::npos || what.find("Update") != std::string::npos) << what;

  // A modern server leaves nothing in the state directory: it holds the old servers' map log only.
  EXPECT_TRUE(!fs::exists(state) || fs::is_empty(state));
}

}  // namespace
}  // namespace korva_testing
