// A loopback HTTP server for tests (fake game server, single sign-on, web services, chat API).
// Listens on 127.0.0.1 at a free port; handlers are cpp-httplib's.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korva_testing {

// One request as the fake saw it.
struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path with the raw query, as sent
  // Sorted by name (cpp-httplib keeps a multimap); a test of the exact header order needs a raw socket.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class FakeServer {
 public:
  FakeServer();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Register handlers before start(); the server records every request it is sent.
  httplib::Server& server() { return server_; }
  void start();
  void stop();

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  std::vector<SeenRequest> requests() const;
  void clear_requests();

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

}  // namespace korva_testing
