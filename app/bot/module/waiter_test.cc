// The real waiter: a bot's pause is one wait now, so a stop request must still end it at once.
#include "app/bot/module/waiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korva_sf_lib::bot::module {
namespace {

using namespace std::chrono_literals;

TEST(SystemWaiter, StopEndsALongStepAtOnce) {
  Waiter& w = system_waiter();
  // Several waits on one thread: each must wake on its own stop request, not on an earlier one's.
  for (int round = 0; round < 3; ++round) {
    std::stop_source stop;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(5ms);
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.wait_step(stop.get_token(), 1h)) << round;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << round;
  }
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(w.wait_step(stopped.get_token(), 1h));
  EXPECT_FALSE(w.wait_for(stopped.get_token(), 1h));
}

TEST(SystemWaiter, StepWaitsTheRestWhole) {
  Waiter& w = system_waiter();
  std::stop_source stop;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(w.wait_step(stop.get_token(), 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  // A step whose rest is already spent returns at once.
  EXPECT_TRUE(w.wait_step(stop.get_token(), -5ms));
}

}  // namespace
}  // namespace korva_sf_lib::bot::module
