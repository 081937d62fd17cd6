// A resolver for black-box tests, preloaded into the node (LD_PRELOAD): every name lookup is written to the
// file named by KORVA_TEST_LOOKUPS as "lookup <name>" and fails, and every IPv4 or IPv6 connection attempt
// is written as "connect <address> <port>"; one to anything but a loopback address is refused. A test then
// reads what the node asked for, and nothing it asked for left the machine.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

void record(const char* what, const char* detail) {
  const char* path = getenv("KORVA_TEST_LOOKUPS");
  if (path == nullptr) return;
  char line[1100];
  const int n = snprintf(line, sizeof line, "%s %s\n", what, detail != nullptr ? detail : "(null)");
  if (n <= 0) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line: O_APPEND keeps lines of several threads whole.
  ssize_t written =
      write(fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line);
  (void)written;
  close(fd);
}

bool loopback(const sockaddr* addr) {
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
  return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  (void)service;
  (void)hints;
  (void)res;
  record("lookup", node);
  return EAI_NONAME;
}

int connect(int fd, const sockaddr* addr, socklen_t len) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  if (addr != nullptr && (addr->sa_family == AF_INET || addr->sa_family == AF_INET6)) {
    char text[INET6_ADDRSTRLEN + 8] = {};
    const void* where =
        addr->sa_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
    inet_ntop(addr->sa_family, where, text, sizeof text);
    const unsigned port =
        ntohs(addr->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(addr)->sin_port
                                         : reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port);
    char detail[INET6_ADDRSTRLEN + 16];
    snprintf(detail, sizeof detail, "%s %u", text, port);
    record("connect", detail);
    if (!loopback(addr)) {
      errno = ECONNREFUSED;
      return -1;
    }
  }
  return real != nullptr ? real(fd, addr, len) : (errno = ENOSYS, -1);
}

}  // extern "C"
