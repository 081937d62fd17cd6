// The node binary, black-box: boot errors, the greeting, bad lines, the three ways to stop, and a
// controller that closes or stops reading standard output.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "testing/child_process.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/node_env.h"

namespace korva_testing {
namespace {

class NodeProcess : public ::testing::Test {
 protected:
  void SetUp() override { serve_no_update(manifest_); }
  ChildOptions options(std::optional<std::string> boot = R"({"shard":"s1"})",
                       StdoutMode stdout_mode = StdoutMode::Read) {
    ChildOptions o;
    o.stdout_mode = stdout_mode;
    if (boot)
      o.env["KVR_NODE_CONFIG"] = *boot;
    else
      o.unset_env.push_back("KVR_NODE_CONFIG");
    o.env["KORVA_NODE_TEST_UPDATE_URL"] = manifest_.base_url() + "/downloads/cli-update.json";
    o.env["KORVA_NODE_TEST_MODELS_URL"] = "http://127.0.0.1:1/api/models";
    o.env["KORVA_LOG"] = "info";
    return o;
  }
  FakeServer manifest_;
};

TEST_F(NodeProcess, BootConfigurationFailuresExitWithTwo) {
  const std::string deep = R"({"shard":"s","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> first_line;  // none: standard input closes at once
    std::string stderr_text;
  };
  const Case cases[] = {
      {"{\"shard\":1}", std::nullopt,
       "ERROR: bad KVR_NODE_CONFIG: invalid type: integer `1`, expected a string at line 1 column 10\n"},
      {std::nullopt, std::nullopt,
       "ERROR: no boot config. Set KVR_NODE_CONFIG or send a NodeConfig as the first stdin line.\n"},
      {std::nullopt, "", "ERROR: bad boot config on stdin: EOF while parsing a value at line 1 column 0\n"},
      {std::nullopt, "\xff",
       "ERROR: no boot config. Set KVR_NODE_CONFIG or send a NodeConfig as the first stdin line.\n"},
      // An unknown key nests no deeper than the rest: the 128th level is refused from either source.
      {deep, std::nullopt, "ERROR: bad KVR_NODE_CONFIG: recursion limit exceeded at line 1 column 144\n"},
      {std::nullopt, deep,
       "ERROR: bad boot config on stdin: recursion limit exceeded at line 1 column 144\n"},
  };
  for (const auto& c : cases) {
    ChildProcess node(KORVA_NODE_BINARY, options(c.env));
    if (c.first_line) node.write_line(*c.first_line);
    node.close_stdin();
    EXPECT_EQ(node.wait(), 2);
    EXPECT_EQ(node.stderr_text(), c.stderr_text);
    EXPECT_FALSE(node.read_line(std::chrono::milliseconds(100)));
  }
}

// Under journald the start's refusals carry the error priority as the logged lines do; a refusal that
// quotes the boot text (an account sent as a text) shows none of the passwords the text holds.
TEST_F(NodeProcess, BootRefusalsCarryTheirPriorityAndNoPassword) {
  const std::string account_as_text =
      R"({"shard":"s","accounts":["{\"id\":\"a\",\"mode\":\"direct\",\"password\":\"Hunter2-Secret-Pw\"}"]})";
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "under journald" : "elsewhere");
    const std::string priority = journal ? "<3>" : "";
    {
      ChildOptions o = options("{\"shard\":1}");
      o.journal_stream = journal;
      ChildProcess node(KORVA_NODE_BINARY, o);
      node.close_stdin();
      EXPECT_EQ(node.wait(), 2);
      EXPECT_EQ(node.stderr_text(), priority +
                                        "ERROR: bad KVR_NODE_CONFIG: invalid type: integer `1`, expected a "
                                        "string at line 1 column 10\n");
    }
    {
      ChildOptions o = options(std::nullopt);
      o.journal_stream = journal;
      ChildProcess node(KORVA_NODE_BINARY, o);
      node.close_stdin();
      EXPECT_EQ(node.wait(), 2);
      EXPECT_EQ(
          node.stderr_text(),
          priority +
              "ERROR: no boot config. Set KVR_NODE_CONFIG or send a NodeConfig as the first stdin line.\n");
    }
    for (const bool from_stdin : {false, true}) {
      ChildOptions o = options(from_stdin ? std::nullopt : std::optional(account_as_text));
      o.journal_stream = journal;
      ChildProcess node(KORVA_NODE_BINARY, o);
      if (from_stdin) node.write_line(account_as_text);
      node.close_stdin();
      EXPECT_EQ(node.wait(), 2);
      const std::string err = node.stderr_text();
      EXPECT_TRUE(
          err.starts_with(priority + (from_stdin ? "ERROR: bad boot config on stdin: invalid type: string"
                                                 : "ERROR: bad KVR_NODE_CONFIG: invalid type: string")))
          << err;
      EXPECT_NE(err.find("password\\\":\\\"<redacted>"), std::string::npos) << err;
      EXPECT_EQ(err.find("Hunter2"), std::string::npos) << err;
    }
  }
}

TEST_F(NodeProcess, GreetsAndAnswersBadLines) {
  ChildProcess node(KORVA_NODE_BINARY, options(std::nullopt));
  node.write_line(R"({"shard":"from-stdin"})");
  auto hello = node.read_line();
  ASSERT_TRUE(hello) << node.stderr_text();
  EXPECT_TRUE(hello->starts_with(
      R"({"type":"hello","protocol":1,"version":"2.26.5","shard":"from-stdin","queries":[)"))
      << *hello;

  struct Case {
    std::string line, answer;
  };
  const Case cases[] = {
      {"{}",
       R"({"type":"error","account_id":null,"message":"bad command: missing field `cmd` at line 1 column 2"})"},
      {R"({"cmd":"stop","account_id":7,"char_id":"c"})",
       R"({"type":"error","account_id":null,"message":"bad command: invalid type: integer `7`, expected a string"})"},
      {"\xc3(",
       R"({"type":"error","account_id":null,"message":"bad command: stream did not contain valid UTF-8"})"},
      {R"({"cmd":"shutdown"} 1)",
       R"({"type":"error","account_id":null,"message":"bad command: trailing characters at line 1 column 20"})"},
      // A line with an id is told by it, whatever its id is.
      {R"({"cmd":"query","id":42,"account_id":"a","char_id":"c","name":"get_arena"})",
       R"({"type":"error","account_id":null,"id":42,"message":"bad command: invalid type: integer `42`, expected a string"})"},
      {R"({"cmd":"perform","id":"p1","account_id":"a","char_id":"c"})",
       R"({"type":"error","account_id":null,"id":"p1","message":"bad command: missing field `name`"})"},
  };
  node.write_line("   \t ");                   // ignored
  node.write_line("\xc2\xa0 \xe3\x80\x80\t");  // Unicode white space only: ignored too
  for (const auto& c : cases) {
    node.write_line(c.line);
    auto line = node.read_line_containing("\"error\"");
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(*line, c.answer);
  }
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(), 0);
  EXPECT_NE(node.stderr_text().find("shutdown requested"), std::string::npos);
}

TEST_F(NodeProcess, StopsOnEndOfInputAndOnSigint) {
  {
    ChildProcess node(KORVA_NODE_BINARY, options());
    ASSERT_TRUE(node.read_line_containing("hello"));
    node.close_stdin();
    EXPECT_EQ(node.wait(), 0);
    EXPECT_NE(node.stderr_text().find("stdin closed: shutting down"), std::string::npos);
  }
  {
    ChildProcess node(KORVA_NODE_BINARY, options());
    ASSERT_TRUE(node.read_line_containing("hello"));
    node.signal(SIGINT);
    EXPECT_EQ(node.wait(), 0);
    EXPECT_NE(node.stderr_text().find("SIGINT: shutting down"), std::string::npos);
  }
}

TEST_F(NodeProcess, KeepsRunningAfterTheReaderClosesStandardOutput) {
  ChildProcess node(KORVA_NODE_BINARY, options(R"({"shard":"s1"})", StdoutMode::Closed));
  for (int i = 0; i < 20; ++i)
    node.write_line("{}");  // each answered with an error line that can no longer be written
  node.write_line(R"({"cmd":"shutdown"})");
  EXPECT_EQ(node.wait(), 0) << "128 + 13 is death by SIGPIPE";
  EXPECT_NE(node.stderr_text().find("shutdown requested"), std::string::npos) << node.stderr_text();
}

TEST_F(NodeProcess, GivesUpOnAnUndrainedStandardOutputAtTheStop) {
  ChildProcess node(KORVA_NODE_BINARY, options(R"({"shard":"s1"})", StdoutMode::Hold));
  // Far more answers than a pipe holds, none of them read.
  std::string lines;
  for (int i = 0; i < 5000; ++i)
    lines += "{}\n";
  ASSERT_TRUE(node.write(lines));
  node.close_stdin();
  // The writer's limit is 5 s; the wait's 15 s leave room for a loaded machine working through the
  // 5000 lines first, and still tell an exit from a hang.
  EXPECT_EQ(node.wait(std::chrono::seconds(15)), 0);
  EXPECT_NE(node.stderr_text().find("stdout writer did not finish within 5s. Exiting anyway"),
            std::string::npos)
      << node.stderr_text();
}

}  // namespace
}  // namespace korva_testing
