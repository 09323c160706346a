#pragma once

// The one HTTPS client of the program: a GET over HTTPS only (redirects too), verified against
// the shared trust store, with the user agent, an open-ended range and a size cap as options.
// The model download, the update download and the posts to the maker's server all go through it.
//
// Answers are untrusted: headers are read by plain scanning with bounded lengths, a transfer
// slower than LOW_SPEED_FLOOR for a whole read time-out ends, and a body past the cap stops the
// transfer before the caller sees a byte too many.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace core::https {

// The body is handed on in blocks of this many bytes (the last may be shorter).
inline constexpr std::size_t BLOCK = 1048576;
// Bytes a second below which a transfer counts as stalled; a drip slower than this for a whole
// read time-out ends the transfer as a stall does.
inline constexpr long LOW_SPEED_FLOOR = 1024;
inline constexpr long MAX_REDIRECTS = 10;

// An HTTP error status ("HTTP Error 503: Service Unavailable").
class HttpError : public core::errors::NetworkError {
 public:
  HttpError(int status, const std::string& reason);
  int status() const noexcept { return status_; }
  const char* type_name() const noexcept override { return "HTTPError"; }

 private:
  int status_;
};

// An answer larger than the caller's cap, announced or sent: the transfer stopped at the cap.
class TooLarge : public core::errors::NetworkError {
 public:
  using NetworkError::NetworkError;
};

// An answer that does not fit the request: a partial answer that starts elsewhere than asked, or
// a Content-Range that cannot be read.
class BadAnswer : public core::errors::NetworkError {
 public:
  using NetworkError::NetworkError;
};

struct Options {
  std::string user_agent;
  // Asks for the body from this byte on ("Range: bytes=N-"); 0 asks for the whole body.
  std::uint64_t range_from = 0;
  // The most bytes the resource may have: the body, plus range_from when the answer resumes. A
  // longer Content-Length or body fails with TooLarge.
  std::optional<std::uint64_t> max_bytes;
  long connect_timeout = 60;  // seconds
  // Seconds a transfer may stay below LOW_SPEED_FLOOR (no byte at all included) before it ends.
  long read_timeout = 60;
  // Bytes a second below which the transfer counts as stalled.
  long low_speed_floor = LOW_SPEED_FLOOR;
  // A POST of these bytes in place of the GET.
  std::optional<std::string> post_body;
  // Further request header lines ("Name: value"; "Name:" drops one the client would add).
  std::vector<std::string> headers;
  // Whether redirects are followed (to https only). Not followed, a redirect is the answer.
  bool follow_redirects = true;
  // Plain http to this machine's loopback (127.0.0.0/8, localhost, [::1]) too: local servers.
  bool loopback_http = false;
};

// The answer as it begins: the last response's status and headers, before its body.
struct Answer {
  long status = 0;
  // True for a partial answer that continues at range_from; false: the body is the whole
  // resource from its first byte (also when a range was asked for and the server ignored it).
  bool resumed = false;
  // The announced Content-Length of this body, if any.
  std::optional<std::uint64_t> length;
  // Header names in lower case.
  std::map<std::string, std::string> headers;
};

// Where the body goes. `begin` is called once, before the first block (also for an empty body);
// `block` gets the body in order. Either may throw to stop the transfer; the failure then passes
// through get() unchanged.
struct Receiver {
  std::function<void(const Answer&)> begin;
  std::function<void(std::string_view)> block;
};

// Fetches url with a GET. Returns the answer once the whole body was handed on. Blocks that
// arrived before a transport failure are still handed on before the failure is raised. Throws
// core::errors::ValueError for an address that is not https or a Content-Length that is not a
// number, HttpError for an error status, TooLarge, BadAnswer, and NetworkError for the transport
// (connection, certificate, time-out, a redirect to anything but https, a body shorter than
// announced).
Answer get(const std::string& url, const Options& options, const Receiver& receiver);

// Whether an address begins with "https://" in any case.
bool is_https(std::string_view url);
// Whether an address is plain http to this machine's loopback (127.0.0.0/8, localhost, [::1]).
bool is_loopback_http(std::string_view url);
// An address as logs may show it: scheme, host, port and path; no user, query or fragment.
std::string loggable_address(std::string_view url);
// The start of a Content-Range value ("bytes 100-199/200" gives 100), or none when the value is
// not of that form. Reads at most 256 characters and numbers of at most 19 digits.
std::optional<std::uint64_t> range_start(std::string_view content_range);
// A header's whole decimal number (blanks around it allowed), or none; at most 19 digits.
std::optional<std::uint64_t> whole_number(std::string_view text);

namespace detail {
// Replaces the read time-out of every request (none restores each request's own). For tests.
void set_read_timeout(std::optional<long> seconds);
}  // namespace detail

}  // namespace core::https
