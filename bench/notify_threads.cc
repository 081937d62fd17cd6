// What the chat sends cost while the chat service is dead: many characters' bots raise notices at once
// through the node's own notifier (the process's send threads) to a loopback webhook that takes every
// connection and never answers. Prints the most threads the sends added to the process, the notices not
// sent, and how long the stop took to end the sends under way.
//
//   notify_threads [--characters N] [--notices-each K] [--seconds S] [--detached]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/notifications.h"
#include "app/platform/notifications_sends.h"
#include "testing/temp_dir.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
namespace notifications = korva_sf_lib::notifications;

long own_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  return 0;
}

// Takes every connection and keeps it, unanswered, until it goes.
class DeadWebhook {
 public:
  DeadWebhook() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4096);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!done_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) held_.push_back(c);
      }
    });
  }
  ~DeadWebhook() {
    done_ = true;
    thread_.join();
    for (int c : held_)
      ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/webhooks/1/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace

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
  DeadWebhook webhook;
  notifications::Notifier::Options options;
  options.delivery.allow_loopback_http = true;  // the production time-out of 8 s stays
  if (detached) options.spawn = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
  const notifications::Notifier notifier(std::move(options));
  const long before = own_threads();

  std::atomic<long> most{before};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      const long now = own_threads();
      long seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const long with_sampler = own_threads();

  // Eight threads raise every character's notices, as the characters' bots would, all at once.
  constexpr int kRaisers = 8;
  {
    std::vector<std::thread> raisers;
    for (int r = 0; r < kRaisers; ++r)
      raisers.emplace_back([&, r] {
        for (int c = r; c < characters; c += kRaisers)
          for (int k = 0; k < notices_each; ++k)
            notifications::notify(notifier, {webhook.url(), "", ""}, "Bot Error",
                                  "Hero" + std::to_string(c) + " encountered an error: " + std::to_string(k),
                                  true);
      });
    for (auto& t : raisers)
      t.join();
  }
  // The raisers are gone: from here on every thread beyond the sampler's is the sends'.
  most = own_threads();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long during = own_threads();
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
