// A loopback fake of the operator's single sign-on JSON API ("/json/login", "/json/client/characters")
// and of its web host's server list ("/config.json"). Each path answers with a settable status and body.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_server.h"

namespace korva_testing {

class FakeSso {
 public:
  FakeSso();
  // The server stops before the answers and bodies its handlers use go.
  ~FakeSso() { server_.stop(); }
  FakeSso(const FakeSso&) = delete;
  FakeSso& operator=(const FakeSso&) = delete;
  void start() { server_.start(); }
  std::string base_url() const { return server_.base_url(); }
  std::vector<SeenRequest> requests() const { return server_.requests(); }
  void clear_requests() { server_.clear_requests(); }
  // Bodies of the requests, in order (the recorder runs before bodies are read).
  std::vector<std::string> bodies() const;

  // Answer of one path ("/json/login", "/json/client/characters", "/config.json").
  void set(const std::string& path, int status, std::string body);
  // A successful login answer handing out this token and uuid.
  static std::string login_answer(const std::string& token, const std::string& uuid);

 private:
  FakeServer server_;
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  std::map<std::string, std::pair<int, std::string>> answers_;
};

}  // namespace korva_testing
