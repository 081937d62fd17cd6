// The harness itself, and the node binary's most basic behaviour: it starts and serves standard input until
// it is closed.
#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/fake_server.h"
#include "testing/node_binary.h"
#include "testing/temp_dir.h"

namespace korva_testing {
namespace {

// An empty wait result means the process is still running, so the first check proves that the node
// does not exit by itself within 300 ms, even with no accounts. Only then is its input closed, and
// it must end with code 0.
TEST(Harness, NodeRunsUntilStandardInputCloses) {
  ChildOptions opts;
  opts.env["KVR_NODE_CONFIG"] = R"({"shard":"test","accounts":[]})";
  ChildProcess node(KORVA_NODE_BINARY, opts);
  EXPECT_FALSE(node.wait(std::chrono::milliseconds(300)).has_value()) << node.stderr_text();
  node.close_stdin();
  EXPECT_EQ(node.wait(), 0);
}

TEST(Harness, FakeServerRecordsRequests) {
  FakeServer fake;
  fake.server().Get("/cmd.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("success", "text/plain");
  });
  fake.start();
  httplib::Client client("127.0.0.1", fake.port());
  auto res = client.Get("/cmd.php?req=abc");
  // Stops the test here if no answer came, since the next line dereferences the result.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "success");
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/cmd.php");
  // The query shows up in target but not in path.
  EXPECT_EQ(seen[0].target, "/cmd.php?req=abc");
}

TEST(Harness, TempDirIsRemoved) {
  std::filesystem::path p;
  {
    TempDir dir;
    // Copied out because the check below runs after `dir` is gone.
    p = dir.path();
    // The file sits in a subdirectory, so removal has to deal with a directory that is not empty.
    dir.write("a/b.txt", "hi");
    EXPECT_EQ(dir.read("a/b.txt"), "hi");
  }
  EXPECT_FALSE(std::filesystem::exists(p));
}

}  // namespace
}  // namespace korva_testing
