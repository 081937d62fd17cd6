// The node binary's command line: a usage, a version or a usage error, each at once and without a boot
// configuration or a data directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "testing/child_process.h"
#include "testing/node_binary.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

TEST(NodeOptions, AnswerAtOnceWhileStandardInputStaysOpen) {
  const struct {
    std::string arg;
    int status;
    std::string first_out;  // empty: nothing on standard output
    std::string first_err;
  } cases[] = {
      {"--help", 0, "Usage: korva-node [--help | --version | --update [--dry-run]]", ""},
      {"-h", 0, "Usage: korva-node [--help | --version | --update [--dry-run]]", ""},
      {"--version", 0, "korva-node 2.26.5", ""},
      {"--bogus", 2, "", "korva-node: unknown option --bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    TempDir home;
    ChildOptions o;
    o.args = {c.arg};
    o.env["XDG_CONFIG_HOME"] = home.path().string();
    o.unset_env = {"KVR_NODE_CONFIG"};
    ChildProcess node(KORVA_NODE_BINARY, o);
    EXPECT_EQ(node.wait(std::chrono::seconds(20)), c.status);
    const auto line = node.read_line(std::chrono::milliseconds(500));
    if (c.first_out.empty())
      EXPECT_FALSE(line);
    else
      EXPECT_EQ(line, c.first_out);
    const std::string err = node.stderr_text();
    EXPECT_EQ(err.substr(0, err.find('\n')), c.first_err);
    EXPECT_FALSE(std::filesystem::exists(home / "korva-sf")) << "the data directory was touched";
  }
}

}  // namespace
}  // namespace korva_testing
