// JSON text laid out the way the maker's server and the program's own state files expect it: one
// line, members in the order they were put in, ", " between members and ": " after names, and
// (where asked) every character outside ASCII written as a lower-case \u escape, with a surrogate
// pair beyond U+FFFF. One writer for every queue, counts file and post body.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace core::pyjson {

// The JSON text of `value`. `ascii` escapes every character outside ASCII; otherwise UTF-8 goes
// out as it is. Throws core::errors::ValueError for a text that is not valid UTF-8 or a number that
// is not finite.
std::string dumps(const nlohmann::ordered_json& value, bool ascii = true);
std::string dumps(const nlohmann::json& value, bool ascii = true);

// The value of a JSON text, or none when it is not valid UTF-8 JSON. A leading byte-order mark
// makes the text invalid.
std::optional<nlohmann::ordered_json> loads(std::string_view text);
// The same, objects held sorted by name (quicker to read where the order does not matter).
std::optional<nlohmann::json> loads_sorted(std::string_view text);
// A JSON string literal of `text`, quotes included (escaped as dumps does).
std::string quote(std::string_view text, bool ascii = true);

// Python's truth of a JSON value: null, false, 0, 0.0, "", [] and {} are false, all else true.
bool truthy(const nlohmann::ordered_json& value);
bool truthy(const nlohmann::json& value);

// The text with every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// The writer's knobs, for the writers that keep an older form of the same text (core/ascii_json).
namespace detail {
struct Style {
  bool ascii = true;            // every character outside ASCII as a \u escape
  bool escape_del = false;      // U+007F as \u007f too
  bool lone_bytes = false;      // a byte that is not valid UTF-8 as \udc80..\udcff, not an error
  bool nonfinite_null = false;  // a number that is not finite as null, not an error
};
std::string dumps(const nlohmann::ordered_json& value, const Style& style);
std::string quote(std::string_view text, const Style& style);
}  // namespace detail

}  // namespace core::pyjson
