#include "core/session/transfers.h"

#include <curl/curl.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korva_sf_core::http_client::transfers {
namespace {

// Threads that drive transfers; a route always goes to the same one, so its connections are only ever
// touched by one thread.
constexpr std::size_t kDrivers = 2;
// How often a driver looks at its transfers' stops and time-outs when nothing else wakes it.
constexpr int kPollMs = 200;

struct Request {
  CURL* easy = nullptr;
  const std::string* route = nullptr;
  bool (*stopped)(const void*) = nullptr;
  const void* stop_state = nullptr;
  bool out_of_descriptors = false;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  CURLcode code = CURLE_OK;
};

// The reserve holds at every socket: one that would leave fewer descriptors free is not opened.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* request = static_cast<Request*>(user);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t open = open_descriptors();
    if (open + 1 + kDescriptorReserve > limit.rlim_cur) {
      request->out_of_descriptors = true;
      return CURL_SOCKET_BAD;
    }
  }
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) request->out_of_descriptors = true;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Half of what the limit of open files leaves beside the reserve, so that a busy route leaves room for
// others; its further requests wait for one of its connections.
long connections_per_route() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return kMaxConnectionsPerRoute;
  const auto budget = static_cast<long>(limit.rlim_cur) - static_cast<long>(kDescriptorReserve);
  return std::clamp(budget / 2, 8L, kMaxConnectionsPerRoute);
}

struct ShareFree {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};

struct Route {
  std::unique_ptr<CURLSH, ShareFree> share;
  std::size_t running = 0;
};

class Driver {
 public:
  // False when the driver cannot start (its multi handle wants descriptors of its own): the request is
  // then not taken.
  void start_early() {
    std::lock_guard lock(mu_);
    (void)begin();
  }

  void hold(const std::string& route) {
    std::lock_guard lock(mu_);
    ++holders_[route];
  }

  void release(const std::string& route) {
    {
      std::lock_guard lock(mu_);
      auto it = holders_.find(route);
      if (it == holders_.end() || --it->second > 0) return;
      holders_.erase(it);
      released_.push_back(route);
      if (multi_ == nullptr) return;
    }
    curl_multi_wakeup(multi_);
  }

  bool submit(Request* r) {
    {
      std::lock_guard lock(mu_);
      if (multi_ == nullptr && !begin()) return false;
      incoming_.push_back(r);
    }
    curl_multi_wakeup(multi_);
    return true;
  }

 private:
  bool begin() {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return false;
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, connections_per_route());
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kIdleConnectionsPerRoute);
    multi_ = multi;
    std::thread([this] { loop(); }).detach();
    return true;
  }

  void loop() {
    for (;;) {
      std::vector<Request*> fresh;
      std::vector<std::string> released;
      {
        std::lock_guard lock(mu_);
        fresh.swap(incoming_);
        released.swap(released_);
      }
      for (Request* r : fresh)
        start(r);
      for (const std::string& route : released)
        close_if_unused(route);
      int running = 0;
      curl_multi_perform(multi_, &running);
      std::vector<std::pair<CURL*, CURLcode>> ended;
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left))
        if (m->msg == CURLMSG_DONE) ended.emplace_back(m->easy_handle, m->data.result);
      for (auto [easy, code] : ended)
        finish(easy, code);
      // A transfer that waits for a connection of its route is not called back: its stop is looked at here.
      std::vector<CURL*> stopped;
      for (const auto& [easy, r] : active_)
        if (r->stopped != nullptr && r->stopped(r->stop_state)) stopped.push_back(easy);
      for (CURL* easy : stopped)
        finish(easy, CURLE_ABORTED_BY_CALLBACK);
      curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
    }
  }

  void start(Request* r) {
    Route& route = routes_[*r->route];
    if (!route.share) {
      route.share.reset(curl_share_init());
      curl_share_setopt(route.share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    }
    ++route.running;
    curl_easy_setopt(r->easy, CURLOPT_SHARE, route.share.get());
    curl_easy_setopt(r->easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(r->easy, CURLOPT_OPENSOCKETDATA, r);
    active_.emplace(r->easy, r);
    if (curl_multi_add_handle(multi_, r->easy) != CURLM_OK) finish(r->easy, CURLE_FAILED_INIT);
  }

  void finish(CURL* easy, CURLcode code) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    Request* r = it->second;
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    // The handle leaves with nothing of the route's: its owner may set it up anew or free it.
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, nullptr);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
    if (auto route = routes_.find(*r->route); route != routes_.end()) --route->second.running;
    close_if_unused(*r->route);
    // Told under the lock: the waiter's frame, which holds `r`, may end as soon as it sees the end.
    std::lock_guard lock(r->mu);
    r->code = code;
    r->done = true;
    r->cv.notify_one();
  }

  // A route no client holds any more gives its connections back once its last transfer has ended.
  void close_if_unused(const std::string& key) {
    auto route = routes_.find(key);
    if (route == routes_.end() || route->second.running > 0) return;
    {
      std::lock_guard lock(mu_);
      if (holders_.contains(key)) return;
    }
    routes_.erase(route);
  }

  std::mutex mu_;
  CURLM* multi_ = nullptr;  // set once, under mu_
  std::vector<Request*> incoming_;
  std::map<std::string, std::size_t> holders_;  // the clients that hold each route
  std::vector<std::string> released_;           // routes their last holder let go
  // Only the driver's thread touches these.
  std::map<CURL*, Request*> active_;
  std::map<std::string, Route> routes_;
};

Driver& driver_for(const std::string& route) {
  // Never destroyed: a transfer may still end during the process's exit.
  static Driver* const drivers = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* all = new Driver[kDrivers];
    for (std::size_t i = 0; i < kDrivers; ++i)
      all[i].start_early();
    return all;
  }();
  return drivers[std::hash<std::string>{}(route) % kDrivers];
}

}  // namespace

void hold(const std::string& route) {
  driver_for(route).hold(route);
}

void release(const std::string& route) {
  driver_for(route).release(route);
}

Outcome run(void* easy, const std::string& route, bool (*stopped)(const void*), const void* stop_state) {
  Request r;
  r.easy = static_cast<CURL*>(easy);
  r.route = &route;
  r.stopped = stopped;
  r.stop_state = stop_state;
  errno = 0;
  if (!driver_for(route).submit(&r)) return {CURLE_FAILED_INIT, errno == EMFILE || errno == ENFILE};
  std::unique_lock lock(r.mu);
  r.cv.wait(lock, [&] { return r.done; });
  return {static_cast<int>(r.code), r.out_of_descriptors};
}

std::size_t open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  // The directory's own descriptor was counted too.
  return n == 0 ? 0 : n - 1;
}

}  // namespace korva_sf_core::http_client::transfers
