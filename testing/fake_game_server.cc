#include "testing/fake_game_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "testing/game_answers.h"

namespace korva_testing {
namespace {

int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to and including the blank line; leftover bytes stay in `buf`.
std::optional<std::string> read_head(int fd, std::string& buf) {
  while (true) {
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      return head;
    }
    char tmp[4096];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return std::nullopt;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
}

bool read_exact(int fd, std::string& buf, std::size_t n, std::string& out) {
  while (buf.size() < n) {
    char tmp[4096];
    ssize_t got = ::recv(fd, tmp, sizeof tmp, 0);
    if (got <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(got));
  }
  out = buf.substr(0, n);
  buf.erase(0, n);
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

RawRequest parse_head(const std::string& head) {
  RawRequest r;
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.rfind(' ');
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  r.path = r.target.substr(0, r.target.find('?'));
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == pos || e == std::string::npos) break;
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = e + 2;
  }
  return r;
}

int connect_to(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(res);
  return fd;
}

void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char tmp[8192];
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(fds[i].fd, tmp, sizeof tmp, 0);
        if (n <= 0 || !write_all(fds[1 - i].fd, std::string_view(tmp, static_cast<std::size_t>(n)))) return;
      }
    }
  }
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::string RawRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool RawRequest::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

std::string RawRequest::query(std::string_view key) const {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    if (piece.substr(0, eq) == key)
      return eq == std::string_view::npos ? "" : std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return {};
    rest.remove_prefix(amp + 1);
  }
}

FakeGameServer::FakeGameServer() = default;

FakeGameServer::~FakeGameServer() {
  stop();
}

void FakeGameServer::start() {
  listen_fd_ = listen_loopback(port_);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

void FakeGameServer::stop() {
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  std::list<Connection> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : conn_fds_)
      ::shutdown(fd, SHUT_RDWR);
    threads.swap(conn_threads_);
  }
  stop_cv_.notify_all();
  for (auto& c : threads)
    c.thread.join();
}

std::string FakeGameServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void FakeGameServer::speak(bool modern, bool legacy) {
  std::lock_guard lock(mu_);
  modern_ = modern;
  legacy_ = legacy;
}

void FakeGameServer::push(FakeAnswer a) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(a));
}

void FakeGameServer::set_fallback(FakeAnswer a) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(a);
}

void FakeGameServer::set_handler(std::function<FakeAnswer(const RawRequest&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<RawRequest> FakeGameServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void FakeGameServer::clear_requests() {
  std::lock_guard lock(mu_);
  seen_.clear();
}

void FakeGameServer::set_recording(bool on) {
  std::lock_guard lock(mu_);
  recording_ = on;
}

void FakeGameServer::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    for (auto it = conn_threads_.begin(); it != conn_threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = conn_threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    conn_fds_.push_back(fd);
    conn_threads_.push_back({std::thread([this, fd, done] {
                               serve(fd);
                               done->store(true);
                             }),
                             done});
  }
}

FakeAnswer FakeGameServer::answer_for(const RawRequest& r) {
  std::unique_lock lock(mu_);
  if (recording_) seen_.push_back(r);
  if (handler_) {
    // A copy, called without the lock: a handler may take its time (or its own locks) on many
    // connections at once.
    auto handler = handler_;
    lock.unlock();
    return handler(r);
  }
  const bool is_modern = r.path.ends_with("cmd.php");
  const bool is_legacy = r.path.ends_with("req.php");
  if ((is_modern && !modern_) || (is_legacy && !legacy_) || (!is_modern && !is_legacy))
    return {404, "no such file"};
  if (queue_.empty()) return fallback_;
  FakeAnswer a = std::move(queue_.front());
  queue_.pop_front();
  return a;
}

void FakeGameServer::serve(int fd) {
  std::string buf;
  bool hard_reset = false;
  while (!stopping_) {
    auto head = read_head(fd, buf);
    if (!head) break;
    RawRequest r = parse_head(*head);
    std::string len = r.header("Content-Length");
    if (!len.empty() && !read_exact(fd, buf, std::stoul(len), r.body)) break;
    const bool close_after = iequals(r.header("Connection"), "close");
    FakeAnswer a = answer_for(r);
    if (a.stall) {
      std::unique_lock lock(mu_);
      if (a.stall_for.count() > 0)
        stop_cv_.wait_for(lock, a.stall_for, [this] { return stopping_.load(); });
      else
        stop_cv_.wait(lock, [this] { return stopping_.load(); });
      break;
    }
    if (a.reset) {
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      hard_reset = true;
      break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(a.body.size()) +
                      "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    if (a.trickle.count() > 0) {
      if (!write_all(fd, out)) break;
      bool sent = true;
      for (std::size_t at = 0; sent && at < a.body.size(); at += 16) {
        std::unique_lock lock(mu_);
        if (stop_cv_.wait_for(lock, a.trickle, [this] { return stopping_.load(); })) {
          sent = false;
          break;
        }
        lock.unlock();
        sent = write_all(fd, std::string_view(a.body).substr(at, 16));
      }
      if (!sent || close_after) break;
      continue;
    }
    out += a.body;
    if (!write_all(fd, out) || close_after) break;
  }
  if (!hard_reset) ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mu_);
  for (auto it = conn_fds_.begin(); it != conn_fds_.end(); ++it)
    if (*it == fd) {
      conn_fds_.erase(it);
      break;
    }
  ::close(fd);
}

std::string base64_url_decode(std::string_view text) {
  std::string std_text(text);
  for (char& c : std_text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (std_text.size() % 4 != 0)
    std_text.push_back('=');
  std::string out(std_text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(std_text.data()),
                          static_cast<int>(std_text.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  if (!std_text.empty() && std_text.back() == '=') ++pad;
  if (std_text.size() > 1 && std_text[std_text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string decode_modern(const RawRequest& r) {
  return r.query("req") + ":" + base64_url_decode(r.query("params"));
}

std::string decode_legacy(const RawRequest& r, std::string_view crypto_id, std::string_view key16,
                          std::string_view iv16) {
  std::string req = r.query("req");
  if (!std::string_view(req).starts_with(crypto_id)) return {};
  std::string cipher = base64_url_decode(std::string_view(req).substr(crypto_id.size()));
  std::string out(cipher.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key16.data()),
                     reinterpret_cast<const unsigned char*>(iv16.data()));
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

FakeProxy::FakeProxy(Kind kind, bool require_login) : kind_(kind), require_login_(require_login) {}

FakeProxy::~FakeProxy() {
  stop();
}

void FakeProxy::start() {
  listen_fd_ = listen_loopback(port_);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

void FakeProxy::stop() {
  if (stopping_.exchange(true)) return;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : conn_fds_)
      ::shutdown(fd, SHUT_RDWR);
    threads.swap(conn_threads_);
  }
  for (auto& t : threads)
    t.join();
}

std::string FakeProxy::url() const {
  return std::string(kind_ == Kind::Http ? "http" : "socks5") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<FakeProxy::Seen> FakeProxy::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

void FakeProxy::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    conn_fds_.push_back(fd);
    conn_threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeProxy::serve(int fd) {
  if (kind_ == Kind::Http)
    serve_http(fd);
  else
    serve_socks(fd);
  ::shutdown(fd, SHUT_RDWR);
  std::lock_guard lock(mu_);
  for (auto it = conn_fds_.begin(); it != conn_fds_.end(); ++it)
    if (*it == fd) {
      conn_fds_.erase(it);
      break;
    }
  ::close(fd);
}

void FakeProxy::serve_http(int fd) {
  std::string buf;
  auto head = read_head(fd, buf);
  if (!head) return;
  RawRequest r = parse_head(*head);
  {
    std::lock_guard lock(mu_);
    seen_.push_back({r.target, r.header("Proxy-Authorization"), std::nullopt});
  }
  if (require_login_ && r.header("Proxy-Authorization").empty()) {
    write_all(fd,
              "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // "http://host:port/path?query"
  std::string_view t = r.target;
  if (!t.starts_with("http://")) return;
  t.remove_prefix(7);
  auto slash = t.find('/');
  std::string_view authority = t.substr(0, slash);
  std::string origin = slash == std::string_view::npos ? "/" : std::string(t.substr(slash));
  auto colon = authority.rfind(':');
  std::string host(authority.substr(0, colon));
  int port = colon == std::string_view::npos ? 80 : std::stoi(std::string(authority.substr(colon + 1)));
  int up = connect_to(host, port);
  if (up < 0) return;
  std::string out = r.method + " " + origin + " HTTP/1.1\r\n";
  for (const auto& [k, v] : r.headers)
    if (!iequals(k, "Proxy-Authorization") && !iequals(k, "Proxy-Connection") && !iequals(k, "Connection"))
      out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += buf;
  if (write_all(up, out)) relay(fd, up);
  ::close(up);
}

void FakeProxy::serve_socks(int fd) {
  std::string buf, part;
  if (!read_exact(fd, buf, 2, part) || part[0] != 5) return;
  std::string methods;
  if (!read_exact(fd, buf, static_cast<unsigned char>(part[1]), methods)) return;
  Seen seen;
  const bool offers_login = methods.find('\x02') != std::string::npos;
  if (require_login_ || offers_login) {
    if (!offers_login) {
      write_all(fd, std::string("\x05\xff", 2));
      return;
    }
    write_all(fd, std::string("\x05\x02", 2));
    std::string ver, ulen, user, plen, pass;
    if (!read_exact(fd, buf, 1, ver) || !read_exact(fd, buf, 1, ulen) ||
        !read_exact(fd, buf, static_cast<unsigned char>(ulen[0]), user) || !read_exact(fd, buf, 1, plen) ||
        !read_exact(fd, buf, static_cast<unsigned char>(plen[0]), pass))
      return;
    seen.socks_login.emplace(user, pass);
    write_all(fd, std::string("\x01\x00", 2));
  } else {
    write_all(fd, std::string("\x05\x00", 2));
  }
  std::string req;
  if (!read_exact(fd, buf, 4, req) || req[1] != 1) return;
  std::string host;
  if (req[3] == 1) {
    std::string a;
    if (!read_exact(fd, buf, 4, a)) return;
    host = std::to_string(static_cast<unsigned char>(a[0])) + "." +
           std::to_string(static_cast<unsigned char>(a[1])) + "." +
           std::to_string(static_cast<unsigned char>(a[2])) + "." +
           std::to_string(static_cast<unsigned char>(a[3]));
  } else if (req[3] == 3) {
    std::string n;
    if (!read_exact(fd, buf, 1, n) || !read_exact(fd, buf, static_cast<unsigned char>(n[0]), host)) return;
  } else {
    return;
  }
  std::string p;
  if (!read_exact(fd, buf, 2, p)) return;
  int port = (static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]);
  seen.target = host + ":" + std::to_string(port);
  {
    std::lock_guard lock(mu_);
    seen_.push_back(seen);
  }
  int up = connect_to(host, port);
  if (up < 0) {
    write_all(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  write_all(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  if (!buf.empty()) write_all(up, buf);
  relay(fd, up);
  ::close(up);
}

// ---- FakeGame ------------------------------------------------------------------------------------------

std::string_view fault_name(Fault f) {
  static constexpr std::array<std::string_view, kFaultKinds> kNames = {
      "stall", "reset", "500", "404", "empty body", "garbage body", "lost session", "refusal", "trickle"};
  return kNames[static_cast<std::size_t>(f)];
}

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint8_t kBeerMax = 11;
constexpr std::uint32_t kThirstPerDay = 6000;  // seconds of questing a day
constexpr std::uint32_t kThirstPerBeer = 1200;
constexpr std::uint32_t kWagePerHour = 25;
constexpr auto kQuiet = std::chrono::milliseconds(900);

constexpr std::array<std::string_view, 6> kRefusals = {"need more silver", "cannot do this right now",
                                                       "once per day",     "not enough mushrooms",
                                                       "maxed out",        "player not found"};
constexpr std::array<std::string_view, 3> kLostSessions = {"sessionid invalid", "session invalid",
                                                           "not logged in"};

// Commands the game grants a few times a game day (per command text), and how it refuses the next one.
struct DailyLimit {
  std::string_view name;
  std::uint32_t per_day;
  std::string_view refusal;
};
constexpr std::array<DailyLimit, 7> kDailyLimits = {{
    {"DailyTaskClaim", 1, "chest already claimed"},
    {"PlayerOpenCalender", 1, "once per day"},
    {"AdventsCalendarClaimReward", 1, "once per day"},
    {"PendingRewardClaim", 1, "chest already claimed"},
    {"GroupTournamentClaimDaily", 1, "once per day"},
    {"WorldBossOpenChest", 1, "chest already claimed"},
    {"UnlockFeature", 1, "feature is not unlocked"},
}};

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string join_numbers(const std::vector<std::int64_t>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += '/';
    out += std::to_string(values[i]);
  }
  return out;
}

std::uint64_t xp_for_level(std::uint16_t level) {
  return 400 + static_cast<std::uint64_t>(std::pow(static_cast<double>(level), 1.5) * 100);
}

std::uint64_t number_or(std::string_view text, std::uint64_t fallback) {
  if (text.empty()) return fallback;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return fallback;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

std::string_view field(std::string_view args, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    auto slash = args.find('/');
    if (slash == std::string_view::npos) return {};
    args.remove_prefix(slash + 1);
  }
  return args.substr(0, args.find('/'));
}

std::string error_answer(std::string_view text) {
  return "Error:" + std::string(text);
}

}  // namespace

struct FakeGame::Character {
  struct Quest {
    std::int64_t monster = 1, location = 1;
    std::uint32_t length = 600, xp = 100, silver = 100;
  };
  std::string name;
  std::uint32_t id = 0;
  std::string session;
  std::uint16_t level = 10;
  std::uint64_t xp = 0, next_xp = 0;
  std::uint32_t honor = 100, rank = 500;
  std::uint64_t silver = 5000;
  std::uint32_t mushrooms = 30;
  std::uint32_t thirst = kThirstPerDay;
  std::uint8_t beer = 0;
  int action = 0;  // 0 idle, 1 city guard, 2 quest
  int action_arg = 0;
  std::int64_t action_end = 0;
  std::array<Quest, 3> quests{};
  std::int64_t arena_next = 0;
  std::uint8_t xp_fights = 0;
  std::int64_t dungeon_next = 0;
  std::uint8_t spins = 0;
  std::array<std::int64_t, 5> attributes{};  // bought base values
  std::array<std::int64_t, 5> bought{};
  std::int64_t next_free_spin = 0;
  std::map<std::string, std::uint32_t, std::less<>> granted_today;
  double wood = 0, stone = 0, souls = 0, metal = 0, arcane = 0;
  std::int64_t day = 0;
  double grown_at = 0;  // game seconds of the last growth
  bool requested = false;
  std::uint32_t pending_faults = 0;
  SteadyClock::time_point last_request{};
  std::mt19937_64 rng;

  void new_quests() {
    for (Quest& q : quests) {
      q.monster = 1 + static_cast<std::int64_t>(rng() % 150);
      q.location = 1 + static_cast<std::int64_t>(rng() % 10);
      q.length = 300 + static_cast<std::uint32_t>(rng() % 900);
      q.xp = 50 + level * 20 + static_cast<std::uint32_t>(rng() % 100);
      q.silver = 20 + level * 10 + static_cast<std::uint32_t>(rng() % 80);
    }
  }
  void gain_xp(std::uint64_t gained) {
    xp += gained;
    while (xp >= next_xp) {
      xp -= next_xp;
      ++level;
      next_xp = xp_for_level(level);
    }
  }
  std::uint32_t opponent(std::size_t i) const {
    return 100'000 + (id * 7 + static_cast<std::uint32_t>(i)) % 5000;
  }

  std::string state(std::int64_t now) const {
    std::vector<std::int64_t> save(45, 0);
    save[1] = id;
    save[3] = level;
    save[4] = static_cast<std::int64_t>(xp);
    save[5] = static_cast<std::int64_t>(next_xp);
    save[6] = honor;
    save[7] = rank;
    for (int i = 8; i < 18; ++i)
      save[i] = 1;
    save[18] = 1;
    save[20] = 1;
    save[23] = 100 + level * 20;
    save[24] = 10 + level * 2;
    save[25] = 20 + level * 3;
    for (std::size_t i = 0; i < 5; ++i) {
      save[30 + i] = 10 + level * 5 + attributes[i];
      save[40 + i] = bought[i];
    }
    std::vector<std::int64_t> resources(17, 0);
    resources[1] = mushrooms;
    resources[2] = static_cast<std::int64_t>(silver);
    resources[5] = static_cast<std::int64_t>(wood);
    resources[7] = static_cast<std::int64_t>(stone);
    resources[9] = static_cast<std::int64_t>(metal);
    resources[10] = static_cast<std::int64_t>(arcane);
    resources[11] = static_cast<std::int64_t>(souls);
    std::vector<std::int64_t> status(23, 0);
    status[1] = action;
    status[2] = action_arg;
    status[3] = action == 0 ? 0 : action_end;
    status[5] = kBeerMax;
    status[6] = thirst;
    status[7] = beer;
    status[21] = dungeon_next;
    std::vector<std::int64_t> adventure = {0, 0};
    for (const Quest& q : quests) {
      for (std::int64_t v : {std::int64_t{0}, std::int64_t{0}, -q.monster, q.location, std::int64_t{q.length},
                             std::int64_t{q.xp}, std::int64_t{q.silver}})
        adventure.push_back(v);
    }
    const std::vector<std::int64_t> wheel = {0, spins, next_free_spin > now ? next_free_spin : 0};
    std::vector<std::int64_t> arena = {arena_next > now ? arena_next : 0, xp_fights, opponent(0), opponent(1),
                                       opponent(2)};
    return "ownplayersavecharacter:" + join_numbers(save) + "&ownplayername:" + name +
           "&resources:" + join_numbers(resources) + "&characterstatus:" + join_numbers(status) +
           "&adventure:" + join_numbers(adventure) + "&arena:" + join_numbers(arena) +
           "&wheel:" + join_numbers(wheel) + "&wagesperhour:" + std::to_string(kWagePerHour * level) +
           "&timestamp:" + std::to_string(now);
  }
};

FakeGame::FakeGame(Options options)
    : options_(std::move(options)), start_(SteadyClock::now()), random_(options_.faults.seed) {}

FakeGame::~FakeGame() = default;

double FakeGame::game_seconds() const {
  return (std::chrono::duration<double>(SteadyClock::now() - start_).count() +
          static_cast<double>(shift_secs_)) *
         options_.speed;
}

std::int64_t FakeGame::now() const {
  return unix_now() + shift_secs_;
}

void FakeGame::advance(std::chrono::seconds by) {
  shift_secs_ += by.count();
}

FakeGame::Tally FakeGame::tally() const {
  std::lock_guard lock(mu_);
  return tally_;
}

void FakeGame::calm() {
  std::lock_guard lock(mu_);
  calm_ = true;
}

std::optional<Fault> FakeGame::pick_fault(std::uint64_t number) {
  if (auto it = options_.faults.at.find(number); it != options_.faults.at.end()) return it->second;
  if (calm_ || options_.faults.rate <= 0) return std::nullopt;
  if (std::uniform_real_distribution<double>(0, 1)(random_) >= options_.faults.rate) return std::nullopt;
  return static_cast<Fault>(random_() % kFaultKinds);
}

FakeAnswer FakeGame::faulty(Fault f, Character* c, FakeAnswer good) {
  ++tally_.faults[static_cast<std::size_t>(f)];
  if (c != nullptr) ++c->pending_faults;
  switch (f) {
    case Fault::Stall:
      return {200, "", true, options_.faults.stall};
    case Fault::Reset: {
      FakeAnswer a;
      a.reset = true;
      return a;
    }
    case Fault::ServerError:
      return {500, "Internal Server Error"};
    case Fault::NotFound:
      return {404, "no such file"};
    case Fault::Empty:
      return {200, ""};
    case Fault::Garbage: {
      std::string bytes(8 + random_() % 120, '\0');
      for (char& ch : bytes) {
        ch = static_cast<char>(random_() % 256);
        if (ch == ':' || ch == '&') ch = '#';
      }
      bytes[0] = '<';
      return {200, bytes};
    }
    case Fault::SessionLost:
      if (c != nullptr) {
        by_session_.erase(c->session);
        c->session.clear();
      }
      return {200, error_answer(kLostSessions[random_() % kLostSessions.size()])};
    case Fault::Refusal:
      return {200, error_answer(kRefusals[random_() % kRefusals.size()])};
    case Fault::Trickle:
      good.trickle = options_.faults.trickle_pause;
      return good;
  }
  return good;
}

FakeAnswer FakeGame::answer(const RawRequest& r) {
  if (!r.path.ends_with("cmd.php")) return {404, "no such file"};
  const std::string text = decode_modern(r);
  const auto colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string_view args =
      colon == std::string::npos ? std::string_view() : std::string_view(text).substr(colon + 1);

  std::lock_guard lock(mu_);
  const std::uint64_t number = ++tally_.requests;
  ++tally_.commands[name];
  const std::int64_t now = this->now();

  if (name == "AccountLogin") {
    const std::string user(field(args, 0));
    auto& slot = by_name_[user];
    const bool first = slot == nullptr;
    if (first) {
      slot = std::make_unique<Character>();
      slot->name = user;
      slot->id = 1000 + static_cast<std::uint32_t>(by_name_.size());
      slot->rng.seed(options_.faults.seed ^ std::hash<std::string>{}(user));
      slot->level = options_.start_level;
      slot->next_xp = xp_for_level(slot->level);
      slot->new_quests();
    }
    Character& c = *slot;
    ++tally_.requests_by_account[user];
    if (!first) {
      if (auto f = pick_fault(number)) return faulty(*f, &c, {});
    }
    ++tally_.logins;
    by_session_.erase(c.session);
    char sid[33];
    std::snprintf(sid, sizeof sid, "%016llx%016llx", static_cast<unsigned long long>(random_()),
                  static_cast<unsigned long long>(random_()));
    c.session = sid;
    by_session_[c.session] = &c;
    tally_.survived += std::exchange(c.pending_faults, 0);
    ++tally_.answered[user];
    return {200, "sessionid:" + c.session + "&" + c.state(now)};
  }

  auto it = by_session_.find(r.header("pg-session"));
  if (it == by_session_.end()) return {200, error_answer("sessionid invalid")};
  Character& c = *it->second;
  ++tally_.requests_by_account[c.name];
  const auto seen = SteadyClock::now();
  if (name == "Poll" && c.requested && seen - c.last_request >= kQuiet) ++tally_.cycles[c.name];
  c.requested = true;
  c.last_request = seen;

  std::optional<Fault> fault = pick_fault(number);
  if (fault && *fault != Fault::Trickle) return faulty(*fault, &c, {});
  tally_.survived += std::exchange(c.pending_faults, 0);
  if (!fault) ++tally_.answered[c.name];
  FakeAnswer good = game_answer(c, name, args);
  return fault ? faulty(*fault, &c, std::move(good)) : good;
}

FakeAnswer FakeGame::game_answer(Character& c, std::string_view name, std::string_view args) {
  const std::int64_t now = this->now();
  const double game_now = game_seconds();
  const auto real_secs = [&](double game_secs) {
    return static_cast<std::int64_t>(std::ceil(game_secs / options_.speed));
  };
  // A new game day: thirst, beer and the day's fights start over.
  const auto today = static_cast<std::int64_t>(game_now / 86400);
  if (today != c.day) {
    c.day = today;
    c.thirst = kThirstPerDay;
    c.beer = 0;
    c.xp_fights = 0;
    c.dungeon_next = 0;
    c.spins = 0;
    c.next_free_spin = 0;
    c.granted_today.clear();
  }
  for (const DailyLimit& limit : kDailyLimits) {
    if (limit.name != name) continue;
    std::uint32_t& granted = c.granted_today[std::string(name) + ":" + std::string(args)];
    if (granted >= limit.per_day) return {200, error_answer(limit.refusal)};
    ++granted;
  }
  const double hours = (game_now - c.grown_at) / 3600;
  c.grown_at = game_now;
  c.wood += hours * 40;
  c.stone += hours * 15;
  c.souls += hours * 30;
  c.metal += hours * 2;
  c.arcane += hours * 0.5;

  std::string extra;
  if (name == "PlayerAdventureStart") {
    const std::uint64_t pick = number_or(field(args, 0), 0);
    const std::size_t q = pick >= 1 && pick <= 3 ? pick - 1 : 0;
    if (c.action != 0) return {200, error_answer("cannot do this right now")};
    if (c.thirst < c.quests[q].length) return {200, error_answer("not enough thirst")};
    c.thirst -= c.quests[q].length;
    c.action = 2;
    c.action_arg = static_cast<int>(q) + 1;
    c.action_end = now + real_secs(c.quests[q].length);
  } else if (name == "PlayerAdventureFinished") {
    if (c.action != 2) return {200, error_answer("cannot do this right now")};
    const bool skip = !field(args, 0).empty() && field(args, 0) != "0";
    if (now < c.action_end && !skip) return {200, error_answer("cannot do this right now")};
    if (now < c.action_end && skip) {
      if (c.mushrooms == 0) return {200, error_answer("need more mushrooms")};
      --c.mushrooms;
    }
    const auto& q = c.quests[static_cast<std::size_t>(std::max(c.action_arg, 1) - 1)];
    c.silver += q.silver;
    c.gain_xp(q.xp);
    c.action = 0;
    c.action_arg = 0;
    c.new_quests();
  } else if (name == "PlayerAdventureStop" || name == "PlayerWorkStop") {
    c.action = 0;
    c.action_arg = 0;
  } else if (name == "PlayerBeerBuy") {
    if (c.beer >= kBeerMax) return {200, error_answer("maxed out")};
    if (c.mushrooms == 0) return {200, error_answer("need more mushrooms")};
    --c.mushrooms;
    ++c.beer;
    c.thirst += kThirstPerBeer;
  } else if (name == "PlayerWorkStart") {
    if (c.action != 0) return {200, error_answer("cannot do this right now")};
    const auto h = static_cast<int>(std::clamp<std::uint64_t>(number_or(field(args, 0), 1), 1, 10));
    c.action = 1;
    c.action_arg = h;
    c.action_end = now + real_secs(h * 3600.0);
  } else if (name == "PlayerWorkFinished") {
    if (c.action != 1 || now < c.action_end) return {200, error_answer("cannot do this right now")};
    c.silver += static_cast<std::uint64_t>(kWagePerHour) * c.level * static_cast<std::uint64_t>(c.action_arg);
    c.action = 0;
    c.action_arg = 0;
  } else if (name == "PlayerAttributIncrease") {
    const std::uint64_t which = number_or(field(args, 0), 1);
    if (which < 1 || which > 5) return {200, error_answer("cannot do this right now")};
    const std::size_t a = which - 1;
    const std::int64_t current = 10 + c.level * 5 + c.attributes[a];
    const auto target = static_cast<std::int64_t>(number_or(field(args, 1), 0));
    if (target <= current) return {200, error_answer("maxed out")};
    // Each point costs more than the last, as in the game.
    std::uint64_t cost = 0;
    for (std::int64_t b = c.bought[a]; b < c.bought[a] + (target - current); ++b)
      cost += 20 + static_cast<std::uint64_t>(b) * 15;
    if (cost > c.silver) return {200, error_answer("need more silver")};
    c.silver -= cost;
    c.bought[a] += target - current;
    c.attributes[a] += target - current;
  } else if (name == "WheelOfFortune") {
    const std::uint64_t payment = number_or(field(args, 0), 2);
    if (c.spins >= 20) return {200, error_answer("cannot roll yet")};
    if (payment == 2) {
      if (c.next_free_spin > now) return {200, error_answer("cannot roll for free yet")};
      c.next_free_spin = now + real_secs(86400 - std::fmod(game_now, 86400));
    } else if (payment == 1) {
      if (c.mushrooms == 0) return {200, error_answer("need more mushrooms")};
      --c.mushrooms;
    } else {
      return {200, error_answer("not enough lucky coins")};
    }
    ++c.spins;
    c.silver += 100;
  } else if (name == "PlayerArenaFight") {
    const bool mushroom = field(args, 1) == "1" || field(args, 1) == "true";
    if (c.arena_next > now && !mushroom) return {200, error_answer("cannot do this right now")};
    if (c.arena_next > now) {
      if (c.mushrooms == 0) return {200, error_answer("need more mushrooms")};
      --c.mushrooms;
    }
    const bool won = c.rng() % 100 < 60;
    const std::int64_t silver = won ? 10 + c.level : 0;
    const std::uint64_t xp = c.xp_fights < 10 ? 20 + c.level * 5 : 0;
    const std::int64_t honour = won ? 40 : -20;
    c.silver += static_cast<std::uint64_t>(silver);
    c.gain_xp(xp);
    c.honor = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{c.honor} + honour));
    if (c.xp_fights < 10) ++c.xp_fights;
    c.arena_next = now + real_secs(600);
    extra = "&" + fight_result_answer(won, silver, xp, 0, honour);
  } else if (name == "PlayerLookAt") {
    const std::string who(field(args, 0));
    const std::uint64_t id = number_or(who, 0);
    const std::string shown = id != 0 ? "Rival" + std::to_string(id) : who;
    const std::uint32_t their_id =
        id != 0 ? static_cast<std::uint32_t>(id)
                : 100'000 + static_cast<std::uint32_t>(std::hash<std::string>{}(who) % 5000);
    extra = "&" + other_player_answer(
                      their_id, shown,
                      std::max<std::uint16_t>(1, c.level - 2 + static_cast<std::uint16_t>(their_id % 5)),
                      their_id % 9000 + 1, 10 + c.level * 4);
  } else if (name == "PlayerGetHallOfFame") {
    const std::uint64_t from = std::max<std::uint64_t>(1, number_or(field(args, 0), 1));
    std::vector<HofRow> rows;
    for (std::uint64_t rank = from; rank < from + 25 && rank <= 5000; ++rank)
      rows.push_back(
          {static_cast<std::uint32_t>(rank), "Rival" + std::to_string(100'000 + rank), "",
           static_cast<std::uint32_t>(std::max<std::int64_t>(1, 300 - static_cast<std::int64_t>(rank) / 20)),
           static_cast<std::uint32_t>(10'000 - rank), static_cast<std::uint32_t>(1 + rank % 13)});
    extra = "&" + hall_of_fame_page(5000, rows);
  }
  return {200, c.state(now) + extra};
}

}  // namespace korva_testing
