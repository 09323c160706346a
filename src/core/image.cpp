#include "core/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdexcept>

namespace core::image {

namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(what);
}

inline std::uint8_t clip8i(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Rounded division by 255 the way 8-bit compositing does it: exact for products of two bytes.
inline int div255(int a) {
  int t = a + 128;
  return ((t >> 8) + t) >> 8;
}

// ---------------------------------------------------------------------------------------------
// Resampling filters (support at a scale of 1).

double filter_support(Filter f) {
  switch (f) {
    case Filter::nearest:
      return 0.0;
    case Filter::box:
      return 0.5;
    case Filter::bilinear:
      return 1.0;
    case Filter::hamming:
      return 1.0;
    case Filter::bicubic:
      return 2.0;
    case Filter::lanczos:
      return 3.0;
  }
  return 1.0;
}

inline double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= M_PI;
  return std::sin(x) / x;
}

double filter_value(Filter f, double x) {
  switch (f) {
    case Filter::nearest:
    case Filter::box:
      return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
    case Filter::bilinear:
      x = std::abs(x);
      return x < 1.0 ? 1.0 - x : 0.0;
    case Filter::hamming:
      x = std::abs(x);
      if (x == 0.0) return 1.0;
      if (x >= 1.0) return 0.0;
      x *= M_PI;
      return std::sin(x) / x * (0.54 + 0.46 * std::cos(x));
    case Filter::bicubic: {
      constexpr double a = -0.5;
      x = std::abs(x);
      if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1;
      if (x < 2.0) return (((x - 5) * x + 8) * x - 4) * a;
      return 0.0;
    }
    case Filter::lanczos:
      return (x > -3.0 && x < 3.0) ? sinc(x) * sinc(x / 3.0) : 0.0;
  }
  return 0.0;
}

// Weights of one axis: for every output position, the first source index, the count of source
// pixels and their normalised weights (ksize per output, zero-padded).
struct Coeffs {
  int ksize = 0;
  std::vector<int> first;
  std::vector<int> count;
  std::vector<double> k;
  // The weights for 8-bit data in fixed point with WEIGHT_BITS fraction bits, each held as two
  // 16-bit halves (weight = hi * 2048 + lo, lo from 0 to 2047) so that pairwise 16-bit
  // multiply-adds give exactly the sums of 32-bit weights. Each output's weights are padded with
  // zeros to `kpad` (a multiple of 8) so that a pass may read whole groups of eight.
  int kpad = 0;
  std::vector<std::int16_t> khi, klo;
};

constexpr int WEIGHT_BITS = 22;
constexpr int LOW_BITS = 11;

void fixed_point_weights(Coeffs& c) {
  c.kpad = (c.ksize + 7) / 8 * 8;
  c.khi.assign(c.first.size() * c.kpad, 0);
  c.klo.assign(c.khi.size(), 0);
  for (size_t xx = 0; xx < c.first.size(); ++xx) {
    for (int x = 0; x < c.count[xx]; ++x) {
      const double w = c.k[xx * c.ksize + x];
      const auto wide = static_cast<std::int32_t>(w * (1 << WEIGHT_BITS) + (w < 0 ? -0.5 : 0.5));
      c.khi[xx * c.kpad + x] = static_cast<std::int16_t>(wide >> LOW_BITS);
      c.klo[xx * c.kpad + x] = static_cast<std::int16_t>(wide & ((1 << LOW_BITS) - 1));
    }
  }
}

Coeffs precompute(int in_size, double in0, double in1, int out_size, Filter f) {
  Coeffs c;
  const double scale = (in1 - in0) / out_size;
  const double filterscale = std::max(scale, 1.0);
  // Support widens with the shrink factor so that shrinking averages every source pixel.
  const double support = filter_support(f) * filterscale;
  c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
  c.first.resize(out_size);
  c.count.resize(out_size);
  c.k.assign(static_cast<size_t>(out_size) * c.ksize, 0.0);
  const double ss = 1.0 / filterscale;
  for (int xx = 0; xx < out_size; ++xx) {
    const double center = in0 + (xx + 0.5) * scale;
    int xmin = static_cast<int>(center - support + 0.5);
    if (xmin < 0) xmin = 0;
    int xmax = static_cast<int>(center + support + 0.5);
    if (xmax > in_size) xmax = in_size;
    xmax -= xmin;
    if (xmax > c.ksize) xmax = c.ksize;
    double* k = &c.k[static_cast<size_t>(xx) * c.ksize];
    double ww = 0.0;
    for (int x = 0; x < xmax; ++x) {
      const double w = filter_value(f, (x + xmin - center + 0.5) * ss);
      k[x] = w;
      ww += w;
    }
    for (int x = 0; x < xmax; ++x) {
      if (ww != 0.0) k[x] /= ww;
    }
    c.first[xx] = xmin;
    c.count[xx] = std::max(xmax, 0);
  }
  fixed_point_weights(c);
  return c;
}

// Sum of p[x] * (hi[x] * 2048 + lo[x]) over n (a multiple of 8) bytes: pairs of products are
// added in one step (pmaddwd), four sums at a time, for each half of the weights. The sum is the
// one that 32-bit weights would give, bit for bit.
inline std::int32_t dot8(const std::uint8_t* p, const std::int16_t* hi, const std::int16_t* lo,
                         int n) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i ah = zero, al = zero;
  for (int x = 0; x < n; x += 8) {
    const __m128i px =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x)), zero);
    ah = _mm_add_epi32(
        ah, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + x))));
    al = _mm_add_epi32(
        al, _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + x))));
  }
  __m128i acc = _mm_add_epi32(_mm_slli_epi32(ah, LOW_BITS), al);
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
  acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(acc);
#else
  std::int32_t s = 0;
  for (int x = 0; x < n; ++x) s += p[x] * (hi[x] * (1 << LOW_BITS) + lo[x]);
  return s;
#endif
}

#if defined(__SSE2__)
// The four partial sums of dot8, left in their lanes.
inline __m128i dot8_lanes(const std::uint8_t* p, const std::int16_t* hi, const std::int16_t* lo,
                          int n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero;
  for (int x = 0; x < n; x += 8) {
    const __m128i px =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x)), zero);
    const __m128i h = _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + x)));
    const __m128i l = _mm_madd_epi16(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + x)));
    acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_slli_epi32(h, LOW_BITS), l));
  }
  return acc;
}

// The lane sums of four vectors, as one vector [sum a, sum b, sum c, sum d].
inline __m128i sum4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}
#endif

// One channel plane's row of the row pass: out[xx] for every output position.
void row_line(std::uint8_t* out, const std::uint8_t* plane, const Coeffs& c, int width) {
  constexpr std::int32_t half = std::int32_t{1} << (WEIGHT_BITS - 1);
  auto taps = [&](int xx) { return (c.count[xx] + 7) / 8 * 8; };
  auto at = [&](const std::vector<std::int16_t>& k, int xx) {
    return &k[static_cast<size_t>(xx) * c.kpad];
  };
  int xx = 0;
#if defined(__SSE2__)
  // Four outputs at a time: their sums are gathered into one vector, then rounded, clipped and
  // stored together.
  const __m128i start = _mm_set1_epi32(half);
  for (; xx + 4 <= width; xx += 4) {
    __m128i s[4];
    for (int i = 0; i < 4; ++i)
      s[i] =
          dot8_lanes(plane + c.first[xx + i], at(c.khi, xx + i), at(c.klo, xx + i), taps(xx + i));
    __m128i v = _mm_srai_epi32(_mm_add_epi32(sum4(s[0], s[1], s[2], s[3]), start), WEIGHT_BITS);
    v = _mm_packs_epi32(v, v);
    const std::int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    std::memcpy(out + xx, &four, 4);
  }
#endif
  for (; xx < width; ++xx)
    out[xx] = clip8i((half + dot8(plane + c.first[xx], at(c.khi, xx), at(c.klo, xx), taps(xx))) >>
                     WEIGHT_BITS);
}

// The row pass. Each row is first split into channel planes, padded with zeros, so that every
// output sample is one contiguous dot product over whole groups of eight (interleaved channels
// would defeat the pairwise multiply-add); the integer sums are the same either way.
template <int CN>
void resample_h8(const cv::Mat& src, cv::Mat& dst, int row0, const Coeffs& c) {
  cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& r) {
    const size_t stride = static_cast<size_t>(src.cols) + c.kpad;
    std::vector<std::uint8_t> planes(stride * CN, 0);
    std::vector<std::uint8_t> lines(static_cast<size_t>(dst.cols) * CN);
    // Headers over the buffers: OpenCV's own (vectorised) split and merge fill and empty them in
    // place, the padding after each plane staying zero.
    cv::Mat plane[CN], line[CN];
    for (int ch = 0; ch < CN; ++ch) {
      plane[ch] = cv::Mat(1, src.cols, CV_8U, planes.data() + ch * stride);
      line[ch] = cv::Mat(1, dst.cols, CV_8U, lines.data() + static_cast<size_t>(ch) * dst.cols);
    }
    for (int y = r.start; y < r.end; ++y) {
      if constexpr (CN == 1) {
        std::memcpy(planes.data(), src.ptr<std::uint8_t>(y + row0), src.cols);
        row_line(dst.ptr<std::uint8_t>(y), planes.data(), c, dst.cols);
        continue;
      }
      cv::split(src.row(y + row0), plane);
      for (int ch = 0; ch < CN; ++ch) row_line(line[ch].data, plane[ch].data, c, dst.cols);
      cv::Mat out = dst.row(y);
      cv::merge(line, CN, out);
    }
  });
}

// One output line of the column pass: rows[j] * (hi[j] * 2048 + lo[j]) summed over n rows,
// rounded and clipped, the same sums as 32-bit weights give. Rows are taken two at a time, their
// bytes interleaved, so that one pairwise multiply-add (pmaddwd) applies both rows' weights; an
// odd last row is paired with a weight of zero.
void column_line(std::uint8_t* out, const std::uint8_t* const* rows, const std::int16_t* hi,
                 const std::int16_t* lo, int n, int width) {
  constexpr std::int32_t half = std::int32_t{1} << (WEIGHT_BITS - 1);
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i start = _mm_set1_epi32(half);
  auto pair_of = [](std::int16_t a, std::int16_t b) {
    return _mm_set1_epi32(
        static_cast<int>(static_cast<std::uint16_t>(a) |
                         (static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16)));
  };
  // acc += both halves' products of the interleaved bytes v (eight 16-bit pairs).
  auto mac = [&](__m128i acc, __m128i v, __m128i wh, __m128i wl) {
    const __m128i h = _mm_slli_epi32(_mm_madd_epi16(v, wh), LOW_BITS);
    return _mm_add_epi32(acc, _mm_add_epi32(h, _mm_madd_epi16(v, wl)));
  };
  for (; x + 16 <= width; x += 16) {
    __m128i a0 = start, a1 = start, a2 = start, a3 = start;
    for (int j = 0; j < n; j += 2) {
      const bool pair = j + 1 < n;
      const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + x));
      const __m128i rb =
          pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j + 1] + x)) : zero;
      const __m128i wh = pair_of(hi[j], pair ? hi[j + 1] : std::int16_t{0});
      const __m128i wl = pair_of(lo[j], pair ? lo[j + 1] : std::int16_t{0});
      const __m128i l = _mm_unpacklo_epi8(ra, rb), h = _mm_unpackhi_epi8(ra, rb);
      a0 = mac(a0, _mm_unpacklo_epi8(l, zero), wh, wl);
      a1 = mac(a1, _mm_unpackhi_epi8(l, zero), wh, wl);
      a2 = mac(a2, _mm_unpacklo_epi8(h, zero), wh, wl);
      a3 = mac(a3, _mm_unpackhi_epi8(h, zero), wh, wl);
    }
    const __m128i s01 =
        _mm_packs_epi32(_mm_srai_epi32(a0, WEIGHT_BITS), _mm_srai_epi32(a1, WEIGHT_BITS));
    const __m128i s23 =
        _mm_packs_epi32(_mm_srai_epi32(a2, WEIGHT_BITS), _mm_srai_epi32(a3, WEIGHT_BITS));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(s01, s23));
  }
#endif
  for (; x < width; ++x) {
    std::int32_t acc = half;
    for (int j = 0; j < n; ++j) acc += rows[j][x] * (hi[j] * (1 << LOW_BITS) + lo[j]);
    out[x] = clip8i(acc >> WEIGHT_BITS);
  }
}

template <int CN>
void resample_v8(const cv::Mat& src, cv::Mat& dst, const Coeffs& c, int shift) {
  cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& r) {
    const int width = dst.cols * CN;
    std::vector<const std::uint8_t*> rows(c.ksize);
    for (int yy = r.start; yy < r.end; ++yy) {
      const int ymin = c.first[yy] - shift, n = c.count[yy];
      for (int y = 0; y < n; ++y) rows[y] = src.ptr<std::uint8_t>(ymin + y);
      const size_t at = static_cast<size_t>(yy) * c.kpad;
      column_line(dst.ptr<std::uint8_t>(yy), rows.data(), &c.khi[at], &c.klo[at], n, width);
    }
  });
}

void resample_hf(const cv::Mat& src, cv::Mat& dst, int row0, const Coeffs& c) {
  cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const float* in = src.ptr<float>(y + row0);
      float* out = dst.ptr<float>(y);
      for (int xx = 0; xx < dst.cols; ++xx) {
        const double* k = &c.k[static_cast<size_t>(xx) * c.ksize];
        double ss = 0.0;
        for (int x = 0; x < c.count[xx]; ++x) ss += in[c.first[xx] + x] * k[x];
        out[xx] = static_cast<float>(ss);
      }
    }
  });
}

void resample_vf(const cv::Mat& src, cv::Mat& dst, const Coeffs& c, int shift) {
  cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& r) {
    std::vector<double> acc(dst.cols);
    for (int yy = r.start; yy < r.end; ++yy) {
      const double* k = &c.k[static_cast<size_t>(yy) * c.ksize];
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int y = 0; y < c.count[yy]; ++y) {
        const float* in = src.ptr<float>(c.first[yy] - shift + y);
        for (int x = 0; x < dst.cols; ++x) acc[x] += in[x] * k[y];
      }
      float* out = dst.ptr<float>(yy);
      for (int x = 0; x < dst.cols; ++x) out[x] = static_cast<float>(acc[x]);
    }
  });
}

void resample_h(const cv::Mat& src, cv::Mat& dst, int row0, const Coeffs& c) {
  switch (src.type()) {
    case CV_8UC1:
      resample_h8<1>(src, dst, row0, c);
      break;
    case CV_8UC2:
      resample_h8<2>(src, dst, row0, c);
      break;
    case CV_8UC3:
      resample_h8<3>(src, dst, row0, c);
      break;
    case CV_8UC4:
      resample_h8<4>(src, dst, row0, c);
      break;
    case CV_32FC1:
      resample_hf(src, dst, row0, c);
      break;
    default:
      throw std::invalid_argument("resize: unsupported image layout");
  }
}

void resample_v(const cv::Mat& src, cv::Mat& dst, const Coeffs& c, int shift) {
  switch (src.type()) {
    case CV_8UC1:
      resample_v8<1>(src, dst, c, shift);
      break;
    case CV_8UC2:
      resample_v8<2>(src, dst, c, shift);
      break;
    case CV_8UC3:
      resample_v8<3>(src, dst, c, shift);
      break;
    case CV_8UC4:
      resample_v8<4>(src, dst, c, shift);
      break;
    case CV_32FC1:
      resample_vf(src, dst, c, shift);
      break;
    default:
      throw std::invalid_argument("resize: unsupported image layout");
  }
}

// Separable two-pass resampling of the region `box` to `size`: rows first, over only the source
// rows that the column pass will read, then columns. Each pass rounds to the image's depth.
cv::Mat resample(const cv::Mat& img, cv::Size size, Filter filter, const cv::Rect2d& box) {
  const double x0 = box.x, y0 = box.y, x1 = box.x + box.width, y1 = box.y + box.height;
  const bool need_h = size.width != img.cols || x0 != 0 || x1 != size.width;
  const bool need_v = size.height != img.rows || y0 != 0 || y1 != size.height;
  const Coeffs ch = precompute(img.cols, x0, x1, size.width, filter);
  const Coeffs cvv = precompute(img.rows, y0, y1, size.height, filter);

  const int ybox_first = cvv.first[0];
  const int ybox_last = cvv.first[size.height - 1] + cvv.count[size.height - 1];
  cv::Mat tmp = img;
  int shift = 0;
  if (need_h) {
    cv::Mat h(std::max(ybox_last - ybox_first, 1), size.width, img.type());
    resample_h(img, h, ybox_first, ch);
    tmp = h;
    shift = ybox_first;
  }
  if (need_v) {
    cv::Mat out(size, img.type());
    resample_v(tmp, out, cvv, shift);
    return out;
  }
  return need_h ? tmp : img.clone();
}

cv::Mat resize_nearest(const cv::Mat& img, cv::Size size, const cv::Rect2d& box) {
  const double sx = box.width / size.width, sy = box.height / size.height;
  std::vector<int> xs(size.width);
  for (int x = 0; x < size.width; ++x) {
    int v = static_cast<int>(std::floor(box.x + (x + 0.5) * sx));
    xs[x] = std::clamp(v, 0, img.cols - 1);
  }
  cv::Mat out(size, img.type());
  const size_t es = img.elemSize();
  cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      int sy_i = std::clamp(static_cast<int>(std::floor(box.y + (y + 0.5) * sy)), 0, img.rows - 1);
      const std::uint8_t* in = img.ptr<std::uint8_t>(sy_i);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < size.width; ++x) std::memcpy(o + x * es, in + xs[x] * es, es);
    }
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Box blur with a fractional radius on one interleaved row (edges extended).

template <int CN>
void line_box_blur(std::uint8_t* out, const std::uint8_t* in, int lastx, int radius, int edge_a,
                   int edge_b, std::uint32_t ww, std::uint32_t fw) {
  std::uint32_t acc[CN];
  auto px = [&](int x, int c) -> std::uint32_t { return in[x * CN + c]; };
  for (int c = 0; c < CN; ++c) {
    acc[c] = px(0, c) * (radius + 1);
    for (int x = 0; x < edge_a - 1; ++x) acc[c] += px(x, c);
    acc[c] += px(lastx, c) * (radius - edge_a + 1);
  }
  auto step = [&](int x, int sub, int add, int far_l, int far_r) {
    for (int c = 0; c < CN; ++c) {
      acc[c] += px(add, c) - px(sub, c);
      const std::uint32_t bulk = acc[c] * ww + (px(far_l, c) + px(far_r, c)) * fw;
      out[x * CN + c] = static_cast<std::uint8_t>((bulk + (1u << 23)) >> 24);
    }
  };
  if (edge_a <= edge_b) {
    for (int x = 0; x < edge_a; ++x) step(x, 0, x + radius, 0, x + radius + 1);
    for (int x = edge_a; x < edge_b; ++x)
      step(x, x - radius - 1, x + radius, x - radius - 1, x + radius + 1);
    for (int x = edge_b; x <= lastx; ++x) step(x, x - radius - 1, lastx, x - radius - 1, lastx);
  } else {
    for (int x = 0; x < edge_b; ++x) step(x, 0, x + radius, 0, x + radius + 1);
    for (int x = edge_b; x < edge_a; ++x) step(x, 0, lastx, 0, lastx);
    for (int x = edge_a; x <= lastx; ++x) step(x, x - radius - 1, lastx, x - radius - 1, lastx);
  }
}

template <int CN>
void horizontal_box_blur(cv::Mat& img, float radius_f) {
  const int radius = static_cast<int>(radius_f);
  const std::uint32_t ww =
      static_cast<std::uint32_t>(static_cast<float>(1 << 24) / (radius_f * 2 + 1));
  const std::uint32_t fw = ((1u << 24) - (radius * 2 + 1) * ww) / 2;
  const int edge_a = std::min(radius + 1, img.cols);
  const int edge_b = std::max(img.cols - radius - 1, 0);
  cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
    std::vector<std::uint8_t> line(static_cast<size_t>(img.cols) * CN);
    for (int y = r.start; y < r.end; ++y) {
      std::uint8_t* row = img.ptr<std::uint8_t>(y);
      line_box_blur<CN>(line.data(), row, img.cols - 1, radius, edge_a, edge_b, ww, fw);
      std::memcpy(row, line.data(), line.size());
    }
  });
}

void horizontal_box_blur_any(cv::Mat& img, float radius) {
  switch (img.channels()) {
    case 1:
      horizontal_box_blur<1>(img, radius);
      break;
    case 2:
      horizontal_box_blur<2>(img, radius);
      break;
    case 3:
      horizontal_box_blur<3>(img, radius);
      break;
    case 4:
      horizontal_box_blur<4>(img, radius);
      break;
    default:
      throw std::invalid_argument("blur: unsupported image layout");
  }
}

// One box-blur pass down the columns: the same sums as the row pass, with one accumulator per
// byte column, walked row by row so that whole rows are added at once (vectorised) instead of
// transposing the picture. Columns are split into stripes for the worker threads.
void vertical_box_blur(const cv::Mat& in, cv::Mat& out, float radius_f) {
  const int radius = static_cast<int>(radius_f);
  const std::uint32_t ww =
      static_cast<std::uint32_t>(static_cast<float>(1 << 24) / (radius_f * 2 + 1));
  const std::uint32_t fw = ((1u << 24) - (radius * 2 + 1) * ww) / 2;
  const int h = in.rows, last = h - 1;
  const int edge_a = std::min(radius + 1, h);
  const int edge_b = std::max(h - radius - 1, 0);
  const int width = in.cols * in.channels();
  constexpr int STRIPE = 256;
  cv::parallel_for_(cv::Range(0, (width + STRIPE - 1) / STRIPE), [&](const cv::Range& r) {
    std::vector<std::uint32_t> acc(STRIPE);
    for (int s = r.start; s < r.end; ++s) {
      const int j0 = s * STRIPE, n = std::min(STRIPE, width - j0);
      std::uint32_t* __restrict a = acc.data();
      auto row = [&](int y) { return in.ptr<std::uint8_t>(y) + j0; };
      {
        const std::uint8_t* first = row(0);
        const std::uint8_t* lastrow = row(last);
        for (int j = 0; j < n; ++j) a[j] = first[j] * static_cast<std::uint32_t>(radius + 1);
        for (int y = 0; y < edge_a - 1; ++y) {
          const std::uint8_t* p = row(y);
          for (int j = 0; j < n; ++j) a[j] += p[j];
        }
        const std::uint32_t k = static_cast<std::uint32_t>(radius - edge_a + 1);
        for (int j = 0; j < n; ++j) a[j] += lastrow[j] * k;
      }
      auto step = [&](int y, int sub, int add, int far_l, int far_r) {
        const std::uint8_t* __restrict ps = row(sub);
        const std::uint8_t* __restrict pa = row(add);
        const std::uint8_t* __restrict pl = row(far_l);
        const std::uint8_t* __restrict pr = row(far_r);
        std::uint8_t* __restrict o = out.ptr<std::uint8_t>(y) + j0;
        for (int j = 0; j < n; ++j) {
          a[j] += static_cast<std::uint32_t>(pa[j]) - static_cast<std::uint32_t>(ps[j]);
          const std::uint32_t bulk = a[j] * ww + (static_cast<std::uint32_t>(pl[j]) + pr[j]) * fw;
          o[j] = static_cast<std::uint8_t>((bulk + (1u << 23)) >> 24);
        }
      };
      if (edge_a <= edge_b) {
        for (int y = 0; y < edge_a; ++y) step(y, 0, y + radius, 0, y + radius + 1);
        for (int y = edge_a; y < edge_b; ++y)
          step(y, y - radius - 1, y + radius, y - radius - 1, y + radius + 1);
        for (int y = edge_b; y <= last; ++y) step(y, y - radius - 1, last, y - radius - 1, last);
      } else {
        for (int y = 0; y < edge_b; ++y) step(y, 0, y + radius, 0, y + radius + 1);
        for (int y = edge_b; y < edge_a; ++y) step(y, 0, last, 0, last);
        for (int y = edge_a; y <= last; ++y) step(y, y - radius - 1, last, y - radius - 1, last);
      }
    }
  });
}

cv::Mat box_blur_xy(const cv::Mat& img, float rx, float ry, int passes) {
  require(img.depth() == CV_8U, "blur: 8-bit images only");
  cv::Mat out = img.clone();
  if (out.empty()) return out;
  if (rx != 0) {
    for (int i = 0; i < passes; ++i) horizontal_box_blur_any(out, rx);
  }
  if (ry != 0) {
    cv::Mat other(out.size(), out.type());
    for (int i = 0; i < passes; ++i) {
      vertical_box_blur(out, other, ry);
      std::swap(out, other);
    }
  }
  return out;
}

// The box radius whose `passes` repetitions have the variance of a Gaussian of `sigma`
// (extended box blur, fractional last pixel).
float gaussian_box_radius(float sigma, int passes) {
  // Single precision as the reference arithmetic has it; the square root and floor in double.
  const float sigma2 = sigma * sigma / passes;
  const float L = static_cast<float>(std::sqrt(12.0 * sigma2 + 1.0));
  const float l = static_cast<float>(std::floor((L - 1.0) / 2.0));
  float a = (2 * l + 1) * (l * (l + 1) - 3 * sigma2);
  a /= 6 * (sigma2 - (l + 1) * (l + 1));
  return l + a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string mode(const cv::Mat& img) {
  switch (img.type()) {
    case CV_8UC1:
      return "L";
    case CV_8UC2:
      return "LA";
    case CV_8UC3:
      return "RGB";
    case CV_8UC4:
      return "RGBA";
    case CV_32FC1:
      return "F";
    case CV_16UC1:
      return "I;16";
    case CV_32SC1:
      return "I";
    default:
      return "";
  }
}

int type_of(const std::string& m) {
  if (m == "L") return CV_8UC1;
  if (m == "LA") return CV_8UC2;
  if (m == "RGB") return CV_8UC3;
  if (m == "RGBA") return CV_8UC4;
  if (m == "F") return CV_32FC1;
  throw std::invalid_argument("unknown image mode '" + m + "'");
}

bool has_alpha(const cv::Mat& img) { return img.type() == CV_8UC2 || img.type() == CV_8UC4; }

cv::Mat new_image(const std::string& m, cv::Size size, const cv::Scalar& colour) {
  const int type = type_of(m);
  cv::Scalar c = colour;
  if (m == "LA") c = {colour[0], colour[3], 0, 0};
  return cv::Mat(size, type, c);
}

cv::Mat convert(const cv::Mat& img, const std::string& m) {
  const std::string from = mode(img);
  if (from == m) return img.clone();
  cv::Mat out;
  if (m == "L") {
    cv::Mat rgb;
    if (from == "RGB" || from == "RGBA") {
      out.create(img.size(), CV_8UC1);
      const int cn = img.channels();
      cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
          const std::uint8_t* p = img.ptr<std::uint8_t>(y);
          std::uint8_t* o = out.ptr<std::uint8_t>(y);
          for (int x = 0; x < img.cols; ++x, p += cn) {
            o[x] = static_cast<std::uint8_t>((p[0] * 19595 + p[1] * 38470 + p[2] * 7471 + 0x8000) >>
                                             16);
          }
        }
      });
      return out;
    }
    if (from == "LA") {
      cv::extractChannel(img, out, 0);
      return out;
    }
    if (from == "F") {
      img.convertTo(out, CV_8U);  // saturating, rounded
      return out;
    }
  } else if (m == "RGB") {
    if (from == "L")
      cv::cvtColor(img, out, cv::COLOR_GRAY2RGB);
    else if (from == "LA") {
      cv::Mat g;
      cv::extractChannel(img, g, 0);
      cv::cvtColor(g, out, cv::COLOR_GRAY2RGB);
    } else if (from == "RGBA")
      cv::cvtColor(img, out, cv::COLOR_RGBA2RGB);
    else if (from == "F")
      return convert(convert(img, "L"), "RGB");
    if (!out.empty()) return out;
  } else if (m == "RGBA") {
    if (from == "L")
      cv::cvtColor(img, out, cv::COLOR_GRAY2RGBA);
    else if (from == "RGB")
      cv::cvtColor(img, out, cv::COLOR_RGB2RGBA);
    else if (from == "LA") {
      std::vector<cv::Mat> ch;
      cv::split(img, ch);
      cv::merge(std::vector<cv::Mat>{ch[0], ch[0], ch[0], ch[1]}, out);
    } else if (from == "F")
      return convert(convert(img, "L"), "RGBA");
    if (!out.empty()) return out;
  } else if (m == "LA") {
    cv::Mat g = convert(img, "L");
    cv::Mat a = get_alpha(img);
    cv::merge(std::vector<cv::Mat>{g, a}, out);
    return out;
  } else if (m == "F") {
    cv::Mat g = from == "L" ? img : convert(img, "L");
    g.convertTo(out, CV_32F);
    return out;
  }
  throw std::invalid_argument("cannot convert " + from + " to " + m);
}

cv::Mat to_grey(const cv::Mat& img) { return convert(img, "L"); }
cv::Mat to_rgb(const cv::Mat& img) { return convert(img, "RGB"); }
cv::Mat to_rgba(const cv::Mat& img) { return convert(img, "RGBA"); }

cv::Mat get_alpha(const cv::Mat& img) {
  cv::Mat a;
  if (img.type() == CV_8UC4)
    cv::extractChannel(img, a, 3);
  else if (img.type() == CV_8UC2)
    cv::extractChannel(img, a, 1);
  else
    a = cv::Mat(img.size(), CV_8UC1, cv::Scalar(255));
  return a;
}

cv::Mat put_alpha(const cv::Mat& img, const cv::Mat& alpha) {
  require(alpha.type() == CV_8UC1 && alpha.size() == img.size(),
          "put_alpha: alpha must be L of the same size");
  std::vector<cv::Mat> ch;
  cv::split(img, ch);
  cv::Mat out;
  if (img.type() == CV_8UC3 || img.type() == CV_8UC4) {
    cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2], alpha}, out);
  } else if (img.type() == CV_8UC1 || img.type() == CV_8UC2) {
    cv::merge(std::vector<cv::Mat>{ch[0], alpha}, out);
  } else {
    throw std::invalid_argument("put_alpha: unsupported image layout");
  }
  return out;
}

std::vector<cv::Mat> split(const cv::Mat& img) {
  std::vector<cv::Mat> ch;
  cv::split(img, ch);
  return ch;
}

cv::Mat merge(const std::vector<cv::Mat>& channels) {
  cv::Mat out;
  cv::merge(channels, out);
  return out;
}

std::vector<std::uint8_t> to_bytes(const cv::Mat& img) {
  const size_t row = img.cols * img.elemSize();
  std::vector<std::uint8_t> out(row * img.rows);
  for (int y = 0; y < img.rows; ++y) std::memcpy(out.data() + row * y, img.ptr(y), row);
  return out;
}

cv::Mat premultiply(const cv::Mat& rgba) {
  require(rgba.type() == CV_8UC4 || rgba.type() == CV_8UC2, "premultiply: RGBA or LA only");
  cv::Mat out(rgba.size(), rgba.type());
  const int cn = rgba.channels();
  cv::parallel_for_(cv::Range(0, rgba.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* p = rgba.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < rgba.cols; ++x, p += cn, o += cn) {
        const int a = p[cn - 1];
        for (int c = 0; c < cn - 1; ++c) o[c] = static_cast<std::uint8_t>(div255(p[c] * a));
        o[cn - 1] = static_cast<std::uint8_t>(a);
      }
    }
  });
  return out;
}

cv::Mat unpremultiply(const cv::Mat& rgba) {
  require(rgba.type() == CV_8UC4 || rgba.type() == CV_8UC2, "unpremultiply: RGBA or LA only");
  cv::Mat out(rgba.size(), rgba.type());
  const int cn = rgba.channels();
  cv::parallel_for_(cv::Range(0, rgba.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* p = rgba.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < rgba.cols; ++x, p += cn, o += cn) {
        const int a = p[cn - 1];
        for (int c = 0; c < cn - 1; ++c) {
          o[c] = (a == 255 || a == 0) ? p[c] : clip8i((255 * p[c]) / a);
        }
        o[cn - 1] = static_cast<std::uint8_t>(a);
      }
    }
  });
  return out;
}

// ---------------------------------------------------------------------------------------------

cv::Mat resize_region(const cv::Mat& img, cv::Size size, Filter filter, const cv::Rect2d& box) {
  require(size.width > 0 && size.height > 0, "resize: size must be positive");
  require(!img.empty(), "resize: empty image");
  if (filter == Filter::nearest) return resize_nearest(img, size, box);
  if (has_alpha(img)) {
    return unpremultiply(resample(premultiply(img), size, filter, box));
  }
  return resample(img, size, filter, box);
}

namespace {

// The entries [from, from + n) of a coefficient table, their source offsets moved by -origin.
Coeffs slice(const Coeffs& c, int from, int n, int origin) {
  Coeffs s;
  s.ksize = c.ksize;
  s.first.assign(c.first.begin() + from, c.first.begin() + from + n);
  for (int& f : s.first) f -= origin;
  s.count.assign(c.count.begin() + from, c.count.begin() + from + n);
  const auto k0 = static_cast<std::ptrdiff_t>(from) * c.ksize;
  const auto k1 = static_cast<std::ptrdiff_t>(from + n) * c.ksize;
  s.k.assign(c.k.begin() + k0, c.k.begin() + k1);
  s.kpad = c.kpad;
  const auto p0 = static_cast<std::ptrdiff_t>(from) * c.kpad;
  const auto p1 = static_cast<std::ptrdiff_t>(from + n) * c.kpad;
  s.khi.assign(c.khi.begin() + p0, c.khi.begin() + p1);
  s.klo.assign(c.klo.begin() + p0, c.klo.begin() + p1);
  return s;
}

}  // namespace

cv::Mat resize_part(const cv::Mat& img, cv::Size size, Filter filter, const cv::Rect& part) {
  require(size.width > 0 && size.height > 0, "resize: size must be positive");
  require(!img.empty(), "resize: empty image");
  require(!has_alpha(img), "resize_part: no alpha layouts");
  const cv::Rect p = part & cv::Rect(0, 0, size.width, size.height);
  if (p.empty()) return cv::Mat(std::max(p.height, 0), std::max(p.width, 0), img.type());
  if (filter == Filter::nearest) {
    const double sx = static_cast<double>(img.cols) / size.width;
    const double sy = static_cast<double>(img.rows) / size.height;
    cv::Mat out(p.size(), img.type());
    const size_t es = img.elemSize();
    for (int y = 0; y < p.height; ++y) {
      const int yy = std::clamp(static_cast<int>(std::floor((y + p.y + 0.5) * sy)), 0, img.rows - 1);
      const std::uint8_t* in = img.ptr<std::uint8_t>(yy);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < p.width; ++x) {
        const int xx =
            std::clamp(static_cast<int>(std::floor((x + p.x + 0.5) * sx)), 0, img.cols - 1);
        std::memcpy(o + x * es, in + xx * es, es);
      }
    }
    return out;
  }
  // The same tables as the whole resize, cut to the part: every output pixel is computed from
  // the same weights and source pixels, so the part equals that rectangle of resize().
  const bool need_h = size.width != img.cols;
  const bool need_v = size.height != img.rows;
  const Coeffs ch = precompute(img.cols, 0, img.cols, size.width, filter);
  const Coeffs cvv = precompute(img.rows, 0, img.rows, size.height, filter);
  const int y_first = need_v ? cvv.first[p.y] : p.y;
  const int y_last = need_v ? cvv.first[p.y + p.height - 1] + cvv.count[p.y + p.height - 1]
                            : p.y + p.height;
  cv::Mat tmp;
  if (need_h) {
    int x_first = img.cols, x_last = 0;
    for (int x = p.x; x < p.x + p.width; ++x) {
      x_first = std::min(x_first, ch.first[x]);
      x_last = std::max(x_last, ch.first[x] + ch.count[x]);
    }
    x_last = std::max(x_last, x_first + 1);
    const cv::Mat src = img(cv::Range(y_first, std::max(y_last, y_first + 1)),
                            cv::Range(x_first, std::min(x_last, img.cols)));
    tmp.create(src.rows, p.width, img.type());
    resample_h(src, tmp, 0, slice(ch, p.x, p.width, x_first));
  } else {
    tmp = img(cv::Range(y_first, std::max(y_last, y_first + 1)), cv::Range(p.x, p.x + p.width));
  }
  if (!need_v) return tmp.clone();
  cv::Mat out(p.size(), img.type());
  resample_v(tmp, out, slice(cvv, p.y, p.height, 0), y_first);
  return out;
}

cv::Mat resize(const cv::Mat& img, cv::Size size, Filter filter, double reducing_gap) {
  require(size.width > 0 && size.height > 0, "resize: size must be positive");
  require(!img.empty(), "resize: empty image");
  const cv::Rect2d whole(0, 0, img.cols, img.rows);
  if (filter == Filter::nearest) return resize_nearest(img, size, whole);
  if (has_alpha(img)) return resize_region(img, size, filter, whole);
  if (reducing_gap > 0 && img.depth() == CV_8U) {
    const int fx =
        std::max(1, static_cast<int>(img.cols / static_cast<double>(size.width) / reducing_gap));
    const int fy =
        std::max(1, static_cast<int>(img.rows / static_cast<double>(size.height) / reducing_gap));
    if (fx > 1 || fy > 1) {
      cv::Mat reduced = reduce(img, fx, fy);
      const cv::Rect2d box(0, 0, img.cols / static_cast<double>(fx),
                           img.rows / static_cast<double>(fy));
      return resample(reduced, size, filter, box);
    }
  }
  return resample(img, size, filter, whole);
}

cv::Mat reduce(const cv::Mat& img, int fx, int fy) {
  require(fx >= 1 && fy >= 1, "reduce: factors must be at least 1");
  require(img.depth() == CV_8U, "reduce: 8-bit images only");
  if (fx == 1 && fy == 1) return img.clone();
  const int ow = (img.cols + fx - 1) / fx, oh = (img.rows + fy - 1) / fy;
  const int cn = img.channels();
  cv::Mat out(oh, ow, img.type());
  cv::parallel_for_(cv::Range(0, oh), [&](const cv::Range& r) {
    std::vector<std::uint32_t> sum(static_cast<size_t>(ow) * cn);
    for (int oy = r.start; oy < r.end; ++oy) {
      std::fill(sum.begin(), sum.end(), 0u);
      const int y0 = oy * fy, y1 = std::min(y0 + fy, img.rows);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = img.ptr<std::uint8_t>(y);
        for (int x = 0; x < img.cols; ++x) {
          std::uint32_t* s = &sum[static_cast<size_t>(x / fx) * cn];
          for (int c = 0; c < cn; ++c) s[c] += p[x * cn + c];
        }
      }
      std::uint8_t* o = out.ptr<std::uint8_t>(oy);
      const int rows = y1 - y0;
      for (int ox = 0; ox < ow; ++ox) {
        const int cols = std::min(fx, img.cols - ox * fx);
        const std::uint32_t n = static_cast<std::uint32_t>(rows * cols);
        for (int c = 0; c < cn; ++c)
          o[ox * cn + c] = static_cast<std::uint8_t>((sum[ox * cn + c] + n / 2) / n);
      }
    }
  });
  return out;
}

cv::Size thumbnail_size(cv::Size size, cv::Size max_size) {
  const int x = max_size.width, y = max_size.height;
  if (x >= size.width && y >= size.height) return size;
  const double aspect = static_cast<double>(size.width) / size.height;
  if (static_cast<double>(x) / y >= aspect) {
    const double v = y * aspect;
    const int lo = static_cast<int>(std::floor(v)), hi = static_cast<int>(std::ceil(v));
    const int n = std::abs(aspect - static_cast<double>(hi) / y) <
                          std::abs(aspect - static_cast<double>(lo) / y)
                      ? hi
                      : lo;
    return {std::max(n, 1), y};
  }
  const double v = x / aspect;
  const int lo = static_cast<int>(std::floor(v)), hi = static_cast<int>(std::ceil(v));
  auto key = [&](int n) { return n == 0 ? 0.0 : std::abs(aspect - static_cast<double>(x) / n); };
  const int n = key(hi) < key(lo) ? hi : lo;
  return {x, std::max(n, 1)};
}

cv::Mat thumbnail(const cv::Mat& img, cv::Size max_size, Filter filter, double reducing_gap) {
  const cv::Size s = thumbnail_size(img.size(), max_size);
  if (s == img.size()) return img;
  return resize(img, s, filter, reducing_gap);
}

cv::Mat transpose(const cv::Mat& img, Transpose op) {
  cv::Mat out;
  switch (op) {
    case Transpose::flip_left_right:
      cv::flip(img, out, 1);
      break;
    case Transpose::flip_top_bottom:
      cv::flip(img, out, 0);
      break;
    case Transpose::rotate_90:
      cv::rotate(img, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
    case Transpose::rotate_180:
      cv::rotate(img, out, cv::ROTATE_180);
      break;
    case Transpose::rotate_270:
      cv::rotate(img, out, cv::ROTATE_90_CLOCKWISE);
      break;
    case Transpose::transpose:
      cv::transpose(img, out);
      break;
    case Transpose::transverse: {
      cv::Mat t;
      cv::rotate(img, t, cv::ROTATE_180);
      cv::transpose(t, out);
      break;
    }
  }
  return out;
}

cv::Mat rotate(const cv::Mat& img, double angle_deg, Filter filter, bool expand,
               const cv::Scalar& fill) {
  double a = std::fmod(angle_deg, 360.0);
  if (a < 0) a += 360.0;
  if (a == 0) return img.clone();
  if (a == 90 || a == 180 || a == 270) {
    if (a == 180 || expand || img.cols == img.rows) {
      return transpose(img, a == 90    ? Transpose::rotate_90
                            : a == 180 ? Transpose::rotate_180
                                       : Transpose::rotate_270);
    }
  }
  const double w = img.cols, h = img.rows;
  const double rad = -a * M_PI / 180.0;
  // Inverse map from output to input about the centre, in pixel-edge coordinates.
  double m[6] = {std::cos(rad), std::sin(rad), 0, -std::sin(rad), std::cos(rad), 0};
  const double cx = w / 2.0, cy = h / 2.0;
  m[2] = m[0] * (-cx) + m[1] * (-cy) + cx;
  m[5] = m[3] * (-cx) + m[4] * (-cy) + cy;
  int nw = img.cols, nh = img.rows;
  if (expand) {
    double xs[4], ys[4];
    const double pts[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    // Forward map of the corners is the inverse of m.
    const double fr = a * M_PI / 180.0;
    for (int i = 0; i < 4; ++i) {
      const double px = pts[i][0] - cx, py = pts[i][1] - cy;
      xs[i] = std::cos(fr) * px + std::sin(fr) * py;
      ys[i] = -std::sin(fr) * px + std::cos(fr) * py;
    }
    nw = static_cast<int>(std::ceil(*std::max_element(xs, xs + 4) - 1e-9) -
                          std::floor(*std::min_element(xs, xs + 4) + 1e-9));
    nh = static_cast<int>(std::ceil(*std::max_element(ys, ys + 4) - 1e-9) -
                          std::floor(*std::min_element(ys, ys + 4) + 1e-9));
    // Recentre: output centre maps to input centre.
    m[2] = m[0] * (-nw / 2.0) + m[1] * (-nh / 2.0) + cx;
    m[5] = m[3] * (-nw / 2.0) + m[4] * (-nh / 2.0) + cy;
  }
  // OpenCV samples at integer pixel centres: shift by half a pixel on both sides.
  cv::Mat M = (cv::Mat_<double>(2, 3) << m[0], m[1], m[0] * 0.5 + m[1] * 0.5 + m[2] - 0.5, m[3],
               m[4], m[3] * 0.5 + m[4] * 0.5 + m[5] - 0.5);
  const int interp = filter == Filter::bicubic    ? cv::INTER_CUBIC
                     : filter == Filter::bilinear ? cv::INTER_LINEAR
                                                  : cv::INTER_NEAREST;
  cv::Mat out;
  cv::warpAffine(img, out, M, cv::Size(nw, nh), interp | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                 fill);
  return out;
}

cv::Mat crop(const cv::Mat& img, int left, int top, int right, int bottom) {
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return {};
  const cv::Rect want(left, top, w, h);
  const cv::Rect inside = want & cv::Rect(0, 0, img.cols, img.rows);
  if (inside == want) return img(want).clone();
  cv::Mat out(h, w, img.type(), cv::Scalar::all(0));
  if (inside.area() > 0)
    img(inside).copyTo(out(cv::Rect(inside.x - left, inside.y - top, inside.width, inside.height)));
  return out;
}

cv::Mat crop(const cv::Mat& img, const cv::Rect& box) {
  return crop(img, box.x, box.y, box.x + box.width, box.y + box.height);
}

namespace {
// The overlapping parts of dst and of src placed at `at`.
bool overlap(const cv::Mat& dst, cv::Size src, cv::Point at, cv::Rect& d, cv::Rect& s) {
  d = cv::Rect(at, src) & cv::Rect(0, 0, dst.cols, dst.rows);
  if (d.area() <= 0) return false;
  s = cv::Rect(d.x - at.x, d.y - at.y, d.width, d.height);
  return true;
}
}  // namespace

void paste(cv::Mat& dst, const cv::Mat& src, cv::Point at) {
  require(dst.type() == src.type(), "paste: images must have the same mode");
  cv::Rect d, s;
  if (!overlap(dst, src.size(), at, d, s)) return;
  src(s).copyTo(dst(d));
}

void paste(cv::Mat& dst, const cv::Mat& src, cv::Point at, const cv::Mat& mask) {
  require(dst.type() == src.type(), "paste: images must have the same mode");
  require(mask.size() == src.size(), "paste: mask must have the size of the pasted image");
  cv::Mat m = mask.type() == CV_8UC1 ? mask : get_alpha(mask);
  require(m.type() == CV_8UC1, "paste: mask must be L, LA or RGBA");
  cv::Rect d, s;
  if (!overlap(dst, src.size(), at, d, s)) return;
  const int cn = dst.channels();
  require(dst.depth() == CV_8U, "paste: 8-bit images only");
  for (int y = 0; y < d.height; ++y) {
    std::uint8_t* o = dst.ptr<std::uint8_t>(d.y + y) + d.x * cn;
    const std::uint8_t* p = src.ptr<std::uint8_t>(s.y + y) + s.x * cn;
    const std::uint8_t* mm = m.ptr<std::uint8_t>(s.y + y) + s.x;
    for (int x = 0; x < d.width; ++x) {
      const int a = mm[x];
      if (a == 255) {
        for (int c = 0; c < cn; ++c) o[x * cn + c] = p[x * cn + c];
      } else if (a != 0) {
        for (int c = 0; c < cn; ++c) {
          o[x * cn + c] =
              static_cast<std::uint8_t>(div255(o[x * cn + c] * (255 - a) + p[x * cn + c] * a));
        }
      }
    }
  }
}

void fill(cv::Mat& dst, const cv::Rect& box, const cv::Scalar& colour) {
  const cv::Rect d = box & cv::Rect(0, 0, dst.cols, dst.rows);
  if (d.area() <= 0) return;
  cv::Scalar c = colour;
  if (dst.channels() == 2) c = {colour[0], colour[3], 0, 0};
  dst(d).setTo(c);
}

void fill(cv::Mat& dst, const cv::Rect& box, const cv::Scalar& colour, const cv::Mat& mask) {
  cv::Scalar c = colour;
  if (dst.channels() == 2) c = {colour[0], colour[3], 0, 0};
  cv::Mat solid(box.size(), dst.type(), c);
  paste(dst, solid, box.tl(), mask);
}

cv::Mat alpha_over(const cv::Mat& dst, const cv::Mat& src) {
  require(dst.type() == CV_8UC4 && src.type() == CV_8UC4 && dst.size() == src.size(),
          "alpha_over: two RGBA images of one size");
  cv::Mat out(dst.size(), CV_8UC4);
  cv::parallel_for_(cv::Range(0, dst.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* d = dst.ptr<std::uint8_t>(y);
      const std::uint8_t* s = src.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < dst.cols; ++x, d += 4, s += 4, o += 4) {
        if (s[3] == 0) {
          std::memcpy(o, d, 4);
          continue;
        }
        // out_a = src_a + dst_a * (1 - src_a), in fixed point with rounding.
        const int blend = d[3] * (255 - s[3]);
        const int outa255 = s[3] * 255 + blend;
        const unsigned coef1 = static_cast<unsigned>((s[3] * 255 * 255 * 128) / outa255);
        const unsigned coef2 = 255 * 128 - coef1;
        for (int c = 0; c < 3; ++c) {
          const unsigned t = s[c] * coef1 + d[c] * coef2 + (0x80 << 7);
          o[c] = static_cast<std::uint8_t>(((t >> 8) + t) >> 15);
        }
        o[3] = static_cast<std::uint8_t>(div255(outa255));
      }
    }
  });
  return out;
}

cv::Mat flatten(const cv::Mat& img, const cv::Scalar& background) {
  if (!has_alpha(img)) return to_rgb(img);
  cv::Mat rgba = to_rgba(img);
  cv::Mat out(img.size(), CV_8UC3);
  const int b[3] = {static_cast<int>(background[0]), static_cast<int>(background[1]),
                    static_cast<int>(background[2])};
  cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* p = rgba.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < img.cols; ++x, p += 4, o += 3) {
        const int a = p[3];
        // Nearest integer of (c*a + b*(255-a)) / 255; the numerator is never negative and an exact
        // half cannot occur (255 is odd), so adding 127 and dividing rounds correctly.
        for (int c = 0; c < 3; ++c)
          o[c] = static_cast<std::uint8_t>((p[c] * a + b[c] * (255 - a) + 127) / 255);
      }
    }
  });
  return out;
}

// ---------------------------------------------------------------------------------------------

cv::Mat gaussian_blur(const cv::Mat& img, double radius) {
  return gaussian_blur(img, radius, radius);
}

cv::Mat gaussian_blur(const cv::Mat& img, double radius_x, double radius_y) {
  constexpr int passes = 3;
  if (img.type() == CV_32FC1) {
    cv::Mat out;
    cv::GaussianBlur(img, out, cv::Size(0, 0), std::max(radius_x, 1e-6), std::max(radius_y, 1e-6),
                     cv::BORDER_REPLICATE);
    return out;
  }
  return box_blur_xy(img, gaussian_box_radius(static_cast<float>(radius_x), passes),
                     gaussian_box_radius(static_cast<float>(radius_y), passes), passes);
}

cv::Mat box_blur(const cv::Mat& img, double radius, int passes) {
  return box_blur_xy(img, static_cast<float>(radius), static_cast<float>(radius), passes);
}

cv::Mat unsharp_mask(const cv::Mat& img, double radius, int percent, int threshold) {
  require(img.depth() == CV_8U, "unsharp_mask: 8-bit images only");
  cv::Mat blurred = gaussian_blur(img, radius);
  cv::Mat out(img.size(), img.type());
  const int n = img.cols * img.channels();
  cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(y);
      const std::uint8_t* b = blurred.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < n; ++x) {
        const int diff = p[x] - b[x];
        o[x] = std::abs(diff) > threshold ? clip8i(p[x] + diff * percent / 100) : p[x];
      }
    }
  });
  return out;
}

cv::Mat convolve3x3(const cv::Mat& img, const std::array<double, 9>& kernel, double divisor,
                    double offset) {
  require(img.depth() == CV_8U, "convolve3x3: 8-bit images only");
  if (divisor == 0) {
    double s = 0;
    for (double k : kernel) s += k;
    divisor = s == 0 ? 1 : s;
  }
  float k[9];
  for (int i = 0; i < 9; ++i) k[i] = static_cast<float>(kernel[i] / divisor);
  cv::Mat out = img.clone();
  if (img.rows < 3 || img.cols < 3) return out;
  const int cn = img.channels();
  // Rounded half up: one half added to the offset, then truncated.
  const float off = static_cast<float>(offset) + 0.5f;
  cv::parallel_for_(cv::Range(1, img.rows - 1), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      // The kernel's first row weighs the row below: the kernel is applied as a convolution.
      const std::uint8_t* a = img.ptr<std::uint8_t>(y + 1);
      const std::uint8_t* b = img.ptr<std::uint8_t>(y);
      const std::uint8_t* c = img.ptr<std::uint8_t>(y - 1);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 1; x < img.cols - 1; ++x) {
        for (int ch = 0; ch < cn; ++ch) {
          const int l = (x - 1) * cn + ch, m = x * cn + ch, rr = (x + 1) * cn + ch;
          float ss = off;
          ss += a[l] * k[0] + a[m] * k[1] + a[rr] * k[2];
          ss += b[l] * k[3] + b[m] * k[4] + b[rr] * k[5];
          ss += c[l] * k[6] + c[m] * k[7] + c[rr] * k[8];
          o[m] = ss <= 0.0f ? 0 : (ss >= 255.0f ? 255 : static_cast<std::uint8_t>(ss));
        }
      }
    }
  });
  return out;
}

cv::Mat median_filter(const cv::Mat& img, int size) {
  require(size >= 1 && size % 2 == 1, "median_filter: odd size");
  if (size == 1) return img.clone();
  cv::Mat out;
  if (img.depth() == CV_8U && (size <= 5 || img.channels() != 2)) {
    if (img.channels() == 2) {
      auto ch = split(img);
      for (auto& c : ch) cv::medianBlur(c, c, size);
      return merge(ch);
    }
    cv::medianBlur(img, out, size);
    return out;
  }
  auto ch = split(img);
  for (auto& c : ch) cv::medianBlur(c, c, size);
  return merge(ch);
}

cv::Mat max_filter(const cv::Mat& img, int size) {
  require(size >= 1 && size % 2 == 1, "max_filter: odd size");
  cv::Mat out;
  cv::dilate(img, out, cv::getStructuringElement(cv::MORPH_RECT, {size, size}), {-1, -1}, 1,
             cv::BORDER_REPLICATE);
  return out;
}

cv::Mat min_filter(const cv::Mat& img, int size) {
  require(size >= 1 && size % 2 == 1, "min_filter: odd size");
  cv::Mat out;
  cv::erode(img, out, cv::getStructuringElement(cv::MORPH_RECT, {size, size}), {-1, -1}, 1,
            cv::BORDER_REPLICATE);
  return out;
}

cv::Mat blend(const cv::Mat& a, const cv::Mat& b, double alpha) {
  require(a.type() == b.type() && a.size() == b.size(),
          "blend: images must have the same size and mode");
  if (a.type() == CV_32FC1) {
    cv::Mat out;
    cv::addWeighted(a, 1.0 - alpha, b, alpha, 0, out);
    return out;
  }
  require(a.depth() == CV_8U, "blend: 8-bit images only");
  const float al = static_cast<float>(alpha);
  cv::Mat out(a.size(), a.type());
  const int n = a.cols * a.channels();
  const bool inside = alpha >= 0 && alpha <= 1.0;
  cv::parallel_for_(cv::Range(0, a.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* p = a.ptr<std::uint8_t>(y);
      const std::uint8_t* q = b.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < n; ++x) {
        const float t =
            static_cast<float>(p[x]) + al * (static_cast<float>(q[x]) - static_cast<float>(p[x]));
        if (inside)
          o[x] = static_cast<std::uint8_t>(t);
        else
          o[x] = t <= 0.0f ? 0 : (t >= 255.0f ? 255 : static_cast<std::uint8_t>(t));
      }
    }
  });
  return out;
}

cv::Mat apply_lut(const cv::Mat& img, std::span<const std::uint8_t, 256> table) {
  require(img.depth() == CV_8U, "apply_lut: 8-bit images only");
  cv::Mat lut(1, 256, CV_8UC1, const_cast<std::uint8_t*>(table.data()));
  cv::Mat out;
  cv::LUT(img, lut, out);
  return out;
}

cv::Mat apply_luts(const cv::Mat& img, std::span<const std::uint8_t> tables) {
  require(img.depth() == CV_8U, "apply_luts: 8-bit images only");
  const int cn = img.channels();
  if (tables.size() == 256)
    return apply_lut(img, std::span<const std::uint8_t, 256>(tables.data(), 256));
  require(tables.size() == static_cast<size_t>(256 * cn), "apply_luts: 256 entries per channel");
  cv::Mat lut(1, 256, CV_8UC(cn));
  for (int i = 0; i < 256; ++i) {
    for (int c = 0; c < cn; ++c) lut.ptr<std::uint8_t>(0)[i * cn + c] = tables[c * 256 + i];
  }
  cv::Mat out;
  cv::LUT(img, lut, out);
  return out;
}

// ---------------------------------------------------------------------------------------------

void draw_line(cv::Mat& img, cv::Point2d a, cv::Point2d b, const cv::Scalar& colour, int width) {
  cv::Scalar c = colour;
  if (img.channels() == 2) c = {colour[0], colour[3], 0, 0};
  const cv::Point p(static_cast<int>(std::lround(a.x)), static_cast<int>(std::lround(a.y)));
  const cv::Point q(static_cast<int>(std::lround(b.x)), static_cast<int>(std::lround(b.y)));
  if (width <= 1) {
    cv::line(img, p, q, c, 1, cv::LINE_8);
    return;
  }
  if (p.x == q.x || p.y == q.y) {
    // Axis-aligned lines are filled rectangles exactly `width` pixels across, centred on the line
    // (an even width puts the extra pixel before the centre).
    const int lo = (width - 1) / 2 + (width % 2 == 0 ? 1 : 0);
    const int hi = width - 1 - lo;
    cv::Rect r;
    if (p.y == q.y) {
      r = cv::Rect(cv::Point(std::min(p.x, q.x), p.y - lo),
                   cv::Point(std::max(p.x, q.x) + 1, p.y + hi + 1));
    } else {
      r = cv::Rect(cv::Point(p.x - lo, std::min(p.y, q.y)),
                   cv::Point(p.x + hi + 1, std::max(p.y, q.y) + 1));
    }
    fill(img, r, colour);
    return;
  }
  // A slanted wide line: the quadrilateral around the segment, filled.
  const double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
  const double nx = -dy / len * (width / 2.0), ny = dx / len * (width / 2.0);
  std::vector<cv::Point> poly = {
      {static_cast<int>(std::lround(p.x + nx)), static_cast<int>(std::lround(p.y + ny))},
      {static_cast<int>(std::lround(q.x + nx)), static_cast<int>(std::lround(q.y + ny))},
      {static_cast<int>(std::lround(q.x - nx)), static_cast<int>(std::lround(q.y - ny))},
      {static_cast<int>(std::lround(p.x - nx)), static_cast<int>(std::lround(p.y - ny))}};
  cv::fillConvexPoly(img, poly, c, cv::LINE_8);
}

void draw_rectangle(cv::Mat& img, cv::Point a, cv::Point b, const cv::Scalar& colour, int width,
                    bool filled) {
  const int x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x), y0 = std::min(a.y, b.y),
            y1 = std::max(a.y, b.y);
  if (filled) {
    fill(img, cv::Rect(cv::Point(x0, y0), cv::Point(x1 + 1, y1 + 1)), colour);
    return;
  }
  const int w = std::max(width, 1);
  fill(img, cv::Rect(cv::Point(x0, y0), cv::Point(x1 + 1, std::min(y0 + w, y1 + 1))), colour);
  fill(img, cv::Rect(cv::Point(x0, std::max(y1 + 1 - w, y0)), cv::Point(x1 + 1, y1 + 1)), colour);
  fill(img, cv::Rect(cv::Point(x0, y0), cv::Point(std::min(x0 + w, x1 + 1), y1 + 1)), colour);
  fill(img, cv::Rect(cv::Point(std::max(x1 + 1 - w, x0), y0), cv::Point(x1 + 1, y1 + 1)), colour);
}

}  // namespace core::image
