#pragma once

// Header-only inputs shared by the benchmarks (they link core but not test_support).

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/image.h"
#include "core/layout.h"

namespace testsupport {

// A 12-megapixel RGB photo stand-in (4000 x 3000): seeded uniform noise softened by a Gaussian
// blur of the given sigma, so that codecs and resamplers see some structure.
inline cv::Mat noise_photo_12mp(double blur_sigma) {
  cv::Mat p(3000, 4000, CV_8UC3);
  cv::RNG rng(3);
  rng.fill(p, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(p, p, {0, 0}, blur_sigma);
  return p;
}

#ifdef QUORVEL_TESTDATA
// A real portrait brought to the size of a work copy (1400 x 1800).
inline const cv::Mat& work_copy_portrait() {
  static const cv::Mat img = [] {
    const auto d =
        core::codecs::decode_file(std::filesystem::path(QUORVEL_TESTDATA) / "astronaut.png");
    return core::image::resize(core::image::to_rgb(d.pixels), cv::Size(1400, 1800),
                               core::image::Filter::bicubic);
  }();
  return img;
}

// The real portrait (grace_hopper.jpg) cropped round the face to 35 x 45 mm proportions and laid
// out by core::layout as a full A4 block of copies at `dpi`.
inline core::layout::Block portrait_a4_block(int dpi) {
  const auto d =
      core::codecs::decode_file(std::filesystem::path(QUORVEL_TESTDATA) / "grace_hopper.jpg");
  const cv::Mat head = core::image::to_rgb(d.pixels)(cv::Rect(76, 40, 378, 486)).clone();
  core::layout::SheetOptions opts;
  opts.dpi = dpi;
  return core::layout::block(head, {35, 45}, {210, 297}, opts);
}
#endif

}  // namespace testsupport
