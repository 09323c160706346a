// UTF-8 and code points: the one encoder and the one checking decoder of the core.
#pragma once

#include <string>
#include <string_view>

namespace core::unicode {

// The UTF-8 bytes of one code point, or of a run of them. Every value is written in the form
// its size calls for (no check for surrogates or values beyond U+10FFFF).
std::string encode(char32_t cp);
std::string encode(std::u32string_view cps);

// The code points of UTF-8 text. A byte that starts no valid sequence (a bad lead or continuation
// byte, a cut-off, over-long or surrogate sequence, a value beyond U+10FFFF) becomes `replacement`
// and decoding goes on at the next byte.
std::u32string decode(std::string_view text, char32_t replacement = 0xFFFD);

}  // namespace core::unicode
