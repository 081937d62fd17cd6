// A loopback fake of a game server on a raw socket, so that tests see the request line and the headers
// exactly as sent and in their order. It answers "cmd.php" and/or "req.php" from a queue of scripted
// answers (any status, empty bodies, stalls, resets, trickled bodies) and 404s the endpoint it does not
// speak. `FakeGame` is a scriptable game behind it for many accounts at once, with faults injected on a
// schedule or at random from a seed. Also a loopback forward proxy (http and socks5) that records what it
// was asked.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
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
  // With `stall`: give up after this long and close the connection; zero stalls until the server stops.
  std::chrono::milliseconds stall_for{0};
  bool reset = false;  // read the request, then drop the connection with a reset instead of an answer
  // Above zero: the body goes out a few bytes at a time with this pause between the pieces.
  std::chrono::milliseconds trickle{0};
  // Further header lines ("Location: ..."), and a body sent chunked without a declared length.
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;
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
  // Off: requests are no longer kept (a long run would keep every one of them).
  void set_recording(bool on);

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
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Connection> conn_threads_;  // finished ones are joined at the next accept
  std::vector<int> conn_fds_;
  std::vector<RawRequest> seen_;
  bool recording_ = true;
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

// A forward proxy on loopback, for http (forwarding and CONNECT tunnels) or socks5. Records, per
// connection, what it was asked for.
class FakeProxy {
 public:
  enum class Kind { Http, Socks5 };
  struct Seen {
    std::string method;  // http: the request's method ("CONNECT" for a tunnel)
    std::string target;  // http: the request target ("host:port" for a tunnel); socks5: "host:port"
    std::string proxy_authorization;                                 // http: the Proxy-Authorization header
    std::optional<std::pair<std::string, std::string>> socks_login;  // socks5 user/password
  };

  // With `require_login`, a request without credentials is refused (http: 407).
  explicit FakeProxy(Kind kind, bool require_login = false);
  ~FakeProxy();
  // From now on only this user name and password are let through (http: 407 for any other, a tunnel
  // included; socks5: a failed login). Before start.
  void accept_only(std::string user, std::string password);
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

  bool login_accepted(std::string_view proxy_authorization) const;

  Kind kind_;
  bool require_login_;
  std::optional<std::pair<std::string, std::string>> accepted_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mu_;
  std::vector<std::thread> conn_threads_;
  std::vector<int> conn_fds_;
  std::vector<Seen> seen_;
};

// ---- A whole game for many accounts, with faults ----------------------------------------------------

// What a fault does to one request.
enum class Fault : std::uint8_t {
  Stall,        // no answer until past the client's time-out
  Reset,        // the connection dropped with a reset
  ServerError,  // status 500
  NotFound,     // status 404
  Empty,        // status 200, no body
  Garbage,      // status 200, bytes that are no game answer
  SessionLost,  // "Error:sessionid invalid" (or another lost-session text); the session is gone
  Refusal,      // an ordinary refusal of the command ("Error:need more silver", ...)
  Trickle,      // the right answer, a few bytes at a time
};
inline constexpr std::size_t kFaultKinds = 9;
std::string_view fault_name(Fault f);

struct FaultPlan {
  std::uint64_t seed = 1;
  // The chance of a random fault for each game request after an account's first login.
  double rate = 0;
  // Faults on schedule: the request number (1 for the first request the game sees) and its fault.
  std::map<std::uint64_t, Fault> at;
  std::chrono::milliseconds stall{31'000};  // the client gives up after 30 s
  std::chrono::milliseconds trickle_pause{20};
};

// One character per account, kept from its first login on and answered consistently: its save, its
// resources, the tavern (quests, thirst, beer, city guard), the arena with its opponents, the Hall of
// Fame, the light and shadow dungeons, the fortress (buildings, gem mine, gathering), the underworld
// (buildings, units, gathering), the pets (feeding, duels, habitat dungeons), its own guild (fights to
// join, the hydra, the catapult and the skills) and the mail (deliveries to claim, messages to read and
// delete). The game's durations and its days run `speed` times faster than the clock, while its time stamps
// stay on the clock, so the client sees a fast game rather than a clock that jumps. Commands it does not
// model are answered with the whole state, as the game answers a poll. Install it with
// `server.set_handler([&](const RawRequest& r) { return game.answer(r); })`.
class FakeGame {
 public:
  struct Options {
    double speed = 1;
    FaultPlan faults;
    std::uint16_t start_level = 10;
    // A game that refuses every command but the login and the poll, in the words a server refuses with
    // (no resources, not unlocked, not possible right now), each command name taking them in turn.
    bool refuse_actions = false;
    // Asked, under the game's lock, for every command of a logged-in character but the poll, before
    // faults and the game's own answer: a text refuses the command with it. A harness's hook for
    // refusing a share of the commands, or in words of its own.
    std::function<std::optional<std::string>(const std::string& account, std::string_view name,
                                             std::string_view args)>
        refuse;
  };
  struct Tally {
    std::uint64_t requests = 0;
    std::uint64_t logins = 0;
    std::array<std::uint64_t, kFaultKinds> faults{};
    // Faults after which their character was answered properly again.
    std::uint64_t survived = 0;
    std::map<std::string, std::uint64_t> commands;  // by the game's command name
    // Per account: cycles seen (a poll after at least `quiet` without requests) and requests.
    std::map<std::string, std::uint64_t> cycles;
    std::map<std::string, std::uint64_t> requests_by_account;
    std::map<std::string, std::uint64_t> answered;  // per account: requests answered without a fault
    // Per account: the requests by the game's command name (the login included).
    std::map<std::string, std::map<std::string, std::uint64_t>> commands_by_account;
    // Per account: the requests by command name that a fault kept from their answer (a trickled one
    // too: it may come too late for the client, which then sends it again).
    std::map<std::string, std::map<std::string, std::uint64_t>> faulted_by_account;
  };

  explicit FakeGame(Options options);
  ~FakeGame();
  FakeGame(const FakeGame&) = delete;
  FakeGame& operator=(const FakeGame&) = delete;

  FakeAnswer answer(const RawRequest& r);
  Tally tally() const;
  // The game's own time since it was made, in seconds: the clock's time times `speed`.
  double game_seconds() const;
  // Turns random faults off (scheduled ones still happen), for a quiet end of a run.
  void calm();
  // Moves the game's clock (its time stamps and its own time) forward, so a test need not wait.
  void advance(std::chrono::seconds by);

  struct Character;

 private:
  FakeAnswer game_answer(Character& c, std::string_view name, std::string_view args);
  std::int64_t now() const;  // Unix seconds
  std::optional<Fault> pick_fault(std::uint64_t number);
  FakeAnswer faulty(Fault f, Character* c, FakeAnswer good);

  Options options_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::int64_t> shift_secs_{0};
  mutable std::mutex mu_;
  std::mt19937_64 random_;
  bool calm_ = false;
  std::map<std::string, std::unique_ptr<Character>> by_name_;
  std::map<std::string, Character*> by_session_;
  Tally tally_;
};

}  // namespace korva_testing
