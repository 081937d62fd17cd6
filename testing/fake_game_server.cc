/*
 * Plays the far side of a client's traffic: an HTTP server on loopback, an HTTP or SOCKS5 proxy,
 * and a game with state per character. Server and proxy run an accept thread and one thread per
 * connection; `mu_` guards what these share, and stop() shuts their sockets down to wake them
 * before it joins. The server takes answers from a handler or a queue. FakeGame::answer has a
 * handler's shape: it decodes the command and may put a fault in its place; otherwise game_answer
 * brings the character up to date, plays the command and writes the state.
 */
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

// Binds port 0, so the kernel picks a free port, and getsockname then reads the number back into
// `port`. Tests running side by side therefore do not compete for one port. Throws when the socket
// cannot be made, bound or listened on.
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

// send may take less than it is given, so the rest is offered again: if 4096 of 10000 bytes go
// out, 5904 remain for the next round. False means that a send failed; part of the data may be out
// already.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a peer that closed early gives an error here. Without it the write would
    // raise SIGPIPE, which by default ends the whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to and including the blank line; leftover bytes stay in `buf`.
std::optional<std::string> read_head(int fd, std::string& buf) {
  while (true) {
    // The buffer is searched before the socket is read, because the last read may have brought the
    // whole next request along. Receiving first would then wait for a client that itself waits for
    // an answer.
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The four bytes of the blank line stay in the head; parse_head stops at them.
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

// Takes exactly `n` bytes, first from what earlier reads left in `buf`, then from the socket;
// bytes beyond them stay in `buf`. With `n` of 0 it succeeds at once with an empty `out`. When the
// connection ends too early it returns false and leaves `out` alone.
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

// Used for header names and for the value "close", which HTTP compares without regard to case. The
// characters pass through unsigned char because tolower is not defined for negative values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Expects a head as read_head returns it. In "GET /cmd.php?req=Poll HTTP/1.1" the first and the
// last space enclose the target "/cmd.php?req=Poll", and cutting that at the '?' leaves the path
// "/cmd.php".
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
    // A line break found right at `pos` is the empty line that ends the headers.
    if (e == pos || e == std::string::npos) break;
    std::string line = head.substr(pos, e - pos);
    // A line without a colon is kept as a name with an empty value.
    auto colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ')
      value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
    pos = e + 2;
  }
  return r;
}

// Looks the host up for IPv4 and tries the first address found. Returns -1 when the lookup, the
// socket or the connection fails; otherwise the caller owns the descriptor and closes it.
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

// Copies bytes in both directions until one side ends or fails, and then returns at once: the
// other direction is not carried on alone. Both descriptors stay open for the caller to close.
void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char tmp[8192];
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors go to recv as well, which then reports the end and leaves the loop. If
      // they were passed over, poll would return immediately again and again.
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(fds[i].fd, tmp, sizeof tmp, 0);
        // `1 - i` is the other socket. The test of `n` comes before the cast, so a failed recv is
        // not taken for a huge length.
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

// Gives the value of the first header with this name. A missing header and an empty one both give
// an empty string; has_header tells them apart.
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

// Gives the raw text behind the '=' of the first parameter called `key`, without undoing percent
// escapes. For "/cmd.php?req=Poll&params=eA" the key "params" gives "eA". A missing parameter and
// one without '=' both give an empty string.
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
  // The socket listens and `port_` is known before the thread starts, so base_url() is right and
  // clients can connect as soon as start() returns.
  listen_fd_ = listen_loopback(port_);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

void FakeGameServer::stop() {
  // The first call does the work; a later one, such as the destructor's after an explicit stop(),
  // returns here.
  if (stopping_.exchange(true)) return;
  // Shutting the socket down wakes the accept4 that the accept thread is blocked in. The
  // descriptor is closed only after the join, so its number cannot be given to another file while
  // accept_loop still uses it.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // The threads are moved out under the lock but joined without it: each one takes `mu_` at its
  // end to remove its descriptor, so joining with the lock held would block for good. The accept
  // thread has ended by now, so no connection is added after the swap.
  std::list<Connection> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : conn_fds_)
      ::shutdown(fd, SHUT_RDWR);
    threads.swap(conn_threads_);
  }
  // Wakes the stalled and trickling answers. `stopping_` was set before `mu_` was taken above, so
  // a connection that checked the flag too early was already waiting when the lock was got, and
  // this notification reaches it.
  stop_cv_.notify_all();
  for (auto& c : threads)
    c.thread.join();
}

std::string FakeGameServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// The flags say which of the two endpoints exists: without `modern` a path ending in cmd.php gets
// a 404 from answer_for, without `legacy` one ending in req.php does. While a handler is set they
// have no effect.
void FakeGameServer::speak(bool modern, bool legacy) {
  std::lock_guard lock(mu_);
  modern_ = modern;
  legacy_ = legacy;
}

// Queued answers are used up one per request in the order they were pushed; once the queue is
// empty the fallback is given, as often as needed.
void FakeGameServer::push(FakeAnswer a) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(a));
}

void FakeGameServer::set_fallback(FakeAnswer a) {
  std::lock_guard lock(mu_);
  fallback_ = std::move(a);
}

// While a handler is set it answers each request, and the queue, the fallback and the flags of
// speak() are passed over. Setting an empty function brings them back.
void FakeGameServer::set_handler(std::function<FakeAnswer(const RawRequest&)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

// Returns a copy made under the lock, so a test can go through it while connections add more.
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
      // The shutdown in stop() makes accept4 fail, and the flag tells this from a passing error,
      // after which the loop tries again.
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    // Joins connections that have ended, so that they do not pile up over a long test. `done` is
    // set after serve() has returned and so has given `mu_` back; the join made here under the
    // lock therefore does not wait for a thread that needs it.
    for (auto it = conn_threads_.begin(); it != conn_threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = conn_threads_.erase(it);
      } else {
        ++it;
      }
    }
    // Shared between the list entry and the thread, so the flag lives as long as either of them
    // needs it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The descriptor is listed while the lock is held, and serve() needs the same lock to take it
    // out, so the removal cannot come before the entry exists.
    conn_fds_.push_back(fd);
    conn_threads_.push_back({std::thread([this, fd, done] {
                               serve(fd);
                               done->store(true);
                             }),
                             done});
  }
}

// Records the request first, so that refused ones show up too, and then decides in this order:
// handler, 404 for an endpoint that is absent, queue, fallback. A request to a wrong path does not
// use up a queued answer.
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

// Serves request after request on one connection until the client closes, an answer ends it or the
// server stops. `buf` lives across the loop because a read may bring the start of the next request
// along. Leaving the loop leads to the common end below, which removes and closes the descriptor.
void FakeGameServer::serve(int fd) {
  std::string buf;
  bool hard_reset = false;
  while (!stopping_) {
    auto head = read_head(fd, buf);
    if (!head) break;
    RawRequest r = parse_head(*head);
    // A body is read by its Content-Length; a request without that header is taken to have none.
    std::string len = r.header("Content-Length");
    if (!len.empty() && !read_exact(fd, buf, std::stoul(len), r.body)) break;
    const bool close_after = iequals(r.header("Connection"), "close");
    FakeAnswer a = answer_for(r);
    // A stalled request gets no byte at all. The connection is held for `stall_for`, or until
    // stop() when that is zero, and then closed. The wait gives `mu_` back, so other connections
    // go on meanwhile.
    if (a.stall) {
      std::unique_lock lock(mu_);
      if (a.stall_for.count() > 0)
        stop_cv_.wait_for(lock, a.stall_for, [this] { return stopping_.load(); });
      else
        stop_cv_.wait(lock, [this] { return stopping_.load(); });
      break;
    }
    if (a.reset) {
      // Lingering switched on with a time of 0 makes close() drop the connection with a reset. The
      // shutdown at the end is left out in this case, because it would send an orderly end first.
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      hard_reset = true;
      break;
    }
    std::string out =
        "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\nContent-Type: text/plain\r\n";
    out += a.chunked ? "Transfer-Encoding: chunked\r\n"
                     : "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    for (const auto& [name, value] : a.headers)
      out += name + ": " + value + "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    // Chunked is looked at before trickle, so an answer with both set goes out in chunks without
    // pauses.
    if (a.chunked) {
      bool sent = write_all(fd, out);
      // Pieces of 65536 bytes, each led by its length in hexadecimal: a body of 70000 bytes goes
      // out as chunks "10000" and "1170", followed by the zero chunk that ends it. An empty body
      // sends the zero chunk alone.
      constexpr std::size_t kChunk = 1 << 16;
      for (std::size_t at = 0; sent && at < a.body.size(); at += kChunk) {
        std::string_view piece = std::string_view(a.body).substr(at, kChunk);
        char head[24];
        std::snprintf(head, sizeof head, "%zx\r\n", piece.size());
        sent = write_all(fd, head) && write_all(fd, piece) && write_all(fd, "\r\n");
      }
      if (!sent || !write_all(fd, "0\r\n\r\n") || close_after) break;
      continue;
    }
    // The head goes out at once and the body in pieces of 16 bytes with a pause before each: 40
    // bytes take three pauses and go as 16, 16 and 8.
    if (a.trickle.count() > 0) {
      if (!write_all(fd, out)) break;
      bool sent = true;
      for (std::size_t at = 0; sent && at < a.body.size(); at += 16) {
        std::unique_lock lock(mu_);
        // The wait is true when the server is stopping. The body then stays shorter than its
        // announced length and the connection is closed.
        if (stop_cv_.wait_for(lock, a.trickle, [this] { return stopping_.load(); })) {
          sent = false;
          break;
        }
        // The lock is given back before the write, since a client that reads slowly could
        // otherwise hold up all the other connections.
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
  // The descriptor leaves the list and is closed under one lock. Otherwise stop() could shut down
  // a number that the kernel had meanwhile given to another connection.
  std::lock_guard lock(mu_);
  for (auto it = conn_fds_.begin(); it != conn_fds_.end(); ++it)
    if (*it == fd) {
      conn_fds_.erase(it);
      break;
    }
  ::close(fd);
}

// Turns URL-safe base64 back into the standard alphabet, adds the '=' that such text leaves out,
// and decodes it. "QQ" becomes "QQ==" and gives "A". Text that EVP_DecodeBlock rejects gives an
// empty string.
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
  // EVP_DecodeBlock counts the zero bytes that '=' stands for: it reports 3 for "QQ==". Taking off
  // one byte per '=' leaves the true length of 1.
  std::size_t pad = 0;
  if (!std_text.empty() && std_text.back() == '=') ++pad;
  if (std_text.size() > 1 && std_text[std_text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Joins the two parameters as "name:arguments", the form that FakeGame::answer splits at its first
// colon.
std::string decode_modern(const RawRequest& r) {
  return r.query("req") + ":" + base64_url_decode(r.query("params"));
}

// Expects `req` to be `crypto_id` followed by URL-safe base64 of AES-128-CBC data; with another
// beginning the result is empty. `key16` and `iv16` must hold at least 16 bytes each, because
// OpenSSL gets bare pointers and reads that many.
std::string decode_legacy(const RawRequest& r, std::string_view crypto_id, std::string_view key16,
                          std::string_view iv16) {
  std::string req = r.query("req");
  if (!std::string_view(req).starts_with(crypto_id)) return {};
  std::string cipher = base64_url_decode(std::string_view(req).substr(crypto_id.size()));
  // One block more than the input, the room that EVP_DecryptUpdate may ask for.
  std::string out(cipher.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, tail = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key16.data()),
                     reinterpret_cast<const unsigned char*>(iv16.data()));
  // Without padding OpenSSL takes nothing off the end, so the result still holds whatever filled
  // up the last block.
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

// Writes the login without taking `mu_`, while connection threads read it, so this has to be
// called before start().
void FakeProxy::accept_only(std::string user, std::string password) {
  require_login_ = true;
  accepted_.emplace(std::move(user), std::move(password));
}

// With a set login the header must be exactly "Basic " and the base64 of "user:password". Without
// one, a proxy that requires a login takes a header that is not empty, and a proxy that does not
// require it takes everything.
bool FakeProxy::login_accepted(std::string_view proxy_authorization) const {
  if (!accepted_) return !require_login_ || !proxy_authorization.empty();
  const std::string plain = accepted_->first + ":" + accepted_->second;
  // Base64 makes four characters of three bytes, a begun group counting in full, and
  // EVP_EncodeBlock adds a zero byte: 7 bytes need 12 + 1. The resize below drops that zero, which
  // would spoil the comparison.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return proxy_authorization == "Basic " + encoded;
}

void FakeProxy::start() {
  listen_fd_ = listen_loopback(port_);
  accept_thread_ = std::thread([this] { accept_loop(); });
}

// Follows the order of FakeGameServer::stop() for the same reasons. Connections that ended long
// ago are joined here too, because this accept_loop does not collect them.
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

// The two protocol functions may return at any step; the descriptor is closed here in one place.
// As in the server, it is taken off the list and closed under one lock, so that stop() does not
// hit a number in new use.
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
    // Recorded before the login is checked, so a test also sees the requests that were turned away
    // and the login they carried.
    std::lock_guard lock(mu_);
    seen_.push_back({r.method, r.target, r.header("Proxy-Authorization"), std::nullopt});
  }
  if (!login_accepted(r.header("Proxy-Authorization"))) {
    write_all(fd,
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"fake\"\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (r.method == "CONNECT") {
    // The port stands behind the last colon: "host:8080" splits into "host" and 8080. A target
    // without a port is dropped without an answer.
    const auto colon = r.target.rfind(':');
    if (colon == std::string::npos) return;
    int up = connect_to(r.target.substr(0, colon), std::stoi(r.target.substr(colon + 1)));
    if (up < 0) {
      write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // Bytes that the client sent right behind its CONNECT head are already in `buf`, where relay()
    // would not find them, so they go upstream first.
    if (write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n") && (buf.empty() || write_all(up, buf)))
      relay(fd, up);
    ::close(up);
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
  // The headers meant for the proxy stay here, and the client's Connection header gives way to
  // "close". An upstream server that honours it ends the connection after its answer, and this is
  // what ends relay().
  for (const auto& [k, v] : r.headers)
    if (!iequals(k, "Proxy-Authorization") && !iequals(k, "Proxy-Connection") && !iequals(k, "Connection"))
      out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n\r\n";
  // The part of a request body that came along with the head; the rest follows through relay().
  out += buf;
  if (write_all(up, out)) relay(fd, up);
  ::close(up);
}

// The server side of SOCKS5, with CONNECT as the one command: greeting, login if asked for,
// request, reply, tunnel. A step that does not fit ends the connection. `buf` carries bytes
// received ahead from one step to the next.
void FakeProxy::serve_socks(int fd) {
  std::string buf, part;
  if (!read_exact(fd, buf, 2, part) || part[0] != 5) return;
  std::string methods;
  // Lengths pass through unsigned char, because a plain char may be signed and would turn a length
  // of 200 into a negative number.
  if (!read_exact(fd, buf, static_cast<unsigned char>(part[1]), methods)) return;
  Seen seen;
  const bool offers_login = methods.find('\x02') != std::string::npos;
  // The login is asked for whenever the client offers it, even if it is not required, so that the
  // test can see which one the client sends.
  if (require_login_ || offers_login) {
    if (!offers_login) {
      // 0xff tells the client that none of the methods it offered will do.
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
    // A wrong login is recorded here and has no target, since the client has not named one yet. A
    // good one is recorded further down together with its target. When no login was set, every
    // pair passes.
    if (accepted_ && *seen.socks_login != *accepted_) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back(seen);
      }
      write_all(fd, std::string("\x01\x01", 2));
      return;
    }
    // The length is given because the reply holds a zero byte, at which a std::string made from
    // the bare literal would stop.
    write_all(fd, std::string("\x01\x00", 2));
  } else {
    write_all(fd, std::string("\x05\x00", 2));
  }
  std::string req;
  // The four bytes are version, command, a reserved one and the address type; command 1 is
  // CONNECT.
  if (!read_exact(fd, buf, 4, req) || req[1] != 1) return;
  std::string host;
  // Type 1 is an IPv4 address in four raw bytes, written out as dotted text for connect_to.
  if (req[3] == 1) {
    std::string a;
    if (!read_exact(fd, buf, 4, a)) return;
    host = std::to_string(static_cast<unsigned char>(a[0])) + "." +
           std::to_string(static_cast<unsigned char>(a[1])) + "." +
           std::to_string(static_cast<unsigned char>(a[2])) + "." +
           std::to_string(static_cast<unsigned char>(a[3]));
  } else if (req[3] == 3) {
    // Type 3 is a host name behind its length byte. The name is looked up here by connect_to, on
    // the proxy's side and not the client's.
    std::string n;
    if (!read_exact(fd, buf, 1, n) || !read_exact(fd, buf, static_cast<unsigned char>(n[0]), host)) return;
  } else {
    return;
  }
  std::string p;
  if (!read_exact(fd, buf, 2, p)) return;
  // The port comes with its high byte first: 0x1f and 0x90 give 31 * 256 + 144 = 8080.
  int port = (static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]);
  seen.target = host + ":" + std::to_string(port);
  {
    std::lock_guard lock(mu_);
    seen_.push_back(seen);
  }
  int up = connect_to(host, port);
  if (up < 0) {
    // Code 5 means that the connection was refused, and it stands for a failed name lookup here as
    // well. An IPv4 address and a port, all zero, fill the rest of the ten bytes.
    write_all(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  write_all(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  // Data that the client sent without waiting for the reply sits in `buf` and has to go ahead of
  // what relay() will read.
  if (!buf.empty()) write_all(up, buf);
  relay(fd, up);
  ::close(up);
}

// ---- FakeGame ------------------------------------------------------------------------------------------

std::string_view fault_name(Fault f) {
  // The number of the Fault picks the name, so the table has to keep the order of the enumerators.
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
// The pause after which a Poll counts as the start of a new cycle in answer().
constexpr auto kQuiet = std::chrono::milliseconds(900);

// Texts for Fault::Refusal, drawn at random.
constexpr std::array<std::string_view, 6> kRefusals = {"need more silver", "cannot do this right now",
                                                       "once per day",     "not enough mushrooms",
                                                       "maxed out",        "player not found"};
// What the refusing game answers, in turn per character and command name.
constexpr std::array<std::string_view, 5> kActionRefusals = {"not possible right now", "not enough wood",
                                                             "cannot do this right now", "need more silver",
                                                             "not unlocked"};
// Texts for Fault::SessionLost, also drawn at random.
constexpr std::array<std::string_view, 3> kLostSessions = {"sessionid invalid", "session invalid",
                                                           "not logged in"};

// Commands the game grants a few times a game day (per command text), and how it refuses the next one.
struct DailyLimit {
  std::string_view name;
  std::uint32_t per_day;
  std::string_view refusal;
};
// The count goes by name and arguments together, so the same command with other arguments has an
// allowance of its own. None of these names has a handler: a granted one is answered with the
// state, and this table alone makes the next one fail.
constexpr std::array<DailyLimit, 6> kDailyLimits = {{
    {"DailyTaskClaim", 1, "chest already claimed"},
    {"PlayerOpenCalender", 1, "once per day"},
    {"AdventsCalendarClaimReward", 1, "once per day"},
    {"GroupTournamentClaimDaily", 1, "once per day"},
    {"WorldBossOpenChest", 1, "chest already claimed"},
    {"UnlockFeature", 1, "feature is not unlocked"},
}};

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// {3, 0, 7} gives "3/0/7", and an empty list gives an empty string.
std::string join_numbers(const std::vector<std::int64_t>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += '/';
    out += std::to_string(values[i]);
  }
  return out;
}

// Level 10 asks for 400 + 3162 = 3562. The result is at least 400, which lets the loop in gain_xp
// come to an end.
std::uint64_t xp_for_level(std::uint16_t level) {
  return 400 + static_cast<std::uint64_t>(std::pow(static_cast<double>(level), 1.5) * 100);
}

// Takes plain digits alone: an empty text, "-1" and "1.5" all give the fallback.
std::uint64_t number_or(std::string_view text, std::uint64_t fallback) {
  if (text.empty()) return fallback;
  std::uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return fallback;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

// Fields count from 0: in "3/15/1" index 1 is "15". An index past the last field gives an empty
// view, just as an empty field does. The view points into `args` and lives no longer than that
// text.
std::string_view field(std::string_view args, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    auto slash = args.find('/');
    if (slash == std::string_view::npos) return {};
    args.remove_prefix(slash + 1);
  }
  return args.substr(0, args.find('/'));
}

// The game's way to say no: callers send this text with status 200, so a client has to tell it by
// its beginning.
std::string error_answer(std::string_view text) {
  return "Error:" + std::string(text);
}

// The buildings the fake's fortress grows from, by their place in the game's list.
enum class FortressBuilding : std::size_t { Fortress = 0, Laborers, Woodcutter, Quarry, GemMine, Academy };
// Underworld buildings by their place in the game's list.
constexpr std::size_t kHeart = 0, kGoldPit = 2, kSoulExtractor = 3, kAdventuromatic = 8;
constexpr std::size_t kDungeonSlots = 15;  // the first fifteen dungeons of each world
constexpr std::int64_t kHydraLife = 50'000, kHydraFights = 5;
constexpr std::int64_t kPetFruitsPerDay = 10;
constexpr std::uint16_t kFortressLevel = 25;  // the fortress opens at this level
constexpr std::size_t kBagSlots = 5;

template <std::size_t N>
std::string join_array(const std::array<std::int64_t, N>& values) {
  return join_numbers(std::vector<std::int64_t>(values.begin(), values.end()));
}

}  // namespace

// The activities past the tavern and the arena: dungeons, fortress, underworld, pets, guild and mail.
// Each keeps what the game keeps and answers with the keys the game sends for it, laid out number for
// number as the game's answers are, so the client's game state follows every command. Outside the
// anonymous namespace: FakeGame::Character holds one, and a class with linkage holding a member of a type
// without is what g++ warns about once this file is compiled within a unity batch.
struct Activities {
  // Time stamps are Unix seconds on the clock; durations are game seconds, which `real` turns into
  // seconds of the clock.
  double speed = 1;
  // At speed 60, 600 game seconds are 10 seconds of the clock, and 100 are 1.67, rounded up to 2.
  // Rounding up gives a positive duration at least one second, so an end always lies after its
  // start.
  std::int64_t real(double game_secs) const {
    return static_cast<std::int64_t>(std::ceil(game_secs / speed));
  }

  // Dungeons: fights won in each dungeon of the two worlds, -1 while locked and 10 once done.
  std::array<std::int64_t, kDungeonSlots> light{}, shadow{};

  // Fortress: building levels in the game's order, one upgrade and one gem search at a time, and what
  // the woodcutter, the quarry and the academy have produced and not yet been gathered.
  std::array<std::int64_t, 12> fortress{};
  // One more than the index into `fortress`, so that 0 can mean that nothing is built. Code that
  // uses it as an index takes 1 off.
  std::int64_t building = 0, building_start = 0, building_end = 0;  // 1..12 while one is upgraded
  std::int64_t gem_target = 0, gem_start = 0, gem_end = 0;
  std::uint32_t gems_found = 0;
  std::int64_t enemy = 0, free_reroll = 0;  // the fortress booked for an attack, and the next free pick
  // Kept as fractions: when commands follow each other quickly the growth between two of them is
  // below 1, and whole numbers would lose it.
  std::array<double, 3> pits{};             // wood, stone, experience
  // Soldiers, magicians and archers: their level, how many stand, how many train until when.
  std::array<std::int64_t, 3> unit_level{1, 1, 1}, unit_count{}, training{}, training_start{}, training_end{};

  // Underworld: building levels, one upgrade at a time, unit levels and the three pits.
  std::array<std::int64_t, 10> underworld{};
  std::int64_t uw_building = 0, uw_start = 0, uw_end = 0;
  std::array<std::int64_t, 3> units{};
  std::array<double, 3> uw_pits{};  // silver, souls, thirst
  // The clock's time of the last growth, sent to the client next to the contents of the pits.
  std::int64_t pits_at = 0;

  // Pets: levels and fruit fed today of the 100 pets (20 per habitat), fruit per habitat, the dungeon
  // of each habitat (opponents beaten) and today's duels.
  std::array<std::int64_t, 100> pet_level{}, pet_fed{};
  std::array<std::int64_t, 5> fruits{}, explored{};
  std::array<bool, 5> dueled{};
  std::int64_t explore_next = 0, duel_next = 0;
  std::uint32_t pet_honor = 100;

  // Guild: one guild of its own, a fight to join every few game hours, the hydra and the skills.
  std::int64_t attack_at = 0, defense_at = 0;
  // Cleared by schedule_fights when the next fight gets its time.
  bool joined_attack = false, joined_defense = false;
  std::int64_t hydra_life = kHydraLife, hydra_fights = kHydraFights, hydra_next = 0, hydra_last = 0;
  std::array<std::int64_t, 3> guild_skills{};
  std::int64_t catapult = 0;
  std::int64_t guild_since = 0;

  // Shops, bag and worn gear: items as the game lays them out, 19 numbers each (0 for an empty place).
  using Item = std::array<std::int64_t, 19>;
  std::array<Item, 6> weapon_shop{}, magic_shop{};
  std::array<Item, kBagSlots> bag{};
  std::array<Item, 10> worn{};  // by equipment slot, hat first

  // A shop's item for a character of `level`: the weapon shop sells weapons and armour, the magic
  // shop amulets, rings and talismans; all for the Warrior, priced in silver.
  static Item new_item(bool weapon_shop_item, std::uint16_t level, std::mt19937_64& rng) {
    Item it{};
    // Types 1 to 7 are for the weapon shop, 8 to 10 for the magic shop. A type above 0 is also
    // what marks a place as taken.
    it[0] = weapon_shop_item ? static_cast<std::int64_t>(1 + rng() % 7)
                             : static_cast<std::int64_t>(8 + rng() % 3);
    it[3] = static_cast<std::int64_t>(1 + rng() % 40);  // model; the class is the thousands (Warrior 0)
    // At level 10 this lies between 5 and 15.
    const std::int64_t strength = level / 2 + static_cast<std::int64_t>(rng() % (level + 1));
    // At level 10 type 1 gets 20 to 24 and a second value 10 above it, types 2 to 7 get a flat 30,
    // and the magic shop's types get neither.
    if (it[0] == 1) {
      it[5] = 2 * level + static_cast<std::int64_t>(rng() % 5);
      it[6] = it[5] + level;
    } else if (it[0] <= 7) {
      it[5] = 3 * level;
    }
    it[7] = 1;  // strength
    it[10] = strength;
    it[8] = 4;  // constitution
    it[11] = strength / 2 + 1;
    // The silver price, 400 to 599 at level 10, which is paid in full when the item is sold again.
    // The mushroom price at 14 stays 0.
    it[13] = 40 * level + static_cast<std::int64_t>(rng() % 200);
    return it;
  }
  void restock(std::uint16_t level, std::mt19937_64& rng) {
    for (auto& it : weapon_shop)
      it = new_item(true, level, rng);
    for (auto& it : magic_shop)
      it = new_item(false, level, rng);
  }

  // Mail: claimable deliveries and ordinary messages, a new one of each every game day.
  struct Claim {
    // A `status` of 0 is open and 2 is claimed; a claimed delivery stays in the list until newer
    // ones push it out.
    std::int64_t id = 0, status = 0, received = 0, until = 0;
  };
  struct Message {
    std::int64_t id = 0, date = 0;
    bool read = false;
    std::string from, title;
  };
  std::vector<Claim> claims;
  std::vector<Message> inbox;
  // One counter serves deliveries and messages, so no number stands in both lists.
  std::int64_t next_mail = 1;

  // Sets up a new character and is meant to run once. `speed` must be set before, because
  // new_day() uses it to turn the week a delivery lasts into seconds of the clock.
  void begin(std::int64_t now) {
    light.fill(-1);
    shadow.fill(-1);
    // Three dungeons of the light world and the first of the shadow world start open; the others
    // stay at -1 until dungeon_battle opens them.
    for (std::size_t d = 0; d < 3; ++d)
      light[d] = 0;
    shadow[0] = 0;
    // The fortress and the heart of the underworld a few levels ahead, so the other buildings may grow.
    fortress = {3, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    underworld = {3, 1, 1, 1, 0, 0, 0, 0, 0, 0};
    // The first pet of each habitat, at 0, 20, 40, 60 and 80, starts at level 5. Level 0 means
    // that a pet is not owned yet.
    for (std::size_t h = 0; h < 5; ++h)
      pet_level[20 * h] = 5;
    // The new_day() below adds 4 to this, so each habitat really starts with 7 fruits.
    fruits.fill(3);
    pits_at = now;
    guild_since = now;
    explore_next = now - 3600;  // the game names a time past when the free fight is there
    new_day(now, 0);
  }

  static std::int64_t level_of(const std::array<std::int64_t, 12>& b, FortressBuilding k) {
    return b[static_cast<std::size_t>(k)];
  }
  // Per game hour.
  double wood_rate() const {
    return 400.0 * static_cast<double>(level_of(fortress, FortressBuilding::Woodcutter));
  }
  double stone_rate() const {
    return 150.0 * static_cast<double>(level_of(fortress, FortressBuilding::Quarry));
  }
  double xp_rate() const {
    return 300.0 * static_cast<double>(level_of(fortress, FortressBuilding::Academy));
  }
  double uw_silver_rate() const { return 50.0 * static_cast<double>(underworld[kGoldPit]); }
  double souls_rate() const { return 30.0 * static_cast<double>(underworld[kSoulExtractor]); }
  double alu_rate() const { return 25.0 * static_cast<double>(underworld[kAdventuromatic]); }
  std::uint64_t wood_limit() const {
    // The limit follows the level of the main building and not the woodcutter's: level 3 allows
    // 6000 wood.
    return 1500 * static_cast<std::uint64_t>(1 + level_of(fortress, FortressBuilding::Fortress));
  }
  std::uint64_t stone_limit() const {
    return 600 * static_cast<std::uint64_t>(1 + level_of(fortress, FortressBuilding::Fortress));
  }
  std::uint64_t souls_limit() const { return 3000 * static_cast<std::uint64_t>(1 + underworld[kHeart]); }

  // The pits fill for `hours` of game time, up to ten hours of production each.
  void grow(double hours) {
    // A woodcutter of level 1 makes 400 an hour, so half an hour adds 200 and the pit is full at
    // 4000. At level 0 rate and cap are both 0. game_answer calls this before it plays the
    // command, so time gone by counts at the level from before an upgrade.
    const double rates[3] = {wood_rate(), stone_rate(), xp_rate()};
    for (std::size_t k = 0; k < 3; ++k)
      pits[k] = std::min(pits[k] + hours * rates[k], rates[k] * 10);
    const double uw_rates[3] = {uw_silver_rate(), souls_rate(), alu_rate()};
    for (std::size_t k = 0; k < 3; ++k)
      uw_pits[k] = std::min(uw_pits[k] + hours * uw_rates[k], uw_rates[k] * 10);
  }

  // Starts the day's allowances over. begin() calls it for day 0 and game_answer when the day's
  // number has changed; a jump over several days makes one call, so it brings one delivery and one
  // message.
  void new_day(std::int64_t now, std::int64_t day) {
    pet_fed.fill(0);
    dueled.fill(false);
    duel_next = 0;
    for (auto& f : fruits)
      f = std::min<std::int64_t>(f + 4, 60);
    hydra_fights = kHydraFights;
    hydra_next = 0;
    // One delivery to claim and one message a day; the oldest go when the lists grow long.
    claims.push_back({next_mail++, 0, now, now + real(7 * 86400.0)});
    inbox.push_back({next_mail++, now, false, "Admin", "Day " + std::to_string(day) + " news"});
    // A call adds one entry to each list, so dropping one is enough to hold them at 8 and 20.
    if (claims.size() > 8) claims.erase(claims.begin());
    if (inbox.size() > 20) inbox.erase(inbox.begin());
  }

  // The next guild fights: every six game hours an attack, three hours later a defence.
  void schedule_fights(std::int64_t now) {
    // A time that has come is replaced by one ahead and the joining is forgotten. Both times start
    // at 0, so the first command of a new character plans its first fights.
    if (attack_at <= now) {
      attack_at = now + real(6 * 3600.0);
      joined_attack = false;
    }
    if (defense_at <= now) {
      defense_at = now + real(6 * 3600.0) + real(3 * 3600.0);
      joined_defense = false;
    }
  }

  // ---- costs ----
  struct Cost {
    // `secs` are game seconds; they go through real() before they are added to a time of the clock
    // or sent to the client.
    std::int64_t secs = 0, silver = 0, wood = 0, stone = 0;
  };
  Cost building_cost(std::size_t b) const {
    // The price is that of the next level and grows with its square: from level 1 to 2 it is 7200
    // seconds, 400 silver, 240 wood and 100 stone.
    const std::int64_t next = fortress[b] + 1;
    return {3600 * next, 100 * next * next, 60 * next * next, 25 * next * next};
  }
  Cost gem_cost() const {
    // Without a mine the price of a level 1 mine is shown; gem_search_start refuses the search
    // itself.
    const std::int64_t mine = level_of(fortress, FortressBuilding::GemMine);
    return {3600, 0, 0, 30 * std::max<std::int64_t>(1, mine)};
  }
  // Time, silver, souls.
  std::array<std::int64_t, 3> uw_cost(std::size_t b) const {
    // From level 3 to 4 this is 3600 seconds, 2400 silver and 640 souls.
    const std::int64_t next = underworld[b] + 1;
    return {900 * next, 150 * next * next, 40 * next * next};
  }
  // Barracks, mages' tower and archery guild decide how many of each unit may stand.
  std::int64_t unit_limit(std::size_t u) const {
    // Indexes into `fortress` for soldiers, magicians and archers. These houses start at level 0,
    // so the limit is 0 and no unit can be trained until its house is built.
    constexpr std::size_t kHouse[] = {7, 8, 6};
    constexpr std::int64_t kPerLevel[] = {3, 1, 2};
    return kPerLevel[u] * fortress[kHouse[u]];
  }
  // The price of one unit; fortress_train multiplies it by the number ordered.
  Cost training_cost(std::size_t u) const { return {300, 20 * (1 + static_cast<std::int64_t>(u)), 10, 5}; }
  std::array<std::int64_t, 2> unit_upgrade_cost(std::size_t u) const {  // wood, stone
    return {30 * unit_level[u], 12 * unit_level[u]};
  }
  void finish_training(std::int64_t now) {
    // A batch joins the standing units as a whole when its time is up. Setting `training` to 0 is
    // also what lets fortress_train take the next batch.
    for (std::size_t u = 0; u < 3; ++u)
      if (training[u] > 0 && training_end[u] <= now) {
        unit_count[u] += training[u];
        training[u] = 0;
      }
  }
  std::array<std::int64_t, 2> unit_cost(std::size_t u) const {  // silver, souls
    const std::int64_t next = units[u] + 1;
    return {50 * next, 40 * next};
  }

  // ---- the keys ----
  std::int64_t skill_price(std::size_t s) const {
    // The step from 0 to 1 costs 200 silver, the one from 4 to 5 costs 5000.
    const std::int64_t next = guild_skills[s] + 1;
    return 200 * next * next;
  }
  std::string keys(std::int64_t now, std::uint64_t silver, std::uint32_t mushrooms, std::uint16_t level,
                   const std::string& name, std::uint32_t id) const;
};

std::string Activities::keys(std::int64_t now, std::uint64_t, std::uint32_t, std::uint16_t level,
                             const std::string& name, std::uint32_t id) const {
  // Sends a waiting time that has passed as 0.
  auto at = [&](std::int64_t t) { return t > now ? t : std::int64_t{0}; };
  std::string out =
      "&dungeonprogresslight:" + join_array(light) + "&dungeonprogressshadow:" + join_array(shadow);

  std::vector<std::int64_t> f(26, 0);
  std::int64_t upgrades = 0;
  for (std::size_t b = 0; b < 12; ++b) {
    f[b] = fortress[b];
    // The sum of all building levels, 7 for a new character.
    upgrades += fortress[b];
  }
  f[12] = building;
  // The times are sent only while an upgrade runs, because fortress_build_end clears `building`
  // and leaves the old times where they are.
  f[13] = building != 0 ? building_end : 0;
  f[14] = building != 0 ? building_start : 0;
  f[15] = upgrades;
  f[16] = 100;
  f[17] = 1000 + id;
  f[18] = free_reroll;
  f[19] = enemy;
  f[22] = gem_target;
  f[23] = gem_target != 0 ? gem_end : 0;
  f[24] = gem_target != 0 ? gem_start : 0;
  const double rates[3] = {wood_rate(), stone_rate(), xp_rate()};
  std::vector<std::int64_t> storage(16, 0);
  // Three groups of wood, stone and experience: the contents at 0 to 2, the cap that grow() keeps
  // at 3 to 5, and the hourly rate at 8 to 10.
  for (std::size_t k = 0; k < 3; ++k) {
    storage[k] = static_cast<std::int64_t>(pits[k]);
    storage[3 + k] = static_cast<std::int64_t>(rates[k] * 10);
    storage[8 + k] = static_cast<std::int64_t>(rates[k]);
  }
  storage[6] = static_cast<std::int64_t>(wood_limit());
  storage[7] = static_cast<std::int64_t>(stone_limit());
  storage[11] = pits_at;
  // One more level of the main building adds 1500 wood and 600 stone, so these are the limits
  // after its next upgrade: 6000 and 7500 wood at level 3.
  storage[12] = storage[6] + 1500;
  storage[13] = storage[7] + 600;
  std::vector<std::int64_t> prices;
  // Four numbers for each building, the time already in seconds of the clock. With the four of the
  // gem search behind them the list has 52.
  for (std::size_t b = 0; b < 12; ++b) {
    const Cost c = building_cost(b);
    for (std::int64_t v : {real(static_cast<double>(c.secs)), c.silver, c.wood, c.stone})
      prices.push_back(v);
  }
  const Cost gem = gem_cost();
  for (std::int64_t v : {real(static_cast<double>(gem.secs)), gem.silver, gem.wood, gem.stone})
    prices.push_back(v);
  // `levels` starts with a 0 ahead of the three unit levels. `troops` holds groups of three:
  // standing, in training, start and end.
  std::vector<std::int64_t> troops(12, 0), unit_prices_f, levels = {0}, upgrade_prices;
  for (std::size_t u = 0; u < 3; ++u) {
    troops[u] = unit_count[u];
    troops[3 + u] = training[u];
    troops[6 + u] = training[u] > 0 ? training_start[u] : 0;
    troops[9 + u] = training[u] > 0 ? training_end[u] : 0;
    const Cost c = training_cost(u);
    for (std::int64_t v : {real(static_cast<double>(c.secs)), c.silver, c.wood, c.stone})
      unit_prices_f.push_back(v);
    levels.push_back(unit_level[u]);
    const auto up = unit_upgrade_cost(u);
    for (std::int64_t v : {unit_level[u] + 1, up[0], up[1]})
      upgrade_prices.push_back(v);
  }
  out += "&fortress:" + join_numbers(f) + "&fortressstorage:" + join_numbers(storage) +
         "&fortressprice:" + join_numbers(prices) +
         "&maxupgradelevel:20&fortressunits:" + join_numbers(troops) +
         "&unitprice:" + join_numbers(unit_prices_f) + "&unitlevel:" + join_numbers(levels) +
         "&upgradeprice:" + join_numbers(upgrade_prices);

  std::vector<std::int64_t> tower(476, 0);
  // The places of the three companions lie 148 apart and take the character's own level.
  for (std::size_t at_companion : {3u, 151u, 299u})
    tower[at_companion] = level;
  for (std::size_t k = 0; k < 3; ++k) {
    // The units' blocks start at 146, 294 and 442. The last number written there is 445, just
    // short of the buildings at 448.
    const std::size_t base = 146 + 148 * k;
    tower[base] = units[k];
    tower[base + 1] = 1;
    tower[base + 3] = 10 + 5 * units[k];
  }
  for (std::size_t b = 0; b < 10; ++b)
    tower[448 + b] = underworld[b];
  // The order differs from that of `uw_pits`: souls come first, then silver at 464, and thirst at
  // 473. Each amount is followed by its ten-hour cap.
  tower[459] = static_cast<std::int64_t>(uw_pits[1]);
  tower[460] = static_cast<std::int64_t>(souls_rate() * 10);
  tower[461] = static_cast<std::int64_t>(souls_limit());
  tower[463] = static_cast<std::int64_t>(souls_rate());
  tower[464] = static_cast<std::int64_t>(uw_pits[0]);
  tower[465] = static_cast<std::int64_t>(uw_silver_rate() * 10);
  tower[466] = static_cast<std::int64_t>(uw_silver_rate());
  tower[467] = pits_at;
  tower[468] = uw_building;
  tower[469] = uw_building != 0 ? uw_end : 0;
  tower[470] = uw_building != 0 ? uw_start : 0;
  tower[471] = 1;
  tower[473] = static_cast<std::int64_t>(uw_pits[2]);
  tower[474] = static_cast<std::int64_t>(alu_rate() * 10);
  tower[475] = static_cast<std::int64_t>(alu_rate() * 24);
  std::vector<std::int64_t> uw_prices, unit_prices;
  for (std::size_t b = 0; b < 10; ++b) {
    // Three numbers for each building, the time in seconds of the clock. The units below get three
    // as well, beginning with the level that is being bought.
    const auto c = uw_cost(b);
    for (std::int64_t v : {real(static_cast<double>(c[0])), c[1], c[2]})
      uw_prices.push_back(v);
  }
  for (std::size_t u = 0; u < 3; ++u) {
    const auto c = unit_cost(u);
    for (std::int64_t v : {units[u] + 1, c[0], c[1]})
      unit_prices.push_back(v);
  }
  out += "&owntower:" + join_numbers(tower) + "&underworldprice:" + join_numbers(uw_prices) +
         "&underworldupgradeprice:" + join_numbers(unit_prices);

  std::vector<std::int64_t> pets(255, 0);
  std::int64_t owned = 0;
  // Levels fill 2 to 101 and today's fruit 110 to 209. A pet counts as owned from level 1 on,
  // which makes five for a new character.
  for (std::size_t p = 0; p < 100; ++p) {
    pets[2 + p] = pet_level[p];
    pets[110 + p] = pet_fed[p];
    owned += pet_level[p] > 0 ? 1 : 0;
  }
  pets[103] = owned;
  for (std::size_t h = 0; h < 5; ++h) {
    pets[210 + h] = explored[h];
    pets[223 + h] = dueled[h] ? 1 : 0;
    pets[238 + h] = 2 + 2 * explored[h];
  }
  pets[231] = 200'000 + id;
  pets[232] = at(duel_next);
  pets[233] = 500;
  pets[234] = pet_honor;
  pets[235] = 5;
  pets[236] = 25;
  out += "&ownpets:" + join_numbers(pets);

  std::vector<std::int64_t> g(446, 0);
  g[0] = 5000 + id;
  g[3] = 1;
  // Two numbers share this one: the skill in the low 16 bits and 100 above them, so skill 3 gives
  // 6553603. Skills stop at 50 and cannot reach into the upper part.
  g[6] = guild_skills[0] | (std::int64_t{100} << 16);
  g[7] = guild_skills[1];
  g[13] = 200;
  g[64] = level;
  g[114] = now;
  g[214] = guild_skills[0];
  g[264] = guild_skills[1];
  g[314] = 1;  // the leader
  // A fight has a number only while its time lies ahead. In the answer to the first login both
  // times are still 0, so no fight is shown.
  g[364] = attack_at > now ? 7000 : 0;
  g[365] = attack_at;
  g[366] = defense_at > now ? 7001 : 0;
  g[367] = defense_at;
  g[377] = 1;
  g[378] = 100;
  g[382] = hydra_last;
  g[383] = hydra_life;
  g[384] = kHydraLife;
  for (std::size_t a = 0; a < 5; ++a)
    g[385 + a] = 100;
  g[390] = guild_skills[2];
  // The tens stand for the attack and the ones for the defence: joined in both gives 11.
  g[445] = (joined_attack ? 10 : 0) + (joined_defense ? 1 : 0);
  const std::vector<std::int64_t> own = {guild_skills[0], guild_skills[1], at(hydra_next),
                                         hydra_fights,    guild_skills[2], guild_since};
  std::vector<std::int64_t> skill_prices;
  // Pairs of a silver price and a 0.
  for (std::size_t s = 0; s < 3; ++s) {
    skill_prices.push_back(skill_price(s));
    skill_prices.push_back(0);
  }
  out += "&owngroupname:Guild" + std::to_string(id) + "&owngroupsave:" + join_numbers(g) +
         "&owngroupmember:" + name + "&charactergroup:" + join_numbers(own) +
         "&groupskillprice:" + join_numbers(skill_prices);

  std::string rewards, messages;
  // Deliveries have six fields each and are joined by '/' without a mark between two of them.
  // Messages use ',' between fields and ';' behind each message, so these characters must stay out
  // of names and titles.
  for (const Claim& c : claims) {
    if (!rewards.empty()) rewards += '/';
    rewards += std::to_string(c.id) + "/" + std::to_string(c.status) + "/0/Delivery/" +
               std::to_string(c.received) + "/" + std::to_string(c.until);
  }
  for (const Message& m : inbox)
    messages += std::to_string(m.id) + "," + m.from + "," + (m.read ? "1" : "0") + "," + m.title + "," +
                std::to_string(m.date) + ";";
  out += "&pendingrewards:" + rewards + "&messagelist:" + messages + "&inboxcapacity:100";
  // Writes 19 numbers for each place, zeros for an empty one, so a place is found by counting: the
  // five places of the bag make 95 numbers.
  auto items = [](const auto& places) {
    std::vector<std::int64_t> n;
    for (const Item& it : places)
      n.insert(n.end(), it.begin(), it.end());
    return join_numbers(n);
  };
  out += "&backpack:" + items(bag) + "&ownplayersaveequipment:" + items(worn) +
         "&storeitemsshakes:" + items(weapon_shop) + "&storeitemsfidget:" + items(magic_shop);
  return out;
}

struct FakeGame::Character {
  struct Quest {
    std::int64_t monster = 1, location = 1;
    std::uint32_t length = 600, xp = 100, silver = 100;
  };
  std::string name;
  std::uint32_t id = 0;
  std::string session;
  std::uint16_t level = 10;
  // `xp` counts from the start of the present level, and `next_xp` is what this level asks for.
  std::uint64_t xp = 0, next_xp = 0;
  std::uint32_t honor = 100, rank = 500;
  std::uint64_t silver = 5000;
  std::uint32_t mushrooms = 30;
  std::uint32_t thirst = kThirstPerDay;
  std::uint8_t beer = 0;
  int action = 0;  // 0 idle, 1 city guard, 2 quest
  // The hours of a city guard shift or the number 1 to 3 of a quest; 0 when idle.
  int action_arg = 0;
  std::int64_t action_end = 0;
  std::array<Quest, 3> quests{};
  std::int64_t arena_next = 0;
  std::uint8_t xp_fights = 0;
  std::int64_t dungeon_next = 0;
  std::uint8_t spins = 0;
  // attribute_buy raises this and `bought` by the same amount: this one goes into the value shown,
  // `bought` sets the price of the next point.
  std::array<std::int64_t, 5> attributes{};  // bought base values
  std::array<std::int64_t, 5> bought{};
  std::int64_t next_free_spin = 0;
  // The key is the command's name, a colon and its arguments. The map is emptied when a new game
  // day begins.
  std::map<std::string, std::uint32_t, std::less<>> granted_today;
  double wood = 0, stone = 0, souls = 0, metal = 0, arcane = 0;
  std::int64_t day = 0;
  double grown_at = 0;  // game seconds of the last growth
  // False until the first command after the character's first login, so a Poll that comes first
  // does not count as a cycle.
  bool requested = false;
  // Faults since the last good answer. The next one that gets through adds them to
  // `tally_.survived` and sets this back to 0.
  std::uint32_t pending_faults = 0;
  SteadyClock::time_point last_request{};
  // A generator of its own, seeded with the name, so a character's quests and fights do not change
  // with what other characters do.
  std::mt19937_64 rng;
  Activities activities;

  // One command as the game carries it out: its name and arguments, the clock's and the game's time, and
  // what the answer takes from it. A handler that refuses the command sets `refusal` to the game's text
  // (before it changes anything the refusal should leave alone); `extra` is the keys its answer adds to
  // the state.
  struct Turn {
    // The views and references point to variables of game_answer's call, so a Turn must not be
    // kept after the handler returns.
    std::string_view name, args;
    std::int64_t now = 0;
    double game_now = 0;  // game seconds
    std::string& extra;
    std::string& refusal;
    // Can be const because it writes through a reference. It returns nothing, so a handler can
    // refuse and leave in one statement.
    void refuse(std::string_view text) const { refusal = text; }
  };
  using Handler = void (Character::*)(const Turn&);

  // Carries out the command by its name; one the game does not model changes nothing.
  void play(const Turn& t);

  // The argument at `index` as a number, `fallback` when it is missing or no number.
  static std::uint64_t arg(const Turn& t, std::size_t index, std::uint64_t fallback) {
    return number_or(field(t.args, index), fallback);
  }
  bool pay(const Turn& t, std::int64_t cost_silver, std::int64_t cost_mushrooms = 0);
  bool fight(const Turn& t, std::int64_t silver_won, std::uint64_t xp_won, std::int64_t honour);

  // The tavern, the arena and the character.
  void quest_start(const Turn& t);
  void quest_finish(const Turn& t);
  void action_stop(const Turn& t);
  void beer_buy(const Turn& t);
  void guard_start(const Turn& t);
  void guard_finish(const Turn& t);
  void attribute_buy(const Turn& t);
  void wheel_spin(const Turn& t);
  void arena_fight(const Turn& t);
  void look_at(const Turn& t);
  void hall_of_fame(const Turn& t);
  // Dungeons.
  void dungeon_battle(const Turn& t);
  // The fortress.
  void fortress_gather(const Turn& t);
  void fortress_build_start(const Turn& t);
  void fortress_build_end(const Turn& t);
  void fortress_train(const Turn& t);
  void fortress_unit_upgrade(const Turn& t);
  void fortress_enemy(const Turn& t);
  void fortress_attack(const Turn& t);
  void gem_search_start(const Turn& t);
  void gem_search_end(const Turn& t);
  // The underworld.
  void underworld_gather(const Turn& t);
  void underworld_build_start(const Turn& t);
  void underworld_build_end(const Turn& t);
  void underworld_unit_upgrade(const Turn& t);
  // The pets.
  void pet_feed(const Turn& t);
  void pet_duel(const Turn& t);
  void pet_dungeon(const Turn& t);
  // The guild.
  void guild_fight_join(const Turn& t);
  void hydra_fight(const Turn& t);
  void catapult_buy(const Turn& t);
  void guild_skill_buy(const Turn& t);
  // Shops, bag and gear.
  void wares_new(const Turn& t);
  void item_move(const Turn& t);
  // Mail.
  void reward_claim(const Turn& t);
  void message_view(const Turn& t);
  void message_delete(const Turn& t);

  void new_quests() {
    for (Quest& q : quests) {
      // At level 10 a quest lasts 300 to 1199 game seconds and brings 250 to 349 experience and
      // 120 to 199 silver.
      q.monster = 1 + static_cast<std::int64_t>(rng() % 150);
      q.location = 1 + static_cast<std::int64_t>(rng() % 10);
      q.length = 300 + static_cast<std::uint32_t>(rng() % 900);
      q.xp = 50 + level * 20 + static_cast<std::uint32_t>(rng() % 100);
      q.silver = 20 + level * 10 + static_cast<std::uint32_t>(rng() % 80);
    }
  }
  void gain_xp(std::uint64_t gained) {
    xp += gained;
    // A loop, since one gain may cover several levels. At level 10, 4000 experience uses 3562 to
    // reach level 11, and 438 remain towards the 4048 asked for there.
    while (xp >= next_xp) {
      xp -= next_xp;
      ++level;
      next_xp = xp_for_level(level);
    }
  }
  std::uint32_t opponent(std::size_t i) const {
    // Character 1001 meets 7007 % 5000 = 2007, so its three opponents are 102007, 102008 and
    // 102009. They stay the same from fight to fight.
    return 100'000 + (id * 7 + static_cast<std::uint32_t>(i)) % 5000;
  }

  // Writes the whole state, which ends the answer to each command that is not refused and to a
  // login. The lists are read by position, so unused places are sent as 0 and must not be left
  // out.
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
      // attribute_buy computes `current` with the same formula. The two must change together,
      // because the client names its target by the value it was sent here.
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
    for (std::size_t h = 0; h < 5; ++h)
      resources[12 + h] = activities.fruits[h];
    std::vector<std::int64_t> status(23, 0);
    status[1] = action;
    status[2] = action_arg;
    status[3] = action == 0 ? 0 : action_end;
    status[5] = kBeerMax;
    status[6] = thirst;
    status[7] = beer;
    status[20] = activities.explore_next;
    status[21] = dungeon_next;
    // Two zeros lead the list and seven numbers follow for each quest, 23 in all. The monster goes
    // out as a negative number.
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
           activities.keys(now, silver, mushrooms, level, name, id) + "&timestamp:" + std::to_string(now);
  }
};

namespace {

// The game's refusal of a command that its state does not allow now.
constexpr std::string_view kFakeNotNow = "cannot do this right now";

// The commands the game models, by name (sorted, for the lookup), and the handler of each. A command of
// none of these names is answered with the whole state, as a poll.
struct FakeGameCommand {
  std::string_view name;
  FakeGame::Character::Handler handler;
};
using FakeCharacter = FakeGame::Character;
// The names are in byte order, where a capital letter comes before a small one:
// "FortressGemStoneStop" stands ahead of "FortressGemstoneFinished". Two names may share a
// handler, which then tells them apart by the name in its Turn.
constexpr std::array kFakeGameCommands = {
    FakeGameCommand{"FortressAttack", &FakeCharacter::fortress_attack},
    FakeGameCommand{"FortressBuildFinished", &FakeCharacter::fortress_build_end},
    FakeGameCommand{"FortressBuildStart", &FakeCharacter::fortress_build_start},
    FakeGameCommand{"FortressBuildStop", &FakeCharacter::fortress_build_end},
    FakeGameCommand{"FortressBuildUnitStart", &FakeCharacter::fortress_train},
    FakeGameCommand{"FortressEnemy", &FakeCharacter::fortress_enemy},
    FakeGameCommand{"FortressGather", &FakeCharacter::fortress_gather},
    FakeGameCommand{"FortressGemStoneStop", &FakeCharacter::gem_search_end},
    FakeGameCommand{"FortressGemstoneFinished", &FakeCharacter::gem_search_end},
    FakeGameCommand{"FortressGemstoneStart", &FakeCharacter::gem_search_start},
    FakeGameCommand{"FortressUpgrade", &FakeCharacter::fortress_unit_upgrade},
    FakeGameCommand{"GroupIncreaseBuilding", &FakeCharacter::catapult_buy},
    FakeGameCommand{"GroupPetBattle", &FakeCharacter::hydra_fight},
    FakeGameCommand{"GroupReadyAttack", &FakeCharacter::guild_fight_join},
    FakeGameCommand{"GroupReadyDefense", &FakeCharacter::guild_fight_join},
    FakeGameCommand{"GroupSkillIncrease", &FakeCharacter::guild_skill_buy},
    FakeGameCommand{"PendingRewardClaim", &FakeCharacter::reward_claim},
    FakeGameCommand{"PetsDungeonFight", &FakeCharacter::pet_dungeon},
    FakeGameCommand{"PetsPvPFight", &FakeCharacter::pet_duel},
    FakeGameCommand{"PlayerAdventureFinished", &FakeCharacter::quest_finish},
    FakeGameCommand{"PlayerAdventureStart", &FakeCharacter::quest_start},
    FakeGameCommand{"PlayerAdventureStop", &FakeCharacter::action_stop},
    FakeGameCommand{"PlayerArenaFight", &FakeCharacter::arena_fight},
    FakeGameCommand{"PlayerAttributIncrease", &FakeCharacter::attribute_buy},
    FakeGameCommand{"PlayerBeerBuy", &FakeCharacter::beer_buy},
    FakeGameCommand{"PlayerDungeonBattle", &FakeCharacter::dungeon_battle},
    FakeGameCommand{"PlayerGetHallOfFame", &FakeCharacter::hall_of_fame},
    FakeGameCommand{"PlayerItemMove", &FakeCharacter::item_move},
    FakeGameCommand{"PlayerLookAt", &FakeCharacter::look_at},
    FakeGameCommand{"PlayerMessageDelete", &FakeCharacter::message_delete},
    FakeGameCommand{"PlayerMessageView", &FakeCharacter::message_view},
    FakeGameCommand{"PlayerNewWares", &FakeCharacter::wares_new},
    FakeGameCommand{"PlayerPetFeed", &FakeCharacter::pet_feed},
    FakeGameCommand{"PlayerShadowBattle", &FakeCharacter::dungeon_battle},
    FakeGameCommand{"PlayerWorkFinished", &FakeCharacter::guard_finish},
    FakeGameCommand{"PlayerWorkStart", &FakeCharacter::guard_start},
    FakeGameCommand{"PlayerWorkStop", &FakeCharacter::action_stop},
    FakeGameCommand{"UnderworldBuildFinished", &FakeCharacter::underworld_build_end},
    FakeGameCommand{"UnderworldBuildStart", &FakeCharacter::underworld_build_start},
    FakeGameCommand{"UnderworldBuildStop", &FakeCharacter::underworld_build_end},
    FakeGameCommand{"UnderworldGather", &FakeCharacter::underworld_gather},
    FakeGameCommand{"UnderworldUpgradeUnit", &FakeCharacter::underworld_unit_upgrade},
    FakeGameCommand{"WheelOfFortune", &FakeCharacter::wheel_spin},
};
constexpr bool fake_command_before(const FakeGameCommand& a, const FakeGameCommand& b) {
  return a.name < b.name;
}
// The lookup is a binary search. It could miss an entry out of order, and that command would be
// answered like a poll; this stops the build instead.
static_assert(std::is_sorted(kFakeGameCommands.begin(), kFakeGameCommands.end(), fake_command_before));
// Of two entries with one name the search would find the first, so the second handler would not be
// reached.
static_assert(std::adjacent_find(kFakeGameCommands.begin(), kFakeGameCommands.end(),
                                 [](const FakeGameCommand& a, const FakeGameCommand& b) {
                                   return a.name == b.name;
                                 }) == kFakeGameCommands.end());

const FakeGameCommand* find_fake_command(std::string_view name) {
  // The search gives the first name that is not below the one asked for, which may be another name
  // or the end, so the name is compared once more.
  const auto it = std::lower_bound(kFakeGameCommands.begin(), kFakeGameCommands.end(), name,
                                   [](const FakeGameCommand& c, std::string_view n) { return c.name < n; });
  return it != kFakeGameCommands.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

void FakeGame::Character::play(const Turn& t) {
  // The fortress is shut below its level: every fortress command is refused, modelled or not.
  if (t.name.starts_with("Fortress") && level < kFortressLevel) return t.refuse("level too low");
  if (const FakeGameCommand* command = find_fake_command(t.name)) (this->*command->handler)(t);
}

// Checks both prices before it takes either, so a refused purchase costs nothing. On false the
// refusal is already set and the caller just returns. Callers take wood, stone or souls after this
// has succeeded.
bool FakeGame::Character::pay(const Turn& t, std::int64_t cost_silver, std::int64_t cost_mushrooms) {
  if (cost_silver > 0 && silver < static_cast<std::uint64_t>(cost_silver)) {
    t.refuse("need more silver");
    return false;
  }
  if (cost_mushrooms > 0 && mushrooms < static_cast<std::uint32_t>(cost_mushrooms)) {
    t.refuse("need more mushrooms");
    return false;
  }
  silver -= static_cast<std::uint64_t>(std::max<std::int64_t>(0, cost_silver));
  mushrooms -= static_cast<std::uint32_t>(std::max<std::int64_t>(0, cost_mushrooms));
  return true;
}

// A fight the character wins about two times in three; the winner's silver and experience.
bool FakeGame::Character::fight(const Turn& t, std::int64_t silver_won, std::uint64_t xp_won,
                                std::int64_t honour) {
  // One draw from 100 numbers, won below 65. Silver and experience are given here, but `honour`
  // goes only into the answer: a caller that keeps an honour has to change it itself.
  const bool won = rng() % 100 < 65;
  if (won) {
    silver += static_cast<std::uint64_t>(silver_won);
    gain_xp(xp_won);
  }
  t.extra +=
      "&" + fight_result_answer(won, won ? silver_won : 0, won ? xp_won : 0, 0, won ? honour : -honour);
  return won;
}

// ---- tavern, arena and character ----

void FakeGame::Character::quest_start(const Turn& t) {
  const std::uint64_t pick = arg(t, 0, 0);
  // A number outside 1 to 3, or none at all, picks the first quest.
  const std::size_t q = pick >= 1 && pick <= 3 ? pick - 1 : 0;
  if (action != 0) return t.refuse(kFakeNotNow);
  if (thirst < quests[q].length) return t.refuse("not enough thirst");
  // The thirst is spent at the start, and action_stop does not give it back.
  thirst -= quests[q].length;
  action = 2;
  action_arg = static_cast<int>(q) + 1;
  action_end = t.now + activities.real(quests[q].length);
}

void FakeGame::Character::quest_finish(const Turn& t) {
  if (action != 2) return t.refuse(kFakeNotNow);
  // Anything but an empty field or "0" asks to skip the wait. The mushroom is taken only if time
  // is really left.
  const bool skip = !field(t.args, 0).empty() && field(t.args, 0) != "0";
  if (t.now < action_end && !skip) return t.refuse(kFakeNotNow);
  if (t.now < action_end && skip) {
    if (mushrooms == 0) return t.refuse("need more mushrooms");
    --mushrooms;
  }
  const auto& q = quests[static_cast<std::size_t>(std::max(action_arg, 1) - 1)];
  // The reward is read before new_quests(), which overwrites the quest that `q` refers to.
  silver += q.silver;
  gain_xp(q.xp);
  action = 0;
  action_arg = 0;
  new_quests();
}

// Stops a quest and a guard shift alike; there is no wage or reward for the part already done.
void FakeGame::Character::action_stop(const Turn&) {
  action = 0;
  action_arg = 0;
}

void FakeGame::Character::beer_buy(const Turn& t) {
  if (beer >= kBeerMax) return t.refuse("maxed out");
  if (mushrooms == 0) return t.refuse("need more mushrooms");
  --mushrooms;
  ++beer;
  // All 11 beers together give 13200 seconds, on top of the day's 6000.
  thirst += kThirstPerBeer;
}

void FakeGame::Character::guard_start(const Turn& t) {
  if (action != 0) return t.refuse(kFakeNotNow);
  // The hours are held between 1 and 10, and a missing number counts as 1.
  const auto h = static_cast<int>(std::clamp<std::uint64_t>(arg(t, 0, 1), 1, 10));
  action = 1;
  action_arg = h;
  action_end = t.now + activities.real(h * 3600.0);
}

void FakeGame::Character::guard_finish(const Turn& t) {
  if (action != 1 || t.now < action_end) return t.refuse(kFakeNotNow);
  // Eight hours at level 10 pay 25 * 10 * 8 = 2000 silver, by the level at the end of the shift.
  silver += static_cast<std::uint64_t>(kWagePerHour) * level * static_cast<std::uint64_t>(action_arg);
  action = 0;
  action_arg = 0;
}

void FakeGame::Character::attribute_buy(const Turn& t) {
  const std::uint64_t which = arg(t, 0, 1);
  if (which < 1 || which > 5) return t.refuse(kFakeNotNow);
  const std::size_t k = which - 1;
  const std::int64_t current = 10 + level * 5 + attributes[k];
  // The target is the full value wanted, not the number of points to add. Sending the same
  // purchase again finds the value already reached and is refused, so it is not paid twice.
  const auto target = static_cast<std::int64_t>(arg(t, 1, 0));
  if (target <= current) return t.refuse("maxed out");
  // Each point costs more than the last, as in the game.
  std::uint64_t cost = 0;
  // At level 10 with nothing bought the value is 60. Going to 62 costs 20 for the first point and
  // 35 for the second, 55 silver in all.
  for (std::int64_t b = bought[k]; b < bought[k] + (target - current); ++b)
    cost += 20 + static_cast<std::uint64_t>(b) * 15;
  if (cost > silver) return t.refuse("need more silver");
  silver -= cost;
  bought[k] += target - current;
  attributes[k] += target - current;
}

void FakeGame::Character::wheel_spin(const Turn& t) {
  // 2 asks for the free spin and is assumed when nothing is given, 1 pays with a mushroom, and
  // other values are refused. Both kinds count towards the 20 spins a day.
  const std::uint64_t payment = arg(t, 0, 2);
  if (spins >= 20) return t.refuse("cannot roll yet");
  if (payment == 2) {
    if (next_free_spin > t.now) return t.refuse("cannot roll for free yet");
    // `now` is the whole second below the game's own time: a second more, so that the next free spin
    // never comes before the new day does.
    next_free_spin = t.now + activities.real(86400 - std::fmod(t.game_now, 86400)) + 1;
  } else if (payment == 1) {
    if (mushrooms == 0) return t.refuse("need more mushrooms");
    --mushrooms;
  } else {
    return t.refuse("not enough lucky coins");
  }
  ++spins;
  silver += 100;
}

void FakeGame::Character::arena_fight(const Turn& t) {
  const bool mushroom = field(t.args, 1) == "1" || field(t.args, 1) == "true";
  // The mushroom flag matters only during the wait: when the arena is free, no mushroom is taken
  // even if the client offers one.
  if (arena_next > t.now && !mushroom) return t.refuse(kFakeNotNow);
  if (arena_next > t.now) {
    if (mushrooms == 0) return t.refuse("need more mushrooms");
    --mushrooms;
  }
  const bool won = rng() % 100 < 60;
  const std::int64_t silver_won = won ? 10 + level : 0;
  // The first ten fights of a day bring experience whether won or lost, 70 at level 10.
  const std::uint64_t xp_won = xp_fights < 10 ? 20 + level * 5 : 0;
  const std::int64_t honour = won ? 40 : -20;
  silver += static_cast<std::uint64_t>(silver_won);
  gain_xp(xp_won);
  // Computed with a signed number, because losing 20 from an honor of 10 would otherwise wrap
  // around to a huge value.
  honor = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{honor} + honour));
  if (xp_fights < 10) ++xp_fights;
  arena_next = t.now + activities.real(600);
  t.extra = "&" + fight_result_answer(won, silver_won, xp_won, 0, honour);
}

void FakeGame::Character::look_at(const Turn& t) {
  const std::string who(field(t.args, 0));
  // A number is taken for a player's id and shown as "Rival" and that number. A name gets an id
  // made from its hash, so within a run the same name gives the same player.
  const std::uint64_t asked = number_or(who, 0);
  const std::string shown = asked != 0 ? "Rival" + std::to_string(asked) : who;
  const std::uint32_t their_id =
      asked != 0 ? static_cast<std::uint32_t>(asked)
                 : 100'000 + static_cast<std::uint32_t>(std::hash<std::string>{}(who) % 5000);
  t.extra = "&" + other_player_answer(
                      their_id, shown,
                      std::max<std::uint16_t>(1, level - 2 + static_cast<std::uint16_t>(their_id % 5)),
                      their_id % 9000 + 1, 10 + level * 4);
}

void FakeGame::Character::hall_of_fame(const Turn& t) {
  const std::uint64_t from = std::max<std::uint64_t>(1, arg(t, 0, 1));
  std::vector<HofRow> rows;
  // A page has 25 places and the list ends at 5000: from 4990 on it shows 11. The names match
  // those that look_at gives for the ids from 100001 upwards.
  for (std::uint64_t place = from; place < from + 25 && place <= 5000; ++place)
    rows.push_back(
        {static_cast<std::uint32_t>(place), "Rival" + std::to_string(100'000 + place), "",
         static_cast<std::uint32_t>(std::max<std::int64_t>(1, 300 - static_cast<std::int64_t>(place) / 20)),
         static_cast<std::uint32_t>(10'000 - place), static_cast<std::uint32_t>(1 + place % 13)});
  t.extra = "&" + hall_of_fame_page(5000, rows);
}

// ---- dungeons ----

void FakeGame::Character::dungeon_battle(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t number = arg(t, 0, 0);
  const bool mushroom = field(t.args, 1) == "1";
  bool shadow_world = t.name == "PlayerShadowBattle";
  // For a number of 0 this wraps around, but the test of `number` below refuses it before `slot`
  // is used as an index.
  std::uint64_t slot = number - 1;
  if (!shadow_world && number == 15) {  // the Twister is asked for in the light world's list
    shadow_world = true;
    slot = 14;
  }
  auto& world = shadow_world ? a.shadow : a.light;
  // Refuses dungeons still locked (-1) as well as those done (10). This comes before the mushroom
  // is taken, so a wrong number costs nothing.
  if (number < 1 || slot >= world.size() || world[slot] < 0 || world[slot] >= 10)
    return t.refuse(kFakeNotNow);
  if (dungeon_next > t.now) {
    if (!mushroom) return t.refuse(kFakeNotNow);
    if (!pay(t, 0, 1)) return;
  }
  // A win moves the dungeon on by one opponent; a defeat changes nothing in it. The wait of an
  // hour below starts in both cases.
  if (fight(t, 30 + 5 * level, 100 + 10 * level, 0)) {
    ++world[slot];
    // A dungeon done opens the next one of its world.
    if (world[slot] == 10 && slot + 1 < world.size() && slot + 1 != 14 && world[slot + 1] < 0)
      world[slot + 1] = 0;
  }
  dungeon_next = t.now + a.real(3600);
}

// ---- fortress ----

void FakeGame::Character::fortress_gather(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t which = arg(t, 0, 0);
  if (which < 1 || which > 3) return t.refuse(kFakeNotNow);
  double& pit = a.pits[which - 1];
  // Whole units are moved and the fraction stays: of 12.7 in the pit, 12 leave and 0.7 remain.
  const auto amount = static_cast<std::uint64_t>(pit);
  if (which == 3) {
    gain_xp(amount);
    pit -= static_cast<double>(amount);
    return;
  }
  double& store = which == 1 ? wood : stone;
  const auto limit = static_cast<double>(which == 1 ? a.wood_limit() : a.stone_limit());
  // What does not fit in the store stays in the pit. The store may stand above its limit, since a
  // won attack adds wood without asking for it, and max keeps the amount moved from turning
  // negative.
  const double moved = std::min(static_cast<double>(amount), std::max(0.0, limit - store));
  store += moved;
  pit -= moved;
}

void FakeGame::Character::fortress_build_start(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t b = arg(t, 0, 0);
  if (b < 1 || b > 12 || a.building != 0) return t.refuse(kFakeNotNow);
  const std::size_t k = b - 1;
  // Other buildings can rise to the level of the main building but not beyond it; the main
  // building itself is free of this rule.
  if (k != 0 && a.fortress[k] >= a.fortress[0]) return t.refuse("need higher building");
  if (a.fortress[k] >= 20) return t.refuse("maxed out");
  const Activities::Cost cost = a.building_cost(k);
  if (wood < static_cast<double>(cost.wood) || stone < static_cast<double>(cost.stone))
    return t.refuse("not enough resources");
  // Silver is taken last of the checks: pay() takes it at once, so a lack of wood or stone has to
  // be found before.
  if (!pay(t, cost.silver)) return;
  wood -= static_cast<double>(cost.wood);
  stone -= static_cast<double>(cost.stone);
  a.building = static_cast<std::int64_t>(b);
  a.building_start = t.now;
  a.building_end = t.now + a.real(static_cast<double>(cost.secs));
  // Upgrading the mine ends a search in it.
  if (k == static_cast<std::size_t>(FortressBuilding::GemMine)) a.gem_target = 0;
}

// "FortressBuildFinished" (for mushrooms when the time is not up) and "FortressBuildStop".
void FakeGame::Character::fortress_build_end(const Turn& t) {
  Activities& a = activities;
  // The client has to name the building that is under way; a number left over from an earlier
  // upgrade is refused.
  if (a.building == 0 || static_cast<std::int64_t>(arg(t, 0, 0)) != a.building) return t.refuse(kFakeNotNow);
  if (t.name == "FortressBuildStop") {
    // Stopping gives nothing back of what the upgrade has cost.
    a.building = 0;
    return;
  }
  if (a.building_end > t.now) {
    const auto mushrooms_asked = static_cast<std::int64_t>(arg(t, 1, 0));
    if (mushrooms_asked <= 0) return t.refuse(kFakeNotNow);
    // One mushroom, and one more for each full ten minutes of the clock still to go: 1500 seconds
    // left make 1 + 2 = 3. A client that offers fewer pays what it offered.
    if (!pay(t, 0, std::min<std::int64_t>(mushrooms_asked, 1 + (a.building_end - t.now) / 600))) return;
  }
  ++a.fortress[static_cast<std::size_t>(a.building - 1)];
  a.building = 0;
}

void FakeGame::Character::fortress_train(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t u = arg(t, 0, 0);
  const auto count = static_cast<std::int64_t>(arg(t, 1, 0));
  // One batch at a time for each kind of unit; a second order waits until finish_training has
  // cleared the first.
  if (u < 1 || u > 3 || count <= 0 || a.training[u - 1] > 0) return t.refuse(kFakeNotNow);
  const std::size_t k = u - 1;
  if (a.unit_count[k] + count > a.unit_limit(k)) return t.refuse("need higher building");
  // The batch trains one after the other: five magicians take 1500 game seconds and cost 200
  // silver, 50 wood and 25 stone.
  const Activities::Cost cost = a.training_cost(k);
  if (wood < static_cast<double>(cost.wood * count) || stone < static_cast<double>(cost.stone * count))
    return t.refuse("not enough resources");
  if (!pay(t, cost.silver * count)) return;
  wood -= static_cast<double>(cost.wood * count);
  stone -= static_cast<double>(cost.stone * count);
  a.training[k] = count;
  a.training_start[k] = t.now;
  a.training_end[k] = t.now + a.real(static_cast<double>(cost.secs * count));
}

void FakeGame::Character::fortress_unit_upgrade(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t u = arg(t, 0, 0);
  if (u < 1 || u > 3) return t.refuse(kFakeNotNow);
  const std::size_t k = u - 1;
  // The main building raises the cap: at its level 3 a unit can reach level 23.
  if (a.unit_level[k] >= 20 + a.fortress[0]) return t.refuse("maxed out");
  const auto cost = a.unit_upgrade_cost(k);
  if (wood < static_cast<double>(cost[0]) || stone < static_cast<double>(cost[1]))
    return t.refuse("not enough resources");
  wood -= static_cast<double>(cost[0]);
  stone -= static_cast<double>(cost[1]);
  ++a.unit_level[k];
}

// "0/message" books the enemy of a message; otherwise a new one, free once an hour or for a mushroom.
void FakeGame::Character::fortress_enemy(const Turn& t) {
  Activities& a = activities;
  // An enemy from a message comes without a price and leaves the free pick as it is.
  if (!field(t.args, 1).empty()) {
    a.enemy = 300'000 + static_cast<std::int64_t>(arg(t, 1, 0) % 1000);
    return;
  }
  // While the wait lasts, "1" pays for another enemy with a mushroom, and this does not put the
  // next free pick off.
  if (a.free_reroll > t.now) {
    if (field(t.args, 0) != "1") return t.refuse(kFakeNotNow);
    if (!pay(t, 0, 1)) return;
  } else {
    a.free_reroll = t.now + a.real(3600);
  }
  a.enemy = 300'000 + static_cast<std::int64_t>(rng() % 1000);
}

void FakeGame::Character::fortress_attack(const Turn& t) {
  Activities& a = activities;
  const auto soldiers = static_cast<std::int64_t>(arg(t, 0, 0));
  if (a.enemy == 0 || soldiers <= 0 || soldiers > a.unit_count[0]) return t.refuse(kFakeNotNow);
  // A lost attack costs about half the soldiers sent; a won one brings wood home.
  if (fight(t, 0, 0, 10))
    wood += 100;
  else
    a.unit_count[0] -= std::min(a.unit_count[0], soldiers / 2 + 1);
  a.enemy = 0;
}

void FakeGame::Character::gem_search_start(const Turn& t) {
  Activities& a = activities;
  // Refused without a mine, during another search and while the mine itself is being upgraded.
  // `building` counts from 1 and the enumerators from 0, hence the + 1.
  if (a.gem_target != 0 || Activities::level_of(a.fortress, FortressBuilding::GemMine) == 0 ||
      a.building == static_cast<std::int64_t>(FortressBuilding::GemMine) + 1)
    return t.refuse(kFakeNotNow);
  const Activities::Cost cost = a.gem_cost();
  if (stone < static_cast<double>(cost.stone)) return t.refuse("not enough stone");
  if (!pay(t, cost.silver)) return;
  stone -= static_cast<double>(cost.stone);
  // The game's gem codes run from 11 to 36: the ones digit names the gem's kind.
  a.gem_target = 10 * static_cast<std::int64_t>(1 + rng() % 3) + static_cast<std::int64_t>(1 + rng() % 6);
  a.gem_start = t.now;
  a.gem_end = t.now + a.real(static_cast<double>(cost.secs));
}

// "FortressGemstoneFinished" (for a mushroom when the time is not up) and "FortressGemStoneStop".
void FakeGame::Character::gem_search_end(const Turn& t) {
  Activities& a = activities;
  if (a.gem_target == 0) return t.refuse(kFakeNotNow);
  if (t.name == "FortressGemStoneStop") {
    // Stopping neither counts a gem nor returns the stone.
    a.gem_target = 0;
    return;
  }
  if (a.gem_end > t.now) {
    const auto mushrooms_asked = static_cast<std::int64_t>(arg(t, 0, 0));
    if (mushrooms_asked <= 0) return t.refuse(kFakeNotNow);
    // One mushroom ends the search whatever time is left and however many the client named.
    if (!pay(t, 0, 1)) return;
  }
  a.gem_target = 0;
  ++a.gems_found;
}

// ---- underworld ----

void FakeGame::Character::underworld_gather(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t which = arg(t, 0, 0);
  if (which < 1 || which > 3) return t.refuse(kFakeNotNow);
  double& pit = a.uw_pits[which - 1];
  const auto amount = static_cast<std::uint64_t>(pit);
  if (which == 1) {
    silver += amount;
  } else if (which == 2) {
    // Souls have a limit as wood and stone do, and what does not fit stays in the pit. This branch
    // takes off what was moved and returns, so the common line below does not take off the full
    // amount as well.
    const auto room = static_cast<double>(a.souls_limit()) - souls;
    const double moved = std::min(static_cast<double>(amount), std::max(0.0, room));
    souls += moved;
    pit -= moved;
    return;
  } else {
    // The third pit adds to today's thirst, without an upper limit.
    thirst += static_cast<std::uint32_t>(amount);
  }
  pit -= static_cast<double>(amount);
}

void FakeGame::Character::underworld_build_start(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t b = arg(t, 0, 0);
  if (b < 1 || b > 10 || a.uw_building != 0) return t.refuse(kFakeNotNow);
  const std::size_t k = b - 1;
  // No building may rise above the heart, which alone can go first.
  if (k != kHeart && a.underworld[k] >= a.underworld[kHeart]) return t.refuse("need higher building");
  if (a.underworld[k] >= 15) return t.refuse("maxed out");
  const auto cost = a.uw_cost(k);
  if (souls < static_cast<double>(cost[2])) return t.refuse("not enough souls");
  // The souls are checked before and taken after, so a purchase refused for want of silver leaves
  // them alone.
  if (!pay(t, cost[1])) return;
  souls -= static_cast<double>(cost[2]);
  a.uw_building = static_cast<std::int64_t>(b);
  a.uw_start = t.now;
  a.uw_end = t.now + a.real(static_cast<double>(cost[0]));
}

// "UnderworldBuildFinished" (for a mushroom when the time is not up) and "UnderworldBuildStop".
void FakeGame::Character::underworld_build_end(const Turn& t) {
  Activities& a = activities;
  if (a.uw_building == 0 || static_cast<std::int64_t>(arg(t, 0, 0)) != a.uw_building)
    return t.refuse(kFakeNotNow);
  if (t.name == "UnderworldBuildStop") {
    a.uw_building = 0;
    return;
  }
  if (a.uw_end > t.now) {
    // Any number above 0 agrees to pay, and the price is one mushroom whatever time is left.
    if (arg(t, 1, 0) == 0) return t.refuse(kFakeNotNow);
    if (!pay(t, 0, 1)) return;
  }
  ++a.underworld[static_cast<std::size_t>(a.uw_building - 1)];
  a.uw_building = 0;
}

void FakeGame::Character::underworld_unit_upgrade(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t u = arg(t, 0, 0);
  if (u < 1 || u > 3) return t.refuse(kFakeNotNow);
  // The first upgrade of a unit costs 50 silver and 40 souls, the second 100 and 80.
  const auto cost = a.unit_cost(u - 1);
  if (souls < static_cast<double>(cost[1])) return t.refuse("not enough souls");
  if (!pay(t, cost[0])) return;
  souls -= static_cast<double>(cost[1]);
  ++a.units[u - 1];
}

// ---- pets ----

void FakeGame::Character::pet_feed(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t pet = arg(t, 0, 0);
  // Pets are numbered 1 to 100 across the habitats, and one that is not owned yet cannot be fed.
  if (pet < 1 || pet > 100 || a.pet_level[pet - 1] == 0) return t.refuse(kFakeNotNow);
  const std::size_t p = pet - 1;
  // Twenty pets to a habitat: pet 45 has index 44 and lives in habitat 2, counted from 0.
  const std::size_t habitat = p / 20;
  if (a.fruits[habitat] == 0) return t.refuse("not enough fruits");
  // Each fruit is worth one level, so a pet gains at most 10 levels a day by feeding and stops at
  // 100.
  if (a.pet_fed[p] >= kPetFruitsPerDay || a.pet_level[p] >= 100) return t.refuse("maxed out");
  --a.fruits[habitat];
  ++a.pet_fed[p];
  ++a.pet_level[p];
}

void FakeGame::Character::pet_duel(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t habitat = arg(t, 2, 0);
  // The habitat is the third field. Each habitat fights once a day, won or lost.
  if (habitat < 1 || habitat > 5 || a.dueled[habitat - 1]) return t.refuse("already fought");
  // During the wait the mushroom is taken without the client having to ask for it.
  if (a.duel_next > t.now && !pay(t, 0, 1)) return;
  a.dueled[habitat - 1] = true;
  a.duel_next = t.now + a.real(3600);
  if (fight(t, 0, 0, 20)) a.pet_honor += 20;
}

void FakeGame::Character::pet_dungeon(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t habitat = arg(t, 1, 0);
  // The habitat is the second field here, after the flag that agrees to pay. Twenty opponents
  // beaten finish a habitat.
  if (habitat < 1 || habitat > 5 || a.explored[habitat - 1] >= 20) return t.refuse(kFakeNotNow);
  if (a.explore_next > t.now) {
    if (field(t.args, 0) != "1") return t.refuse(kFakeNotNow);
    if (!pay(t, 0, 1)) return;
  }
  a.explore_next = t.now + a.real(3600);
  if (fight(t, 0, 50, 0)) {
    const std::size_t h = habitat - 1;
    // A beaten opponent joins the habitat.
    const auto found = static_cast<std::size_t>(++a.explored[h]);
    if (found < 20 && a.pet_level[20 * h + found] == 0) a.pet_level[20 * h + found] = 1;
    ++a.fruits[h];
  }
}

// ---- guild ----

// "GroupReadyAttack" and "GroupReadyDefense".
void FakeGame::Character::guild_fight_join(const Turn& t) {
  Activities& a = activities;
  const bool attack = t.name == "GroupReadyAttack";
  // There must be a fight ahead to join; schedule_fights has already moved past times on for this
  // command.
  if ((attack ? a.attack_at : a.defense_at) <= t.now) return t.refuse(kFakeNotNow);
  (attack ? a.joined_attack : a.joined_defense) = true;
}

void FakeGame::Character::hydra_fight(const Turn& t) {
  Activities& a = activities;
  const bool mushroom = field(t.args, 0) == "1";
  if (a.hydra_fights == 0) return t.refuse(kFakeNotNow);
  if (a.hydra_next > t.now) {
    if (!mushroom) return t.refuse(kFakeNotNow);
    if (!pay(t, 0, 1)) return;
  }
  --a.hydra_fights;
  // The wait starts with each fight, won or lost, and new_day() clears it together with the count
  // of fights.
  a.hydra_next = t.now + a.real(3600);
  a.hydra_last = t.now;
  // A win takes 5000 of the 50000, so ten wins finish the hydra, and the next line sets up a fresh
  // one at full life.
  if (fight(t, 20 + level, 0, 0)) a.hydra_life = std::max<std::int64_t>(0, a.hydra_life - 5000);
  if (a.hydra_life == 0) a.hydra_life = kHydraLife;
}

void FakeGame::Character::catapult_buy(const Turn& t) {
  Activities& a = activities;
  if (a.catapult >= 10) return t.refuse("maxed out");
  if (!pay(t, 0, 1)) return;
  ++a.catapult;
}

void FakeGame::Character::guild_skill_buy(const Turn& t) {
  Activities& a = activities;
  // The skill's number as the client sends it: treasure 0, instructor 1, pet 2.
  const std::uint64_t skill = arg(t, 0, 9);
  // The client also sends the level it believes the skill has. A command sent twice is refused the
  // second time, since the level has gone up, so it is not paid for twice.
  if (skill > 2 || static_cast<std::int64_t>(arg(t, 1, 0)) != a.guild_skills[skill])
    return t.refuse(kFakeNotNow);
  if (a.guild_skills[skill] >= 50) return t.refuse("maxed out");
  if (!pay(t, a.skill_price(skill))) return;
  ++a.guild_skills[skill];
}

// ---- shops, bag and gear ----

void FakeGame::Character::wares_new(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t which = arg(t, 0, 0);
  // 1 is the weapon shop and 2 the magic shop here, whereas item_move counts them as places 3 and
  // 4.
  if (which != 1 && which != 2) return t.refuse(kFakeNotNow);
  if (!pay(t, 0, 1)) return;
  for (auto& it : which == 1 ? a.weapon_shop : a.magic_shop)
    it = Activities::new_item(which == 1, level, rng);
}

// From place/position, to place/position, then the item's type, model, price and mushroom price.
void FakeGame::Character::item_move(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t from = arg(t, 0, 0), from_pos = arg(t, 1, 0), to = arg(t, 2, 0), to_pos = arg(t, 3, 0);
  // Finds the place for a pair of numbers: 1 is worn gear, 2 the bag, 3 the weapon shop, 4 the
  // magic shop. Positions count from 1. The result is null for other places and for positions past
  // the end, and both callers below check it.
  auto place = [&](std::uint64_t where, std::uint64_t pos) -> Activities::Item* {
    if (pos < 1) return nullptr;
    if (where == 1 && pos <= a.worn.size()) return &a.worn[pos - 1];
    if (where == 2 && pos <= a.bag.size()) return &a.bag[pos - 1];
    if (where == 3 && pos <= a.weapon_shop.size()) return &a.weapon_shop[pos - 1];
    if (where == 4 && pos <= a.magic_shop.size()) return &a.magic_shop[pos - 1];
    return nullptr;
  };
  Activities::Item* source = place(from, from_pos);
  if (source == nullptr || (*source)[0] == 0) return t.refuse("move not allowed");
  // The item named must be the one in that place, as the game checks.
  if (!field(t.args, 4).empty() && (static_cast<std::int64_t>(arg(t, 4, 0)) != (*source)[0] ||
                                    static_cast<std::int64_t>(arg(t, 5, 0)) != (*source)[3]))
    return t.refuse("move not allowed");
  // Bringing one's own item to either shop sells it. The target position is not looked at, the
  // full price is paid, and the item is gone.
  const bool selling = from != 3 && from != 4 && (to == 3 || to == 4);
  if (selling) {
    silver += static_cast<std::uint64_t>((*source)[13]);
    *source = {};
    return;
  }
  Activities::Item* target = place(to, to_pos);
  // With sales handled above, what is left here with a shop as its target is a move from shop to
  // shop.
  if (target == nullptr || to == 3 || to == 4) return t.refuse("move not allowed");
  if (from == 3 || from == 4) {  // buying: into an empty place of the bag
    if ((*target)[0] != 0 || to != 2) return t.refuse("move not allowed");
    // Paid before the item is copied, so a purchase that fails leaves bag and shop as they were.
    // The shop then fills the place with a new item.
    if (!pay(t, (*source)[13], (*source)[14])) return;
    *target = *source;
    *source = Activities::new_item(from == 3, level, rng);
    return;
  }
  // A swap serves an empty target as well: the empty item moves to where the other came from.
  std::swap(*source, *target);  // wearing, taking off, moving within the bag
}

// ---- mail ----

void FakeGame::Character::reward_claim(const Turn& t) {
  Activities& a = activities;
  const auto claim_id = static_cast<std::int64_t>(arg(t, 0, 0));
  auto it = std::find_if(a.claims.begin(), a.claims.end(), [&](const auto& c) { return c.id == claim_id; });
  // Looked up by the id, not the position. A second claim finds status 2 and is refused, so the
  // reward is paid once.
  if (it == a.claims.end() || it->status == 2) return t.refuse("chest already claimed");
  it->status = 2;
  mushrooms += 1;
  silver += 200;
}

void FakeGame::Character::message_view(const Turn& t) {
  Activities& a = activities;
  const std::uint64_t pos = arg(t, 0, 0);
  // Messages are named by their position in the list, counted from 1 with the oldest first.
  // Deleting one therefore moves the numbers of those behind it.
  if (pos < 1 || pos > a.inbox.size()) return t.refuse(kFakeNotNow);
  auto& m = a.inbox[pos - 1];
  m.read = true;
  t.extra += "&messagetext:" + m.title + " from " + m.from;
}

void FakeGame::Character::message_delete(const Turn& t) {
  Activities& a = activities;
  const std::string_view which = field(t.args, 0);
  // Compared as text before the number is read, because number_or does not take a minus sign and
  // would give 0.
  if (which == "-1") {
    a.inbox.clear();
    return;
  }
  const std::uint64_t pos = number_or(which, 0);
  if (pos < 1 || pos > a.inbox.size()) return t.refuse(kFakeNotNow);
  a.inbox.erase(a.inbox.begin() + static_cast<std::ptrdiff_t>(pos - 1));
}

FakeGame::FakeGame(Options options)
    : options_(std::move(options)), start_(SteadyClock::now()), random_(options_.faults.seed) {}

FakeGame::~FakeGame() = default;

// Time since the game was made, with the shifts of advance(), times the speed: at speed 60 a day
// of the game passes in 24 minutes.
double FakeGame::game_seconds() const {
  return (std::chrono::duration<double>(SteadyClock::now() - start_).count() +
          static_cast<double>(shift_secs_)) *
         options_.speed;
}

// The system's clock with the shifts added, not sped up. Durations are shortened by real()
// instead, so both views of time agree.
std::int64_t FakeGame::now() const {
  return unix_now() + shift_secs_;
}

// Counts in seconds of the clock: at speed 60, moving on by 1440 seconds is a full game day.
void FakeGame::advance(std::chrono::seconds by) {
  shift_secs_ += by.count();
}

FakeGame::Tally FakeGame::tally() const {
  std::lock_guard lock(mu_);
  return tally_;
}

// Ends the random faults; those planned for a certain request number still come.
void FakeGame::calm() {
  std::lock_guard lock(mu_);
  calm_ = true;
}

// A fault planned for this request wins over chance. Otherwise one draw against the rate decides
// whether there is a fault and a second picks its kind. The generator is shared by all characters,
// so the random faults depend on the order of requests.
std::optional<Fault> FakeGame::pick_fault(std::uint64_t number) {
  if (auto it = options_.faults.at.find(number); it != options_.faults.at.end()) return it->second;
  if (calm_ || options_.faults.rate <= 0) return std::nullopt;
  if (std::uniform_real_distribution<double>(0, 1)(random_) >= options_.faults.rate) return std::nullopt;
  return static_cast<Fault>(random_() % kFaultKinds);
}

// Turns the chosen fault into an answer and counts it. `c` may be null when no character is known,
// and `good` matters only for Fault::Trickle, which sends the real answer slowly.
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
      // 8 to 127 random bytes. Without ':' and '&' they cannot form keys as the game's answers
      // have them, and the '<' set last fixes the first byte.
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
        // The session is really forgotten, so requests that still carry it are refused until the
        // client logs in again.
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

// Only the modern endpoint is played. The lock is held from the count to the finished answer, so
// commands of all characters run one at a time and the handlers need no lock of their own.
FakeAnswer FakeGame::answer(const RawRequest& r) {
  if (!r.path.ends_with("cmd.php")) return {404, "no such file"};
  const std::string text = decode_modern(r);
  const auto colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string_view args =
      colon == std::string::npos ? std::string_view() : std::string_view(text).substr(colon + 1);

  std::lock_guard lock(mu_);
  // Counts each command from 1, logins included; this is the number that planned faults refer to.
  const std::uint64_t number = ++tally_.requests;
  ++tally_.commands[name];
  const std::int64_t now = this->now();

  // A first login creates the character under the name given, whatever else the arguments hold.
  // The character is owned by `by_name_` through a pointer, so the plain pointers in `by_session_`
  // stay valid.
  if (name == "AccountLogin") {
    const std::string user(field(args, 0));
    auto& slot = by_name_[user];
    const bool first = slot == nullptr;
    if (first) {
      slot = std::make_unique<Character>();
      slot->name = user;
      slot->id = 1000 + static_cast<std::uint32_t>(by_name_.size());
      // The seed mixes in the name, so one fault seed still gives each account its own run of
      // luck.
      slot->rng.seed(options_.faults.seed ^ std::hash<std::string>{}(user));
      slot->level = options_.start_level;
      // The steps below depend on each other: quests and shops use the level, and begin() uses the
      // speed.
      slot->next_xp = xp_for_level(slot->level);
      slot->new_quests();
      slot->activities.speed = options_.speed;
      slot->activities.begin(now);
      slot->activities.restock(slot->level, slot->rng);
    }
    Character& c = *slot;
    ++tally_.requests_by_account[user];
    ++tally_.commands_by_account[user][name];
    // The login that creates a character gets no fault, so each account can get started.
    if (!first) {
      if (auto f = pick_fault(number)) return faulty(*f, &c, {});
    }
    ++tally_.logins;
    // A new login ends the old session, so a character has one valid session at a time.
    by_session_.erase(c.session);
    // Two numbers of 16 hexadecimal digits each and the closing zero make 33.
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
  // A request without a known session counts in the totals but not for an account, and gets no
  // fault.
  if (it == by_session_.end()) return {200, error_answer("sessionid invalid")};
  Character& c = *it->second;
  ++tally_.requests_by_account[c.name];
  const std::uint64_t of_name = ++tally_.commands_by_account[c.name][name];
  const auto seen = SteadyClock::now();
  // Measures pauses in real time, not game time: a Poll at least 900 ms after the character's
  // previous request starts a new cycle, while one in the middle of a run of commands does not.
  if (name == "Poll" && c.requested && seen - c.last_request >= kQuiet) ++tally_.cycles[c.name];
  c.requested = true;
  c.last_request = seen;
  // Answers each command but Poll with a refusal, in turn: the first try of a command gets the
  // first text and the sixth gets it again. Nothing is played and no fault is drawn.
  if (options_.refuse_actions && name != "Poll")
    return {200, error_answer(kActionRefusals[(of_name - 1) % kActionRefusals.size()])};
  // The test's own callback decides by character, command and arguments; a text refuses the
  // command and nothing lets it go on. It runs with `mu_` held.
  if (options_.refuse && name != "Poll")
    if (auto text = options_.refuse(c.name, name, args)) return {200, error_answer(*text)};

  std::optional<Fault> fault = pick_fault(number);
  if (fault) ++tally_.faulted_by_account[c.name][name];
  // These faults return before the command is played, so the character is unchanged and a client
  // that repeats the command does not have it carried out twice.
  if (fault && *fault != Fault::Trickle) return faulty(*fault, &c, {});
  tally_.survived += std::exchange(c.pending_faults, 0);
  if (!fault) ++tally_.answered[c.name];
  // With a trickle the command is played as usual and only the sending is slow, which is why such
  // a request counts as faulted and not as answered.
  FakeAnswer good = game_answer(c, name, args);
  return fault ? faulty(*fault, &c, std::move(good)) : good;
}

FakeAnswer FakeGame::game_answer(Character& c, std::string_view name, std::string_view args) {
  const std::int64_t now = this->now();
  // Day, growth and the wheel use game time, while ends and waits use the clock's time in `now`.
  const double game_now = game_seconds();
  // A new game day: thirst, beer and the day's fights start over.
  const auto today = static_cast<std::int64_t>(game_now / 86400);
  // Noticed with the first command of a new day, before the limits are checked, so that this
  // command already has the new allowances.
  if (today != c.day) {
    c.day = today;
    c.thirst = kThirstPerDay;
    c.beer = 0;
    c.xp_fights = 0;
    c.dungeon_next = 0;
    c.spins = 0;
    c.next_free_spin = 0;
    c.granted_today.clear();
    c.activities.new_day(now, today);
    c.activities.restock(c.level, c.rng);
  }
  for (const DailyLimit& limit : kDailyLimits) {
    if (limit.name != name) continue;
    // Counted before the command is played. A refused one returns before the growth below, but
    // nothing is lost: `grown_at` stays as it was, and the next command covers the whole time.
    std::uint32_t& granted = c.granted_today[std::string(name) + ":" + std::string(args)];
    if (granted >= limit.per_day) return {200, error_answer(limit.refusal)};
    ++granted;
  }
  const double hours = (game_now - c.grown_at) / 3600;
  c.grown_at = game_now;
  c.metal += hours * 2;
  c.arcane += hours * 0.5;
  // Pits, fights and training are brought up to now before the command is played, so that
  // gathering finds what has grown and newly trained units count towards their limit.
  c.activities.grow(hours);
  c.activities.pits_at = now;
  c.activities.schedule_fights(now);
  c.activities.finish_training(now);

  std::string extra, refusal;
  c.play({.name = name, .args = args, .now = now, .game_now = game_now, .extra = extra, .refusal = refusal});
  // A refusal sends the error text in place of the state. What the new day and the growth have
  // changed stays.
  if (!refusal.empty()) return {200, error_answer(refusal)};
  // The handler's own keys follow the state, which was written after the command and so shows its
  // effect.
  return {200, c.state(now) + extra};
}

}  // namespace korva_testing
