// What the chat sends cost while the chat service is dead: many characters' bots raise notices at once
// through the node's own notifier (the process's send threads) to a loopback webhook that takes every
// connection and never answers. Prints the most threads the sends added to the process, the notices not
// sent, and how long the stop took to end the sends under way.
//
//   notify_threads [--characters N] [--notices-each K] [--seconds S] [--detached]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/notifications.h"
#include "app/platform/notifications_sends.h"
#include "testing/silent_endpoint.h"
#include "testing/temp_dir.h"

using SteadyClock = std::chrono::steady_clock;
namespace notifications = korva_sf_lib::notifications;

int main(int argc, char** argv) {
  int characters = 500;
  int notices_each = 4;
  double seconds = 10;
  bool detached = false;  // the former form, a thread of its own per send, for the figure before
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--detached") {
      detached = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (a == "--characters")
      characters = std::atoi(argv[++i]);
    else if (a == "--notices-each")
      notices_each = std::atoi(argv[++i]);
    else if (a == "--seconds")
      seconds = std::atof(argv[++i]);
  }
  korva_testing::TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  korva_testing::SilentEndpoint webhook;
  notifications::Notifier::Options options;
  options.delivery.allow_loopback_http = true;  // the production time-out of 8 s stays
  if (detached) options.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  const notifications::Notifier notifier(std::move(options));
  const long before = static_cast<long>(korva_testing::process_threads());

  std::atomic<long> most{before};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      const long now = static_cast<long>(korva_testing::process_threads());
      long seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const long with_sampler = static_cast<long>(korva_testing::process_threads());

  // Eight threads raise every character's notices, as the characters' bots would, all at once.
  constexpr int kRaisers = 8;
  {
    std::vector<std::thread> raisers;
    for (int r = 0; r < kRaisers; ++r)
      raisers.emplace_back([&, r] {
        for (int c = r; c < characters; c += kRaisers)
          for (int k = 0; k < notices_each; ++k)
            notifications::notify(notifier, {webhook.url("/api/webhooks/1/x"), "", ""}, "Bot Error",
                                  "Hero" + std::to_string(c) + " encountered an error: " + std::to_string(k),
                                  true);
      });
    for (auto& t : raisers)
      t.join();
  }
  // The raisers are gone: from here on every thread beyond the sampler's is the sends'.
  most = static_cast<long>(korva_testing::process_threads());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long during = static_cast<long>(korva_testing::process_threads());
  const auto stop_began = SteadyClock::now();
  const std::size_t left = notifications::process_sends().stop(notifications::SendPool::kStopBound);
  const double stop_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - stop_began).count();
  sampling = false;
  sampler.join();
  // Counted without the sampler's and the raisers' own threads: what the sends added.
  const long sampler_threads = with_sampler - before;
  std::printf(
      "notify_threads%s: %d characters x %d notices to a dead webhook: threads added by the sends at most %ld, "
      "after %.0f s %ld; notices not sent %llu of %d; the stop ended the sends under way in %.0f ms, %zu "
      "left\n",
      detached ? " --detached" : "", characters, notices_each, most.load() - before - sampler_threads,
      seconds, during - before - sampler_threads,
      static_cast<unsigned long long>(notifications::process_sends().not_sent()), characters * notices_each,
      stop_ms, left);
  if (detached) {
    // Their threads still wait on the webhook; the process ends under them.
    std::fflush(stdout);
    std::_Exit(0);
  }
  return left == 0 ? 0 : 1;
}
