// The retouch brush tools: segment box, footprint, shaped dabs and the pixel rule of every tool.
// Footprints, pixel blocks and weights are double; every write-back rounds half to even once.

#include "core/retouch.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>

#include "core/errors.h"
#include "core/image.h"
#include "core/numeric.h"

namespace core::retouch {

namespace {

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }
double clamp100(double v) { return std::min(std::max(v, 0.0), 100.0); }

// Whole part toward zero as an integer, held within a range that no picture reaches, so that a
// pointer far off the picture cannot overflow.
long long whole(double v) {
  if (!(v == v)) return 0;
  return static_cast<long long>(std::trunc(std::clamp(v, -1e15, 1e15)));
}

// The box's pixels as doubles 0..255 (CV_64FC3).
cv::Mat read_block(const cv::Mat& rgb, const Box& b) {
  cv::Mat block;
  rgb(b.rect()).convertTo(block, CV_64FC3);
  return block;
}

// Rounds half to even, clamps to 0..255 and stores as 8 bits.
void write_block(cv::Mat& rgb, const Box& b, const cv::Mat& out) {
  cv::Mat dst = rgb(b.rect());
  for (int y = 0; y < out.rows; ++y) {
    const double* s = out.ptr<double>(y);
    std::uint8_t* d = dst.ptr<std::uint8_t>(y);
    for (int i = 0; i < out.cols * 3; ++i) {
      d[i] = static_cast<std::uint8_t>(numeric::clip(numeric::round_half_even(s[i]), 0.0, 255.0));
    }
  }
}

// An 8-bit copy of a block whose values are whole numbers 0..255 already.
cv::Mat to_bytes8(const cv::Mat& block) {
  cv::Mat out;
  block.convertTo(out, CV_8UC3);
  return out;
}

// a + (filtered - a) * alpha for every channel.
cv::Mat mix_toward(const cv::Mat& a, const cv::Mat& filtered8, const cv::Mat& alpha) {
  cv::Mat out(a.size(), CV_64FC3);
  for (int y = 0; y < a.rows; ++y) {
    const double* s = a.ptr<double>(y);
    const std::uint8_t* f = filtered8.ptr<std::uint8_t>(y);
    const double* al = alpha.ptr<double>(y);
    double* o = out.ptr<double>(y);
    for (int x = 0; x < a.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double v = s[x * 3 + c];
        o[x * 3 + c] = v + (static_cast<double>(f[x * 3 + c]) - v) * al[x];
      }
    }
  }
  return out;
}

double get(const Options& values, std::string_view key, double fallback) {
  const auto it = values.find(key);
  return it == values.end() ? fallback : it->second;
}

bool light(cv::Mat& rgb, Point p0, Point p1, double radius, double exposure, double flow,
           double softness, int sign, BrushShape* shape) {
  const double amount = detail::amount(exposure) * (0.25 + 0.75 * detail::amount(flow));
  const Change rule = [sign](const cv::Mat& a, const cv::Mat& alpha) {
    cv::Mat out(a.size(), CV_64FC3);
    for (int y = 0; y < a.rows; ++y) {
      const double* s = a.ptr<double>(y);
      const double* al = alpha.ptr<double>(y);
      double* o = out.ptr<double>(y);
      for (int x = 0; x < a.cols; ++x) {
        const double r = s[x * 3], g = s[x * 3 + 1], b = s[x * 3 + 2];
        const double l = (r + g + b) / 3.0 / 255.0;
        const double bell = 4.0 * l * (1.0 - l);
        const double k = al[x] * bell;
        for (int c = 0; c < 3; ++c) {
          const double v = s[x * 3 + c];
          o[x * 3 + c] = sign > 0 ? v + (255.0 - v) * k : v - v * k;
        }
      }
    }
    return out;
  };
  return detail::dab(rgb, p0, p1, radius, softness, amount, rule, shape);
}

}  // namespace

// ---------------------------------------------------------------------------------- brush shape

bool BrushShape::smooth() const { return roundness >= 100 && dynamics <= 0 && spacing <= 25; }

double BrushShape::uniform() {
  // SplitMix64: small, seedable and the same on every standard library; 53 bits scaled below 1.
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

std::vector<Dab> BrushShape::dabs(Point p0, Point p1, double radius) {
  if (!seeded_) {
    state_ = seed;
    seeded_ = true;
  }
  const double step = std::max(1.0, spacing / 100 * 2 * radius);
  const double dx = p1.x - p0.x, dy = p1.y - p0.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  const double jitter = std::min(std::max(dynamics, 0.0), 100.0);
  std::vector<Dab> out;
  double t = next_;
  while (t <= length) {
    const double f = length == 0 ? 0.0 : t / length;
    const double shrink = 1 - uniform() * jitter / 100;
    out.push_back({p0.x + dx * f, p0.y + dy * f, radius * shrink});
    t = t + step;
  }
  next_ = t - length;
  return out;
}

std::ostream& operator<<(std::ostream& out, const BrushShape& shape) {
  return out << "BrushShape(spacing=" << shape.spacing << ", angle=" << shape.angle
             << ", roundness=" << shape.roundness << ", dynamics=" << shape.dynamics
             << ", seed=" << shape.seed << ")";
}

// ------------------------------------------------------------------------------------ the base

namespace detail {

double amount(double percent) { return clamp100(percent) / 100.0; }

std::optional<Box> box(cv::Size size, Point p0, Point p1, double radius) {
  const long long pad = whole(radius) + 2;
  const long long left = std::max(0LL, whole(std::min(p0.x, p1.x)) - pad);
  const long long top = std::max(0LL, whole(std::min(p0.y, p1.y)) - pad);
  const long long right = std::min<long long>(size.width, whole(std::max(p0.x, p1.x)) + pad);
  const long long bottom = std::min<long long>(size.height, whole(std::max(p0.y, p1.y)) + pad);
  if (right <= left || bottom <= top) return std::nullopt;
  return Box{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
             static_cast<int>(bottom)};
}

cv::Mat footprint(const Box& b, Point p0, Point p1, double radius, double feather,
                  BrushShape* shape) {
  cv::Mat out(b.height(), b.width(), CV_64FC1, cv::Scalar(0.0));
  if (shape == nullptr || shape->smooth()) {
    const double x0 = p0.x, y0 = p0.y;
    const double dx = p1.x - x0, dy = p1.y - y0;
    const double length = dx * dx + dy * dy;
    for (int i = 0; i < out.rows; ++i) {
      const double y = b.top + i;
      double* row = out.ptr<double>(i);
      for (int j = 0; j < out.cols; ++j) {
        const double x = b.left + j;
        double t = 0.0;
        if (length != 0) t = clamp01(((x - x0) * dx + (y - y0) * dy) / length);
        const double ex = x - (x0 + t * dx), ey = y - (y0 + t * dy);
        const double dist = std::sqrt(ex * ex + ey * ey);
        row[j] = clamp01((radius - dist) / feather);
      }
    }
    return out;
  }
  const double a = shape->angle * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  const double squash = std::max(0.05, std::min(shape->roundness, 100.0) / 100);
  for (const Dab& d : shape->dabs(p0, p1, radius)) {
    // A dab is non-zero only within r of its centre (the ellipse lies inside that circle), so it
    // is evaluated on its own square alone.
    const int x_lo = static_cast<int>(std::max<double>(b.left, std::ceil(d.x - d.radius)));
    const int x_hi = static_cast<int>(std::min<double>(b.right - 1, std::floor(d.x + d.radius)));
    const int y_lo = static_cast<int>(std::max<double>(b.top, std::ceil(d.y - d.radius)));
    const int y_hi = static_cast<int>(std::min<double>(b.bottom - 1, std::floor(d.y + d.radius)));
    if (x_lo > x_hi || y_lo > y_hi) continue;
    const double w = std::max(1.0, feather * d.radius / radius);
    for (int y = y_lo; y <= y_hi; ++y) {
      double* row = out.ptr<double>(y - b.top);
      const double ddy = y - d.y;
      for (int x = x_lo; x <= x_hi; ++x) {
        const double ddx = x - d.x;
        const double u = ddx * c + ddy * s;
        const double v = (-ddx * s + ddy * c) / squash;
        const double value = clamp01((d.radius - std::sqrt(u * u + v * v)) / w);
        double& cell = row[x - b.left];
        if (value > cell) cell = value;
      }
    }
  }
  return out;
}

bool dab(cv::Mat& rgb, Point p0, Point p1, double radius, double softness, double amount_,
         const Change& change, BrushShape* shape) {
  if (amount_ <= 0 || radius <= 0) return false;
  const auto b = box(rgb.size(), p0, p1, radius);
  if (!b) return false;
  const double feather = std::max(1.0, radius * amount(softness));
  cv::Mat alpha = footprint(*b, p0, p1, radius, feather, shape);
  alpha *= amount_;
  double peak = 0;
  cv::minMaxLoc(alpha, nullptr, &peak);
  if (!(peak > 0)) return false;
  const cv::Mat block = read_block(rgb, *b);
  cv::Mat out = change(block, alpha);
  for (int y = 0; y < out.rows; ++y) {
    const double* al = alpha.ptr<double>(y);
    const double* s = block.ptr<double>(y);
    double* o = out.ptr<double>(y);
    for (int x = 0; x < out.cols; ++x) {
      if (al[x] == 0) {
        for (int c = 0; c < 3; ++c) o[x * 3 + c] = s[x * 3 + c];
      }
    }
  }
  write_block(rgb, *b, out);
  return true;
}

cv::Mat median(const cv::Mat& patch, int size) {
  const int step = size / FAST_MEDIAN;
  if (step < 2 || std::min(patch.cols, patch.rows) < 4 * step) {
    return image::median_filter(patch, size);
  }
  const cv::Mat small = image::reduce(patch, step, step);
  const cv::Mat filtered = image::median_filter(small, FAST_MEDIAN);
  return image::resize(filtered, patch.size(), image::Filter::bilinear);
}

int median_window(double radius, double diffusion) {
  const long long w = whole(radius * diffusion / 50);
  return static_cast<int>(std::min<long long>(MAX_MEDIAN, std::max<long long>(3, w | 1)));
}

}  // namespace detail

// ---------------------------------------------------------------------------------- the tools

bool heal(cv::Mat& rgb, Point p0, Point p1, double radius, double strength, double softness,
          double diffusion, BrushShape* shape) {
  strength = clamp100(strength);
  softness = clamp100(softness);
  diffusion = clamp100(diffusion);
  if (strength == 0 || radius <= 0) return false;
  const auto b = detail::box(rgb.size(), p0, p1, radius);
  if (!b) return false;
  const double feather = std::max(1.0, radius * softness / 100);
  cv::Mat alpha = detail::footprint(*b, p0, p1, radius, feather, shape);
  alpha *= strength / 100;
  double peak = 0;
  cv::minMaxLoc(alpha, nullptr, &peak);
  if (!(peak > 0)) return false;
  cv::Mat mask(alpha.size(), CV_8UC1);
  for (int y = 0; y < alpha.rows; ++y) {
    const double* a = alpha.ptr<double>(y);
    std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    for (int x = 0; x < alpha.cols; ++x) {
      m[x] = static_cast<std::uint8_t>(numeric::round_half_even(a[x] * 255));
    }
  }
  cv::Mat patch = rgb(b->rect()).clone();
  const cv::Mat fill = detail::median(patch, detail::median_window(radius, diffusion));
  image::paste(patch, fill, {0, 0}, mask);
  patch.copyTo(rgb(b->rect()));
  return true;
}

bool dodge(cv::Mat& rgb, Point p0, Point p1, double radius, double exposure, double flow,
           double softness, BrushShape* shape) {
  return light(rgb, p0, p1, radius, exposure, flow, softness, +1, shape);
}

bool burn(cv::Mat& rgb, Point p0, Point p1, double radius, double exposure, double flow,
          double softness, BrushShape* shape) {
  return light(rgb, p0, p1, radius, exposure, flow, softness, -1, shape);
}

bool sponge(cv::Mat& rgb, Point p0, Point p1, double radius, double flow, double softness,
            BrushShape* shape) {
  const Change rule = [](const cv::Mat& a, const cv::Mat& alpha) {
    cv::Mat out(a.size(), CV_64FC3);
    for (int y = 0; y < a.rows; ++y) {
      const double* s = a.ptr<double>(y);
      const double* al = alpha.ptr<double>(y);
      double* o = out.ptr<double>(y);
      for (int x = 0; x < a.cols; ++x) {
        const double grey = 0.299 * s[x * 3] + 0.587 * s[x * 3 + 1] + 0.114 * s[x * 3 + 2];
        for (int c = 0; c < 3; ++c) {
          const double v = s[x * 3 + c];
          o[x * 3 + c] = v + (grey - v) * al[x];
        }
      }
    }
    return out;
  };
  return detail::dab(rgb, p0, p1, radius, softness, detail::amount(flow), rule, shape);
}

bool blur(cv::Mat& rgb, Point p0, Point p1, double radius, double strength, double flow,
          double hardness, BrushShape* shape) {
  const double sigma = std::max(1.0, radius / 6);
  const Change rule = [sigma](const cv::Mat& a, const cv::Mat& alpha) {
    return mix_toward(a, image::gaussian_blur(to_bytes8(a), sigma), alpha);
  };
  return detail::dab(rgb, p0, p1, radius, 100 - hardness,
                     detail::amount(strength) * detail::amount(flow), rule, shape);
}

bool sharpen(cv::Mat& rgb, Point p0, Point p1, double radius, double strength, double flow,
             double hardness, BrushShape* shape) {
  const Change rule = [](const cv::Mat& a, const cv::Mat& alpha) {
    return mix_toward(a, image::unsharp_mask(to_bytes8(a), 2.0, 120, 2), alpha);
  };
  return detail::dab(rgb, p0, p1, radius, 100 - hardness,
                     detail::amount(strength) * detail::amount(flow), rule, shape);
}

bool smudge(cv::Mat& rgb, Point p0, Point p1, double radius, double strength, double flow,
            double hardness, BrushShape* shape) {
  const long long dx = numeric::round_int(std::clamp(p1.x - p0.x, -1e15, 1e15));
  const long long dy = numeric::round_int(std::clamp(p1.y - p0.y, -1e15, 1e15));
  if (dx == 0 && dy == 0) return false;
  const auto b = detail::box(rgb.size(), p1, p1, radius);
  if (!b) return false;
  const long long sl = b->left - dx, st = b->top - dy, sr = b->right - dx, sb = b->bottom - dy;
  if (sl < 0 || st < 0 || sr > rgb.cols || sb > rgb.rows) return false;
  const Box src{static_cast<int>(sl), static_cast<int>(st), static_cast<int>(sr),
                static_cast<int>(sb)};
  const cv::Mat carried = read_block(rgb, src);
  const Change rule = [carried](const cv::Mat& a, const cv::Mat& alpha) {
    cv::Mat out(a.size(), CV_64FC3);
    for (int y = 0; y < a.rows; ++y) {
      const double* s = a.ptr<double>(y);
      const double* k = carried.ptr<double>(y);
      const double* al = alpha.ptr<double>(y);
      double* o = out.ptr<double>(y);
      for (int x = 0; x < a.cols * 3; ++x) o[x] = s[x] + (k[x] - s[x]) * al[x / 3];
    }
    return out;
  };
  return detail::dab(rgb, p1, p1, radius, 100 - hardness,
                     detail::amount(strength) * detail::amount(flow), rule, shape);
}

// ------------------------------------------------------------------------- tools by their name

const std::map<std::string, Tool, std::less<>>& tools() {
  static const std::map<std::string, Tool, std::less<>> table = {
      {"heal",
       [](cv::Mat& rgb, Point p0, Point p1, double r, const Options& v, BrushShape* s) {
         return heal(rgb, p0, p1, r, get(v, "strength", 100), get(v, "softness", 45),
                     get(v, "diffusion", 50), s);
       }},
      {"dodge",
       [](cv::Mat& rgb, Point p0, Point p1, double r, const Options& v, BrushShape* s) {
         return dodge(rgb, p0, p1, r, get(v, "exposure", 15), get(v, "flow", 30),
                      get(v, "softness", 70), s);
       }},
      {"burn",
       [](cv::Mat& rgb, Point p0, Point p1, double r, const Options& v, BrushShape* s) {
         return burn(rgb, p0, p1, r, get(v, "exposure", 15), get(v, "flow", 30),
                     get(v, "softness", 70), s);
       }},
      {"sponge",
       [](cv::Mat& rgb, Point p0, Point p1, double r, const Options& v, BrushShape* s) {
         return sponge(rgb, p0, p1, r, get(v, "flow", 25), get(v, "softness", 70), s);
       }},
      {"blur",
       [](cv::Mat& rgb, Point p0, Point p1, double r, const Options& v, BrushShape* s) {
         return blur(rgb, p0, p1, r, get(v, "strength", 50), get(v, "flow", 100),
                     get(v, "hardness", 20), s);
       }},
      {"sharpen",
       [](cv::Mat& rgb, Point p0, Point p1, double r, const Options& v, BrushShape* s) {
         return sharpen(rgb, p0, p1, r, get(v, "strength", 30), get(v, "flow", 100),
                        get(v, "hardness", 20), s);
       }},
      {"smudge",
       [](cv::Mat& rgb, Point p0, Point p1, double r, const Options& v, BrushShape* s) {
         return smudge(rgb, p0, p1, r, get(v, "strength", 50), get(v, "flow", 100),
                       get(v, "hardness", 20), s);
       }},
  };
  return table;
}

bool paint(std::string_view name, cv::Mat& rgb, Point p0, Point p1, double radius,
           const Options& values, BrushShape* shape) {
  const auto& table = tools();
  const auto it = table.find(name);
  if (it == table.end()) throw errors::ValueError("unknown tool '" + std::string(name) + "'");
  return it->second(rgb, p0, p1, radius, values, shape);
}

}  // namespace core::retouch
