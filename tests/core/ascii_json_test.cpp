// The ASCII-only JSON text: flat objects as the phone link writes them, and any parsed value
// written back as the stored settings keep it.

#include "core/ascii_json.h"

#include <gtest/gtest.h>

#include <cmath>

using core::ascii_json::dump;
using core::ascii_json::object;
using nlohmann::ordered_json;

TEST(AsciiJson, ObjectKeepsOrderAndEscapesBeyondAscii) {
  EXPECT_EQ(object({{"b", std::string("x")}, {"a", std::int64_t{-3}}}),
            "{\"b\": \"x\", \"a\": -3}");
  EXPECT_EQ(object({{"n\u00e4me", std::string("\u2013\U0001F600\t\"\\\x7f")}}),
            "{\"n\\u00e4me\": \"\\u2013\\ud83d\\ude00\\t\\\"\\\\\\u007f\"}");
  EXPECT_EQ(object({}), "{}");
}

TEST(AsciiJson, DumpWritesAnyValueInTheSameText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"z": "1,2;3", "a": [1, 2.5, true, null, {"k": "\u00e9"}], "e": {}})",
       R"({"z": "1,2;3", "a": [1, 2.5, true, null, {"k": "\u00e9"}], "e": {}})"},
      {R"({"b":1,"a":2,"b":3})", R"({"b": 3, "a": 2})"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {"[]", "[]"},
      {"-0.5", "-0.5"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(dump(ordered_json::parse(in)), want) << in;
}

TEST(AsciiJson, BadBytesAndNonFiniteNumbersStillGiveText) {
  EXPECT_EQ(core::ascii_json::quote("a\xff\xC3z\x7f"), R"("a\udcff\udcc3z\u007f")");
  ordered_json value = {{"k\x80", "\xED\xA0\x80"}, {"n", std::nan("")}, {"i", INFINITY}};
  EXPECT_EQ(dump(value), R"({"k\udc80": "\udced\udca0\udc80", "n": null, "i": null})");
}
