// clang 14 with libstdc++ has no std::source_location (the header needs a builtin clang lacks);
// the fuzz build forces this in first so the core's error types compile. Every place is empty.
#pragma once
#include <cstdint>
#include <source_location>
#ifndef __cpp_lib_source_location
namespace std {
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
  constexpr std::uint_least32_t line() const noexcept { return 0; }
  constexpr std::uint_least32_t column() const noexcept { return 0; }
};
}  // namespace std
#endif
