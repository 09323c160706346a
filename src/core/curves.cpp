#include "core/curves.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <opencv2/core.hpp>
#include <vector>

#include "core/enhance.h"
#include "core/image.h"
#include "core/numeric.h"

namespace core::curves {

namespace {

std::vector<Point> as_points(std::span<const Level> pts) { return to_points(pts); }

// Clamp to 0..255 first (NaN reads as 0, infinities as the ends), then round halves to even.
int whole_level(double v) {
  if (std::isnan(v)) v = 0.0;
  v = std::min(255.0, std::max(0.0, v));
  return static_cast<int>(numeric::round_int(v));
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits grouped by single underscores, starting at i; appends the digits to out.
bool digit_part(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size() || !is_digit(s[i])) return false;
  out += s[i++];
  while (i < s.size()) {
    if (is_digit(s[i])) {
      out += s[i++];
    } else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return true;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

Table to_table(const std::array<double, 256>& values) {
  Table t{};
  for (int v = 0; v < 256; ++v) {
    t[v] = static_cast<std::uint8_t>(numeric::round_int(std::clamp(values[v], 0.0, 255.0)));
  }
  return t;
}

}  // namespace

std::vector<Point> to_points(std::span<const Level> curve) {
  std::vector<Point> out;
  out.reserve(curve.size());
  for (const auto& [x, y] : curve) out.emplace_back(x, y);
  return out;
}

bool detail::read_number(std::string_view text, double& out) {
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  std::string_view s = text.substr(b, e - b);
  if (s.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    ++i;
  }
  std::string_view rest = s.substr(i);
  if (equals_nocase(rest, "inf") || equals_nocase(rest, "infinity")) {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (equals_nocase(rest, "nan")) {
    out = std::nan("");
    return true;
  }
  std::string mantissa, fraction, exponent;
  bool exp_negative = false;
  const bool has_int = digit_part(s, i, mantissa);
  bool has_frac = false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    has_frac = digit_part(s, i, fraction);
  }
  if (!has_int && !has_frac) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (!digit_part(s, i, exponent)) return false;
  }
  if (i != s.size()) return false;
  std::string clean = mantissa.empty() ? "0" : mantissa;
  if (!fraction.empty()) clean += "." + fraction;
  if (!exponent.empty()) clean += (exp_negative ? "e-" : "e") + exponent;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: it can only be an overflow to infinity or an
    // underflow to zero, told apart by the exponent's sign.
    v = exp_negative ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

Curve clean(std::span<const Point> pts) {
  std::map<int, int> by_input;
  for (const auto& [x, y] : pts) by_input[whole_level(x)] = whole_level(y);
  by_input[0] = 0;
  by_input[255] = 255;
  return Curve(by_input.begin(), by_input.end());
}

Curve clean(std::span<const Level> pts) { return clean(as_points(pts)); }

bool is_flat_points(std::span<const Point> pts) {
  for (const auto& [x, y] : clean(pts)) {
    if (x != y) return false;
  }
  return true;
}

std::string format(std::span<const Point> pts) {
  std::string out;
  for (const auto& [x, y] : clean(pts)) {
    if (!out.empty()) out += ';';
    out += std::to_string(x) + "," + std::to_string(y);
  }
  return out;
}

std::string format(std::span<const Level> pts) { return format(as_points(pts)); }

Curve parse(std::string_view text) {
  std::vector<Point> read;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    const size_t comma = piece.find(',');
    if (comma != std::string_view::npos && piece.find(',', comma + 1) == std::string_view::npos) {
      double x = 0, y = 0;
      if (detail::read_number(piece.substr(0, comma), x) &&
          detail::read_number(piece.substr(comma + 1), y)) {
        read.emplace_back(x, y);
      }
    }
    start = end + 1;
  }
  if (read.size() < 2) return FLAT;
  return clean(read);
}

std::vector<Point> points(double shadows, double midtones, double highlights) {
  const double values[3] = {shadows, midtones, highlights};
  std::vector<Point> out{{0.0, 0.0}};
  for (int i = 0; i < 3; ++i) {
    const double shift = std::clamp(values[i], -double(MAX_SHIFT), double(MAX_SHIFT));
    out.emplace_back(HANDLES[i], std::clamp(HANDLES[i] + shift, 0.0, 255.0));
  }
  out.emplace_back(255.0, 255.0);
  return out;
}

bool is_flat(double shadows, double midtones, double highlights) {
  return shadows == 0 && midtones == 0 && highlights == 0;
}

Curve from_handles(double shadows, double midtones, double highlights) {
  return clean(points(shadows, midtones, highlights));
}

std::array<double, 256> detail::monotone(std::span<const Point> pts) {
  std::array<double, 256> out{};
  const size_t n = pts.size();
  if (n < 2) {
    for (int v = 0; v < 256; ++v) out[v] = v;
    return out;
  }
  std::vector<double> xs(n), ys(n), h(n - 1), slope(n - 1), m(n);
  for (size_t i = 0; i < n; ++i) {
    xs[i] = pts[i].first;
    ys[i] = pts[i].second;
  }
  for (size_t k = 0; k + 1 < n; ++k) {
    h[k] = xs[k + 1] - xs[k];
    slope[k] = (ys[k + 1] - ys[k]) / h[k];
  }
  m[0] = slope[0];
  m[n - 1] = slope[n - 2];
  for (size_t k = 1; k + 1 < n; ++k) m[k] = (slope[k - 1] + slope[k]) / 2.0;
  for (size_t k = 0; k + 1 < n; ++k) {
    if (slope[k] == 0.0) {
      m[k] = 0.0;
      m[k + 1] = 0.0;
      continue;
    }
    const double a = m[k] / slope[k];
    const double b = m[k + 1] / slope[k];
    if (a < 0) m[k] = 0.0;
    if (b < 0) m[k + 1] = 0.0;
    const double r2 = a * a + b * b;
    if (r2 > 9.0) {
      const double scale = 3.0 / std::sqrt(r2);
      m[k] = scale * a * slope[k];
      m[k + 1] = scale * b * slope[k];
    }
  }
  for (int v = 0; v < 256; ++v) {
    const double level = v;
    const auto count = std::upper_bound(xs.begin(), xs.end(), level) - xs.begin();
    const size_t k = static_cast<size_t>(
        std::clamp<long>(static_cast<long>(count) - 1, 0L, static_cast<long>(n) - 2));
    const double t = (level - xs[k]) / h[k];
    const double t2 = t * t;
    const double t3 = t * t * t;
    out[v] = (2 * t3 - 3 * t2 + 1) * ys[k] + (t3 - 2 * t2 + t) * h[k] * m[k] +
             (-2 * t3 + 3 * t2) * ys[k + 1] + (t3 - t2) * h[k] * m[k + 1];
  }
  return out;
}

Table lut(std::span<const Point> pts) {
  std::vector<Point> sorted;
  if (pts.size() > 1) {
    sorted.assign(pts.begin(), pts.end());
    std::sort(sorted.begin(), sorted.end());
  } else {
    sorted = {{0.0, 0.0}, {255.0, 255.0}};
  }
  std::array<double, 256> values = detail::monotone(sorted);
  double running = -HUGE_VAL;
  for (double& v : values) {
    v = std::clamp(v, 0.0, 255.0);
    running = std::max(running, v);
    v = running;
  }
  return to_table(values);
}

Table lut(std::span<const Level> pts) { return lut(as_points(pts)); }

cv::Mat apply_table(const cv::Mat& img, const Table& table) {
  cv::Mat lab = enhance::rgb_to_lab(img.type() == CV_8UC3 ? img : image::to_rgb(img));
  // One pass over the interleaved LAB: the table on L, a and b unchanged.
  cv::Mat table3(1, 256, CV_8UC3);
  for (int v = 0; v < 256; ++v) {
    table3.at<cv::Vec3b>(0, v) = {table[v], static_cast<std::uint8_t>(v),
                                  static_cast<std::uint8_t>(v)};
  }
  cv::LUT(lab, table3, lab);
  cv::Mat rgb = enhance::lab_to_rgb(lab);
  return image::has_alpha(img) ? image::put_alpha(rgb, image::get_alpha(img)) : rgb;
}

cv::Mat apply_points(const cv::Mat& img, std::span<const Point> pts) {
  const Curve cleaned = clean(pts);
  bool flat = true;
  for (const auto& [x, y] : cleaned) flat = flat && x == y;
  if (flat) return img;
  return apply_table(img, lut(std::span<const Level>(cleaned)));
}

cv::Mat apply_points(const cv::Mat& img, std::span<const Level> pts) {
  return apply_points(img, as_points(pts));
}

cv::Mat apply(const cv::Mat& img, double shadows, double midtones, double highlights) {
  if (is_flat(shadows, midtones, highlights)) return img;
  return apply_table(img, lut(points(shadows, midtones, highlights)));
}

Table relative_table(std::span<const Point> already, std::span<const Point> wanted) {
  const Curve a = clean(already);
  const Curve w = clean(wanted);
  const Table have_t = lut(std::span<const Level>(a));
  const Table want_t = lut(std::span<const Level>(w));
  std::array<double, 256> have{}, want{}, result{};
  for (int i = 0; i < 256; ++i) {
    have[i] = have_t[i];
    want[i] = want_t[i];
  }
  for (int yi = 0; yi < 256; ++yi) {
    const double y = yi;
    double source;
    if (y < have[0]) {
      source = 0.0;
    } else if (y > have[255]) {
      source = 255.0;
    } else {
      // The table never falls: the highest level whose entry is at most y.
      const int x =
          static_cast<int>(std::upper_bound(have.begin(), have.end(), y) - have.begin()) - 1;
      if (have[x] == y || x >= 255) {
        source = x;
      } else {
        source = x + (y - have[x]) / (have[x + 1] - have[x]);
      }
    }
    const double f = std::floor(source);
    const int lo = static_cast<int>(f);
    result[yi] = source == f ? want[lo] : want[lo] + (source - f) * (want[lo + 1] - want[lo]);
  }
  return to_table(result);
}

Table relative_table(std::span<const Level> already, std::span<const Level> wanted) {
  return relative_table(as_points(already), as_points(wanted));
}

}  // namespace core::curves
