// libFuzzer harness for the request-head reader that faces the local network, and for the JSON
// writer that echoes sender-chosen text (a phone's name) back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/ascii_json.h"
#include "core/http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = core::http_head::parse(text);
  if (parsed.problem == core::http_head::Problem::none) {
    if (parsed.consumed > size) __builtin_trap();
    const auto& head = parsed.head;
    if (head.fields.size() > core::http_head::MAX_FIELDS) __builtin_trap();
    (void)core::http_head::declared_length(head);
    (void)head.has_token("Connection", "close");
    (void)head.has_token("Expect", "100-continue");
    std::string device = head.text("X-Device");
    std::string json = core::ascii_json::object({{"name", device}});
    for (char c : json)
      if (c < 0x20 || c > 0x7e) __builtin_trap();
  }
  // Raw bytes through the JSON writer: always pure ASCII, never a crash.
  std::string json = core::ascii_json::quote(std::string(text));
  for (char c : json)
    if (c < 0x20 || c > 0x7e) __builtin_trap();
  return 0;
}
