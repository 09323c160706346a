#include "core/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/codecs.h"
#include "core/image.h"
#include "support/tempdir.h"

namespace preview = core::preview;
namespace codecs = core::codecs;
namespace fs = std::filesystem;

namespace {

using testsupport::TempDir;

cv::Mat smooth(int w, int h, int type = CV_8UC3) {
  cv::Mat m(h, w, type);
  const int cn = m.channels();
  for (int y = 0; y < h; ++y) {
    uchar* p = m.ptr<uchar>(y);
    for (int x = 0; x < w; ++x) {
      p[x * cn] = static_cast<uchar>(x * 255 / w);
      p[x * cn + 1] = static_cast<uchar>(y * 255 / h);
      p[x * cn + 2] = 100;
      if (cn == 4) p[x * cn + 3] = 255;
    }
  }
  return m;
}

}  // namespace

TEST(LoadPreview, SizesAndScales) {
  TempDir dir;
  struct Case {
    cv::Size photo;
    int longest;
    cv::Size want;
    double scale;
  };
  const Case cases[] = {
      {{6000, 4000}, preview::PREVIEW_SIDE, {2048, 1365}, 2048.0 / 6000},
      {{4000, 3000}, preview::PREVIEW_SIDE, {2048, 1536}, 0.512},
      {{300, 400}, 100, {75, 100}, 0.25},
      {{700, 400}, 100, {100, 57}, 100.0 / 700},
      {{600, 400}, 100, {100, 67}, 100.0 / 600},
      {{2048, 1000}, preview::PREVIEW_SIDE, {2048, 1000}, 1.0},
      {{2049, 1000}, preview::PREVIEW_SIDE, {2048, 1000}, 2048.0 / 2049},
      {{500, 1}, 100, {100, 1}, 0.2},
      {{1, 500}, 100, {1, 100}, 1.0},
  };
  for (const auto& c : cases) {
    codecs::JpegOptions o;
    o.quality = 50;
    const auto f =
        dir.write("p.jpg", codecs::encode_jpeg(smooth(c.photo.width, c.photo.height), o));
    const auto p = preview::load_preview(f, c.longest);
    EXPECT_EQ(cv::Size(p.width, p.height), c.want) << c.photo;
    EXPECT_EQ(cv::Size(p.original_width, p.original_height), c.photo);
    EXPECT_DOUBLE_EQ(p.scale(), c.scale) << c.photo;
    ASSERT_EQ(p.rgba.size(), static_cast<size_t>(p.width) * p.height * 4);
    for (size_t i = 3; i < p.rgba.size(); i += 4) ASSERT_EQ(p.rgba[i], 255);
    EXPECT_EQ(p.path, f);
  }
}

TEST(LoadPreview, PreReducedShrinkStaysCloseToOnePass) {
  // A photo with fine detail, so that the block averages of the pre-reduction leave a trace: the
  // preview must be exactly the reduced-then-resampled picture, and still close to one pass.
  TempDir dir;
  cv::Mat img = smooth(700, 400);
  cv::Mat grain(img.size(), CV_8UC3);
  cv::randu(grain, 0, 40);
  img += grain;
  struct Case {
    cv::Size photo;
    cv::Size want;
    int fx, fy;
  };
  for (const Case& c : {Case{{700, 400}, {100, 57}, 2, 2}, Case{{600, 400}, {100, 67}, 2, 1}}) {
    const cv::Mat photo = img(cv::Rect({0, 0}, c.photo)).clone();
    const auto p = preview::load_preview(dir.write("s.png", codecs::encode_png(photo)), 100);
    ASSERT_EQ(cv::Size(p.width, p.height), c.want);
    const cv::Mat got(p.height, p.width, CV_8UC4, const_cast<uint8_t*>(p.rgba.data()));
    const cv::Rect2d area(0, 0, c.photo.width / double(c.fx), c.photo.height / double(c.fy));
    const cv::Mat reduced = core::image::to_rgba(core::image::resize_region(
        core::image::reduce(photo, c.fx, c.fy), c.want, core::image::Filter::lanczos, area));
    const cv::Mat one =
        core::image::to_rgba(core::image::resize(photo, c.want, core::image::Filter::lanczos));
    ASSERT_GT(cv::norm(reduced, one, cv::NORM_INF), 0) << "the case cannot tell the two apart";
    EXPECT_EQ(cv::norm(got, reduced, cv::NORM_INF), 0) << c.photo;
    EXPECT_LE(cv::norm(got, one, cv::NORM_INF), 3) << c.photo;
  }
}

TEST(LoadPreview, TransparentPhotosKeepAlphaAndTheSameSize) {
  TempDir dir;
  cv::Mat rgba = smooth(600, 400, CV_8UC4);
  rgba(cv::Rect(0, 0, 300, 400)).setTo(cv::Scalar(255, 0, 0, 0));  // left half transparent red
  const auto p = preview::load_preview(dir.write("a.png", codecs::encode_png(rgba)), 100);
  EXPECT_EQ(cv::Size(p.width, p.height), cv::Size(100, 67));
  const cv::Mat got(p.height, p.width, CV_8UC4, const_cast<uint8_t*>(p.rgba.data()));
  EXPECT_EQ(got.at<cv::Vec4b>(30, 5)[3], 0);
  EXPECT_EQ(got.at<cv::Vec4b>(30, 95)[3], 255);
  // Premultiplied resampling: the transparent red lends no colour to the opaque edge.
  const cv::Vec4b edge = got.at<cv::Vec4b>(30, 52);
  EXPECT_LT(edge[0], 170);
}

TEST(LoadPreview, SidewaysPhotoComesUpright) {
  TempDir dir;
  codecs::JpegOptions o;
  o.exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
            3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0,    0,    0};
  const auto p =
      preview::load_preview(dir.write("r.jpg", codecs::encode_jpeg(smooth(400, 300), o)), 100);
  EXPECT_EQ(p.original_width, 300);
  EXPECT_EQ(p.original_height, 400);
  EXPECT_EQ(cv::Size(p.width, p.height), cv::Size(75, 100));
}

TEST(LoadPreview, UnreadableFileFails) {
  TempDir dir;
  EXPECT_THROW(preview::load_preview(dir.write("x.png", {'x'})), codecs::DecodeError);
  EXPECT_THROW(preview::load_preview("/nonexistent/x.png"), fs::filesystem_error);
}
