// The ASCII-only JSON writer of the phone link; see ascii_json.h. The text itself comes from the
// core's one JSON writer (core/pyjson), set to this writer's form.

#include "core/ascii_json.h"

#include "core/pyjson.h"

namespace core::ascii_json {

namespace {

// Pure ASCII: U+007F escaped too, a byte that is not valid UTF-8 as a lone low surrogate, and a
// number that is not finite as null.
constexpr core::pyjson::detail::Style STYLE{
    .ascii = true, .escape_del = true, .lone_bytes = true, .nonfinite_null = true};

}  // namespace

std::string quote(const std::string& s) { return core::pyjson::detail::quote(s, STYLE); }

std::string object(const Members& members) {
  // Written member by member (not through a JSON object) so that the members go out exactly as
  // given, a repeated key included.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ", ";
    first = false;
    out += quote(key);
    out += ": ";
    if (const auto* text = std::get_if<std::string>(&value))
      out += quote(*text);
    else
      out += std::to_string(std::get<std::int64_t>(value));
  }
  out += "}";
  return out;
}

std::string dump(const nlohmann::ordered_json& value) {
  return core::pyjson::detail::dumps(value, STYLE);
}

}  // namespace core::ascii_json
