#pragma once

// The retouch brush tools: the padded box and soft footprint of one brush segment, shaped brushes
// stamped as dabs, and the pixel rules of heal, dodge, burn, sponge, blur, sharpen and smudge.
// Every tool paints one segment (previous pointer position to the current one) into an 8-bit RGB
// picture in place and says whether it painted. Plain computation, no widget toolkit.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::retouch {

// A rectangle of the picture (left, top, right, bottom) in whole pixels, right and bottom
// exclusive.
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  // True when right <= left or bottom <= top.
  bool empty() const { return right <= left || bottom <= top; }
  cv::Rect rect() const { return {left, top, right - left, bottom - top}; }
  bool operator==(const Box&) const = default;
};

// A point in image pixels, fractions allowed; x to the right, y downwards.
using Point = cv::Point2d;

// One stamped dab: its centre and its own radius, in image pixels.
struct Dab {
  double x = 0;
  double y = 0;
  double radius = 0;
  bool operator==(const Dab&) const = default;
};

// The brush-shape controls of one stroke, with the stroke's carry-over and seeded random sequence.
// Make a new one for every stroke and every painter: `dabs` moves the carry-over and draws from the
// sequence, so a shape reused across strokes carries spacing and jitter from one into the other.
class BrushShape {
 public:
  BrushShape(double spacing = 25, double angle = 0, double roundness = 100, double dynamics = 0,
             std::uint64_t seed = 0)
      : spacing(spacing), angle(angle), roundness(roundness), dynamics(dynamics), seed(seed) {}

  double spacing;      // distance between dab centres, percent of the brush diameter
  double angle;        // direction of a dab's long axis in degrees, 0 along +x, growing toward +y
  double roundness;    // short axis as a percent of the long axis; 100 is round
  double dynamics;     // size jitter in percent
  std::uint64_t seed;  // seed of the random sequence (read at the first call of dabs)

  // True when a plain capsule looks the same as the dabs would: round, unjittered, spacing <= 25.
  bool smooth() const;

  // The dabs the segment p0 -> p1 lays at this radius, in order of distance from p0; advances the
  // carry-over and draws one uniform number per dab.
  std::vector<Dab> dabs(Point p0, Point p1, double radius);

  // Distance from the start of the next segment to its first dab, in pixels.
  double next() const { return next_; }

 private:
  double next_ = 0.0;
  bool seeded_ = false;
  std::uint64_t state_ = 0;
  double uniform();  // the next number in [0, 1)
};

// The shape's text form: its five settings, e.g.
// "BrushShape(spacing=25, angle=0, roundness=100, dynamics=0, seed=0)".
std::ostream& operator<<(std::ostream& out, const BrushShape& shape);

// A tool's pixel rule: takes the box's pixels (CV_64FC3, 0..255) and the weight alpha (CV_64FC1,
// footprint times amount) and returns the new pixels (CV_64FC3); it blends by alpha itself.
using Change = std::function<cv::Mat(const cv::Mat& block, const cv::Mat& alpha)>;

namespace detail {

// A 0-100 control value as a fraction 0..1 (clamped).
double amount(double percent);

// The rectangle one segment can touch: its bounding box grown by int(radius) + 2 and clipped to the
// picture; none when it misses the picture.
std::optional<Box> box(cv::Size size, Point p0, Point p1, double radius);

// The segment's coverage in `box` (CV_64FC1, box height x width, 0..1): 1.0 in the core, fading
// linearly over `feather` pixels to 0.0 at `radius`. A shape that is not smooth is stamped as its
// dabs (the per-pixel maximum); that advances the shape. `feather` must be at least 1.
cv::Mat footprint(const Box& box, Point p0, Point p1, double radius, double feather,
                  BrushShape* shape = nullptr);

// Applies `change` under one segment of `rgb` (8-bit RGB, changed in place) with the given
// softness (0-100 share of the radius that fades) and amount (0..1). Pixels where the weight is 0
// keep their exact values. False when nothing was painted.
bool dab(cv::Mat& rgb, Point p0, Point p1, double radius, double softness, double amount,
         const Change& change, BrushShape* shape = nullptr);

// The median of window `size` (odd) over an 8-bit RGB patch; windows of 14 and more run on a copy
// reduced by size / 7 with a 7 x 7 window and are enlarged back bilinearly.
cv::Mat median(const cv::Mat& patch, int size);

// The heal tool's median window for a radius and a diffusion (0-100): odd, 3 to 21.
int median_window(double radius, double diffusion);

}  // namespace detail

// The widest median window of heal, and the window used on a reduced copy.
inline constexpr int MAX_MEDIAN = 21;
inline constexpr int FAST_MEDIAN = 7;

// Heals one segment: the brushed area takes the median of the skin around it. Strength, softness
// and diffusion are 0-100 (clamped). False when nothing was painted.
bool heal(cv::Mat& rgb, Point p0, Point p1, double radius, double strength = 100,
          double softness = 45, double diffusion = 50, BrushShape* shape = nullptr);

// Lightens (dodge) or darkens (burn) one segment, most in the midtones; hue is kept.
bool dodge(cv::Mat& rgb, Point p0, Point p1, double radius, double exposure = 15, double flow = 30,
           double softness = 70, BrushShape* shape = nullptr);
bool burn(cv::Mat& rgb, Point p0, Point p1, double radius, double exposure = 15, double flow = 30,
          double softness = 70, BrushShape* shape = nullptr);

// Takes colour out toward the pixel's grey under one segment.
bool sponge(cv::Mat& rgb, Point p0, Point p1, double radius, double flow = 25, double softness = 70,
            BrushShape* shape = nullptr);

// Softens (Gaussian, sigma max(1, radius / 6)) or crisps up (unsharp mask 2 / 120 % / 2) one
// segment; strength x flow sets the mix, 100 - hardness the softness.
bool blur(cv::Mat& rgb, Point p0, Point p1, double radius, double strength = 50, double flow = 100,
          double hardness = 20, BrushShape* shape = nullptr);
bool sharpen(cv::Mat& rgb, Point p0, Point p1, double radius, double strength = 30,
             double flow = 100, double hardness = 20, BrushShape* shape = nullptr);

// Drags what lay under the brush where the segment began over where it ends.
bool smudge(cv::Mat& rgb, Point p0, Point p1, double radius, double strength = 50,
            double flow = 100, double hardness = 20, BrushShape* shape = nullptr);

// A tool's option values by name ("strength", "softness", "diffusion", "exposure", "flow",
// "hardness"); a value that is absent takes the tool's default, other keys are ignored.
using Options = std::map<std::string, double, std::less<>>;

// A brush tool called by its name.
using Tool = bool (*)(cv::Mat& rgb, Point p0, Point p1, double radius, const Options& values,
                      BrushShape* shape);

// The brush tools by name: "heal", "dodge", "burn", "sponge", "blur", "sharpen", "smudge".
const std::map<std::string, Tool, std::less<>>& tools();

// Calls the tool of that name. Throws core::errors::ValueError ("unknown tool 'x'") for a name
// outside tools().
bool paint(std::string_view name, cv::Mat& rgb, Point p0, Point p1, double radius,
           const Options& values = {}, BrushShape* shape = nullptr);

}  // namespace core::retouch
