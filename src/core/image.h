#pragma once

// The shared image facility: resampling, filters, compositing, channel work and simple drawing on
// cv::Mat images. Every module uses these instead of its own copies so that the whole program
// resizes, blurs and converts pixels the same way.
//
// Layouts ("modes") are carried by the Mat type:
//   "L"    CV_8UC1   8-bit grey (also used for masks, 255 = subject / opaque)
//   "LA"   CV_8UC2   grey with straight alpha
//   "RGB"  CV_8UC3   red, green, blue (never BGR inside the program)
//   "RGBA" CV_8UC4   straight (not premultiplied) alpha, 255 = opaque
//   "F"    CV_32FC1  32-bit floating-point grey
// Functions take images by const& and never change them unless their name says so (paste, draw_line
// and the other "into" calls change their first argument in place). An image that comes back from
// a function may share pixels with its input only where the comment says so.

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <span>
#include <string>
#include <vector>

namespace core::image {

// Resampling filters. Their supports (in source pixels at a scale of 1) are 0 (nearest), 0.5
// (box), 1 (bilinear, hamming), 2 (bicubic, a = -0.5) and 3 (lanczos, three lobes). When
// shrinking, the support widens by the shrink factor so that every source pixel contributes
// (anti-aliased), unlike cv::resize's Lanczos.
enum class Filter { nearest, box, bilinear, hamming, bicubic, lanczos };

// Ways to turn an image by whole quarter turns or mirror it (the EXIF orientation steps).
enum class Transpose {
  flip_left_right,  // mirror left-right
  flip_top_bottom,  // mirror top-bottom
  rotate_90,        // a quarter turn anticlockwise
  rotate_180,
  rotate_270,  // a quarter turn clockwise
  transpose,   // mirror along the top-left to bottom-right diagonal
  transverse,  // mirror along the other diagonal
};

// The mode name of an image's layout: "L", "LA", "RGB", "RGBA", "F", "I;16" (CV_16UC1), "I"
// (CV_32SC1); "" for anything else.
std::string mode(const cv::Mat& img);

// The Mat type for a mode name ("L", "LA", "RGB", "RGBA", "F"); throws std::invalid_argument for
// another name.
int type_of(const std::string& mode);

// A colour for the calls below, in R, G, B, A order with alpha 255 unless given. Colours are
// always read in the image's channel order: "L" uses [0], "LA" uses [0] and [3], "RGB" [0..2],
// "RGBA" [0..3]; note that a bare cv::Scalar(r, g, b) has alpha 0.
inline cv::Scalar colour(double r, double g, double b, double a = 255) { return {r, g, b, a}; }
inline cv::Scalar grey(double v, double a = 255) { return {v, v, v, a}; }

// True when the image carries an alpha channel ("LA" or "RGBA").
bool has_alpha(const cv::Mat& img);

// ---------------------------------------------------------------------------------------------
// Construction and conversion

// A new image of the given mode and size filled with one colour (R, G, B, A; see colour()).
// Throws std::invalid_argument for an unknown mode.
cv::Mat new_image(const std::string& mode, cv::Size size,
                  const cv::Scalar& colour = {0, 0, 0, 255});

// A new image of the same size converted to the mode without colour management:
//   to "L":    ITU-R 601-2 luma in fixed point, (R*19595 + G*38470 + B*7471 + 0x8000) >> 16,
//              which equals round(R*299/1000 + G*587/1000 + B*114/1000) to within rounding of
//              exact halves; alpha plays no part;
//   to "RGB":  grey is copied to all three channels; alpha is dropped without compositing;
//   to "RGBA": alpha 255 where the input had none; "LA" carries its alpha over;
//   to "LA":   luma plus the alpha (255 where there was none);
//   to "F":    the luma (or grey) as floats 0..255.
// Converting to the image's own mode returns a copy. Throws std::invalid_argument for modes it
// cannot convert.
cv::Mat convert(const cv::Mat& img, const std::string& mode);

// Shorthands for convert().
cv::Mat to_grey(const cv::Mat& img);
cv::Mat to_rgb(const cv::Mat& img);
cv::Mat to_rgba(const cv::Mat& img);

// The alpha channel of an "RGBA" / "LA" image as "L"; for an image without alpha an "L" image of
// 255 everywhere.
cv::Mat get_alpha(const cv::Mat& img);

// A new image: the colour channels of `img` (RGB, RGBA, L or LA) with `alpha` ("L", same size) as
// its alpha channel. "RGB"/"RGBA" give "RGBA", "L"/"LA" give "LA".
cv::Mat put_alpha(const cv::Mat& img, const cv::Mat& alpha);

// Channel split and merge ("RGB" -> three "L" images, and back).
std::vector<cv::Mat> split(const cv::Mat& img);
cv::Mat merge(const std::vector<cv::Mat>& channels);

// Raw bytes of an image with rows packed top to bottom, no padding (any mode).
std::vector<std::uint8_t> to_bytes(const cv::Mat& img);

// Alpha premultiplication of "RGBA" in 8 bits, as the resampler does it:
// c' = (c*a + 128 + ((c*a + 128) >> 8)) >> 8, and back c = min(255, 255*c'/a) for 0 < a < 255
// (a = 0 and a = 255 keep the stored values).
cv::Mat premultiply(const cv::Mat& rgba);
cv::Mat unpremultiply(const cv::Mat& rgba);

// ---------------------------------------------------------------------------------------------
// Geometry

// Resizes to `size` (width, height > 0) with `filter`. "RGBA" and "LA" are resampled in
// premultiplied form (except with nearest) so that transparent pixels lend no colour, and the
// reducing gap does not apply to them. With `reducing_gap` > 0 an "L"/"RGB" image is first
// reduced by whole factors floor(old / new / reducing_gap) per axis (block averages) when either is
// 2 or more, then resampled to the exact size over the same area. Returns a new image (also when
// the size is unchanged). Supports "L", "LA", "RGB", "RGBA" and "F".
cv::Mat resize(const cv::Mat& img, cv::Size size, Filter filter = Filter::bicubic,
               double reducing_gap = 0.0);

// Resizes the source region `box` (x0, y0, x1, y1 in fractional source pixels) to `size`.
cv::Mat resize_region(const cv::Mat& img, cv::Size size, Filter filter, const cv::Rect2d& box);

// The rectangle `part` of resize(img, size, filter) (no reducing gap), computed alone and equal
// to it pixel for pixel: for redrawing a small changed area of a resized view. "L", "RGB" and
// "F" only; `part` is clipped to `size`.
cv::Mat resize_part(const cv::Mat& img, cv::Size size, Filter filter, const cv::Rect& part);

// Reduces by whole factors: each output pixel is the rounded average of a factor_x x factor_y
// block; blocks cut by the right or bottom edge average the pixels they have. The result is
// ceil(w / factor_x) x ceil(h / factor_y). Factors of 1 and 1 return a copy.
cv::Mat reduce(const cv::Mat& img, int factor_x, int factor_y);

// The size a thumbnail of `size` takes inside a `max_size` box: the aspect ratio kept, never
// larger than the image; of floor and ceil of the free side the one whose ratio is closer (floor
// on a tie), at least 1. Returns `size` itself when it already fits.
cv::Size thumbnail_size(cv::Size size, cv::Size max_size);

// Shrinks to thumbnail_size() with `filter` and `reducing_gap`; returns `img` itself (same data)
// when it already fits.
cv::Mat thumbnail(const cv::Mat& img, cv::Size max_size, Filter filter = Filter::bicubic,
                  double reducing_gap = 2.0);

// Mirrors or turns by quarter turns (a new image; width and height swap for the turns by 90 and
// 270 and for transpose / transverse).
cv::Mat transpose(const cv::Mat& img, Transpose op);

// Turns by `angle_deg` anticlockwise about the image centre. Multiples of 90 use transpose();
// other angles sample with `filter` (nearest, bilinear or bicubic) at pixel centres. With
// `expand` the canvas grows to hold the whole turned picture; outside areas take `fill`.
cv::Mat rotate(const cv::Mat& img, double angle_deg, Filter filter = Filter::nearest,
               bool expand = false, const cv::Scalar& fill = {0, 0, 0, 0});

// A new image of the region box (left, top, right, bottom exclusive) of `img`; parts of the box
// outside the image read as 0 (black, transparent). An empty box gives an empty Mat.
cv::Mat crop(const cv::Mat& img, int left, int top, int right, int bottom);
cv::Mat crop(const cv::Mat& img, const cv::Rect& box);

// Pastes `src` into `dst` with its top-left corner at `at`, clipped to `dst`. The modes must
// match (else std::invalid_argument). Changes `dst` in place.
void paste(cv::Mat& dst, const cv::Mat& src, cv::Point at);

// Pastes through `mask` ("L" of src's size, or "RGBA"/"LA" whose alpha is used): each channel of
// dst becomes (src*m + dst*(255-m)) / 255 rounded, so m = 255 copies and m = 0 keeps dst. With
// dst "RGBA", its alpha channel is blended the same way as the colours. Changes `dst` in place.
void paste(cv::Mat& dst, const cv::Mat& src, cv::Point at, const cv::Mat& mask);

// Fills the box (clipped) of `dst` with a colour, optionally through an "L" mask of the box's size.
void fill(cv::Mat& dst, const cv::Rect& box, const cv::Scalar& colour);
void fill(cv::Mat& dst, const cv::Rect& box, const cv::Scalar& colour, const cv::Mat& mask);

// Standard "over" compositing of two "RGBA" images of one size: `src` laid over `dst`. A new
// "RGBA" image; for an opaque dst each colour becomes (c*a + d*(255-a)) / 255 rounded.
cv::Mat alpha_over(const cv::Mat& dst, const cv::Mat& src);

// Lays an image on a solid colour through its alpha: "RGB" result; an image without alpha comes
// back as a copy converted to "RGB". Each channel (c*a + b*(255-a)) / 255 rounded to nearest.
cv::Mat flatten(const cv::Mat& img, const cv::Scalar& background);

// ---------------------------------------------------------------------------------------------
// Filters and point operations

// Gaussian blur whose radius is the standard deviation in pixels. 8-bit images ("L", "LA",
// "RGB", "RGBA"; every channel) take three passes of an extended box blur in each direction with
// edges extended, rounding after each pass; "F" images take a true Gaussian (OpenCV, edges
// replicated). Radius 0 returns a copy.
cv::Mat gaussian_blur(const cv::Mat& img, double radius);
// The same with different horizontal and vertical radii.
cv::Mat gaussian_blur(const cv::Mat& img, double radius_x, double radius_y);

// Box blur of a (fractional) radius, `passes` times in each direction.
cv::Mat box_blur(const cv::Mat& img, double radius, int passes = 1);

// Unsharp mask: blur with gaussian_blur(radius); each channel value v whose difference d = v - b
// from its blurred value b is larger than `threshold` (|d| > threshold) becomes
// clip(v + d * percent / 100) with the product divided as integers (truncated toward zero);
// others keep v. Every channel, alpha included, is treated.
cv::Mat unsharp_mask(const cv::Mat& img, double radius = 2.0, int percent = 150, int threshold = 3);

// 3 x 3 convolution, row by row from the top-left, each weight divided by `divisor` (0 means the
// sum of the weights, or 1 when that is 0), plus `offset`, clipped and truncated to 8 bits. The
// outermost rows and columns are copied unchanged. Each channel on its own (alpha too).
cv::Mat convolve3x3(const cv::Mat& img, const std::array<double, 9>& kernel, double divisor = 0.0,
                    double offset = 0.0);

// Median and maximum / minimum of each size x size window (odd size >= 1), edges replicated.
cv::Mat median_filter(const cv::Mat& img, int size = 3);
cv::Mat max_filter(const cv::Mat& img, int size = 3);
cv::Mat min_filter(const cv::Mat& img, int size = 3);

// Linear blend a + alpha * (b - a) per channel, in single precision, truncated toward zero and
// (for alpha outside 0..1) clipped. The images must have the same size and mode.
cv::Mat blend(const cv::Mat& a, const cv::Mat& b, double alpha);

// Maps every channel through one 256-entry table.
cv::Mat apply_lut(const cv::Mat& img, std::span<const std::uint8_t, 256> table);

// Maps each channel through its own 256-entry table: `tables` holds 256 entries per channel in
// channel order (256 x channels entries; with 256 entries every channel uses the same table).
cv::Mat apply_luts(const cv::Mat& img, std::span<const std::uint8_t> tables);

// ---------------------------------------------------------------------------------------------
// Drawing

// A straight line from `a` to `b` (pixel coordinates, rounded to whole pixels) `width` whole
// pixels wide, clipped to the image; width <= 1 draws a one-pixel line. Changes `img` in place.
void draw_line(cv::Mat& img, cv::Point2d a, cv::Point2d b, const cv::Scalar& colour, int width = 1);

// The outline of the rectangle with corners (x0, y0) and (x1, y1) inclusive, `width` pixels wide
// lying inside it; or filled. Changes `img` in place.
void draw_rectangle(cv::Mat& img, cv::Point a, cv::Point b, const cv::Scalar& colour, int width = 1,
                    bool filled = false);

}  // namespace core::image
