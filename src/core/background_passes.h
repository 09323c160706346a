#pragma once

// Passes over a cut-out: pulling the outline in to the photo's own edge, re-colouring the
// half-transparent rim, snapping and feathering the alpha, and laying a cut-out on a colour.
// A cut-out is an 8-bit RGBA cv::Mat (CV_8UC4) whose alpha is the subject mask (255 = subject).
// Every pass leaves its input alone; where a pass does not apply it returns the very same Mat
// (out.data == in.data), otherwise a new image.

#include <array>
#include <opencv2/core.hpp>
#include <optional>

namespace core::background {

// ------------------------------------------------------------------------------ the cut-out run

// A progress note of a cut-out: one plain sentence.
using Note = std::function<void(const std::string&)>;

// Turns a photo (8-bit RGB) into a cleaned cut-out: RGBA of the photo's size, alpha the subject.
// The engine is the hair-edge model when `matting` is on, else `model`; a run that fails while the
// graphics card is in use switches the card off and is redone once on the CPU. The edge is then
// refined and its rim re-coloured; when those passes fail (an OpenCV, memory or value error) the
// raw cut comes back with the photo's own colour. Notes go to `on_note` when given. Blocking and
// slow: never on the interface thread. Failures of the cut itself reach the caller unchanged.
cv::Mat remove_bg(const cv::Mat& img, bool matting = false, std::string_view model = "ben2-base",
                  const Note& on_note = {});

namespace detail {

// The raw cut: RGBA of the photo's size with the engine's alpha, edge not cleaned. Its colour is
// the photo's own (hair-edge model) or the photo's colour x alpha / 255 (other models).
cv::Mat cut_out(const cv::Mat& img, bool matting = false, std::string_view model = "ben2-base",
                const Note& on_note = {});

// Test seams: replace the raw cut or the edge cleaning; an empty function restores the real one.
using RawCut = std::function<cv::Mat(const cv::Mat&, bool, std::string_view, const Note&)>;
void set_raw_cut(RawCut cut);
void set_edge_clean(std::function<cv::Mat(const cv::Mat&)> clean);

}  // namespace detail

// ---------------------------------------------------------------------- passes over a cut-out

// Defaults of refine_edge: side of the square box window of every local mean, the regulariser
// in squared grey units (0..1 scale), and how far inside the outline alpha may be lowered, in px.
inline constexpr int EDGE_RADIUS = 9;
inline constexpr double EDGE_EPS = 0.001;
inline constexpr double EDGE_REACH = 8;

// Defaults of decontaminate: the exponent that turns opacity into the share of a pixel's own
// colour that survives, the sigma of its blurs in px, the alpha at which a pixel counts as solid,
// and the width in px of the band inside the solid edge that is also corrected.
inline constexpr double DECONTAMINATE = 3;
inline constexpr double DECONTAMINATE_RADIUS = 6;
inline constexpr double SOLID_AT = 250;
inline constexpr double RING_PX = 5;
// Nearby-core share at which the ring correction acts at full strength.
inline constexpr double RING_TRUST = 0.2;
// Solid pixels at most this many px inside the solid edge are searched for bright specks.
inline constexpr double SPECK_BAND = 10;
// Brightness levels above the local 5x5 median that make a speck.
inline constexpr double SPECK_LIFT = 30;

// An (R, G, B) colour, each 0..255.
using Rgb = std::array<int, 3>;

// Pulls a fresh cut-out's outline in towards the edge of its own colour: within `reach` px inside
// the outline, where the alpha is more opaque than its guided-filter fit to the grey of the colour
// channels, the alpha is lowered by the excess, weighted by how much the grey varies there.
// Alpha never rises and the colour channels are copied unchanged. Returns `img` itself when it is
// not RGBA or `reach` <= 0. A `radius` below 1 is no valid window and throws cv::Exception; an
// `eps` that is not positive throws core::errors::ValueError.
cv::Mat refine_edge(const cv::Mat& img, int radius = EDGE_RADIUS, double eps = EDGE_EPS,
                    double reach = EDGE_REACH);

// Re-colours the half-transparent rim (and a thin band inside the solid edge) of a cut-out with
// the Gaussian-weighted colour of the solid subject nearby, so that the rim stops carrying the old
// background; bright specks near the solid edge take their 5x5 median. The alpha stays byte for
// byte. Returns `img` itself when it is not RGBA, `power` <= 0 or no pixel reaches `solid_at`.
cv::Mat decontaminate(const cv::Mat& img, double power = DECONTAMINATE,
                      double radius = DECONTAMINATE_RADIUS, double solid_at = SOLID_AT,
                      double ring = RING_PX);

// Snaps alpha below `lo` to 0 and above `hi` to 255, leaving the values between as they are.
// Returns `img` itself when it is not RGBA.
cv::Mat harden(const cv::Mat& img, int lo = 50, int hi = 200);

// Feathers the mask edge: the alpha alone is Gaussian-blurred with standard deviation `radius` px.
// Returns `img` itself when it is not RGBA or `radius` <= 0.
cv::Mat smooth_alpha(const cv::Mat& img, double radius = 1.0);

// Lays `img` (grey, grey+alpha, RGB or RGBA) on an opaque `color` and returns RGB; with no colour
// returns the image as a new RGBA (alpha 255 where it had none).
cv::Mat flatten(const cv::Mat& img, const std::optional<Rgb>& color);

// The photo itself as a cut-out that removed nothing: a new RGBA image (alpha 255 where the photo
// had none; an RGBA image keeps its own alpha).
cv::Mat kept_whole(const cv::Mat& img);

namespace detail {

// The guided image filter with one grey guide: `src` (CV_32F) as fitted from `guide` (CV_32F, same
// size) by local least-squares lines over `radius` x `radius` box windows. Not clipped.
cv::Mat guided(const cv::Mat& guide, const cv::Mat& src, int radius, double eps);

}  // namespace detail

}  // namespace core::background
