// A request that would leave fewer descriptors than the reserve the node keeps for its own files: the
// client tells it apart from a server that cannot be reached, and the error made of it names the limit and
// what to raise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/session/http_client.h"
#include "core/session/transfers.h"
#include "testing/fake_game_server.h"

namespace korva_sf_core::http_client {
namespace {

// Run in a child process: takes open files until `free` descriptors are left under a limit of 256, sends
// one request, frees them; 0 when the request was refused for the reserve and said so, 6 when it was
// answered.
int request_with_descriptors_left(const std::string& url, std::size_t free) {
  auto client = build(ConnectionOptions{});
  rlimit limit{};
  if (client == nullptr || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  // One answered request first: the server's threads are then past their start, where the sanitizer's
  // checks want a descriptor of their own. Its server closes every connection, so the request below
  // finds none kept open.
  std::string warm;
  if (!client->get(url, {}, &warm)) return 5;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> taken;
  for (int fd = 0;
       transfers::open_descriptors() + free < limit.rlim_cur && (fd = ::open("/dev/null", O_RDONLY)) >= 0;)
    taken.push_back(fd);
  std::string refusal;
  const bool answered = client->get(url, {}, &refusal).has_value();
  for (int fd : taken)
    ::close(fd);
  if (answered) return 6;
  if (refusal != kTooManyOpenFiles) return 3;
  const std::string text = failed_request(refusal).to_string();
  return text.starts_with("Could not communicate with the server: too many open files: ") &&
                 text.find("ulimit -n") != std::string::npos && text.find("LimitNOFILE=") != std::string::npos
             ? 0
             : 4;
}

TEST(HttpClientDescriptors, ARequestWithoutADescriptorLeftSaysSo) {
  // The server's threads run before the child starts: a forked child could find one of their locks held
  // for ever, so the child starts the test over in a new process instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  korva_testing::FakeGameServer server;
  server.set_handler([](const korva_testing::RawRequest&) {
    korva_testing::FakeAnswer a{200, "ok"};
    a.headers.emplace_back("Connection", "close");
    return a;
  });
  server.start();
  // The child ran this test from its start, server included: it stops that server before it exits, so
  // that no thread of it outlives the test.
  // Fewer left than the reserve the node keeps for its own files: refused, none taken.
  EXPECT_EXIT(
      {
        const int status =
            request_with_descriptors_left(server.base_url() + "cmd.php", transfers::kDescriptorReserve - 4);
        server.stop();
        std::exit(status);
      },
      ::testing::ExitedWithCode(0), "");
  // A few more than the reserve: answered.
  EXPECT_EXIT(
      {
        const int status =
            request_with_descriptors_left(server.base_url() + "cmd.php", transfers::kDescriptorReserve + 8);
        server.stop();
        std::exit(status);
      },
      ::testing::ExitedWithCode(6), "");
  // With descriptors to spare, the same request reaches the server.
  std::string refusal;
  EXPECT_TRUE(build(ConnectionOptions{})->get(server.base_url() + "cmd.php", {}, &refusal));
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(failed_request("").to_string(), "Could not communicate with the server");
}

// The process's descriptors that are sockets.
int open_sockets() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) ++n;
  }
  return n;
}

// Descriptors grow with the connections in use, not with the clients: a hundred clients (a character's
// each) that have sent their requests to one server hold a few connections between them and no socket
// pair each.
TEST(HttpClientDescriptors, ClientsOfOneServerShareAFewConnections) {
  korva_testing::FakeGameServer server;
  server.set_handler([](const korva_testing::RawRequest&) { return korva_testing::FakeAnswer{200, "ok"}; });
  server.start();
  ASSERT_TRUE(build(ConnectionOptions{})->get(server.base_url(), {}));
  const int before = open_sockets();
  std::vector<std::shared_ptr<HttpClient>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(build(ConnectionOptions{}));
    ASSERT_TRUE(clients.back()->get(server.base_url() + "c" + std::to_string(i), {}));
  }
  // The server's own ends of the connections are sockets of this process too.
  EXPECT_LE(open_sockets() - before, 2 * transfers::kIdleConnectionsPerRoute);
  EXPECT_EQ(server.requests().size(), 101u);
  // Once the last of them is gone, so are the connections.
  clients.clear();
  bool closed = false;
  for (int i = 0; i < 500 && !(closed = open_sockets() <= before); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(closed) << open_sockets() << " sockets, " << before << " before";
}

}  // namespace
}  // namespace korva_sf_core::http_client
