#include "core/numeric.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace core::numeric {

namespace {

double ranked(const std::vector<double>& sorted, double q) {
  const double pos = (static_cast<double>(sorted.size()) - 1.0) * clip(q, 0.0, 100.0) / 100.0;
  const auto lo = static_cast<size_t>(std::floor(pos));
  const size_t hi = std::min(lo + 1, sorted.size() - 1);
  const double frac = pos - static_cast<double>(lo);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * frac;
}

}  // namespace

double round_places(double x, int places) {
  if (!std::isfinite(x)) return x;
  // The shortest correctly rounded fixed form, read back; neither depends on the locale.
  char buf[400];
  const auto out = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
  if (out.ec != std::errc()) return x;
  double back = x;
  std::from_chars(buf, out.ptr, back);
  return back;
}

double percentile(std::span<const double> values, double q) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  return ranked(sorted, q);
}

std::vector<double> percentiles(std::span<const double> values, std::span<const double> qs) {
  std::vector<double> out;
  out.reserve(qs.size());
  if (values.empty()) {
    out.assign(qs.size(), std::numeric_limits<double>::quiet_NaN());
    return out;
  }
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  for (double q : qs) out.push_back(ranked(sorted, q));
  return out;
}

double median(std::span<const double> values) {
  std::vector<double> copy(values.begin(), values.end());
  return median_inplace(copy);
}

double median_inplace(std::vector<double>& v) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  if (v.size() % 2 == 1) return *mid;
  const double below = *std::max_element(v.begin(), mid);
  return (below + *mid) / 2.0;
}

double mean(std::span<const double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  double s = 0;
  for (double v : values) s += v;
  return s / static_cast<double>(values.size());
}

}  // namespace core::numeric
