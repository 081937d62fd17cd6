// A request that finds the process out of file descriptors: the client tells it apart from a server that
// cannot be reached, and the error made of it names the cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/session/http_client.h"
#include "testing/fake_game_server.h"

namespace korva_sf_core::http_client {
namespace {

// Run in a child process: uses up its open files, sends one request, frees them; 0 when the request
// failed for want of a descriptor and said so.
int request_without_descriptors(const std::string& url) {
  auto client = build(ConnectionOptions{});
  rlimit limit{};
  if (client == nullptr || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  // One answered request first: the server's threads are then past their start, where the sanitizer's
  // checks want a descriptor of their own.
  // Another client, so that the request below finds no connection kept open. It lives until the end: were
  // it let go now, the server's side of its connection could close after the descriptors below are taken
  // and leave the request one to connect with.
  std::string warm;
  auto other = build(ConnectionOptions{});
  if (other == nullptr || !other->get(url, {}, &warm)) return 5;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> taken;
  for (int fd = 0; (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
    taken.push_back(fd);
  std::string refusal;
  const bool answered = client->get(url, {}, &refusal).has_value();
  for (int fd : taken)
    ::close(fd);
  if (answered) return 2;
  if (refusal != kTooManyOpenFiles) return 3;
  return failed_request(refusal).to_string() == "Could not communicate with the server: too many open files"
             ? 0
             : 4;
}

TEST(HttpClientDescriptors, ARequestWithoutADescriptorLeftSaysSo) {
  // The server's threads run before the child starts: a forked child could find one of their locks held
  // for ever, so the child starts the test over in a new process instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  korva_testing::FakeGameServer server;
  server.start();
  // The child ran this test from its start, server included: it stops that server before it exits, so
  // that no thread of it outlives the test.
  EXPECT_EXIT(
      {
        const int status = request_without_descriptors(server.base_url() + "cmd.php");
        server.stop();
        std::exit(status);
      },
      ::testing::ExitedWithCode(0), "");
  // With descriptors to spare, the same request reaches the server.
  std::string refusal;
  EXPECT_TRUE(build(ConnectionOptions{})->get(server.base_url() + "cmd.php", {}, &refusal));
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(failed_request("").to_string(), "Could not communicate with the server");
}

}  // namespace
}  // namespace korva_sf_core::http_client
