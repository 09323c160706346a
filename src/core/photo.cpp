#include "core/photo.h"

#include <lcms2.h>
#include <libheif/heif.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "core/image.h"
#include "core/log.h"
#include "core/numeric.h"

namespace core::photo {

namespace {

core::log::Logger& logger() {
  static core::log::Logger& log = core::log::get_logger("core.photo");
  return log;
}

bool enable_heif() {
  // libheif is linked in; asking it for an HEVC decoder tells whether HEIC photos can be read.
  heif_init(nullptr);
  return codecs::heif_available();
}

bool is_colour(const cv::Mat& img) { return img.type() == CV_8UC3 || img.type() == CV_8UC4; }

struct LcmsContext {
  cmsContext ctx = cmsCreateContext(nullptr, nullptr);
  ~LcmsContext() {
    if (ctx) cmsDeleteContext(ctx);
  }
};

struct Profile {
  cmsHPROFILE h = nullptr;
  ~Profile() {
    if (h) cmsCloseProfile(h);
  }
};

struct Transform {
  cmsHTRANSFORM h = nullptr;
  ~Transform() {
    if (h) cmsDeleteTransform(h);
  }
};

}  // namespace

bool heif_enabled() {
  static const bool value = enable_heif();
  return value;
}

const bool HEIF = heif_enabled();

cv::Mat to_srgb(const cv::Mat& img, std::span<const std::uint8_t> icc_profile) {
  if (icc_profile.empty() || !is_colour(img)) return img;
  try {
    // Each call builds its own context, profiles and transform: nothing of Little CMS is shared
    // between threads.
    LcmsContext lc;
    if (!lc.ctx) throw std::runtime_error("cannot create a colour-management context");
    Profile src;
    src.h = cmsOpenProfileFromMemTHR(lc.ctx, icc_profile.data(),
                                     static_cast<cmsUInt32Number>(icc_profile.size()));
    if (!src.h) throw std::runtime_error("the embedded colour profile cannot be read");
    Profile srgb;
    srgb.h = cmsCreate_sRGBProfileTHR(lc.ctx);
    if (!srgb.h) throw std::runtime_error("cannot create the sRGB profile");
    Transform t;
    t.h =
        cmsCreateTransformTHR(lc.ctx, src.h, TYPE_RGB_8, srgb.h, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (!t.h)
      throw std::runtime_error("no RGB transform can be built from the embedded colour profile");
    cv::Mat rgb = img.type() == CV_8UC4 ? image::to_rgb(img) : img;
    cv::Mat out(rgb.size(), CV_8UC3);
    cv::parallel_for_(cv::Range(0, rgb.rows), [&](const cv::Range& r) {
      for (int y = r.start; y < r.end; ++y) {
        cmsDoTransform(t.h, rgb.ptr(y), out.ptr(y), static_cast<cmsUInt32Number>(rgb.cols));
      }
    });
    if (img.type() == CV_8UC4) out = image::put_alpha(out, image::get_alpha(img));
    return out;
  } catch (const std::exception&) {
    logger().exception("could not apply the colour profile; keeping the photo as it is");
    return img;
  }
}

namespace detail {

cv::Mat eight_bit(const codecs::Decoded& d) { return codecs::to_rgb8(d); }

}  // namespace detail

cv::Mat open_photo(const std::filesystem::path& path) {
  (void)heif_enabled();
  codecs::Decoded d = codecs::decode_file(path);
  // The turn works on any layout, so it happens before the mode is touched.
  d.pixels = codecs::orient(d.pixels, d.orientation);
  d.orientation = 0;
  if (d.mode == "RGB" || d.mode == "RGBA") {
    return to_srgb(d.pixels, d.icc_profile);
  }
  // Grey, palette, CMYK and deeper layouts: converted plainly, their profile dropped unapplied.
  return detail::eight_bit(d);
}

cv::Mat open_flat(const std::filesystem::path& path, const config::Rgb& background) {
  cv::Mat img = open_photo(path);
  if (img.type() != CV_8UC4) return img;
  return image::flatten(img, image::colour(background.r, background.g, background.b));
}

cv::Mat fit_aspect(const cv::Mat& img, double aspect) {
  if (!(aspect > 0)) throw std::invalid_argument("fit_aspect: aspect must be positive");
  if (img.empty()) throw std::invalid_argument("fit_aspect: empty image");
  const int w = img.cols, h = img.rows;
  if (static_cast<double>(w) / h > aspect) {
    const int keep = static_cast<int>(std::max(1LL, numeric::round_int(h * aspect)));
    const int left = static_cast<int>(numeric::floor_div(static_cast<long long>(w - keep), 2LL));
    return img(cv::Rect(left, 0, keep, h)).clone();
  }
  const int keep = static_cast<int>(std::max(1LL, numeric::round_int(w / aspect)));
  const int top = static_cast<int>(numeric::floor_div(static_cast<long long>(h - keep), 2LL));
  return img(cv::Rect(0, top, w, keep)).clone();
}

}  // namespace core::photo
