#pragma once

// IPv4 sockets in our own words: a listening TCP socket that never shares its port, reads and
// writes bounded by a deadline (poll), UDP datagrams for the LAN announcement, and the local
// address the routing table would choose. Failures are std::system_error with the errno, so the
// callers decide which of them are routine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform::net {

using Clock = std::chrono::steady_clock;

// An owned socket descriptor, closed when the object goes away.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void close();

 private:
  int fd_ = -1;
};

// An IPv4 address in dotted text and a port.
struct Address {
  std::string host;
  int port = 0;
  bool operator==(const Address&) const = default;
};

// A listening TCP socket on host:port (port 0: the system chooses), without address or port
// reuse, so a port another listener holds is refused (EADDRINUSE). Non-blocking.
Socket listen_tcp(const std::string& host, int port, int backlog = 128);

// Accepts one waiting connection (non-blocking, close-on-exec); an invalid socket when none waits.
Socket accept_connection(int listen_fd, Address* peer);

// The address this end of a socket is bound to, and the address of its peer.
Address local_address(int fd);
Address peer_address(int fd);

// Waits until the socket is readable (or writable) or the deadline passes; true when ready.
// A signal's interruption is retried. Errors other than EINTR throw.
bool wait_readable(int fd, Clock::time_point deadline);
bool wait_writable(int fd, Clock::time_point deadline);

// Outcome of a bounded read.
enum class Read { data, closed, timeout };

// Reads what is there (up to `size` bytes) once the socket is readable, waiting until the
// deadline. `got` receives the count. A reset connection throws (ECONNRESET).
Read recv_some(int fd, void* buf, std::size_t size, Clock::time_point deadline, std::size_t* got);

// Writes all of `data`, waiting for room until the deadline; false when the deadline passed.
// Never raises SIGPIPE; a broken connection throws (EPIPE / ECONNRESET).
bool send_all(int fd, const void* data, std::size_t size, Clock::time_point deadline);

// Best-effort shutdown of one or both directions (errors ignored).
void shutdown_write(int fd);
void shutdown_both(int fd);

// Connects to host:port over TCP (blocking, for tools and tests). Optionally binds the local
// address first (a 127.0.0.x source on loopback).
Socket connect_tcp(const std::string& host, int port, const std::string& source = {});

// A UDP socket (IPv4), close-on-exec.
Socket udp_socket();
// IP_MULTICAST_TTL.
void set_multicast_ttl(int fd, int ttl);
// SO_REUSEADDR on or off.
void set_reuse_address(int fd, bool on);
// Binds to every local address on `port`.
void bind_any(int fd, int port);
// IP_ADD_MEMBERSHIP for `group` on the interface the system picks.
void join_group(int fd, const std::string& group);
// Sends one datagram; throws on failure.
void send_to(int fd, const void* data, std::size_t size, const Address& to);
// Receives one datagram of at most `size` bytes before the deadline; none on time-out.
// `truncated` tells whether the datagram was longer than the buffer.
std::optional<std::size_t> recv_from(int fd, void* buf, std::size_t size,
                                     Clock::time_point deadline, Address* from,
                                     bool* truncated = nullptr);

// The local address the routing table would use to reach `remote`: the UDP socket `fd` is
// connected to it, which sends nothing. Throws std::system_error when there is no route.
std::string route_local_address(int fd, const std::string& remote, int port = 80);

// The computer's host name. Throws std::system_error.
std::string host_name();

// Whether a std::system_error's errno means a connection that broke or timed out (reset,
// aborted, refused, broken pipe, time-out): the routine end of a phone walking away.
bool is_connection_error(int errnum);

}  // namespace platform::net
