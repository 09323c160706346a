#pragma once

// Screen previews: a small upright sRGB copy of a photo as plain RGBA bytes, for the photo canvas
// and the photo strip, which zoom and pan a preview rather than the full photo.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace core::preview {

// Default longest side of a preview, in pixels.
inline constexpr int PREVIEW_SIDE = 2048;

// A preview: immutable once made, so it may cross threads freely.
struct Preview {
  std::filesystem::path path;  // the photo's path as given (not resolved)
  // R, G, B, A bytes, rows top to bottom, no padding: exactly width * height * 4 bytes; A is 255
  // everywhere for a photo without transparency.
  std::vector<std::uint8_t> rgba;
  int width = 0;  // preview size in pixels
  int height = 0;
  int original_width = 0;  // the upright photo's size as opened
  int original_height = 0;

  // Preview pixels per photo pixel: width / original_width (1.0 when not shrunk).
  double scale() const {
    return original_width > 0 ? static_cast<double>(width) / original_width : 1.0;
  }
  bool operator==(const Preview&) const = default;
};

// Opens the photo with photo::open_photo and shrinks it to fit a `longest` x `longest` square
// (never enlarging): "RGB" with a Lanczos filter and a reducing gap of 3.0, "RGBA" premultiplied
// in one Lanczos pass. Throws whatever open_photo throws.
Preview load_preview(const std::filesystem::path& path, int longest = PREVIEW_SIDE);

}  // namespace core::preview
