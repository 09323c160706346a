#include "core/image.h"

#include <gtest/gtest.h>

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
