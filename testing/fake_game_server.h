// A loopback fake of a game server on a raw socket, so that tests see the request line and the headers
// exactly as sent and in their order. It answers "cmd.php" and/or "req.php" from a queue of scripted
// answers (any status, empty bodies, stalls) and 404s the endpoint it does not speak. Also a loopback
// forward proxy (http and socks5) that records what it was asked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korva_testing {

struct RawRequest {
  std::string method;
  std::string target;  // as sent: path and raw query
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  std::string header(std::string_view name) const;  // first match, case-insensitive; "" if absent
  bool has_header(std::string_view name) const;
  // The value of a query key, as sent (no decoding).
  std::string query(std::string_view key) const;
};

struct FakeAnswer {
  int status = 200;
  std::string body;
  bool stall = false;  // accept and read the request, never answer
};

class FakeGameServer {
 public:
  FakeGameServer();
  ~FakeGameServer();
  FakeGameServer(const FakeGameServer&) = delete;
  FakeGameServer& operator=(const FakeGameServer&) = delete;

  void start();
  void stop();
  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT/"

  // Which endpoints answer; the other one gets 404. Both by default.
  void speak(bool modern, bool legacy);
  // Answers handed out in order to requests of a spoken endpoint; when none is left, `fallback`.
  void push(FakeAnswer a);
  void set_fallback(FakeAnswer a);
  // Replaces the queue logic entirely.
  void set_handler(std::function<FakeAnswer(const RawRequest&)> handler);

  std::vector<RawRequest> requests() const;
  void clear_requests();

 private:
  void accept_loop();
  void serve(int fd);
  FakeAnswer answer_for(const RawRequest& r);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  std::vector<std::thread> conn_threads_;
  std::vector<int> conn_fds_;
  std::vector<RawRequest> seen_;
  std::deque<FakeAnswer> queue_;
  FakeAnswer fallback_{200, "success"};
  bool modern_ = true;
  bool legacy_ = true;
  std::function<FakeAnswer(const RawRequest&)> handler_;
};

// Decodes what the game server would: the request text of a "cmd.php" request, and the plain text
// ("sessionid|request" with its '|' padding) of a "req.php" request under the given key and IV.
std::string decode_modern(const RawRequest& r);
std::string decode_legacy(const RawRequest& r, std::string_view crypto_id, std::string_view key16,
                          std::string_view iv16);
std::string base64_url_decode(std::string_view text);

// A forward proxy on loopback. Records, per connection, what it was asked for.
class FakeProxy {
 public:
  enum class Kind { Http, Socks5 };
  struct Seen {
    std::string target;               // http: the absolute request target; socks5: "host:port"
    std::string proxy_authorization;  // http: the Proxy-Authorization header
    std::optional<std::pair<std::string, std::string>> socks_login;  // socks5 user/password
  };

  explicit FakeProxy(Kind kind, bool require_login = false);
  ~FakeProxy();
  void start();
  void stop();
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT" or "socks5://127.0.0.1:PORT"
  std::vector<Seen> seen() const;

 private:
  void accept_loop();
  void serve(int fd);
  void serve_http(int fd);
  void serve_socks(int fd);

  Kind kind_;
  bool require_login_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::vector<std::thread> conn_threads_;
  std::vector<int> conn_fds_;
  std::vector<Seen> seen_;
};

}  // namespace korva_testing
