// Linux implementation of the IPv4 socket layer: plain BSD sockets with poll for every wait.

#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform::net {

namespace {

[[noreturn]] void fail(const char* what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
}

sockaddr_in make_addr(const std::string& host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (host.empty()) {
    a.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    fail("not an IPv4 address", EINVAL);
  }
  return a;
}

Address from_addr(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return {text, ntohs(a.sin_port)};
}

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, millis_until(deadline));
    if (n > 0) return true;
    if (n == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    if (errno != EINTR) fail("poll");
  }
}

}  // namespace

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.release();
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Socket listen_tcp(const std::string& host, int port, int backlog) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) fail("socket");
  // No SO_REUSEADDR and no SO_REUSEPORT: a port that another listener holds must fail to bind.
  sockaddr_in a = make_addr(host, port);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
  if (::listen(s.fd(), backlog) != 0) fail("listen");
  return s;
}

Socket accept_connection(int listen_fd, Address* peer) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  int fd =
      ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return Socket();
  if (peer) *peer = from_addr(a);
  return Socket(fd);
}

Address local_address(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) fail("getsockname");
  return from_addr(a);
}

Address peer_address(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) fail("getpeername");
  return from_addr(a);
}

bool wait_readable(int fd, Clock::time_point deadline) { return wait_for(fd, POLLIN, deadline); }
bool wait_writable(int fd, Clock::time_point deadline) { return wait_for(fd, POLLOUT, deadline); }

Read recv_some(int fd, void* buf, std::size_t size, Clock::time_point deadline, std::size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n > 0) {
      *got = static_cast<std::size_t>(n);
      return Read::data;
    }
    if (n == 0) return Read::closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("recv");
    if (!wait_readable(fd, deadline)) return Read::timeout;
  }
}

bool send_all(int fd, const void* data, std::size_t size, Clock::time_point deadline) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) fail("send");
    if (!wait_writable(fd, deadline)) return false;
  }
  return true;
}

void shutdown_write(int fd) { ::shutdown(fd, SHUT_WR); }
void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }

Socket connect_tcp(const std::string& host, int port, const std::string& source) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) fail("socket");
  if (!source.empty()) {
    sockaddr_in from = make_addr(source, 0);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) fail("bind");
  }
  sockaddr_in a = make_addr(host, port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
  return s;
}

Socket udp_socket() {
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) fail("socket");
  return s;
}

void set_multicast_ttl(int fd, int ttl) {
  unsigned char t = static_cast<unsigned char>(ttl);
  if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &t, sizeof t) != 0) fail("IP_MULTICAST_TTL");
}

void set_reuse_address(int fd, bool on) {
  int v = on ? 1 : 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) != 0) fail("SO_REUSEADDR");
}

void bind_any(int fd, int port) {
  sockaddr_in a = make_addr("", port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("bind");
}

void join_group(int fd, const std::string& group) {
  ip_mreq m{};
  if (inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr) != 1) fail("group", EINVAL);
  m.imr_interface.s_addr = htonl(INADDR_ANY);
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) fail("join");
}

void send_to(int fd, const void* data, std::size_t size, const Address& to) {
  sockaddr_in a = make_addr(to.host, to.port);
  ssize_t n = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (n < 0) fail("sendto");
}

std::optional<std::size_t> recv_from(int fd, void* buf, std::size_t size,
                                     Clock::time_point deadline, Address* from, bool* truncated) {
  for (;;) {
    if (!wait_readable(fd, deadline)) return std::nullopt;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n =
        ::recvfrom(fd, buf, size, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      fail("recvfrom");
    }
    if (from) *from = from_addr(a);
    if (truncated) *truncated = static_cast<std::size_t>(n) > size;
    return std::min(static_cast<std::size_t>(n), size);
  }
}

std::string route_local_address(int fd, const std::string& remote, int port) {
  sockaddr_in a = make_addr(remote, port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("connect");
  return local_address(fd).host;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) fail("gethostname");
  return name;
}

bool is_connection_error(int e) {
  return e == ECONNRESET || e == ECONNABORTED || e == ECONNREFUSED || e == EPIPE ||
         e == ETIMEDOUT || e == ENOTCONN || e == EBADF;
}

}  // namespace platform::net
