#pragma once

// The one door through which every photo enters: a photo file becomes an upright, fully decoded,
// 8-bit "RGB" or "RGBA" image in sRGB. Also the flat variant for tools that write flat pictures,
// a face-free crop to an aspect ratio, and whether HEIC/HEIF photos can be opened here.
//
// Only reads files; keeps none open after a call returns. Safe to call from several threads.

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <span>

#include "core/codecs.h"
#include "core/config.h"

namespace core::photo {

// True when HEIC/HEIF photos can be decoded here; fixed when the component initialises.
// Code that runs during static initialisation should call heif_enabled() instead.
extern const bool HEIF;

// The value of HEIF, safe to call at any time (computed once, on first use).
bool heif_enabled();

// The default background of open_flat.
inline constexpr config::Rgb WHITE{255, 255, 255};

// Opens a photo file: decoded by content (first frame or page), turned upright by its EXIF
// orientation, converted to sRGB when an "RGB"/"RGBA" picture carries a colour profile, and
// reduced to 8-bit "RGB" (CV_8UC3) or "RGBA" (CV_8UC4, straight alpha). Throws what the decoder
// throws: std::filesystem::filesystem_error for a missing or unreadable file, codecs::DecodeError
// (the core's bad-photo failure) for a file that is not a picture, is cut off, is damaged or is
// too large. Nothing is logged here except a colour profile that could not be applied.
cv::Mat open_photo(const std::filesystem::path& path);

// open_photo, with any transparency laid on `background`: always "RGB". An "RGB" photo comes back
// as opened; for "RGBA" each channel is (c * a + b * (255 - a)) / 255 rounded to nearest.
cv::Mat open_flat(const std::filesystem::path& path, const config::Rgb& background = WHITE);

// Converts an "RGB" or "RGBA" image carrying the ICC profile `icc_profile` to sRGB (Little CMS,
// perceptual intent, no flags; alpha kept byte for byte). Returns `img` itself (same pixels) when
// the profile is empty or the image is not "RGB"/"RGBA", and also when the profile cannot be
// applied (damaged, or not an RGB profile): that case is logged at error level as "could not
// apply the colour profile; keeping the photo as it is" and never fails.
cv::Mat to_srgb(const cv::Mat& img, std::span<const std::uint8_t> icc_profile);

// The largest centred crop of `img` whose width / height is `aspect` (> 0), taken off the long
// side; an odd difference leaves the extra pixel on the right or bottom. The kept length is
// rounded half to even. Always a new image, in img's mode; never empty (at least 1 pixel kept).
// Throws std::invalid_argument for aspect <= 0 or an empty image.
cv::Mat fit_aspect(const cv::Mat& img, double aspect);

namespace detail {
// The decoded picture reduced to 8-bit "RGB" or "RGBA" without colour management.
cv::Mat eight_bit(const codecs::Decoded& d);
}  // namespace detail

}  // namespace core::photo
