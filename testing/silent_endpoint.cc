/*
 * A background thread accepts connections into a list and neither reads nor writes on them, so
 * clients connect but wait in vain. The mutex guards that list between the thread and holds(),
 * which sleeps until a new connection wakes it.
 */
#include "testing/silent_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

namespace korva_testing {

SilentEndpoint::SilentEndpoint() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 4096);
  // The bind asked for port 0, so the kernel chose a free one; this reads which.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms time-out lets the loop notice done_ even when nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      held_.push_back(c);
      cv_.notify_all();
    }
  });
}

SilentEndpoint::~SilentEndpoint() {
  done_ = true;
  // After the join nothing else adds to held_, so the loop below needs no lock.
  thread_.join();
  for (int c : held_)
    ::close(c);
  ::close(fd_);
}

std::string SilentEndpoint::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool SilentEndpoint::holds(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return held_.size() >= n; });
}

std::size_t process_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // substr(8) drops "Threads:", and stoul skips the blanks before the number.
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

}  // namespace korva_testing
