// The one JSON writer of the state files and post bodies, and a strict reader.
#include "core/pyjson.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "core/errors.h"

namespace core::pyjson {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not valid.
size_t utf8_at(std::string_view text, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  size_t n = 0;
  char32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void escape_unit(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit & 0xFFFF);
  out += buf;
}

void write_string(std::string& out, std::string_view s, const detail::Style& style) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = utf8_at(s, i, cp);
    if (n == 0) {
      if (!style.lone_bytes) throw core::errors::ValueError("a text for JSON is not valid UTF-8");
      escape_unit(out, 0xDC00 | static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (cp < 0x20 || (cp == 0x7F && style.escape_del)) {
          escape_unit(out, cp);
        } else if (cp < 0x80 || !style.ascii) {
          out.append(s.substr(i, n));
        } else if (cp > 0xFFFF) {
          char32_t v = cp - 0x10000;
          escape_unit(out, 0xD800 + (v >> 10));
          escape_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
          escape_unit(out, cp);
        }
    }
    i += n;
  }
  out += '"';
}

template <class J>
void write(std::string& out, const J& v, const detail::Style& style) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        write_string(out, it.key(), style);
        out += ": ";
        write(out, it.value(), style);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        write(out, e, style);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      write_string(out, v.template get_ref<const std::string&>(), style);
      break;
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      if (!std::isfinite(d) && !style.nonfinite_null)
        throw core::errors::ValueError("a number for JSON is not finite");
      out += v.dump();
      break;
    }
    default:
      out += v.dump();
  }
}

}  // namespace

std::string dumps(const nlohmann::ordered_json& value, bool ascii) {
  return detail::dumps(value, detail::Style{.ascii = ascii});
}

std::string dumps(const nlohmann::json& value, bool ascii) {
  std::string out;
  write(out, value, detail::Style{.ascii = ascii});
  return out;
}

namespace detail {
std::string dumps(const nlohmann::ordered_json& value, const Style& style) {
  std::string out;
  write(out, value, style);
  return out;
}

std::string quote(std::string_view text, const Style& style) {
  std::string out;
  write_string(out, text, style);
  return out;
}
}  // namespace detail

namespace {
bool strict_utf8(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t n = utf8_at(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}
}  // namespace

std::optional<nlohmann::json> loads_sorted(std::string_view text) {
  if (!strict_utf8(text)) return std::nullopt;
  try {
    return nlohmann::json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string quote(std::string_view text, bool ascii) {
  return detail::quote(text, detail::Style{.ascii = ascii});
}

std::optional<nlohmann::ordered_json> loads(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t n = utf8_at(text, i, cp);
    if (n == 0) return std::nullopt;
    i += n;
  }
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

namespace {
template <class J>
bool truth(const J& v) {
  switch (v.type()) {
    case J::value_t::boolean:
      return v.template get<bool>();
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      return v.template get<std::int64_t>() != 0;
    case J::value_t::number_float:
      return v.template get<double>() != 0.0;
    case J::value_t::string:
      return !v.template get_ref<const std::string&>().empty();
    case J::value_t::array:
    case J::value_t::object:
    case J::value_t::binary:
      return !v.empty();
    default:  // null, discarded
      return false;
  }
}
}  // namespace

bool truthy(const nlohmann::ordered_json& value) { return truth(value); }
bool truthy(const nlohmann::json& value) { return truth(value); }

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t n = utf8_at(text, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace core::pyjson
