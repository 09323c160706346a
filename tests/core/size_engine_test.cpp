#include "core/size_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace se = core::size_engine;
using se::Bytes;

namespace {

// A stand-in JPEG of exactly n bytes (n >= 24): start-of-image, a JFIF segment, filler and the
// end-of-image marker, as the real encoder lays a file out.
Bytes fake_jpeg(size_t n) {
  Bytes b{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
          0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  b.resize(n - 2, 0x55);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// One encode the fake saw.
struct Call {
  int quality;
  int subsampling;
  bool optimise;
  int width;
};

// An encoder whose sizes come from a rule, recording every call.
struct Fake {
  std::function<size_t(int q, int ss, int w, int h)> size;
  std::vector<Call> calls;
  se::Encoder encoder() {
    return [this](const cv::Mat& rgb, int q, int ss, bool opt) {
      EXPECT_EQ(rgb.type(), CV_8UC3);
      calls.push_back({q, ss, opt, rgb.cols});
      return fake_jpeg(size(q, ss, rgb.cols, rgb.rows));
    };
  }
  std::vector<int> qualities(int ss) const {
    std::vector<int> out;
    for (const Call& c : calls) {
      if (c.subsampling == ss) out.push_back(c.quality);
    }
    return out;
  }
};

cv::Mat photo(int w = 413, int h = 531) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(90, 120, 200)); }

se::FitOptions window(double lo, double hi, bool free = true) {
  se::FitOptions o;
  o.min_kb = lo;
  o.max_kb = hi;
  o.allow_dimension_change = free;
  return o;
}

}  // namespace

TEST(Search, ProbesInTheFixedBinaryOrder) {
  struct Case {
    int floor;
    size_t bytes;  // every probe this size
    double lo, hi;
    std::vector<int> want;
  };
  const std::vector<Case> cases{
      {70, 100000, 0, 50, {82, 75, 72, 70}},
      {70, 1000, 50, 0, {82, 89, 92, 94, 95}},
      {20, 100000, 0, 50, {57, 38, 28, 23, 21, 20}},
      {20, 1000, 50, 0, {57, 76, 86, 91, 93, 94, 95}},
  };
  for (const Case& c : cases) {
    Fake f{[&](int, int, int, int) { return c.bytes; }};
    const se::detail::Found r = se::detail::search(photo(), c.lo, c.hi, 0, c.floor, f.encoder());
    EXPECT_EQ(f.qualities(0), c.want) << "floor " << c.floor;
    EXPECT_FALSE(r.inside);
    EXPECT_EQ(r.under_cap, c.lo != 0);
  }
}

TEST(FitToSize, WithNoWindowTheFirstProbeIsReturned) {
  Fake f{[](int q, int, int, int) { return 1000 + 100 * q; }};
  se::EncodeResult r = se::fit_to_size(photo(), {}, f.encoder());
  EXPECT_EQ(r.quality, 82);
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.width, 413);
  EXPECT_EQ(r.height, 531);
  EXPECT_EQ(r.data.size(), 1000u + 8200u);
  EXPECT_DOUBLE_EQ(r.size_kb, 9200.0 / 1024);
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_TRUE(f.calls[0].optimise);
  EXPECT_EQ(f.calls[0].subsampling, 0);
  r = se::fit_to_size(photo(), window(0, 0, false), f.encoder());
  EXPECT_EQ(r.quality, 57);
}

TEST(FitToSize, StopsAtTheFirstEncodeUnderTheCap) {
  Fake f{[](int, int, int, int) { return 60 * 1024; }};
  se::EncodeResult r = se::fit_to_size(photo(), window(0, 100), f.encoder());
  EXPECT_EQ(r.quality, 82);
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(f.calls.size(), 1u);
  r = se::fit_to_size(photo(), window(0, 100, false), f.encoder());
  EXPECT_EQ(r.quality, 57);
  EXPECT_EQ(r.status, "ok");
}

TEST(FitToSize, PadsTheLongestEncodeOfAFlatPhotoToTheExactLowerBound) {
  Fake f{[](int q, int, int, int) { return 12 * 1024 + q; }};
  const se::EncodeResult r = se::fit_to_size(photo(), window(50, 0), f.encoder());
  EXPECT_EQ(f.qualities(0), (std::vector<int>{82, 89, 92, 94, 95}));
  EXPECT_EQ(r.quality, 95);
  EXPECT_EQ(r.status, "ok");
  EXPECT_EQ(r.data.size(), 51200u);
  EXPECT_EQ(r.width, 413);
}

TEST(FitToSize, ShortfallOfAFewBytesTakesTheNextLowerQualityAndWarnsWhenFree) {
  // Quality 70 lands 2 bytes short of 50 KB; 69 is shorter and can take a 4-byte segment.
  Fake f{[](int q, int, int, int) -> size_t {
    if (q > 70) return 61 * 1024;
    return q == 70 ? 51198 : 51000 - (70 - q);
  }};
  const se::EncodeResult r = se::fit_to_size(photo(), window(50, 60), f.encoder());
  EXPECT_EQ(r.quality, 69);
  EXPECT_EQ(r.data.size(), 51200u);
  EXPECT_EQ(r.status, "warn");
  EXPECT_EQ(r.message, "The file size was reached, but the photo lost some sharpness.");
}

TEST(FitToSize, ExactWindowPadsExactlyOrFailsByTheOvershoot) {
  {
    Fake f{[](int, int, int, int) { return 40000; }};
    const se::EncodeResult r = se::fit_to_size(photo(), window(50, 50), f.encoder());
    EXPECT_EQ(r.data.size(), 51200u);
    EXPECT_EQ(r.status, "ok");
  }
  {
    // 2 bytes short and the lower quality is no shorter: a 4-byte segment overshoots by 2.
    Fake f{[](int, int, int, int) { return 51198; }};
    const se::EncodeResult r = se::fit_to_size(photo(), window(50, 50, false), f.encoder());
    EXPECT_EQ(r.data.size(), 51202u);
    EXPECT_EQ(r.status, "fail");
    EXPECT_EQ(r.message,
              "This photo cannot be made smaller than 50 KB without spoiling it. Try a smaller "
              "size, or a photo with less detail.");
  }
}

TEST(FitToSize, FractionOfAByteShortIsNotPadded) {
  Fake f{[](int, int, int, int) { return 20000; }};
  const double lo = 20000.4 / 1024;
  const se::EncodeResult r = se::fit_to_size(photo(), window(lo, 0), f.encoder());
  EXPECT_EQ(r.data.size(), 20000u);
  EXPECT_EQ(r.status, "ok");
}

TEST(FitToSize, RefusesOtherFormatsAndReversedWindows) {
  Fake f{[](int, int, int, int) { return 1000; }};
  for (const std::string fmt : {".JPEG", "JPG", "jpeg", "..jpg"}) {
    se::FitOptions o;
    o.fmt = fmt;
    EXPECT_NO_THROW(se::fit_to_size(photo(), o, f.encoder())) << fmt;
  }
  se::FitOptions png;
  png.fmt = "png";
  try {
    se::fit_to_size(photo(), png, f.encoder());
    FAIL();
  } catch (const core::errors::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "size_engine writes JPEG, not png");
  }
  png.fmt = ".PNG";
  try {
    se::fit_to_size(photo(), png, f.encoder());
    FAIL();
  } catch (const core::errors::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "size_engine writes JPEG, not .PNG");
  }
  try {
    se::fit_to_size(photo(), window(60, 50), f.encoder());
    FAIL();
  } catch (const core::errors::ValueError& e) {
    EXPECT_EQ(std::string(e.what()), "the smallest size asked for is bigger than the largest");
  }
  EXPECT_NO_THROW(se::fit_to_size(photo(), window(60, 0), f.encoder()));
}

TEST(FitToSize, TriesFourTwoZeroBeforeShrinkingAndReportsTheCopysSize) {
  // Too big at full size in both chroma modes; fits once the width drops below 300 px.
  Fake f{[](int, int ss, int w, int h) -> size_t {
    return static_cast<size_t>(w) * h * (ss == 2 ? 1 : 2) / 2;
  }};
  const se::EncodeResult r = se::fit_to_size(photo(400, 500), window(0, 50), f.encoder());
  EXPECT_EQ(f.qualities(0), (std::vector<int>{82, 75, 72, 70}));
  ASSERT_GE(f.calls.size(), 9u);
  EXPECT_EQ(f.calls[4].subsampling, 2);
  EXPECT_EQ(f.calls[4].width, 400);
  EXPECT_EQ(r.status, "ok");
  EXPECT_LT(r.width, 400);
  EXPECT_LE(r.data.size(), 51200u);
  EXPECT_EQ(r.width, f.calls.back().width);
  // The first factor is sqrt(cap / smallest) x 0.95 of the full size.
  const double factor = std::sqrt(51200.0 / 100000.0) * 0.95;
  EXPECT_EQ(f.calls[8].width, static_cast<int>(std::nearbyint(400 * factor)));
}

TEST(FitToSize, NoCopyBelowTheSmallestSide) {
  Fake f{[](int, int, int, int) { return 400000; }};
  const se::EncodeResult r = se::fit_to_size(photo(40, 40), window(0, 100), f.encoder());
  EXPECT_EQ(r.status, "fail");
  EXPECT_EQ(r.width, 40);
  EXPECT_EQ(r.height, 40);
  for (const Call& c : f.calls) EXPECT_EQ(c.width, 40);
  EXPECT_EQ(r.message,
            "This photo cannot be made smaller than 391 KB without spoiling it. Try a smaller "
            "size, or a photo with less detail.");
}

TEST(FitToSize, FixedDimensionsNeverShrinkAndNeverWarn) {
  Fake f{[](int q, int, int, int) -> size_t { return 30000 + 1000 * q; }};
  const se::EncodeResult r = se::fit_to_size(photo(), window(0, 20, false), f.encoder());
  EXPECT_EQ(r.status, "fail");
  EXPECT_EQ(r.quality, 20);
  EXPECT_EQ(r.width, 413);
  for (const Call& c : f.calls) EXPECT_EQ(c.width, 413);
  // Low quality under fixed dimensions is "ok", not "warn".
  Fake g{[](int q, int, int, int) -> size_t { return q < 30 ? 10000 : 40000; }};
  const se::EncodeResult ok = se::fit_to_size(photo(), window(0, 20, false), g.encoder());
  EXPECT_LT(ok.quality, 30);
  EXPECT_EQ(ok.status, "ok");
}

TEST(FitToSize, DropsAlphaAndTakesGrey) {
  Fake f{[](int, int, int, int) { return 1000; }};
  cv::Mat rgba(10, 12, CV_8UC4, cv::Scalar(1, 2, 3, 0));
  EXPECT_EQ(se::fit_to_size(rgba, {}, f.encoder()).width, 12);
  cv::Mat grey(10, 12, CV_8UC1, cv::Scalar(7));
  EXPECT_EQ(se::fit_to_size(grey, {}, f.encoder()).height, 10);
  const cv::Mat rgb = se::detail::to_rgb(rgba);
  EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));  // colour under clear pixels stays
}

TEST(Encode, RetriesPlainWhenTheOptimisedPassFails) {
  std::vector<bool> seen;
  se::Encoder flaky = [&](const cv::Mat&, int, int, bool opt) {
    seen.push_back(opt);
    if (opt) throw core::errors::OSError("out of buffer");
    return fake_jpeg(100);
  };
  EXPECT_EQ(se::encode(photo(), 90, flaky).size(), 100u);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));

  se::Encoder broken = [](const cv::Mat&, int, int, bool) -> Bytes {
    throw core::errors::OSError("disk");
  };
  try {
    se::encode(photo(), 90, broken);
    FAIL();
  } catch (const core::errors::OSError& e) {
    EXPECT_EQ(std::string(e.what()), "the photo could not be encoded");
  }
  se::Encoder invalid = [](const cv::Mat&, int, int, bool) -> Bytes {
    throw core::errors::ValueError("bad quality");
  };
  EXPECT_THROW(se::encode(photo(), 90, invalid), core::errors::ValueError);
}

TEST(Resized, RoundsSidesAndNeverReachesZero) {
  const cv::Mat tiny = se::detail::resized(photo(3, 2), 0.1);
  EXPECT_EQ(tiny.cols, 1);
  EXPECT_EQ(tiny.rows, 1);
  const cv::Mat half = se::detail::resized(photo(5, 3), 0.5);  // 2.5 -> 2, 1.5 -> 2
  EXPECT_EQ(half.cols, 2);
  EXPECT_EQ(half.rows, 2);
}

TEST(FitAndResize, ResizesOnceBeforeTheSearch) {
  Fake f{[](int, int, int, int) { return 1000; }};
  struct Case {
    int w, h, want_w, want_h;
  };
  for (const Case c : std::vector<Case>{
           {600, 0, 600, 800}, {600, 600, 600, 600}, {0, 400, 300, 400}, {0, 0, 1200, 1600}}) {
    se::ResizeFitOptions o;
    o.width = c.w;
    o.height = c.h;
    const se::EncodeResult r = se::fit_and_resize(photo(1200, 1600), o, f.encoder());
    EXPECT_EQ(r.width, c.want_w);
    EXPECT_EQ(r.height, c.want_h);
  }
}

// ---- padding

TEST(PadTo, MeetsTheTargetExactlyOrOvershootsByTheEmptySegment) {
  const Bytes src = fake_jpeg(1000);
  struct Case {
    long long target;
    size_t want;
  };
  for (const Case c : std::vector<Case>{{1001, 1004},
                                        {1002, 1004},
                                        {1003, 1004},
                                        {1004, 1004},
                                        {1005, 1005},
                                        {1010, 1010},
                                        {71000, 71000},
                                        {1000 + 65537, 1000 + 65537},
                                        {1000 + 65538, 1000 + 65541},
                                        {1000 + 131074, 1000 + 131074}}) {
    EXPECT_EQ(se::pad_to(src, c.target).size(), c.want) << c.target;
  }
}

TEST(PadTo, LeavesLongEnoughOrNonJpegDataAlone) {
  const Bytes src = fake_jpeg(1000);
  EXPECT_EQ(se::pad_to(src, 1000), src);
  EXPECT_EQ(se::pad_to(src, 10), src);
  EXPECT_EQ(se::pad_to(Bytes{}, 100), Bytes{});
  const Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_EQ(se::pad_to(png, 5000), png);
}

TEST(PadTo, ATargetAboveTheCeilingIsRefusedBeforeAnythingIsReserved) {
  const Bytes src = fake_jpeg(1000);
  for (long long target : {static_cast<long long>(se::MAX_KB) * se::KB + 1, 1LL << 40, 1LL << 62})
    EXPECT_THROW(se::pad_to(src, target), core::errors::ValueError) << target;
  // The same through the engine: a lower bound no form asks for is an error, not a 1 TB file.
  const cv::Mat img(16, 16, CV_8UC3, cv::Scalar(200, 200, 200));
  se::FitOptions opts;
  opts.min_kb = 1e9;
  EXPECT_THROW(se::fit_to_size(img, opts), core::errors::ValueError);
  opts.min_kb = se::MAX_KB + 1;
  EXPECT_THROW(se::fit_to_size(img, opts), core::errors::ValueError);
}

TEST(PadTo, PutsSegmentsAfterTheLeadingApplicationSegments) {
  const Bytes src = fake_jpeg(1000);  // SOI, then an 18-byte JFIF segment
  const Bytes out = se::pad_to(src, 1010);
  ASSERT_EQ(out.size(), 1010u);
  const size_t at = 2 + 18;
  EXPECT_TRUE(std::equal(src.begin(), src.begin() + at, out.begin()));
  EXPECT_EQ(out[at], 0xFF);
  EXPECT_EQ(out[at + 1], 0xFE);
  EXPECT_EQ(out[at + 2], 0x00);
  EXPECT_EQ(out[at + 3], 0x08);
  for (size_t i = at + 4; i < at + 10; ++i) EXPECT_EQ(out[i], 0x20);
  EXPECT_TRUE(std::equal(src.begin() + at, src.end(), out.begin() + at + 10));

  // Two full segments then the rest, lengths FF FF and 11 6D.
  const Bytes big = se::pad_to(src, 71000);
  EXPECT_EQ(big[at + 2], 0xFF);
  EXPECT_EQ(big[at + 3], 0xFF);
  EXPECT_EQ(big[at + 65537 + 1], 0xFE);
  EXPECT_EQ(big[at + 65537 + 2], 0x11);
  EXPECT_EQ(big[at + 65537 + 3], 0x6D);

  // With no application segment the padding follows the start-of-image marker.
  Bytes bare{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xD9};
  const Bytes grown = se::pad_to(bare, 15);
  EXPECT_EQ(grown[2], 0xFF);
  EXPECT_EQ(grown[3], 0xFE);
  EXPECT_EQ(grown[5], 0x03);
  EXPECT_EQ(grown[6], 0x20);
  EXPECT_EQ(grown[7], 0xFF);
  EXPECT_EQ(grown[8], 0xDB);
}

// ---- budgets

TEST(Shares, SplitInProportionWithAFloorForLightPages) {
  struct Case {
    std::vector<double> weights;
    double max_kb;
    std::vector<double> want;
  };
  const std::vector<Case> cases{
      {{}, 100, {}},
      {{3, 4}, 0, {0, 0}},
      {{0, 0, 0}, 90, {30, 30, 30}},
      {{5}, 40, {40}},
      {{0}, 40, {40}},
      {{100, 300}, 200, {50, 150}},
      {{10, 90}, 100, {25 / 1.15, 90 / 1.15}},
      {{1, 1, 98}, 300, {38.0710659898, 38.0710659898, 223.857868020}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = se::shares(c.weights, c.max_kb);
    ASSERT_EQ(got.size(), c.want.size());
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], c.want[i], 1e-8) << i;
      sum += got[i];
    }
    if (c.max_kb != 0 && !got.empty()) EXPECT_NEAR(sum, c.max_kb, 1e-9);
  }
}

TEST(Budgets, WeighEachPageOnceAndNoneWithoutALimit) {
  Fake f{[](int, int, int w, int) { return static_cast<size_t>(w) * 10; }};
  const std::vector<cv::Mat> pages{photo(100, 10), photo(300, 10)};
  EXPECT_EQ(se::budgets(pages, 0, f.encoder()), (std::vector<double>{0, 0}));
  EXPECT_TRUE(f.calls.empty());
  EXPECT_EQ(se::budgets({}, 50, f.encoder()), std::vector<double>{});
  const std::vector<double> b = se::budgets(pages, 200, f.encoder());
  ASSERT_EQ(f.calls.size(), 2u);
  for (const Call& c : f.calls) {
    EXPECT_EQ(c.quality, 75);
    EXPECT_EQ(c.subsampling, 2);
  }
  EXPECT_NEAR(b[0], 50, 1e-9);
  EXPECT_NEAR(b[1], 150, 1e-9);
}

// ---- with the real codec

namespace {

// Records of the engine's logger, with its debug lines let through.
struct Logged {
  testsupport::ScopedLogCapture capture{"core.size_engine"};
  core::log::Level before;
  Logged() {
    before = core::log::root_level();
    core::log::set_root_level(core::log::Level::DEBUG);
  }
  ~Logged() { core::log::set_root_level(before); }
};

// A 413 x 531 passport-sized crop of a real photo.
cv::Mat real_photo() {
  const cv::Mat src = core::codecs::read_image(testsupport::asset("grace_hopper.jpg"));
  return core::image::resize(src, {413, 531}, core::image::Filter::lanczos);
}

}  // namespace

TEST(RealCodec, FitsAPassportPhotoIntoAFormWindow) {
  const se::EncodeResult r = se::fit_to_size(real_photo(), window(20, 50, false));
  EXPECT_EQ(r.status, "ok");
  EXPECT_GE(r.data.size(), 20u * 1024);
  EXPECT_LE(r.data.size(), 50u * 1024);
  EXPECT_EQ(r.width, 413);
  const core::codecs::Decoded d = core::codecs::decode(r.data);
  EXPECT_EQ(d.format, core::codecs::Format::jpeg);
  EXPECT_EQ(d.pixels.cols, 413);
  EXPECT_EQ(d.pixels.rows, 531);
}

TEST(RealCodec, PaddingKeepsThePictureAndTheJfifSegmentFirst) {
  const cv::Mat flat(300, 400, CV_8UC3, cv::Scalar(250, 250, 250));
  const se::EncodeResult r = se::fit_to_size(flat, window(50, 0));
  ASSERT_EQ(r.data.size(), 51200u);
  EXPECT_EQ(r.status, "ok");
  // SOI, then the JFIF segment, then the padding.
  EXPECT_EQ(r.data[2], 0xFF);
  EXPECT_EQ(r.data[3], 0xE0);
  const size_t jfif = (size_t{r.data[4]} << 8 | r.data[5]) + 2;
  EXPECT_EQ(r.data[2 + jfif], 0xFF);
  EXPECT_EQ(r.data[3 + jfif], 0xFE);
  const Bytes plain = se::encode(flat, r.quality);
  const cv::Mat a = core::codecs::decode(r.data).pixels, b = core::codecs::decode(plain).pixels;
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

TEST(RealCodec, ShrinksADetailedPhotoWhenTheDimensionsAreFree) {
  const cv::Mat big = core::image::resize(real_photo(), {1200, 1600}, core::image::Filter::bicubic);
  Logged log;
  const se::EncodeResult r = se::fit_to_size(big, window(0, 60));
  EXPECT_EQ(r.status, "ok");
  EXPECT_LT(r.width, 1200);
  EXPECT_EQ(r.height, static_cast<int>(std::nearbyint(1600.0 * r.width / 1200)));
  EXPECT_LE(r.data.size(), 60u * 1024);
  EXPECT_EQ(core::codecs::decode(r.data).pixels.cols, r.width);

  // A cap below any JPEG of a small noisy picture: no copy is made and the result is "fail".
  cv::Mat noise(40, 40, CV_8UC3);
  cv::randu(noise, 0, 255);
  const se::EncodeResult f = se::fit_to_size(noise, window(0, 0.3));
  EXPECT_EQ(f.status, "fail");
  EXPECT_EQ(f.width, 40);
  const auto info = log.capture->messages("core.size_engine", core::log::Level::INFO);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].rfind("could not reach 0-0.3 KB, smallest was ", 0), 0u) << info[0];
  EXPECT_NE(info[0].find(" KB at 100%"), std::string::npos) << info[0];
}

TEST(RealCodec, OptimisedFailureIsLoggedAtDebugLevel) {
  Logged log;
  se::Encoder flaky = [](const cv::Mat& rgb, int q, int ss, bool opt) {
    if (opt) throw core::errors::OSError("no room for the optimised tables");
    return se::codec_encoder(rgb, q, ss, false);
  };
  se::encode(photo(40, 30), 77, flaky);
  EXPECT_EQ(log.capture->messages("core.size_engine", core::log::Level::DEBUG),
            std::vector<std::string>{"optimised JPEG failed at quality 77, retrying plain"});
}

TEST(Verify, JudgesTheFileOnDiskAndReopensIt) {
  testsupport::TempDir dir;
  const Bytes jpeg = se::pad_to(se::encode(photo(64, 64), 90), 20 * 1024);
  ASSERT_EQ(jpeg.size(), 20480u);
  const auto good = dir.write("good.jpg", jpeg);
  EXPECT_TRUE(se::verify(good));
  EXPECT_TRUE(se::verify(good, 20, 20));  // both bounds inclusive
  EXPECT_FALSE(se::verify(good, 20.001, 0));
  EXPECT_FALSE(se::verify(good, 0, 19.999));

  Logged log;
  EXPECT_FALSE(se::verify(dir / "missing.jpg"));
  auto errors = log.capture->messages("core.size_engine", core::log::Level::ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "could not measure missing.jpg");

  const auto text = dir.write("notes.jpg", Bytes(2000, 'a'));
  EXPECT_FALSE(se::verify(text, 1, 10));
  errors = log.capture->messages("core.size_engine", core::log::Level::ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "the written file did not reopen: notes.jpg");
  // Outside the window: false without opening it, and without a word.
  EXPECT_FALSE(se::verify(text, 5, 0));
  EXPECT_EQ(log.capture->messages("core.size_engine", core::log::Level::ERROR).size(), 2u);
}

TEST(Weight, IgnoresTheAlphaChannel) {
  const cv::Mat rgb = real_photo();
  cv::Mat rgba = core::image::to_rgba(rgb);
  rgba.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 17; });
  EXPECT_EQ(se::weight(rgb), se::weight(rgba));
  EXPECT_GT(se::weight(rgb), 1000);
}

TEST(RealCodec, ChromaCodesReachTheEncoder) {
  auto factors = [](const Bytes& b) {
    for (size_t i = 2; i + 12 < b.size();) {
      const size_t len = size_t{b[i + 2]} << 8 | b[i + 3];
      if (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2) {
        return std::vector<int>{b[i + 11], b[i + 14], b[i + 17]};
      }
      i += 2 + len;
    }
    return std::vector<int>{};
  };
  const cv::Mat img = photo(64, 48);
  EXPECT_EQ(factors(se::codec_encoder(img, 80, 0, true)), (std::vector<int>{0x11, 0x11, 0x11}));
  EXPECT_EQ(factors(se::codec_encoder(img, 80, 2, true)), (std::vector<int>{0x22, 0x11, 0x11}));
  EXPECT_EQ(factors(se::codec_encoder(img, 80, 2, false)), (std::vector<int>{0x22, 0x11, 0x11}));
  // No resolution tag or metadata beyond the JFIF header: the engine's bytes go to disk as they
  // are.
  const core::codecs::Decoded d = core::codecs::decode(se::encode(img));
  EXPECT_TRUE(d.comments.empty());
}

TEST(RealCodec, CallsFromSeveralThreadsAgree) {
  const cv::Mat img = real_photo();
  const se::EncodeResult want = se::fit_to_size(img, window(20, 50, false));
  std::vector<se::EncodeResult> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = se::fit_to_size(img, window(20, 50, false)); });
  }
  for (std::thread& t : threads) t.join();
  for (const se::EncodeResult& r : got) EXPECT_EQ(r, want);
}
