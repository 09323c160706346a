// A bare HTTP/1.1 client for tests; see raw_http.h.

#include "support/raw_http.h"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Appends what arrives before the deadline; false on close, error or time-out.
bool fill(int fd, std::string& buf, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

std::string RawReply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

RawReply read_reply(int fd, std::chrono::milliseconds limit) {
  RawReply r;
  auto deadline = Clock::now() + limit;
  std::string buf;
  std::size_t end;
  for (;;) {
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill(fd, buf, deadline)) return r;
    // Interim "100 Continue" replies are passed over.
    if (buf.compare(0, 12, "HTTP/1.1 100") == 0) {
      buf.erase(0, end + 4);
      continue;
    }
    break;
  }
  std::string head = buf.substr(0, end);
  buf.erase(0, end + 4);
  auto first = head.find("\r\n");
  std::string status_line = head.substr(0, first);
  r.status = std::stoi(status_line.substr(9, 3));
  std::size_t pos = first == std::string::npos ? head.size() : first + 2;
  while (pos < head.size()) {
    auto nl = head.find("\r\n", pos);
    std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers[name] = value;
    if (nl == std::string::npos) break;
    pos = nl + 2;
  }
  std::size_t length =
      std::stoul(r.header("content-length").empty() ? "0" : r.header("content-length"));
  while (buf.size() < length)
    if (!fill(fd, buf, deadline)) break;
  r.body = buf.substr(0, length);
  return r;
}

bool peer_closed(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK) <= 0;
}

bool send_bytes(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace testsupport
