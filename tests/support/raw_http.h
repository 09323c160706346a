#pragma once

// A bare HTTP/1.1 client over plain sockets, for tests that must see exactly what a server sends
// and when it closes: requests written byte for byte, replies read by their Content-Length.

#include <chrono>
#include <map>
#include <string>

namespace testsupport {

struct RawReply {
  int status = 0;                              // 0 when no reply came
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const;
};

// Reads one reply from a connected socket (waiting at most `limit`).
RawReply read_reply(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Whether the peer closed the connection within `limit` (a reset counts as closed).
bool peer_closed(int fd, std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

// Writes all bytes (false when the connection broke).
bool send_bytes(int fd, const std::string& bytes);

}  // namespace testsupport
