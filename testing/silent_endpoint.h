// A loopback endpoint that takes every connection and never answers on any: a chat service or a web
// service that is dead behind a live socket. Connections are held until it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korva_testing {

class SilentEndpoint {
 public:
  SilentEndpoint();
  ~SilentEndpoint();
  SilentEndpoint(const SilentEndpoint&) = delete;
  SilentEndpoint& operator=(const SilentEndpoint&) = delete;

  // "http://127.0.0.1:PORT" and `path`.
  std::string url(std::string_view path = "/") const;
  // Waits until `n` connections are held; false after `limit`.
  bool holds(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> held_;
  std::thread thread_;
};

// The threads of this process, as the kernel counts them.
std::size_t process_threads();

}  // namespace korva_testing
