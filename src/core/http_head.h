#pragma once

// The head of an HTTP/1.x request as the phone link reads it from strangers on the local network:
// request line and header fields, bounded in size (a line 8 KiB, the head 16 KiB, 100 fields),
// values kept as the bytes that arrived (ISO-8859-1: one byte, one character). It stands alone
// (standard library only) so that the fuzzer can build it by itself.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core::http_head {

inline constexpr std::size_t MAX_LINE = 8192;
inline constexpr std::size_t MAX_HEAD = 16384;
inline constexpr std::size_t MAX_FIELDS = 100;

struct Head {
  std::string method;
  std::string target;
  int minor = 1;  // HTTP/1.<minor>
  // Field names as sent, values with the white space at their ends removed, in arrival order.
  std::vector<std::pair<std::string, std::string>> fields;

  // The first field of that name (compared without regard to case), or none.
  const std::string* find(std::string_view name) const;
  // How many fields carry that name.
  int count(std::string_view name) const;
  // The field's value as UTF-8 text, each byte taken as an ISO-8859-1 character; empty when
  // absent.
  std::string text(std::string_view name) const;
  // Whether a comma-separated field (Connection, Expect) holds `token` (case-insensitive).
  bool has_token(std::string_view name, std::string_view token) const;
};

// What is wrong with a head: each maps to the status the sender is told.
enum class Problem {
  none,
  incomplete,      // no end of the head yet: read more
  bad_request,     // 400
  line_too_long,   // 414 (the request line)
  head_too_large,  // 431 (a field line, the whole head or too many fields)
  bad_version,     // 505
};

struct Parsed {
  Problem problem = Problem::incomplete;
  std::size_t consumed = 0;  // bytes of the buffer that the head took, its blank line included
  Head head;
};

// Reads one head from the front of `buffer`. Lines end in LF with an optional CR before it;
// empty lines before the request line are skipped. While the head is incomplete, a buffer that
// already breaks a limit is reported at once, so nobody has to hold more than MAX_HEAD bytes.
Parsed parse(std::string_view buffer);

// The declared body length by the "Content-Length" rule of the phone link: the field read as a
// whole number in decimal, white space around it and a leading sign allowed; a value past 64 bits
// is clamped to the largest (or smallest) 64-bit number. None when the field is missing or not a
// whole number, when several fields disagree, or when the request has a "Transfer-Encoding"
// (a length that cannot be trusted).
std::optional<std::int64_t> declared_length(const Head& head);

// Reads text as a whole decimal number with optional white space around it and a leading sign;
// none when it is not one. Values past 64 bits are clamped.
std::optional<std::int64_t> whole_number(std::string_view text);

// Bytes taken as ISO-8859-1 characters, written as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace core::http_head
