// The crash-recovery list: session.json written whole and moved into place, read back leniently.

#include "core/recovery.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "core/appdata.h"
#include "core/ascii_json.h"
#include "core/errors.h"
#include "core/log.h"

namespace fs = std::filesystem;

namespace core::recovery {

namespace {

core::log::Logger& logger() { return core::log::get_logger("core.recovery"); }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the \uXXXX escape at text[i] (text[i] is the backslash), or -1.
int escape_at(const std::string& text, std::size_t i) {
  if (i + 6 > text.size() || text[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = hex(text[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The JSON parser refuses lone surrogates, which is how a path byte that is not UTF-8 was
// written. Each lone \udc80..\udcff becomes a NUL followed by U+0080..U+00FF: a NUL never occurs
// in a path, so restore_bytes() can tell the pair from real text.
std::string mark_lone_bytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool after_high = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      after_high = false;
      continue;
    }
    const int v = escape_at(text, i);
    if (v < 0) {
      out.append(text, i, 2);  // a two-character escape such as \\ or \"
      i += 2;
      after_high = false;
      continue;
    }
    if (v >= 0xDC80 && v <= 0xDCFF && !after_high) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u0000\\u00%02x", v & 0xFF);
      out += buf;
    } else {
      out.append(text, i, 6);
    }
    after_high = v >= 0xD800 && v <= 0xDBFF;
    i += 6;
  }
  return out;
}

// The reverse of mark_lone_bytes on a decoded string.
std::string restore_bytes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0 && i + 2 < s.size()) {
      const auto lead = static_cast<unsigned char>(s[i + 1]);
      const auto tail = static_cast<unsigned char>(s[i + 2]);
      if ((lead == 0xC2 || lead == 0xC3) && (tail & 0xC0) == 0x80) {
        out.push_back(static_cast<char>(((lead & 0x03) << 6) | (tail & 0x3F)));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

long long saturate(long double v) {
  if (v >= static_cast<long double>(LLONG_MAX)) return LLONG_MAX;
  if (v <= static_cast<long double>(LLONG_MIN)) return LLONG_MIN;
  return static_cast<long long>(v);
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A whole decimal number as Python's int() reads text: blanks around it, a sign, digits with
// single underscores between them. Too large a number saturates instead of overflowing.
std::optional<long long> whole_text(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  if (a == b) return std::nullopt;
  bool negative = false;
  if (s[a] == '+' || s[a] == '-') negative = s[a++] == '-';
  if (a == b || s[a] < '0' || s[a] > '9') return std::nullopt;
  long long v = 0;
  bool saturated = false;
  for (std::size_t i = a; i < b; ++i) {
    const char c = s[i];
    if (c == '_') {
      if (i + 1 >= b || s[i + 1] < '0' || s[i + 1] > '9') return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    if (!saturated && v > (LLONG_MAX - (c - '0')) / 10) saturated = true;
    if (!saturated) v = v * 10 + (c - '0');
  }
  if (saturated) return negative ? LLONG_MIN : LLONG_MAX;
  return negative ? -v : v;
}

// "copies" as a whole number, or none when it has no whole-number reading.
std::optional<long long> whole(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return saturate(std::trunc(static_cast<long double>(d)));
  }
  if (v.is_string()) return whole_text(v.get<std::string>());
  return std::nullopt;
}

fs::path target(const std::optional<fs::path>& path) { return path ? *path : default_path(); }

}  // namespace

fs::path default_path() { return core::appdata::app_dir() / FILE_NAME; }

std::string dumps(const std::vector<Entry>& photos) {
  std::string out = "[";
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (i) out += ", ";
    out += core::ascii_json::object(
        {{"path", photos[i].first}, {"copies", static_cast<std::int64_t>(photos[i].second)}});
  }
  out += "]";
  return out;
}

void save(const std::vector<Entry>& photos, const std::optional<fs::path>& path) {
  try {
    const fs::path dest = target(path);
    if (dest.has_parent_path()) fs::create_directories(dest.parent_path());
    fs::path tmp = dest;
    tmp.replace_extension(".tmp");
    const std::string text = dumps(photos);
    {
      errno = 0;
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) core::errors::OSError::raise(errno ? errno : EIO, tmp.filename().string());
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.close();
      if (!out) core::errors::OSError::raise(errno ? errno : EIO, tmp.filename().string());
    }
    fs::rename(tmp, dest);
  } catch (...) {
    logger().exception("could not keep the list of open photos");
  }
}

std::vector<Entry> parse(const std::string& text) {
  // Python reads the file as UTF-8 without dropping a byte-order mark, which then is no JSON.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return {};
  const nlohmann::json doc = nlohmann::json::parse(mark_lone_bytes(text), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<Entry> out;
  for (const auto& element : doc) {
    if (!element.is_object() || !element.contains("path") || !element.contains("copies")) continue;
    const auto copies = whole(element["copies"]);
    if (!copies) continue;
    const auto& p = element["path"];
    std::string photo = p.is_string() ? restore_bytes(p.get<std::string>()) : p.dump();
    out.emplace_back(std::move(photo), std::max(1LL, *copies));
  }
  return out;
}

std::vector<Entry> load(const std::optional<fs::path>& path) {
  try {
    std::ifstream in(target(path), std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    std::vector<Entry> out;
    for (auto& entry : parse(text)) {
      std::error_code ec;
      if (fs::is_regular_file(fs::path(entry.first), ec) && !ec) out.push_back(std::move(entry));
    }
    return out;
  } catch (...) {
    return {};
  }
}

void clear(const std::optional<fs::path>& path) {
  try {
    std::error_code ec;
    const fs::path dest = target(path);
    if (!fs::remove(dest, ec) && ec && ec != std::errc::no_such_file_or_directory)
      core::errors::OSError::raise(ec.value(), dest.filename().string());
  } catch (...) {
    logger().exception("could not remove the list of open photos");
  }
}

}  // namespace core::recovery
