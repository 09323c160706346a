// UTF-8 to code points and back, and what the checking decoder makes of bytes that are not UTF-8.

#include "core/unicode.h"

#include <gtest/gtest.h>

using core::unicode::decode;
using core::unicode::encode;

TEST(Unicode, EncodesEachSizeAndDecodesBack) {
  const std::u32string cps = U"a\u00e9\u2013\U0001F600\U0010FFFF";
  const std::string bytes = "a\xC3\xA9\xE2\x80\x93\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  EXPECT_EQ(encode(cps), bytes);
  EXPECT_EQ(decode(bytes), cps);
  EXPECT_EQ(encode(U'\u00e9'), "\xC3\xA9");
  EXPECT_EQ(encode(std::u32string_view()), "");
}

TEST(Unicode, EachBadByteBecomesTheReplacement) {
  const std::pair<std::string, std::u32string> cases[] = {
      {"\x80z", U"\uFFFDz"},                          // stray continuation byte
      {"\xC3", U"\uFFFD"},                            // cut off
      {"\xC3z", U"\uFFFDz"},                          // lead without its continuation
      {"\xC0\xAF", U"\uFFFD\uFFFD"},                  // over-long
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},        // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xFF", U"\uFFFD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode(in), want) << testing::PrintToString(in);
  EXPECT_EQ(decode("\xFFx", 0xFFFF), U"\uFFFFx");
}
