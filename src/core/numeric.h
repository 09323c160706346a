#pragma once

// Python-style arithmetic shared by every module: the processing rules round halves to even,
// divide with floor, and take percentiles by linear interpolation.

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace core::numeric {

// Rounds to the nearest whole number, an exact half to the even neighbour (2.5 -> 2, 3.5 -> 4).
inline double round_half_even(double x) { return std::nearbyint(x); }

// round_half_even as an integer.
inline long long round_int(double x) { return static_cast<long long>(std::nearbyint(x)); }

// Rounds to `places` decimal places as Python's round(x, places) does: the nearest such number to
// the double as stored, an exact tie to the even digit (41.25 -> 41.2, 43.75 -> 43.8, while 2.675,
// stored a hair below, gives 2.67). Never x * 10^places rounded and divided back.
double round_places(double x, int places);

// Floor division of integers: -7 // 2 == -4. b must not be 0.
inline long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Remainder with the sign of the divisor: -7 % 3 == 2. b must not be 0.
inline long long floor_mod(long long a, long long b) {
  long long r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Floor division of reals: floor(a / b). b must not be 0.
inline double floor_div(double a, double b) { return std::floor(a / b); }

// Remainder of reals with the sign of the divisor. b must not be 0.
inline double floor_mod(double a, double b) {
  double r = std::fmod(a, b);
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Clips x to [lo, hi].
template <class T>
inline T clip(T x, T lo, T hi) {
  return x < lo ? lo : (x > hi ? hi : x);
}

// The q-th percentile (0..100) of the values, linearly interpolated between the two nearest ranks
// (the "linear" method). Returns NaN for no values.
double percentile(std::span<const double> values, double q);

// Several percentiles of the same values with one sort.
std::vector<double> percentiles(std::span<const double> values, std::span<const double> qs);

// The median: the mean of the two middle values for an even count. NaN for no values.
double median(std::span<const double> values);

// The median of `values` found by selection rather than a full sort, for large samples; the
// values are reordered. NaN for no values.
double median_inplace(std::vector<double>& values);

// Arithmetic mean; NaN for no values.
double mean(std::span<const double> values);

}  // namespace core::numeric
