#pragma once

// One small writer of JSON text as the program has always stored and sent it: the phone link's
// replies and LAN announcement, and the JSON kept in settings (saved curves). Members in the
// order given, ", " between members and ": " after each key, and every character outside
// printable ASCII written as a backslash-u escape with four lower-case hex digits (a surrogate
// pair beyond the Basic Multilingual Plane), so the text is pure ASCII.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace core::ascii_json {

using Value = std::variant<std::string, std::int64_t>;
using Members = std::vector<std::pair<std::string, Value>>;

// A JSON string literal of UTF-8 text, quotes included. A byte that is not part of valid UTF-8 is
// written as the escape of a lone low surrogate (\udc80 to \udcff), as the byte itself cannot be.
std::string quote(const std::string& utf8);

// {"key": value, ...} in the order given.
std::string object(const Members& members);

// Any JSON value in the same text: objects and arrays in their stored order with the same
// separators, strings as quote() writes them, numbers, true, false and null as JSON writes them.
std::string dump(const nlohmann::ordered_json& value);

}  // namespace core::ascii_json
