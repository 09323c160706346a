#include "core/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace img = core::image;

namespace {

cv::Mat gradient(int w, int h, int type) {
  cv::Mat m(h, w, type);
  const int cn = m.channels();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < cn; ++c)
        m.ptr<uchar>(y)[x * cn + c] = static_cast<uchar>((x * 7 + y * 3 + c * 50) % 256);
    }
  }
  return m;
}

}  // namespace

TEST(ImageResize, FlatImageStaysFlatWithEveryFilter) {
  const cv::Mat flat(300, 400, CV_8UC3, cv::Scalar(10, 128, 250));
  for (auto f : {img::Filter::nearest, img::Filter::box, img::Filter::bilinear,
                 img::Filter::hamming, img::Filter::bicubic, img::Filter::lanczos}) {
    for (cv::Size s : {cv::Size(100, 75), cv::Size(37, 411), cv::Size(800, 600)}) {
      cv::Mat out = img::resize(flat, s, f);
      ASSERT_EQ(out.size(), s);
      EXPECT_EQ(cv::norm(out, cv::Mat(s, CV_8UC3, cv::Scalar(10, 128, 250)), cv::NORM_INF), 0);
    }
  }
}

TEST(ImageGrey, UsesFixedPointLuma) {
  cv::Mat rgb(1, 4, CV_8UC3);
  rgb.at<cv::Vec3b>(0, 0) = {255, 0, 0};
  rgb.at<cv::Vec3b>(0, 1) = {0, 255, 0};
  rgb.at<cv::Vec3b>(0, 2) = {0, 0, 255};
  rgb.at<cv::Vec3b>(0, 3) = {255, 255, 255};
  cv::Mat g = img::to_grey(rgb);
  EXPECT_EQ(g.at<uchar>(0, 0), 76);
  EXPECT_EQ(g.at<uchar>(0, 1), 150);
  EXPECT_EQ(g.at<uchar>(0, 2), 29);
  EXPECT_EQ(g.at<uchar>(0, 3), 255);
}

TEST(ImageThumbnail, SizesKeepAspectAndPickCloserRounding) {
  struct Case {
    cv::Size in, box, want;
  };
  const Case cases[] = {
      {{6000, 4000}, {2048, 2048}, {2048, 1365}}, {{4000, 3000}, {2048, 2048}, {2048, 1536}},
      {{300, 400}, {100, 100}, {75, 100}},        {{700, 400}, {100, 100}, {100, 57}},
      {{600, 400}, {100, 100}, {100, 67}},        {{2048, 1000}, {2048, 2048}, {2048, 1000}},
      {{2049, 1000}, {2048, 2048}, {2048, 1000}}, {{500, 1}, {100, 100}, {100, 1}},
      {{1, 500}, {100, 100}, {1, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(img::thumbnail_size(c.in, c.box), c.want) << c.in;
}

TEST(ImageCrop, OutsideReadsBlack) {
  cv::Mat m(4, 4, CV_8UC3, cv::Scalar(9, 9, 9));
  cv::Mat c = img::crop(m, -2, -1, 3, 2);
  ASSERT_EQ(c.size(), cv::Size(5, 3));
  EXPECT_EQ(c.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(c.at<cv::Vec3b>(1, 2), cv::Vec3b(9, 9, 9));
}

TEST(ImageBlur, GaussianKeepsFlatAndSmoothsStep) {
  cv::Mat m = gradient(50, 40, CV_8UC3);
  cv::Mat flat(40, 50, CV_8UC1, cv::Scalar(77));
  EXPECT_EQ(cv::norm(img::gaussian_blur(flat, 3.0), flat, cv::NORM_INF), 0);
  cv::Mat b = img::gaussian_blur(m, 2.0);
  EXPECT_EQ(b.size(), m.size());
}

// ------------------------------------------------------------------------------ resampling

namespace {

double ref_filter(img::Filter f, double x) {
  x = std::abs(x);
  switch (f) {
    case img::Filter::bilinear:
      return x < 1 ? 1 - x : 0;
    case img::Filter::bicubic:
      return x < 1 ? (1.5 * x - 2.5) * x * x + 1 : x < 2 ? ((-0.5 * x + 2.5) * x - 4) * x + 2 : 0;
    case img::Filter::lanczos: {
      if (x >= 3) return 0;
      if (x == 0) return 1;
      const double px = M_PI * x;
      return std::sin(px) / px * std::sin(px / 3) / (px / 3);
    }
    default:
      return 0;
  }
}

double ref_support(img::Filter f) {
  return f == img::Filter::bilinear ? 1 : f == img::Filter::bicubic ? 2 : 3;
}

// The obvious resampler in double precision along x only: each output pixel is the normalised
// weighted sum over the source pixels within the (widened) support of its centre.
cv::Mat ref_resize_x(const cv::Mat& src, int out_w, img::Filter f) {
  const double scale = static_cast<double>(src.cols) / out_w;
  const double fs = std::max(scale, 1.0);
  const double support = ref_support(f) * fs;
  cv::Mat out(src.rows, out_w, CV_64FC1);
  for (int xx = 0; xx < out_w; ++xx) {
    const double centre = (xx + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
    const int hi = std::min(src.cols, static_cast<int>(centre + support + 0.5));
    std::vector<double> w;
    double total = 0;
    for (int x = lo; x < hi; ++x) {
      w.push_back(ref_filter(f, (x - centre + 0.5) / fs));
      total += w.back();
    }
    for (int y = 0; y < src.rows; ++y) {
      double s = 0;
      for (int x = lo; x < hi; ++x) s += src.at<uchar>(y, x) * w[x - lo] / total;
      out.at<double>(y, xx) = s;
    }
  }
  return out;
}

cv::Mat noise(int w, int h, int type, unsigned seed = 1) {
  cv::Mat m(h, w, type);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

}  // namespace

TEST(ImageResize, MatchesTheObviousResamplerWithinOneLevel) {
  const cv::Mat src = noise(97, 5, CV_8UC1);
  for (auto f : {img::Filter::bilinear, img::Filter::bicubic, img::Filter::lanczos}) {
    for (int w : {13, 40, 96, 150, 301}) {
      const cv::Mat got = img::resize(src, {w, 5}, f);
      cv::Mat want = ref_resize_x(src, w, f);
      cv::Mat want8;
      cv::min(cv::max(want, 0.0), 255.0, want);
      want.convertTo(want8, CV_8U);  // rounded
      EXPECT_LE(cv::norm(got, want8, cv::NORM_INF), 1)
          << "filter " << static_cast<int>(f) << " width " << w;
    }
  }
  // Every layout goes through the same weights: a colour picture matches its channels resized
  // alone.
  const cv::Mat rgb = noise(61, 43, CV_8UC3, 9);
  const cv::Mat out = img::resize(rgb, {17, 29}, img::Filter::lanczos);
  const auto ch = img::split(rgb);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(cv::norm(img::split(out)[c], img::resize(ch[c], {17, 29}, img::Filter::lanczos),
                       cv::NORM_INF),
              0);
  }
}

namespace {

// The resampler as it stood before the pairwise multiply-adds, kept as the slow reference: the
// same weights in double precision, rounded to 22 fraction bits in 32-bit integers, interleaved
// channels, the row pass rounded to 8 bits before the column pass.
struct Wide {
  std::vector<int> first, count;
  std::vector<std::int32_t> k;
  int ksize = 0;
};

Wide wide_weights(int in_size, int out_size, img::Filter f) {
  Wide c;
  const double scale = static_cast<double>(in_size) / out_size;
  const double fs = std::max(scale, 1.0);
  const double support = ref_support(f) * fs;
  c.ksize = static_cast<int>(std::ceil(support)) * 2 + 1;
  c.k.assign(static_cast<size_t>(out_size) * c.ksize, 0);
  for (int xx = 0; xx < out_size; ++xx) {
    const double centre = (xx + 0.5) * scale;
    const int lo = std::max(0, static_cast<int>(centre - support + 0.5));
    const int n =
        std::min({std::min(in_size, static_cast<int>(centre + support + 0.5)) - lo, c.ksize});
    std::vector<double> w(std::max(n, 0));
    double total = 0;
    for (int x = 0; x < n; ++x) total += w[x] = ref_filter(f, (x + lo - centre + 0.5) / fs);
    for (int x = 0; x < n; ++x) {
      const double v = total != 0 ? w[x] / total : w[x];
      c.k[static_cast<size_t>(xx) * c.ksize + x] =
          static_cast<std::int32_t>(v * (1 << 22) + (v < 0 ? -0.5 : 0.5));
    }
    c.first.push_back(lo);
    c.count.push_back(std::max(n, 0));
  }
  return c;
}

uchar wide_round(std::int64_t acc) {
  return static_cast<uchar>(std::clamp<std::int64_t>((acc + (1 << 21)) >> 22, 0, 255));
}

cv::Mat wide_resize(const cv::Mat& src, cv::Size size, img::Filter f) {
  const int cn = src.channels();
  cv::Mat h = src;
  if (size.width != src.cols) {
    const Wide c = wide_weights(src.cols, size.width, f);
    h.create(src.rows, size.width, src.type());
    for (int y = 0; y < src.rows; ++y)
      for (int xx = 0; xx < size.width; ++xx)
        for (int ch = 0; ch < cn; ++ch) {
          std::int64_t acc = 0;
          for (int x = 0; x < c.count[xx]; ++x)
            acc += src.ptr<uchar>(y)[(c.first[xx] + x) * cn + ch] *
                   std::int64_t{c.k[static_cast<size_t>(xx) * c.ksize + x]};
          h.ptr<uchar>(y)[xx * cn + ch] = wide_round(acc);
        }
  }
  if (size.height == src.rows) return h.data == src.data ? src.clone() : h;
  const Wide c = wide_weights(src.rows, size.height, f);
  cv::Mat out(size, src.type());
  for (int yy = 0; yy < size.height; ++yy)
    for (int x = 0; x < size.width * cn; ++x) {
      std::int64_t acc = 0;
      for (int y = 0; y < c.count[yy]; ++y)
        acc += h.ptr<uchar>(c.first[yy] + y)[x] *
               std::int64_t{c.k[static_cast<size_t>(yy) * c.ksize + y]};
      out.ptr<uchar>(yy)[x] = wide_round(acc);
    }
  return out;
}

}  // namespace

TEST(ImageResize, PairwiseMultiplyAddsGiveThe32BitResamplersPixels) {
  // Noise is the hardest case (every weight matters), a blurred photo the usual one; shrinks by
  // the work copy's factor, by odd factors, single axes and enlargements, every 8-bit layout
  // (those with alpha in premultiplied form, where a level off at low alpha would be many after
  // unpremultiplying), widths that are not whole groups of four or sixteen.
  cv::Mat soft = noise(1200, 900, CV_8UC3, 4);
  cv::GaussianBlur(soft, soft, {0, 0}, 1.5);
  struct Case {
    cv::Mat src;
    cv::Size size;
  };
  const std::vector<Case> cases = {
      {soft, {420, 315}},
      {noise(1200, 900, CV_8UC3, 5), {420, 315}},
      {noise(333, 251, CV_8UC1, 6), {97, 61}},
      {noise(333, 251, CV_8UC3, 7), {333, 80}},
      {noise(333, 251, CV_8UC3, 8), {50, 251}},
      {noise(61, 43, CV_8UC3, 9), {250, 170}},
      {noise(61, 43, CV_8UC1, 10), {47, 43}},
      {noise(200, 150, CV_8UC3, 11), {7, 5}},
      {noise(301, 203, CV_8UC4, 12), {101, 67}},
      {noise(45, 37, CV_8UC4, 13), {131, 90}},
      {noise(150, 99, CV_8UC2, 14), {61, 40}},
  };
  for (auto f : {img::Filter::lanczos, img::Filter::bicubic, img::Filter::bilinear}) {
    for (const auto& c : cases) {
      const cv::Mat got = img::resize(c.src, c.size, f);
      const cv::Mat want =
          img::has_alpha(c.src)
              ? img::unpremultiply(wide_resize(img::premultiply(c.src), c.size, f))
              : wide_resize(c.src, c.size, f);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0)
          << "filter " << static_cast<int>(f) << " " << c.src.size() << " -> " << c.size
          << " channels " << c.src.channels();
    }
  }
}

TEST(ImageResize, ShrinkingAntiAliasesAFineCheckerboard) {
  // One-pixel checks averaged over four: every filter must give mid-grey, because its support
  // widens with the shrink; a fixed-support Lanczos would alias into stripes.
  cv::Mat board(400, 400, CV_8UC1);
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) board.at<uchar>(y, x) = ((x + y) % 2) ? 255 : 0;
  }
  for (auto f :
       {img::Filter::box, img::Filter::bilinear, img::Filter::bicubic, img::Filter::lanczos}) {
    const cv::Mat small = img::resize(board, {100, 100}, f);
    double lo, hi;
    cv::minMaxLoc(small(cv::Rect(4, 4, 92, 92)), &lo, &hi);
    EXPECT_GE(lo, 124) << static_cast<int>(f);
    EXPECT_LE(hi, 131) << static_cast<int>(f);
  }
}

TEST(ImageResize, NearestTakesThePixelUnderEachCentre) {
  cv::Mat src(1, 10, CV_8UC1);
  for (int i = 0; i < 10; ++i) src.at<uchar>(0, i) = static_cast<uchar>(i * 10);
  const cv::Mat out = img::resize(src, {4, 1}, img::Filter::nearest);
  // centres 1.25, 3.75, 6.25, 8.75 -> pixels 1, 3, 6, 8
  EXPECT_EQ(std::vector<uchar>(out.data, out.data + 4), (std::vector<uchar>{10, 30, 60, 80}));
}

TEST(ImageResize, ReducingGapStaysCloseToTheSinglePass) {
  cv::Mat src(600, 900, CV_8UC3);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      src.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(127 + 120 * std::sin(x / 40.0)),
                    static_cast<uchar>(y * 255 / 600), static_cast<uchar>((x + y) / 6));
    }
  }
  const cv::Mat one = img::resize(src, {100, 67}, img::Filter::lanczos);
  const cv::Mat gap = img::resize(src, {100, 67}, img::Filter::lanczos, 3.0);
  EXPECT_LE(cv::norm(one, gap, cv::NORM_INF), 4);
  // Factors below 2 on both axes: the gap changes nothing.
  EXPECT_EQ(cv::norm(img::resize(src, {400, 300}, img::Filter::lanczos, 3.0),
                     img::resize(src, {400, 300}, img::Filter::lanczos), cv::NORM_INF),
            0);
}

TEST(ImageReduce, AveragesBlocksIncludingCutEdges) {
  cv::Mat src = (cv::Mat_<uchar>(3, 3) << 0, 2, 100, 4, 6, 50, 10, 20, 30);
  const cv::Mat r = img::reduce(src, 2, 2);
  ASSERT_EQ(r.size(), cv::Size(2, 2));
  EXPECT_EQ(r.at<uchar>(0, 0), 3);   // (0 + 2 + 4 + 6) / 4
  EXPECT_EQ(r.at<uchar>(0, 1), 75);  // (100 + 50) / 2
  EXPECT_EQ(r.at<uchar>(1, 0), 15);  // (10 + 20) / 2
  EXPECT_EQ(r.at<uchar>(1, 1), 30);
}

TEST(ImageResize, RgbaIsResampledPremultiplied) {
  // Left half: fully transparent pure red; right half: opaque blue. After shrinking, the opaque
  // pixels at the seam must not pick up red.
  cv::Mat src(10, 40, CV_8UC4, cv::Scalar(0, 0, 255, 255));
  src(cv::Rect(0, 0, 20, 10)).setTo(cv::Scalar(255, 0, 0, 0));
  const cv::Mat out = img::resize(src, {10, 10}, img::Filter::lanczos);
  for (int x = 0; x < 10; ++x) {
    const cv::Vec4b p = out.at<cv::Vec4b>(5, x);
    if (p[3] > 0) {
      EXPECT_LE(p[0], 1) << x;
    }
  }
  EXPECT_EQ(out.at<cv::Vec4b>(5, 0)[3], 0);
  EXPECT_EQ(out.at<cv::Vec4b>(5, 9), cv::Vec4b(0, 0, 255, 255));
}

TEST(ImageResize, FloatImagesResampleWithoutRounding) {
  cv::Mat f(1, 4, CV_32FC1);
  f.at<float>(0, 0) = 0.f, f.at<float>(0, 1) = 1.f, f.at<float>(0, 2) = 0.f,
                 f.at<float>(0, 3) = 1.f;
  const cv::Mat out = img::resize(f, {2, 1}, img::Filter::box);
  EXPECT_NEAR(out.at<float>(0, 0), 0.5f, 1e-6);
}

TEST(ImageThumbnail, ReturnsTheSamePictureWhenItFits) {
  const cv::Mat m(10, 20, CV_8UC3);
  EXPECT_EQ(img::thumbnail(m, {20, 20}).data, m.data);
  EXPECT_EQ(img::thumbnail(m, {10, 10}).size(), cv::Size(10, 5));
}

TEST(ImagePremultiply, RoundTripsOpaqueAndClearPixelsExactly) {
  cv::Mat m(1, 3, CV_8UC4);
  m.at<cv::Vec4b>(0, 0) = {200, 100, 50, 255};
  m.at<cv::Vec4b>(0, 1) = {200, 100, 50, 0};
  m.at<cv::Vec4b>(0, 2) = {200, 100, 50, 128};
  const cv::Mat p = img::premultiply(m);
  EXPECT_EQ(p.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 100, 50, 255));
  EXPECT_EQ(p.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 0, 0, 0));
  EXPECT_EQ(p.at<cv::Vec4b>(0, 2), cv::Vec4b(100, 50, 25, 128));
  const cv::Mat u = img::unpremultiply(p);
  EXPECT_EQ(u.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 100, 50, 255));
  EXPECT_EQ(u.at<cv::Vec4b>(0, 2), cv::Vec4b(199, 99, 49, 128));
}

// ------------------------------------------------------------------------------------ filters

TEST(ImageBlur, RadiusIsTheStandardDeviation) {
  // A step edge blurred with sigma s follows the normal CDF of the distance from the edge, which
  // lies between pixels 99 and 100.
  cv::Mat step(1, 200, CV_8UC1, cv::Scalar(0));
  step(cv::Rect(100, 0, 100, 1)).setTo(255);
  for (double s : {2.0, 5.0, 10.0}) {
    const cv::Mat b = img::gaussian_blur(step, s);
    for (double k : {-2.0, -1.0, 0.0, 1.0, 2.0}) {
      const int x = static_cast<int>(std::lround(100 + k * s));
      const double want = 255 * 0.5 * std::erfc(-((x - 99.5) / s) / std::sqrt(2.0));
      EXPECT_NEAR(b.at<uchar>(0, x), want, 4.0) << "sigma " << s << " at " << x;
    }
  }
}

TEST(ImageBlur, EveryChannelIsBlurredAndFlatStaysFlat) {
  cv::Mat m(20, 20, CV_8UC4, cv::Scalar(10, 20, 30, 40));
  m.at<cv::Vec4b>(10, 10) = {250, 250, 250, 250};
  const cv::Mat b = img::gaussian_blur(m, 1.5);
  EXPECT_LT(b.at<cv::Vec4b>(10, 10)[3], 250);
  EXPECT_GT(b.at<cv::Vec4b>(10, 11)[3], 40);
  EXPECT_EQ(b.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 40));
  EXPECT_EQ(cv::norm(img::gaussian_blur(m, 0.0), m, cv::NORM_INF), 0);
}

TEST(ImageUnsharp, MovesOnlyValuesBeyondTheThreshold) {
  const cv::Mat src = noise(30, 20, CV_8UC3, 5);
  for (int threshold : {0, 3, 20}) {
    for (int percent : {50, 150, 300}) {
      const cv::Mat out = img::unsharp_mask(src, 2.0, percent, threshold);
      const cv::Mat blur = img::gaussian_blur(src, 2.0);
      for (int i = 0; i < static_cast<int>(src.total() * 3); ++i) {
        const int v = src.data[i], d = v - blur.data[i];
        const int want = std::abs(d) > threshold ? std::clamp(v + d * percent / 100, 0, 255) : v;
        ASSERT_EQ(out.data[i], want) << i;
      }
    }
  }
}

TEST(ImageConvolve, WeighsTheRowBelowWithTheFirstKernelRowAndKeepsBorders) {
  cv::Mat src = (cv::Mat_<uchar>(3, 3) << 10, 20, 30, 40, 50, 60, 70, 80, 90);
  // Only the top-left weight: the result takes the pixel below-left.
  const cv::Mat a = img::convolve3x3(src, {1, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  EXPECT_EQ(a.at<uchar>(1, 1), 70);
  EXPECT_EQ(a.at<uchar>(0, 0), 10);
  EXPECT_EQ(a.at<uchar>(2, 2), 90);
  // The softening kernel divided by its sum (13): (10+20+30+40+5*50+60+70+80+90)/13 = 650/13 = 50.
  EXPECT_EQ(img::convolve3x3(src, {1, 1, 1, 1, 5, 1, 1, 1, 1}).at<uchar>(1, 1), 50);
  // Rounded half up, clipped.
  EXPECT_EQ(img::convolve3x3(src, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 4).at<uchar>(1, 1), 13);  // 12.5
  EXPECT_EQ(img::convolve3x3(src, {0, 0, 0, 0, 9, 0, 0, 0, 0}, 1).at<uchar>(1, 1), 255);
}

TEST(ImageRankFilters, MedianMaxAndMinOfEachWindow) {
  cv::Mat src = (cv::Mat_<uchar>(3, 3) << 1, 9, 2, 8, 3, 7, 4, 6, 5);
  EXPECT_EQ(img::median_filter(src, 3).at<uchar>(1, 1), 5);
  EXPECT_EQ(img::max_filter(src, 3).at<uchar>(1, 1), 9);
  EXPECT_EQ(img::min_filter(src, 3).at<uchar>(1, 1), 1);
  EXPECT_EQ(img::max_filter(src, 3).at<uchar>(0, 0), 9);  // edges replicated, not zero-padded
  EXPECT_EQ(img::min_filter(src, 3).at<uchar>(2, 2), 3);
}

TEST(ImageBlend, TruncatesInsideAndClipsOutside) {
  const cv::Mat a(1, 1, CV_8UC1, cv::Scalar(0)), b(1, 1, CV_8UC1, cv::Scalar(255));
  EXPECT_EQ(img::blend(a, b, 0.5).at<uchar>(0, 0), 127);
  EXPECT_EQ(img::blend(a, b, 0.0).at<uchar>(0, 0), 0);
  EXPECT_EQ(img::blend(a, b, 1.0).at<uchar>(0, 0), 255);
  const cv::Mat c(1, 1, CV_8UC1, cv::Scalar(100)), d(1, 1, CV_8UC1, cv::Scalar(200));
  EXPECT_EQ(img::blend(c, d, 2.0).at<uchar>(0, 0), 255);
  EXPECT_EQ(img::blend(c, d, -1.5).at<uchar>(0, 0), 0);
  EXPECT_EQ(img::blend(c, d, 1.5).at<uchar>(0, 0), 250);
}

TEST(ImageLut, MapsEachChannelThroughItsOwnTable) {
  std::vector<uint8_t> t(256 * 3);
  for (int i = 0; i < 256; ++i) {
    t[i] = static_cast<uint8_t>(255 - i);
    t[256 + i] = static_cast<uint8_t>(i / 2);
    t[512 + i] = 7;
  }
  const cv::Mat m(1, 1, CV_8UC3, cv::Scalar(10, 100, 200));
  EXPECT_EQ(img::apply_luts(m, t).at<cv::Vec3b>(0, 0), cv::Vec3b(245, 50, 7));
  std::array<uint8_t, 256> inv;
  for (int i = 0; i < 256; ++i) inv[i] = static_cast<uint8_t>(255 - i);
  EXPECT_EQ(img::apply_lut(m, inv).at<cv::Vec3b>(0, 0), cv::Vec3b(245, 155, 55));
}

// -------------------------------------------------------------------------------- compositing

TEST(ImagePaste, ThroughAMaskBlendsAndClips) {
  cv::Mat dst(4, 4, CV_8UC3, cv::Scalar(0, 0, 0));
  const cv::Mat src(2, 2, CV_8UC3, cv::Scalar(255, 100, 10));
  cv::Mat mask = (cv::Mat_<uchar>(2, 2) << 255, 128, 0, 64);
  img::paste(dst, src, {3, 3}, mask);  // only the top-left of src lands
  EXPECT_EQ(dst.at<cv::Vec3b>(3, 3), cv::Vec3b(255, 100, 10));
  img::paste(dst, src, {0, 0}, mask);
  EXPECT_EQ(dst.at<cv::Vec3b>(0, 1), cv::Vec3b(128, 50, 5));
  EXPECT_EQ(dst.at<cv::Vec3b>(1, 0), cv::Vec3b(0, 0, 0));
  img::paste(dst, src, {-1, -1});
  EXPECT_EQ(dst.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 100, 10));
  EXPECT_THROW(img::paste(dst, cv::Mat(1, 1, CV_8UC1), {0, 0}), std::invalid_argument);
}

TEST(ImageAlphaOver, MatchesTheOpaqueFormulaAndKeepsClearPixels) {
  cv::Mat dst(1, 256, CV_8UC4, cv::Scalar(200, 40, 90, 255));
  cv::Mat src(1, 256, CV_8UC4);
  for (int a = 0; a < 256; ++a)
    src.at<cv::Vec4b>(0, a) = cv::Vec4b(10, 250, 90, static_cast<uchar>(a));
  const cv::Mat out = img::alpha_over(dst, src);
  for (int a = 0; a < 256; ++a) {
    const cv::Vec4b p = out.at<cv::Vec4b>(0, a);
    EXPECT_NEAR(p[0], (10.0 * a + 200.0 * (255 - a)) / 255.0, 1.0) << a;
    EXPECT_NEAR(p[1], (250.0 * a + 40.0 * (255 - a)) / 255.0, 1.0) << a;
    EXPECT_EQ(p[3], 255);
  }
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 40, 90, 255));
  EXPECT_EQ(out.at<cv::Vec4b>(0, 255), cv::Vec4b(10, 250, 90, 255));
}

TEST(ImageFlatten, RoundsToNearest) {
  cv::Mat m(1, 2, CV_8UC4);
  m.at<cv::Vec4b>(0, 0) = {0, 0, 0, 128};
  m.at<cv::Vec4b>(0, 1) = {100, 0, 0, 1};
  const cv::Mat f = img::flatten(m, img::colour(255, 255, 255));
  EXPECT_EQ(f.at<cv::Vec3b>(0, 0), cv::Vec3b(127, 127, 127));
  EXPECT_EQ(f.at<cv::Vec3b>(0, 1), cv::Vec3b(254, 254, 254));  // (100 + 255*254) / 255 = 254.4
}

TEST(ImageChannels, SplitMergeAndAlpha) {
  const cv::Mat m = gradient(5, 4, CV_8UC4);
  EXPECT_EQ(cv::norm(img::merge(img::split(m)), m, cv::NORM_INF), 0);
  const cv::Mat rgb = img::to_rgb(m);
  const cv::Mat back = img::put_alpha(rgb, img::get_alpha(m));
  EXPECT_EQ(cv::norm(back, m, cv::NORM_INF), 0);
  EXPECT_EQ(img::mode(img::to_rgba(img::to_grey(m))), "RGBA");
  EXPECT_EQ(cv::countNonZero(img::get_alpha(rgb) != 255), 0);
  const auto bytes = img::to_bytes(m(cv::Rect(1, 1, 3, 2)));
  ASSERT_EQ(bytes.size(), 3u * 2 * 4);
  EXPECT_EQ(bytes[0], m.at<cv::Vec4b>(1, 1)[0]);
  EXPECT_EQ(bytes[12], m.at<cv::Vec4b>(2, 1)[0]);
  EXPECT_EQ(img::new_image("RGBA", {2, 2}, img::colour(1, 2, 3)).at<cv::Vec4b>(1, 1),
            cv::Vec4b(1, 2, 3, 255));
}

// ------------------------------------------------------------------------------------ geometry

TEST(ImageRotate, QuarterTurnsAreExactAndOtherAnglesKeepTheFrame) {
  const cv::Mat m = gradient(6, 4, CV_8UC3);
  const cv::Mat r = img::rotate(m, 90, img::Filter::nearest, true);
  EXPECT_EQ(r.size(), cv::Size(4, 6));
  EXPECT_EQ(r.at<cv::Vec3b>(5, 0),
            m.at<cv::Vec3b>(0, 0));  // anticlockwise: top-left goes to bottom-left
  EXPECT_EQ(img::rotate(m, 30).size(), m.size());
  EXPECT_GT(img::rotate(m, 30, img::Filter::bilinear, true).cols, 6);
  EXPECT_EQ(cv::norm(img::rotate(m, 360), m, cv::NORM_INF), 0);
}

TEST(ImageDraw, LinesHaveWholePixelWidthAndAreClipped) {
  cv::Mat m(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
  img::draw_line(m, {2, 10}, {17, 10}, img::colour(255, 0, 0), 3);
  int rows = 0;
  for (int y = 0; y < 20; ++y) rows += m.at<cv::Vec3b>(y, 10)[0] == 255;
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(m.at<cv::Vec3b>(10, 2)[0], 255);
  EXPECT_EQ(m.at<cv::Vec3b>(10, 18)[0], 0);
  img::draw_line(m, {-50, -50}, {100, 100}, img::colour(0, 255, 0), 4);  // runs off both ends
  img::draw_line(m, {5, 5}, {5, 5}, img::colour(0, 0, 255), 1);
  EXPECT_EQ(m.at<cv::Vec3b>(5, 5)[2], 255);
  cv::Mat r(10, 10, CV_8UC1, cv::Scalar(0));
  img::draw_rectangle(r, {1, 1}, {8, 8}, img::grey(255), 2);
  EXPECT_EQ(r.at<uchar>(1, 1), 255);
  EXPECT_EQ(r.at<uchar>(2, 2), 255);
  EXPECT_EQ(r.at<uchar>(3, 3), 0);
  EXPECT_EQ(r.at<uchar>(8, 8), 255);
  EXPECT_EQ(r.at<uchar>(9, 9), 0);
}

TEST(ImageBlur, ColumnsAreBlurredExactlyLikeRows) {
  // The column pass runs row by row; it must give what the row pass gives on the turned picture.
  for (cv::Size size : {cv::Size(37, 53), cv::Size(5, 3), cv::Size(300, 7)}) {
    const cv::Mat src = noise(size.width, size.height, CV_8UC3, 11);
    for (double r : {0.7, 2.0, 6.5, 40.0}) {
      cv::Mat t, back;
      cv::transpose(img::gaussian_blur(cv::Mat(src.t()), r, 0.0), back);
      EXPECT_EQ(cv::norm(img::gaussian_blur(src, 0.0, r), back, cv::NORM_INF), 0)
          << size << " " << r;
    }
  }
}

TEST(ImageResizePart, EqualsTheSameRectangleOfTheWholeResize) {
  cv::RNG rng(7);
  cv::Mat rgb(157, 211, CV_8UC3), grey(157, 211, CV_8UC1);
  rng.fill(rgb, cv::RNG::UNIFORM, 0, 256);
  rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
  // A region of a bigger picture (not continuous), as the editor's view crops it.
  const cv::Mat roi = rgb(cv::Rect(13, 9, 180, 140));
  struct Case {
    cv::Size size;
    img::Filter filter;
  };
  const std::vector<Case> cases = {{{60, 47}, img::Filter::bilinear},  {{180, 140}, img::Filter::bilinear},
                                   {{720, 560}, img::Filter::nearest}, {{333, 201}, img::Filter::bilinear},
                                   {{45, 35}, img::Filter::nearest},   {{180, 99}, img::Filter::bilinear}};
  for (const auto& c : cases) {
    for (const cv::Mat& im : {roi, cv::Mat(grey(cv::Rect(0, 0, 180, 140)))}) {
      const cv::Mat whole = img::resize(im, c.size, c.filter);
      for (const cv::Rect part : {cv::Rect(0, 0, 5, 4), cv::Rect(7, 3, 20, 30),
                                  cv::Rect(c.size.width - 9, c.size.height - 6, 9, 6),
                                  cv::Rect(0, 0, c.size.width, c.size.height)}) {
        const cv::Mat got = img::resize_part(im, c.size, c.filter, part);
        const cv::Rect p = part & cv::Rect(0, 0, c.size.width, c.size.height);
        ASSERT_EQ(got.size(), p.size());
        EXPECT_EQ(cv::norm(got, whole(p), cv::NORM_INF), 0)
            << c.size << " " << static_cast<int>(c.filter) << " " << part;
      }
    }
  }
}
