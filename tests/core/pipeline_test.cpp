#include "core/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/documents.h"
#include "core/image.h"
#include "support/testdata.h"

namespace p = core::pipeline;
using p::Image;
using p::ImagePtr;
using p::PhotoJob;

namespace {

PhotoJob plain_job() {
  PhotoJob j;
  j.photo_mm = {35.0, 45.0};
  j.head_fraction = 0.4;
  j.document_id = "none";
  j.bg = p::Rgb{255, 255, 255};
  j.cutout = false;
  j.harden_mask = true;
  j.smooth_px = 15;
  j.auto_level = false;
  j.beauty = "Off";
  j.adapt_tone = true;
  j.sliders = {1.0, 1.0, 1.0, 1.0, 1.0};
  j.whole_frame_size = false;
  return j;
}

ImagePtr grey_image(int w, int h, int v = 128) {
  return Image::make(cv::Mat(h, w, CV_8UC3, cv::Scalar(v, v, v)));
}

// A cache over a counting step, for the cache's own behaviour.
struct Counting {
  int calls = 0;
  bool fail = false;
  p::detail::ImageCache<int, int> cache{[this](const ImagePtr& img, const int& k) {
    ++calls;
    if (fail) throw std::runtime_error("step failed");
    return static_cast<int>(img->id()) * 100 + k;
  }};
};

class CacheSize : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = p::CACHE_SIZE(); }
  void TearDown() override {
    p::detail::set_cache_size(saved_);
    p::forget();
  }
  int saved_ = 4;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The job record

TEST(PhotoJob, EqualJobsHashAlikeAndDefaultsFillTheLastFields) {
  PhotoJob a = plain_job(), b = plain_job();
  EXPECT_EQ(a, b);
  EXPECT_EQ(p::PhotoJobHash{}(a), p::PhotoJobHash{}(b));
  EXPECT_EQ(a.skin_smooth, 1.0);
  EXPECT_FALSE(a.sharpen_small);
  EXPECT_EQ(a.turn, 0);
  b.caption = p::Caption{{"ANNA", "2026-12-17"}, 0.16};
  EXPECT_NE(a, b);
  EXPECT_NE(p::PhotoJobHash{}(a), p::PhotoJobHash{}(b));
}

TEST(PhotoJob, BaseJobBlanksOnlySlidersCurveAndCaption) {
  PhotoJob a = plain_job(), b = plain_job();
  b.sliders = {1.2, 0.9, 1.0, 1.0, 1.1};
  b.curve = {{0, 0}, {64, 84}, {255, 255}};
  b.caption = p::Caption{{"X"}, 0.2};
  EXPECT_EQ(p::base_job(a), p::base_job(b));
  b.photo_mm = {51, 51};
  EXPECT_NE(p::base_job(a), p::base_job(b));
}

TEST(PhotoJob, BeautyOnlyKeepsWhatBeautyLooksAt) {
  const PhotoJob a = plain_job();
  // Fields beauty does not look at: changing them keeps the beauty-only job.
  std::vector<std::function<void(PhotoJob&)>> ignored = {
      [](PhotoJob& j) {
        j.photo_mm = {51, 51};
      },
      [](PhotoJob& j) { j.document_id = "us_visa"; },
      [](PhotoJob& j) {
        j.manual_crop = std::array<double, 4>{0.1, 0.1, 0.9, 0.9};
      },
      [](PhotoJob& j) { j.head_fraction = 0.55; },
      [](PhotoJob& j) { j.whole_frame_size = true; },
      [](PhotoJob& j) { j.sharpen_small = true; },
      [](PhotoJob& j) { j.auto_level = true; },
      [](PhotoJob& j) { j.harden_mask = false; },
      [](PhotoJob& j) { j.smooth_px = 3; },
      [](PhotoJob& j) {
        j.sliders = {2, 2, 2};
      },
  };
  for (std::size_t i = 0; i < ignored.size(); ++i) {
    PhotoJob b = a;
    ignored[i](b);
    EXPECT_EQ(p::beauty_only(a), p::beauty_only(b)) << "ignored field case " << i;
  }
  // Fields beauty reads: changing them changes the key, so beautify runs again.
  std::vector<std::function<void(PhotoJob&)>> read = {
      [](PhotoJob& j) { j.beauty = "Balanced"; }, [](PhotoJob& j) { j.adapt_tone = false; },
      [](PhotoJob& j) { j.skin_smooth = 1.5; },   [](PhotoJob& j) { j.bg = std::nullopt; },
      [](PhotoJob& j) { j.cutout = true; },       [](PhotoJob& j) { j.turn = 1; },
  };
  for (std::size_t i = 0; i < read.size(); ++i) {
    PhotoJob b = a;
    read[i](b);
    EXPECT_NE(p::beauty_only(a), p::beauty_only(b)) << "read field case " << i;
  }
  const PhotoJob blank = p::beauty_only(a);
  EXPECT_EQ(blank.photo_mm, (std::pair<double, double>{0.0, 0.0}));
  EXPECT_FALSE(blank.document_id.has_value());
  EXPECT_EQ(blank.smooth_px, 0);
}

// ---------------------------------------------------------------------------------------------
// Image-keyed caches

TEST(ImageCache, SameImageAndEqualArgumentsHitNewPixelsObjectMisses) {
  Counting c;
  const ImagePtr a = grey_image(8, 8);
  const ImagePtr twin = Image::make(a->mat().clone());
  EXPECT_EQ(c.cache(a, 1), c.cache(a, 1));
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.cache.holds(a, 1));
  EXPECT_FALSE(c.cache.holds(twin, 1));
  c.cache(twin, 1);
  EXPECT_EQ(c.calls, 2);
  EXPECT_NE(a->id(), twin->id());
}

TEST_F(CacheSize, LeastRecentlyUsedEntryIsDroppedAtFour) {
  p::detail::set_cache_size(4);
  Counting c;
  std::vector<ImagePtr> imgs;
  for (int i = 0; i < 5; ++i) imgs.push_back(grey_image(4, 4));
  const auto &A = imgs[0], &B = imgs[1], &C = imgs[2], &D = imgs[3], &E = imgs[4];
  for (const auto* x : {&A, &B, &C, &D, &A, &E}) c.cache(*x, 0);
  EXPECT_FALSE(c.cache.holds(B, 0));
  for (const auto* x : {&A, &C, &D, &E}) EXPECT_TRUE(c.cache.holds(*x, 0));
  const int before = c.calls;
  c.cache(B, 0);
  EXPECT_EQ(c.calls, before + 1);
  EXPECT_EQ(c.cache.size(), 4u);
}

TEST_F(CacheSize, TwelveEntriesAreHeldOnALargePc) {
  p::detail::set_cache_size(12);
  Counting c;
  std::vector<ImagePtr> imgs;
  for (int i = 0; i < 13; ++i) {
    imgs.push_back(grey_image(2, 2));
    c.cache(imgs.back(), 7);
  }
  EXPECT_EQ(c.cache.size(), 12u);
  EXPECT_FALSE(c.cache.holds(imgs[0], 7));
  EXPECT_TRUE(c.cache.holds(imgs[1], 7));
}

TEST(ImageCache, AFailedStepStoresNothingAndRunsAgain) {
  Counting c;
  c.fail = true;
  const ImagePtr a = grey_image(4, 4);
  EXPECT_THROW(c.cache(a, 3), std::runtime_error);
  EXPECT_FALSE(c.cache.holds(a, 3));
  c.fail = false;
  c.cache(a, 3);
  EXPECT_EQ(c.calls, 2);
  EXPECT_TRUE(c.cache.holds(a, 3));
}

TEST(ImageCache, ForgetDropsEntriesAndReleasesImages) {
  Counting c;
  std::weak_ptr<const Image> watch;
  {
    const ImagePtr a = grey_image(4, 4);
    watch = a;
    c.cache(a, 1);
    EXPECT_TRUE(c.cache.holds(a, 1));
    p::forget();
    EXPECT_FALSE(c.cache.holds(a, 1));
  }
  EXPECT_TRUE(watch.expired());
}

TEST(ImageCache, IdentitiesAreNeverReused) {
  // Images made and dropped at once on several threads: their memory is reused over and over,
  // and their identities must not be (neither an address nor an unguarded counter would pass).
  constexpr int threads = 8, each = 2000;
  std::vector<std::vector<std::uint64_t>> ids(threads);
  std::vector<std::vector<const Image*>> addresses(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        const ImagePtr img = grey_image(1, 1);
        ids[t].push_back(img->id());
        addresses[t].push_back(img.get());
      }
    });
  for (auto& w : workers) w.join();
  std::unordered_set<std::uint64_t> seen;
  std::unordered_set<const Image*> places;
  std::size_t reused = 0;
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < each; ++i) {
      EXPECT_TRUE(seen.insert(ids[t][i]).second) << "identity " << ids[t][i] << " given twice";
      if (!places.insert(addresses[t][i]).second) ++reused;
    }
  EXPECT_GT(reused, 0u) << "the test should have seen memory reused";
}

TEST_F(CacheSize, HoldsNeverAnswersForAnEntryAlreadyDropped) {
  // Eight threads use six images through a cache of four at once, so entries are dropped while
  // others are stored. Afterwards every key `holds` claims must be answered without the step.
  p::detail::set_cache_size(4);
  std::atomic<int> calls{0};
  p::detail::ImageCache<int, int> cache([&](const ImagePtr& img, const int& k) {
    calls.fetch_add(1);
    std::this_thread::yield();
    return static_cast<int>(img->id()) + k;
  });
  std::vector<ImagePtr> imgs;
  for (int i = 0; i < 6; ++i) imgs.push_back(grey_image(2, 2));
  int disagreements = 0;
  for (int round = 0; round < 600; ++round) {
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
      workers.emplace_back([&, t] {
        for (int i = 0; i < 12; ++i) cache(imgs[(t * 7 + i * 5 + round) % 6], 0);
      });
    for (auto& w : workers) w.join();
    std::vector<const ImagePtr*> claimed;
    for (const auto& img : imgs)
      if (cache.holds(img, 0)) claimed.push_back(&img);
    EXPECT_LE(claimed.size(), 4u);
    const int before = calls.load();
    for (const auto* img : claimed) cache(*img, 0);  // hits only: nothing is stored or dropped
    if (calls.load() != before) ++disagreements;
    EXPECT_EQ(claimed.size(), cache.size());
  }
  EXPECT_EQ(disagreements, 0);
}

TEST(CacheSizeFor, SixGibibytesIsTheLine) {
  EXPECT_EQ(p::cache_size_for(6442450944ULL), 12);
  EXPECT_EQ(p::cache_size_for(6442450943ULL), 4);
  EXPECT_EQ(p::cache_size_for(std::nullopt), 4);
  EXPECT_TRUE(p::CACHE_SIZE() == 4 || p::CACHE_SIZE() == 12);
}

// ---------------------------------------------------------------------------------------------
// Work copies and turns

TEST(WorkCopy, ShrinksToWorkWidthAndKeepsNarrowSources) {
  struct Case {
    int w, h, want_w, want_h;
  };
  for (auto c : std::vector<Case>{{3000, 4000, 1400, 1867}, {4032, 3024, 1400, 1050}}) {
    const ImagePtr src = grey_image(c.w, c.h);
    const p::WorkCopy wc = p::work_copy(src);
    EXPECT_EQ(wc.image->width(), c.want_w);
    EXPECT_EQ(wc.image->height(), c.want_h);
    EXPECT_DOUBLE_EQ(wc.scale, 1400.0 / c.w);
    EXPECT_EQ(p::work_copy(src).image, wc.image) << "a second call is the very same copy";
  }
  for (int w : {1400, 900}) {
    const ImagePtr src = grey_image(w, 300);
    EXPECT_EQ(p::work_copy(src).image, src);
    EXPECT_EQ(p::work_copy(src).scale, 1.0);
  }
  const ImagePtr src = grey_image(2000, 100);
  EXPECT_EQ(p::work_copy_at(src, 2500).image, src);
}

TEST(Turned, QuarterTurnsAreExactAndTakenModuloFour) {
  cv::Mat m(4, 6, CV_8UC3, cv::Scalar(0, 0, 0));
  m.at<cv::Vec3b>(0, 5) = {255, 0, 0};  // top-right corner
  const ImagePtr src = Image::make(m);
  for (int q : {0, 4, 8}) EXPECT_EQ(p::turned(src, q), src);
  const ImagePtr one = p::turned(src, 1);
  EXPECT_EQ(one->width(), 4);
  EXPECT_EQ(one->height(), 6);
  // Anticlockwise: the top-right corner goes to the top-left.
  EXPECT_EQ(one->mat().at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(cv::norm(p::turned(src, -1)->mat(), p::turned(src, 3)->mat(), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(p::turned(src, 5)->mat(), one->mat(), cv::NORM_INF), 0);
  EXPECT_EQ(p::turned(src, 1), one);
}

// ---------------------------------------------------------------------------------------------
// Hand crops and shapes

TEST(ManualBox, LeftTopTruncateRightBottomRoundAndClamp) {
  using B = core::face::CropBox;
  EXPECT_EQ(p::manual_box({1400, 1800}, {0.1, 0.2, 0.6, 0.7}), (B{140, 360, 840, 1260}));
  EXPECT_EQ(p::manual_box({1400, 1800}, {-0.05, 0.2, 1.1, 0.7}), (B{0, 360, 1400, 1260}));
  EXPECT_EQ(p::manual_box({1001, 1800}, {0.1, 0.2, 0.5005, 0.7}), (B{100, 360, 501, 1260}));
}

TEST(Shaped, GrowsTheShortSideThenShrinksToFit) {
  using B = core::face::CropBox;
  struct Case {
    B box;
    double aspect;
    cv::Size size;
    B want;
  };
  const double a = 35.0 / 45.0;
  for (const auto& c : std::vector<Case>{
           {{140, 360, 840, 1260}, a, {1400, 1800}, {140, 360, 840, 1260}},
           {{140, 360, 840, 1260}, 1.0, {1400, 1800}, {40, 360, 940, 1260}},
           {{0, 0, 700, 900}, 1.0, {1400, 1800}, {0, 0, 900, 900}},
           {{0, 100, 600, 500}, a, {600, 700}, {28, 0, 572, 700}},
           {{0, 0, 707, 900}, a, {1400, 1800}, {0, 0, 707, 900}},
           {{0, 0, 709, 900}, a, {1400, 1800}, {0, 0, 709, 912}},
           {{10, 10, 10, 90}, a, {1400, 1800}, {10, 10, 10, 90}},
       }) {
    EXPECT_EQ(p::detail::shaped(c.box, c.aspect, c.size), c.want)
        << c.box.left << "," << c.box.top << "," << c.box.right << "," << c.box.bottom;
  }
}

// ---------------------------------------------------------------------------------------------
// Background again and caption

TEST(BackgroundAgain, ClearPixelsGetTheColourAndThePersonKeepsTheSliders) {
  cv::Mat img(1, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  cv::Mat alpha = (cv::Mat_<std::uint8_t>(1, 4) << 0, 64, 128, 255);
  const cv::Mat out = p::detail::background_again(img, alpha, p::Rgb{255, 255, 255});
  ASSERT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  // Weight 128 of 255: 10*128/255 + 255*127/255 = 132.02 -> 132.
  EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(132, 137, 142));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 2), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 3), cv::Vec3b(10, 20, 30));

  cv::Mat rgba(1, 4, CV_8UC4, cv::Scalar(10, 20, 30, 7));
  const cv::Mat clear = p::detail::background_again(rgba, alpha, std::nullopt);
  ASSERT_EQ(clear.type(), CV_8UC4);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(clear.at<cv::Vec4b>(0, x)[3], alpha.at<std::uint8_t>(x));
}

TEST(Caption, StripHeightFollowsShareWithItsLimits) {
  struct Case {
    int h;
    double share;
    int want;
  };
  for (auto c : std::vector<Case>{{900, 0.16, 144},
                                  {531, 0.08, 42},
                                  {200, 0.08, 20},
                                  {901, 0.6, 450},
                                  {250, 0.25, 62},
                                  {254, 0.25, 64},
                                  {30, 0.16, 20}}) {
    EXPECT_EQ(p::detail::band_height(c.h, c.share), c.want) << c.h << " x " << c.share;
  }
}

TEST(Caption, KeepsTheCellSizeSqueezesThePhotoAndPutsAWhiteStripBelow) {
  const cv::Mat cell(900, 700, CV_8UC3, cv::Scalar(200, 0, 0));
  EXPECT_EQ(p::detail::captioned(cell, std::nullopt).data, cell.data);
  const cv::Mat out = p::detail::captioned(cell, p::Caption{{"ANNA", "17.12.2026"}, 0.16});
  ASSERT_EQ(out.size(), cell.size());
  EXPECT_EQ(out.at<cv::Vec3b>(700, 350), cv::Vec3b(200, 0, 0));    // photo above 756
  EXPECT_EQ(out.at<cv::Vec3b>(899, 1), cv::Vec3b(255, 255, 255));  // strip corner
  cv::Mat strip = out(cv::Rect(0, 756, 700, 144));
  double lo;
  cv::minMaxLoc(strip.reshape(1), &lo);
  EXPECT_LT(lo, 128) << "the strip carries dark text";

  const cv::Mat blank = p::detail::captioned(cell, p::Caption{{}, 0.16});
  cv::Mat blank_strip = blank(cv::Rect(0, 756, 700, 144));
  EXPECT_EQ(cv::countNonZero(blank_strip.reshape(1) != 255), 0);

  cv::Mat rgba(400, 300, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  const cv::Mat t = p::detail::captioned(rgba, p::Caption{{"A"}, 0.1});
  ASSERT_EQ(t.type(), CV_8UC4);
  EXPECT_EQ(t.at<cv::Vec4b>(10, 10)[3], 0);
  EXPECT_EQ(t.at<cv::Vec4b>(399, 0)[3], 255);
}

// ---------------------------------------------------------------------------------------------
// Beauty stage

TEST(Smoothing, SliderScalesOrRaisesTheProfilesEvening) {
  struct Case {
    const char* name;
    double factor, smooth, evening, detail;
  };
  for (auto c : std::vector<Case>{{"Balanced", 0.5, 0.275, 0.0, 0.35},
                                  {"Balanced", 1.5, 0.775, 0.3, 0.35},
                                  {"Balanced", 2.0, 1.0, 0.6, 0.35},
                                  {"Gentle", 2.0, 1.0, 0.6, 0.25},
                                  {"Colour only", 1.5, 0.5, 0.3, 0.35},
                                  {"Off", 2.0, 1.0, 0.6, 0.35}}) {
    const auto out = p::detail::smoothing(*core::beauty::find_profile(c.name), c.factor);
    EXPECT_NEAR(out.smooth, c.smooth, 1e-12) << c.name << " " << c.factor;
    EXPECT_NEAR(out.evening, c.evening, 1e-12) << c.name << " " << c.factor;
    EXPECT_NEAR(out.detail, c.detail, 1e-12) << c.name << " " << c.factor;
  }
  EXPECT_FALSE(static_cast<bool>(p::detail::smoothing(*core::beauty::find_profile("Off"), 0.5)));
}

TEST(GentlerThan, StepsOneProfileDown) {
  EXPECT_EQ(p::detail::gentler_than("Studio"), "Balanced");
  EXPECT_EQ(p::detail::gentler_than("Balanced"), "Gentle");
  EXPECT_EQ(p::detail::gentler_than("Gentle"), "Colour only");
  EXPECT_EQ(p::detail::gentler_than("Colour only"), "Off");
  EXPECT_EQ(p::detail::gentler_than("Off"), std::nullopt);
  EXPECT_EQ(p::detail::gentler_than("Glamour"), std::nullopt);
  EXPECT_EQ(p::detail::back_off_note("Gentle", "Balanced"),
            "eased to Gentle - Balanced was costing this face its texture");
}

TEST(Beautified, OffAtNeutralReturnsTheVeryImageAndNoReading) {
  const ImagePtr src = grey_image(64, 64);
  PhotoJob job = plain_job();
  for (const char* name : {"Off", "No such profile"}) {
    job.beauty = name;
    const p::Beautified b = p::detail::beautified(src, job, std::nullopt);
    EXPECT_EQ(b.image, src) << name;
    EXPECT_EQ(b.reading, nullptr) << name;
  }
  job.beauty = "Off";
  job.skin_smooth = 0.5;
  EXPECT_EQ(p::detail::beautified(src, job, std::nullopt).image, src);
}

// ---------------------------------------------------------------------------------------------
// Turning the face box with the photo

TEST(TurnBox, BoxFollowsTheTurnAboutTheMiddle) {
  const core::face::Box centred{40, 40, 20, 20};
  const auto same = p::detail::turn_box(centred, {101, 101}, 15.0);
  EXPECT_NEAR(same.x, 40, 1e-9);
  EXPECT_NEAR(same.y, 40, 1e-9);
  // A box right of the middle goes up when the picture turns anticlockwise by 90 degrees.
  const auto up = p::detail::turn_box({80, 45, 10, 10}, {101, 101}, 90.0);
  EXPECT_NEAR(up.x + 5, 50, 1e-9);
  EXPECT_NEAR(up.y + 5, 15, 1e-9);
}

// ---------------------------------------------------------------------------------------------
// Composing a real portrait

namespace {

// The real portrait with a cut-out alpha: an ellipse round the person, so the test needs no model.
ImagePtr portrait_cutout() {
  cv::Mat rgb = core::codecs::read_image(testsupport::asset("astronaut.png"));
  cv::Mat alpha(rgb.size(), CV_8U, cv::Scalar(0));
  cv::ellipse(alpha, {256, 300}, {170, 260}, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  return Image::make(core::image::put_alpha(rgb, alpha));
}

}  // namespace

TEST(Compose, SecondCallIsTheSameResultAndSlidersReuseTheRetouch) {
  p::forget();
  const ImagePtr src = portrait_cutout();
  PhotoJob job = plain_job();
  job.cutout = true;
  const p::ResultPtr first = p::compose(src, 512, job);
  EXPECT_TRUE(p::composed(src, 512, job));
  EXPECT_TRUE(p::ready(src, 512, job));
  EXPECT_EQ(p::compose(src, 512, job), first);

  const int retouches = p::detail::runs("retouched");
  PhotoJob brighter = job;
  brighter.sliders = {1.2, 1.0, 1.0, 1.0, 1.0};
  EXPECT_TRUE(p::ready(src, 512, brighter));
  EXPECT_FALSE(p::composed(src, 512, brighter));
  const p::ResultPtr lit = p::compose(src, 512, brighter);
  EXPECT_EQ(p::detail::runs("retouched"), retouches) << "a slider change reuses the retouch";
  EXPECT_NE(lit->image, first->image);

  // Same pixels in a new image object: computed again.
  const ImagePtr twin = Image::make(src->mat().clone());
  EXPECT_FALSE(p::ready(twin, 512, job));

  p::forget();
  EXPECT_FALSE(p::ready(src, 512, job));
  EXPECT_FALSE(p::composed(src, 512, job));
}

TEST(Compose, PrepareFillsTheCachesAWindowWaitsOn) {
  p::forget();
  const ImagePtr src = portrait_cutout();
  PhotoJob job = plain_job();
  job.cutout = true;
  p::prepare(src, 512, job);
  EXPECT_TRUE(p::ready(src, 512, job));
  EXPECT_TRUE(p::composed(src, 512, job));
  PhotoJob capped = job;
  capped.caption = p::Caption{{"A"}, 0.1};
  EXPECT_TRUE(p::ready(src, 512, capped));
}

TEST(Compose, CutOutOnAColourAndTransparentAndPlainPhoto) {
  p::forget();
  const ImagePtr src = portrait_cutout();
  PhotoJob job = plain_job();
  job.cutout = true;
  job.bg = p::Rgb{0, 102, 204};
  const auto coloured = p::compose(src, 512, job);
  ASSERT_EQ(coloured->image->mat().type(), CV_8UC3);
  EXPECT_EQ(coloured->image->mat().at<cv::Vec3b>(0, 0), cv::Vec3b(0, 102, 204));
  EXPECT_FALSE(coloured->fit.has_value());
  EXPECT_EQ(coloured->beauty_note, "");
  EXPECT_EQ(coloured->reading, nullptr);

  job.bg = std::nullopt;
  const auto clear = p::compose(src, 512, job);
  ASSERT_EQ(clear->image->mat().type(), CV_8UC4);
  EXPECT_EQ(clear->image->mat().at<cv::Vec4b>(0, 0)[3], 0);

  const ImagePtr photo = Image::make(core::image::to_rgb(src->mat()));
  PhotoJob plain = plain_job();
  const auto cell = p::compose(photo, 512, plain);
  EXPECT_EQ(cell->image->mat().type(), CV_8UC3);
  const double aspect = static_cast<double>(cell->image->width()) / cell->image->height();
  EXPECT_NEAR(aspect, 35.0 / 45.0, 0.01);
}

TEST(Compose, DocumentRuleCropsTheRealPortraitAndReportsAVerdict) {
  p::forget();
  const ImagePtr src = portrait_cutout();
  PhotoJob job = plain_job();
  job.cutout = true;
  job.document_id = "us_visa";
  ASSERT_NE(core::documents::get(job.document_id), nullptr);
  const auto doc = core::documents::get(job.document_id);
  job.photo_mm = doc->size_mm;
  job.head_fraction = doc->head_fraction();
  const auto r = p::compose(src, 512, job);
  ASSERT_TRUE(r->fit.has_value());
  const double aspect = static_cast<double>(r->image->width()) / r->image->height();
  EXPECT_NEAR(aspect, doc->aspect(), 0.02);
  EXPECT_GT(r->native_w, 0);
  EXPECT_LE(r->native_w, 512);

  const auto draft = p::compose_draft(src, 512, job);
  EXPECT_LE(draft->image->width(), p::DRAFT_WIDTH);
  EXPECT_EQ(draft->fit, r->fit) << "a draft reports the full photo's verdict";

  // The operator's own crop is still judged against the rule, on the measured head.
  ASSERT_TRUE(r->fit->measured);
  job.manual_crop = std::array<double, 4>{0.15, 0.05, 0.85, 0.75};
  const auto hand = p::compose(src, 512, job);
  ASSERT_TRUE(hand->fit.has_value());
  EXPECT_TRUE(hand->fit->measured);
  EXPECT_EQ(hand->fit->bound_by, "hand");
}

TEST(Compose, CaptionStripAndBeautyNote) {
  p::forget();
  const ImagePtr src = portrait_cutout();
  PhotoJob job = plain_job();
  job.cutout = true;
  job.beauty = "Balanced";
  job.caption = p::Caption{{"ANNA", "17.12.2026"}, 0.16};
  const auto r = p::compose(src, 512, job);
  EXPECT_NE(r->reading, nullptr);
  EXPECT_EQ(r->beauty_note, r->reading->summary());
  const cv::Mat& m = r->image->mat();
  EXPECT_EQ(m.at<cv::Vec3b>(m.rows - 1, 0), cv::Vec3b(255, 255, 255));
}

TEST(Compose, TooFewSlidersIsAFailureAndStoresNothing) {
  p::forget();
  const ImagePtr src = portrait_cutout();
  PhotoJob job = plain_job();
  job.sliders = {1.0, 1.0};
  EXPECT_THROW(p::compose(src, 512, job), std::invalid_argument);
  EXPECT_FALSE(p::composed(src, 512, job));
}

// ---------------------------------------------------------------------------------------------
// Framing without a face

TEST(Cropped, HandCropWinsAndIsJudgedUnderADocument) {
  const ImagePtr work = grey_image(1400, 1800);
  PhotoJob job = plain_job();
  job.manual_crop = std::array<double, 4>{0.1, 0.2, 0.6, 0.7};
  job.whole_frame_size = true;
  auto [picture, fit] = p::detail::cropped(work, job, std::nullopt, std::nullopt);
  EXPECT_EQ(picture->width(), 700);
  EXPECT_EQ(picture->height(), 900);
  EXPECT_FALSE(fit.has_value()) << "no document rule, no verdict";

  job.document_id = "icao_35x45";
  auto [judged_pic, judged] = p::detail::cropped(work, job, std::nullopt, std::nullopt);
  ASSERT_TRUE(judged.has_value()) << "a hand crop is still judged against the rule";
  EXPECT_FALSE(judged->measured) << "no face, so the head was not measured";
  EXPECT_EQ(judged->box, (core::face::CropBox{140, 360, 840, 1260}));
}

TEST(Cropped, WholeFrameAndNoFaceFallBacks) {
  const ImagePtr work = grey_image(1400, 1800);
  PhotoJob job = plain_job();
  job.photo_mm = {1.0, 1.0};
  job.whole_frame_size = true;
  auto [whole, none] = p::detail::cropped(work, job, std::nullopt, std::nullopt);
  EXPECT_EQ(whole->width(), 1400);
  EXPECT_EQ(whole->height(), 1400);
  EXPECT_FALSE(none.has_value());

  job.whole_frame_size = false;
  job.document_id = "stale-id";
  auto [guess, no_fit] = p::detail::cropped(work, job, std::nullopt, std::nullopt);
  EXPECT_NEAR(static_cast<double>(guess->width()) / guess->height(), 1.0, 0.01);
  EXPECT_FALSE(no_fit.has_value());

  job.document_id = "icao_35x45";
  job.photo_mm = {35, 45};
  auto [estimated, est_fit] = p::detail::cropped(work, job, std::nullopt, std::nullopt);
  ASSERT_TRUE(est_fit.has_value());
  EXPECT_FALSE(est_fit->measured) << "no face: the document crop is estimated";
}

TEST(Cropped, ZeroPhotoSizeIsRefusedNotDividedBy) {
  const ImagePtr work = grey_image(100, 100);
  PhotoJob job = plain_job();
  job.photo_mm = {35, 0};
  EXPECT_THROW(p::detail::cropped(work, job, std::nullopt, std::nullopt), std::invalid_argument);
}

TEST(Compose, RealCutOutOfThePortraitOnAColourToTheUsRule) {
  p::forget();
  const cv::Mat rgb = core::codecs::read_image(testsupport::asset("astronaut.png"));
  core::background::set_custom_model(testsupport::asset("dis_medium.onnx").string());
  const cv::Mat cut = core::background::remove_bg(rgb, false, "custom");
  core::background::set_custom_model(std::nullopt);
  ASSERT_EQ(cut.type(), CV_8UC4);
  const ImagePtr src = Image::make(cut);

  PhotoJob job = plain_job();
  job.cutout = true;
  job.bg = p::Rgb{0, 102, 204};
  job.document_id = "us_visa";
  const auto* doc = core::documents::get(job.document_id);
  job.photo_mm = doc->size_mm;
  job.head_fraction = doc->head_fraction();
  const auto r = p::compose(src, rgb.cols, job);
  const cv::Mat& cell = r->image->mat();
  ASSERT_EQ(cell.type(), CV_8UC3);
  EXPECT_EQ(cell.at<cv::Vec3b>(2, 2), cv::Vec3b(0, 102, 204)) << "the wall became the colour";
  ASSERT_TRUE(r->fit.has_value());
  EXPECT_TRUE(r->fit->measured);
  EXPECT_TRUE(r->fit->head_ok) << r->fit->summary();
  EXPECT_NEAR(static_cast<double>(cell.cols) / cell.rows, 1.0, 0.02);
}

// ---------------------------------------------------------------------------------------------
// Document crops of a real portrait

TEST(Compose, PassportRulesPutTheRealHeadInsideTheRule) {
  // The astronaut's head read by eye from a zoomed view: top of the hair at row 15, chin at 176,
  // eye centres at rows 101 and 103.
  constexpr double kCrown = 15, kChin = 176, kEyes = 102;
  const ImagePtr src = Image::make(core::codecs::read_image(testsupport::asset("astronaut.png")));
  ASSERT_EQ(p::work_copy(src).scale, 1.0);  // the crop box is in the photo's own pixels
  for (const char* id : {"uk_passport", "us_visa"}) {
    SCOPED_TRACE(id);
    p::forget();
    const auto doc = core::documents::get(id);
    ASSERT_NE(doc, nullptr);
    PhotoJob job = plain_job();
    job.document_id = id;
    job.photo_mm = doc->size_mm;
    job.head_fraction = doc->head_fraction();
    const auto r = p::compose(src, 512, job);
    ASSERT_TRUE(r->fit.has_value());
    const core::face::CropBox box = r->fit->box;
    const cv::Mat& cell = r->image->mat();
    EXPECT_NEAR(static_cast<double>(cell.cols) / cell.rows, doc->aspect(), 0.02);
    ASSERT_LE(box.top, kCrown);
    ASSERT_GE(box.bottom, kChin);
    const double mm_per_px = doc->size_mm.second / box.height();
    const double head_mm = (kChin - kCrown) * mm_per_px;
    EXPECT_GE(head_mm, doc->head_mm->first);
    EXPECT_LE(head_mm, doc->head_mm->second);
    if (doc->eye_mm) {
      const double eye_mm = (box.bottom - kEyes) * mm_per_px;
      EXPECT_GE(eye_mm, doc->eye_mm->first);
      EXPECT_LE(eye_mm, doc->eye_mm->second);
    }
    EXPECT_TRUE(r->fit->measured);
    EXPECT_TRUE(r->fit->head_ok);
    EXPECT_TRUE(r->fit->eye_ok);
    EXPECT_TRUE(core::documents::issues(doc, &*r->fit).empty());
  }
}
