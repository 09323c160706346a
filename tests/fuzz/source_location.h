#pragma once

// clang 14 cannot build libstdc++'s std::source_location (it lacks __builtin_source_location), so
// the fuzz builds, and only they, are given a stand-in that records no place. Forced into every
// file of those builds (the top-level CMakeLists, scripts/fuzz_http.sh).

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>

namespace std {
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr uint_least32_t line() const noexcept { return 0; }
  constexpr uint_least32_t column() const noexcept { return 0; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif
