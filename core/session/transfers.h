// Where every HTTP transfer of the process runs: a few threads of the client's own, each driving one
// libcurl multi handle, so that descriptors grow with the connections in use, not with the clients (an
// easy handle run on its own makes a multi handle with a socket pair of its own). Connections are kept per
// route (the proxy with its credentials, and the server's origin), so a connection never carries a
// request past its own proxy, and are bounded per route. Every socket keeps a reserve of descriptors free
// for the node's own files and its controller.
#pragma once

#include <cstddef>
#include <string>

namespace korva_sf_core::http_client::transfers {

// Descriptors no connection may take: what the node's own files, its controller and libcurl's name
// look-ups need.
inline constexpr std::size_t kDescriptorReserve = 64;
// Connections of one route at a time, at most (more requests wait for one; fewer under a low limit of open
// files), and kept open when idle.
inline constexpr long kMaxConnectionsPerRoute = 1024;
inline constexpr long kIdleConnectionsPerRoute = 8;

struct Outcome {
  int code = 0;  // the CURLcode
  // A socket would have left fewer than kDescriptorReserve descriptors, or none was left.
  bool out_of_descriptors = false;
};

// Runs the transfer of `easy` (a CURL*, set up but for its connection sharing) on the route's thread and
// waits for its end. `stopped(stop_state)` is asked while it runs; once it says true the transfer ends as
// aborted by its callback.
Outcome run(void* easy, const std::string& route, bool (*stopped)(const void*), const void* stop_state);

// A client holds the routes it has used: their idle connections are kept while a client holds them, and
// closed once the last one lets go and their transfers have ended.
void hold(const std::string& route);
void release(const std::string& route);

// The process's open descriptors, counted in /proc/self/fd; 0 where that cannot be read.
std::size_t open_descriptors();

}  // namespace korva_sf_core::http_client::transfers
