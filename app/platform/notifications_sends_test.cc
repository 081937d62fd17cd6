#include "app/platform/notifications_sends.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/notifications.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"
#include "testing/silent_endpoint.h"
#include "testing/temp_dir.h"

namespace korva_sf_lib::notifications {
namespace {

using korva_sf_core::log::Level;
using korva_testing::LogCapture;
using korva_testing::process_threads;
using korva_testing::SilentEndpoint;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kSendsTarget = "korva_sf_lib::notifications";

Notifier notifier_through(SendPool& pool) {
  Notifier::Options o;
  o.delivery.allow_loopback_http = true;
  o.spawn = [&pool](std::function<void()> task) { pool.post(std::move(task)); };
  return Notifier(std::move(o));
}

// Many characters' notices to a chat service that never answers: the sends hold the pool's few threads,
// the rest wait in its queue or are refused and counted, and the stop ends the requests under way at once
// instead of after their time-outs (8 s, three attempts each).
TEST(SendPoolTest, ADeadServiceHoldsAFewThreadsAndTheStopEndsThem) {
  korva_testing::TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  SilentEndpoint endpoint;
  SendPool pool({.threads = 4, .queued = 16});
  const Notifier notifier = notifier_through(pool);
  const std::size_t before = process_threads();
  LogCapture logs;
  constexpr int kNotices = 300;
  for (int i = 0; i < kNotices; ++i)
    notify(notifier, {endpoint.url("/hook"), "", ""}, "Level Up!", "Hero " + std::to_string(i), true);
  ASSERT_TRUE(endpoint.holds(4));
  EXPECT_EQ(pool.threads(), 4u);
  // Beside the pool's, at most the two threads that drive every request of the process.
  EXPECT_LE(process_threads(), before + 4 + 2);
  const std::uint64_t refused = pool.not_sent();
  EXPECT_GE(refused, kNotices - 16u - 4u);
  EXPECT_LE(refused, kNotices - 16u);
  EXPECT_THAT(logs.messages(kSendsTarget, Level::Warn),
              Contains(HasSubstr("the chat services are behind: 16 notifications wait to be sent")));

  EXPECT_EQ(pool.stop(SendPool::kStopBound), 0u);
  EXPECT_EQ(pool.threads(), 0u);
  EXPECT_EQ(pool.not_sent(), kNotices - 4u);
  const auto warned = logs.messages(kSendsTarget, Level::Warn);
  // On a loaded machine a thread may take a queued send while the notices still come, which ends one spell
  // of refusals and starts another: each spell is told, and together they count every refused send.
  const std::regex behind(R"(^(\d+) notifications? not sent while the chat services were behind$)");
  std::uint64_t told = 0;
  for (const std::string& line : warned)
    if (std::smatch m; std::regex_match(line, m, behind)) told += std::stoull(m[1].str());
  EXPECT_EQ(told, refused);
  EXPECT_THAT(warned, Contains(::testing::EndsWith(" not sent: the node is stopping")));
  EXPECT_EQ(std::count(warned.begin(), warned.end(),
                       "Discord could not be reached for the notification: cancelled: the node is stopping"),
            4);
  EXPECT_FALSE(pool.post([] {}));
  EXPECT_EQ(pool.not_sent(), kNotices - 3u);
}

// A send waiting out a rate limit of 20 s is let go by the stop; it makes no further attempt.
TEST(SendPoolTest, TheStopEndsAPauseBetweenAttempts) {
  korva_testing::FakeServer service;
  std::promise<void> asked;
  std::atomic<int> seen{0};
  service.server().Post("/hook", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 429;
    res.set_header("Retry-After", "20");
    if (seen++ == 0) asked.set_value();
  });
  service.start();
  SendPool pool({.threads = 1, .queued = 4});
  const Notifier notifier = notifier_through(pool);
  LogCapture logs;
  notify(notifier, {service.base_url() + "/hook", "", ""}, "Level Up!", "x", true);
  asked.get_future().wait();
  EXPECT_EQ(pool.stop(SendPool::kStopBound), 0u);
  EXPECT_EQ(seen.load(), 1);
  EXPECT_THAT(
      logs.messages(kSendsTarget, Level::Warn),
      ElementsAre("Discord could not be reached for the notification: cancelled: the node is stopping"));
}

// While the one thread is held, the queue fills: the sends past it are refused with one warning, and the
// first send queued again tells how many were not made.
TEST(SendPoolTest, RefusedSendsAreCountedAndToldOncePerSpell) {
  SendPool pool({.threads = 1, .queued = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> held;
  std::atomic<int> ran{0};
  std::mutex mu;
  std::condition_variable cv;
  auto counted = [&] {
    std::lock_guard lock(mu);
    ++ran;
    cv.notify_all();
  };
  LogCapture logs;
  ASSERT_TRUE(pool.post([&] {
    held.set_value();
    released.wait();
    counted();
  }));
  held.get_future().wait();
  EXPECT_TRUE(pool.post(counted));
  EXPECT_TRUE(pool.post(counted));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(pool.post(counted));
  EXPECT_EQ(pool.threads(), 1u);
  EXPECT_EQ(pool.not_sent(), 3u);
  release.set_value();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran == 3; }));
  }
  EXPECT_TRUE(pool.post(counted));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran == 4; }));
  }
  EXPECT_EQ(pool.stop(SendPool::kStopBound), 0u);
  EXPECT_THAT(
      logs.messages(kSendsTarget, Level::Warn),
      ElementsAre("the chat services are behind: 2 notifications wait to be sent, so this one and those "
                  "after it are not sent until one is",
                  "3 notifications not sent while the chat services were behind"));
  EXPECT_EQ(pool.threads(), 0u);
}

// A send whose thread outlives the stop's bound is left to end on its own, holding what it uses.
TEST(SendPoolTest, ASendPastTheBoundIsLeftRunning) {
  auto pool = std::make_unique<SendPool>(SendPool::Limits{.threads = 2, .queued = 2});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> held;
  std::promise<void> ended;
  ASSERT_TRUE(pool->post([&] {
    held.set_value();
    released.wait();  // deaf to the stop
    ended.set_value();
  }));
  held.get_future().wait();
  EXPECT_EQ(pool->stop(std::chrono::milliseconds(10)), 1u);
  pool.reset();
  release.set_value();
  ended.get_future().wait();
}

}  // namespace
}  // namespace korva_sf_lib::notifications
