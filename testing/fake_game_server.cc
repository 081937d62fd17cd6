#include "testing/fake_game_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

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
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    for (int fd : conn_fds_)
      ::shutdown(fd, SHUT_RDWR);
    threads.swap(conn_threads_);
  }
  stop_cv_.notify_all();
  for (auto& t : threads)
    t.join();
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

void FakeGameServer::accept_loop() {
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

FakeAnswer FakeGameServer::answer_for(const RawRequest& r) {
  std::lock_guard lock(mu_);
  seen_.push_back(r);
  if (handler_) return handler_(r);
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
      stop_cv_.wait(lock, [this] { return stopping_.load(); });
      break;
    }
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(a.body.size()) +
                      "\r\n";
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n" + a.body;
    if (!write_all(fd, out) || close_after) break;
  }
  ::shutdown(fd, SHUT_RDWR);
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

}  // namespace korva_testing
