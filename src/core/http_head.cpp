// Reading an HTTP/1.x request head within fixed bounds; see http_head.h.

#include "core/http_head.h"

#include <limits>

namespace core::http_head {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 32) >= 'a' && (c | 32) <= 'z') return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The request line: METHOD SP TARGET SP HTTP/1.x
Problem request_line(std::string_view line, Head& head) {
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return Problem::bad_request;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return Problem::bad_request;
  if (line.find(' ', sp2 + 1) != std::string_view::npos) return Problem::bad_request;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  for (unsigned char c : method)
    if (!is_tchar(c)) return Problem::bad_request;
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7f) return Problem::bad_request;
  if (version.size() < 8 || version.substr(0, 5) != "HTTP/") return Problem::bad_request;
  std::string_view num = version.substr(5);
  auto dot = num.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= num.size())
    return Problem::bad_request;
  for (std::size_t i = 0; i < num.size(); ++i)
    if (i != dot && (num[i] < '0' || num[i] > '9')) return Problem::bad_request;
  std::string_view major = num.substr(0, dot), minor = num.substr(dot + 1);
  while (major.size() > 1 && major.front() == '0') major.remove_prefix(1);
  while (minor.size() > 1 && minor.front() == '0') minor.remove_prefix(1);
  if (major != "1") return major == "0" ? Problem::bad_request : Problem::bad_version;
  if (minor.size() > 3) return Problem::bad_version;
  head.method = std::string(method);
  head.target = std::string(target);
  head.minor = std::stoi(std::string(minor));
  return Problem::none;
}

Problem field_line(std::string_view line, Head& head) {
  if (is_space(line.front())) return Problem::bad_request;  // obsolete line folding
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return Problem::bad_request;
  std::string_view name = line.substr(0, colon);
  for (unsigned char c : name)
    if (!is_tchar(c)) return Problem::bad_request;
  std::string_view value = trim(line.substr(colon + 1));
  for (unsigned char c : value)
    if (c == 0 || c == '\r' || c == '\n') return Problem::bad_request;
  if (head.fields.size() >= MAX_FIELDS) return Problem::head_too_large;
  head.fields.emplace_back(std::string(name), std::string(value));
  return Problem::none;
}

}  // namespace

const std::string* Head::find(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (same_name(k, name)) return &v;
  return nullptr;
}

int Head::count(std::string_view name) const {
  int n = 0;
  for (const auto& f : fields)
    if (same_name(f.first, name)) ++n;
  return n;
}

std::string Head::text(std::string_view name) const {
  const std::string* v = find(name);
  return v ? latin1_to_utf8(*v) : std::string();
}

bool Head::has_token(std::string_view name, std::string_view token) const {
  for (const auto& [k, v] : fields) {
    if (!same_name(k, name)) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string_view part = trim(rest.substr(0, comma));
      if (same_name(part, token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

Parsed parse(std::string_view buffer) {
  Parsed out;
  std::size_t pos = 0;
  bool have_request_line = false;
  for (;;) {
    auto nl = buffer.find('\n', pos);
    std::size_t line_len = (nl == std::string_view::npos ? buffer.size() : nl) - pos;
    std::size_t limit = have_request_line ? MAX_LINE : MAX_LINE;
    if (line_len > limit) {
      out.problem = have_request_line ? Problem::head_too_large : Problem::line_too_long;
      return out;
    }
    if ((nl == std::string_view::npos ? buffer.size() : nl + 1) > MAX_HEAD) {
      out.problem = Problem::head_too_large;
      return out;
    }
    if (nl == std::string_view::npos) {
      out.problem = Problem::incomplete;
      out.head = Head{};
      return out;
    }
    std::string_view line = buffer.substr(pos, line_len);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (!have_request_line) {
      if (line.empty()) continue;  // stray line ends between requests
      Problem p = request_line(line, out.head);
      if (p != Problem::none) {
        out.problem = p;
        return out;
      }
      have_request_line = true;
      continue;
    }
    if (line.empty()) {
      out.problem = Problem::none;
      out.consumed = pos;
      return out;
    }
    Problem p = field_line(line, out.head);
    if (p != Problem::none) {
      out.problem = p;
      return out;
    }
  }
}

std::optional<std::int64_t> whole_number(std::string_view text) {
  auto is_ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!text.empty() && is_ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ws(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  bool clamped = false;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    if (!clamped && value > (top - d) / 10) clamped = true;
    if (!clamped) value = value * 10 + d;
  }
  if (clamped) return negative ? std::numeric_limits<std::int64_t>::min() : top;
  return negative ? -value : value;
}

std::optional<std::int64_t> declared_length(const Head& head) {
  if (head.find("Transfer-Encoding")) return std::nullopt;
  std::optional<std::int64_t> length;
  bool first = true;
  for (const auto& [k, v] : head.fields) {
    if (!same_name(k, "Content-Length")) continue;
    auto n = whole_number(v);
    if (!n) return std::nullopt;
    if (!first && n != length) return std::nullopt;
    length = n;
    first = false;
  }
  return length;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace core::http_head
