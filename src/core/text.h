#pragma once

// TrueType text on images (FreeType): fonts by the names the program asks for, advance widths in
// fractional pixels, and lines drawn at an anchor point.
//
// Font names: "arial.ttf" and "arialbd.ttf" are served by Liberation Sans Regular and Bold (same
// metrics), "DejaVuSans-Bold.ttf" and "DejaVuSans.ttf" by DejaVu, all looked up under
// /usr/share/fonts; any other name is taken as a file path or a file name under /usr/share/fonts.

#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace core::text {

// A font file could not be found or read (the input/output failure callers fall back on).
class FontNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A font face at one pixel size. Cheap to copy (shared); safe to use from several threads (the
// FreeType face is guarded inside).
class Font {
 public:
  // The built-in default font (DejaVu Sans at 10 px, the renderer's own default size).
  Font();

  // Pixel size the font was opened at (the em size).
  int size() const;
  // Ascender (positive, above the baseline) and descender (negative, below) in pixels.
  double ascender() const;
  double descender() const;
  // The file the font came from.
  std::string path() const;

  struct Impl;
  explicit Font(std::shared_ptr<Impl> impl);
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// Opens a TrueType font by name (see above) at `size_px` pixels (> 0). Throws FontNotFound when
// the file is missing or unreadable, std::runtime_error when it is not a font. Fonts are cached
// per (name, size).
Font load_font(const std::string& name, int size_px);

// The built-in default font.
Font default_font();

// The advance width of one line of UTF-8 text in fractional pixels (kerning applied).
double advance(const Font& font, std::string_view text);

// The bounding box of a line's inked pixels drawn anchored at (0, 0) with `anchor`, in whole pixels
// (left, top, right, bottom exclusive as cv::Rect).
cv::Rect bbox(const Font& font, std::string_view text, std::string_view anchor = "la");

// Draws one line of UTF-8 text into an "RGB", "RGBA" or "L" image, anti-aliased, placed by
// `anchor` at `at` (pixels). Anchors are two letters: horizontal "l" (left edge), "m" (middle of
// the advance width), "r" (right edge); vertical "a" (ascender line), "t" (top of the line's own
// bounding box), "m" (halfway between ascender and descender), "s" (baseline), "b" (bottom of the
// bounding box), "d" (descender line). `colour` in the image's channel order; on "RGBA" the
// text is opaque (alpha 255 under full coverage). Changes `img` in place. Throws
// std::invalid_argument for an unknown anchor.
void draw_text(cv::Mat& img, cv::Point2d at, std::string_view text, const Font& font,
               const cv::Scalar& colour, std::string_view anchor = "la");

}  // namespace core::text
