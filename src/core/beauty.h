#pragma once

// Adaptive beauty: reads the person in a photo (skin mask, skin tone, colour cast, exposure,
// clothing) and then corrects the photo as far as a named beauty profile allows.
//
// Colour layout: every L*a*b* value in this module is the floating-point layout made by to_lab
// (L* 0..100, a* and b* centred on zero). OpenCV's 8-bit Lab layout (L* scaled to 0..255, a*/b*
// offset by 128) is never used, and neither is the tone tools' colour-managed LAB: the three are
// different conversions and must not be mixed. RGB values are on the 0..255 scale in R, G, B order.
//
// Names: the helpers that neighbouring modules share (to_lab, to_rgb, skin_mask) are public in
// this namespace without a leading underscore. Helpers that only the tests reach live in
// core::beauty::detail.

#include <array>
#include <cstddef>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/face.h"

namespace core::beauty {

// A face box (x, y, w, h) in the pixels of the image it was found on. The numbers may be
// fractional and the box may reach past the image edges; std::nullopt means "no face".
using FaceBox = cv::Rect2d;

// The face's feature points in image pixels, as face finding gives them: the left point of each
// pair is the one with the smaller x.
struct Features {
  cv::Point2d left_eye;
  cv::Point2d right_eye;
  cv::Point2d left_mouth;
  cv::Point2d right_mouth;
  bool operator==(const Features&) const = default;
};

// The face finder's records in the form this module takes them.
FaceBox to_face_box(const core::face::Box& box);
Features to_features(const std::pair<core::face::PointPair, core::face::PointPair>& points);

// ---------------------------------------------------------------------------------------------
// Tuning constants

// Control points (skin L*, target L*) of the tone-aware exposure target: linear between the
// points, held at the first target below the first point and at the last above the last.
inline constexpr std::array<std::pair<double, double>, 4> TONE_CURVE{
    {{40.0, 42.0}, {52.5, 57.0}, {66.0, 68.0}, {80.0, 75.0}}};
// Limit of the exposure correction, in stops either way.
inline constexpr double MAX_EXPOSURE_STOPS = 0.5;
// The one target L* for every face when tone adaptation is off.
inline constexpr double NEUTRAL_TARGET = 60.0;
// Reference skin a* and b*: the cast is how far the skin sits from these.
inline constexpr double SKIN_A = 14.0;
inline constexpr double SKIN_B = 17.0;
// Limit of each channel gain of the cast correction: 1/MAX_GAIN .. MAX_GAIN.
inline constexpr double MAX_GAIN = 1.12;
// Limit of the measured cast on a* and on b*, either way.
inline constexpr double MAX_CAST_SHIFT = 6.0;
// Standard deviation, in 8-bit Cr/Cb units, of the skin mask's fall-off with chroma distance.
inline constexpr double CHROMA_SIGMA = 14.0;
// Local lightness spread (L*) at or below which skin is even, and at or above which it is fully
// blotchy.
inline constexpr double EVEN_FLOOR = 7.0;
inline constexpr double EVEN_CEILING = 16.0;
// The L* separation wanted between clothing and the background colour.
inline constexpr double CLOTHING_GAP = 18.0;
// Eye region of the feature mask: vertical offset of the ellipse centre from the eye (negative is
// up), then its horizontal and vertical half-axes, each a fraction of the eye distance.
inline constexpr std::array<double, 3> FEATURE_EYE{-0.12, 0.34, 0.36};
// Added to half the mouth width for the mouth ellipse's horizontal half-axis (x eye distance).
inline constexpr double FEATURE_MOUTH_PAD = 0.12;
// Vertical half-axis of the mouth ellipse (x eye distance).
inline constexpr double FEATURE_MOUTH_RY = 0.22;
// Feathering of the feature mask: Gaussian sigma as a fraction of the eye distance (>= 0.5 px).
inline constexpr double FEATURE_SOFT = 0.06;

// ---------------------------------------------------------------------------------------------
// Profiles

// How far each correction goes; 1.0 means exactly what the measurement asks for. Values are not
// checked. A copy with fields changed is the way to derive a variant.
struct Profile {
  double cast = 1.0;      // share of the measured colour-cast correction
  double exposure = 1.0;  // share of the measured exposure correction
  double smooth = 0.55;   // how much of the measured blotchiness becomes evening strength
  double clothing = 1.0;  // share of the clothing separation from the background
  double detail = 0.35;   // micro-contrast put back off the skin after evening
  double evening = 0.0;   // the least evening strength applied, whatever the measurement

  bool operator==(const Profile&) const = default;
  // True when any correction but `detail` is non-zero; a false profile means no beauty pass.
  explicit operator bool() const {
    return cast != 0.0 || exposure != 0.0 || smooth != 0.0 || clothing != 0.0 || evening != 0.0;
  }
};

// Hash over the six fields, consistent with ==.
struct ProfileHash {
  std::size_t operator()(const Profile& p) const noexcept;
};

// The five named profiles in their fixed order, gentlest first: "Off", "Colour only", "Gentle",
// "Balanced", "Studio". Other modules rely on this order (choosers, the pipeline's back-off).
inline const std::array<std::pair<std::string_view, Profile>, 5> PROFILES{{
    {"Off", Profile{0.0, 0.0, 0.0, 0.0, 0.0}},
    {"Colour only", Profile{1.0, 1.0, 0.0, 1.0, 0.0}},
    {"Gentle", Profile{0.8, 0.8, 0.2, 0.8, 0.25}},
    {"Balanced", Profile{1.0, 1.0, 0.55, 1.0, 0.35}},
    {"Studio", Profile{1.15, 1.15, 0.95, 1.15, 0.5}},
}};

// The profile name the choosers start from, and the default of beautify and apply.
inline constexpr std::string_view DEFAULT_PROFILE = "Colour only";

// The row of PROFILES with that name, or nullopt.
std::optional<Profile> find_profile(std::string_view name);

// A profile given as a record or as the name of a row of PROFILES.
using ProfileChoice = std::variant<Profile, std::string>;

// ---------------------------------------------------------------------------------------------
// Reading

// What was measured of a person and what was decided from it. `read` fills it, `apply` adds its
// notes and the evening strength, the pipeline may add one more note; after that it is frozen
// (beautify hands it out as shared_ptr<const Reading>). `mask` shares its pixels between copies
// and is never written after `read` made it.
struct Reading {
  double skin_lightness = 0.0;                  // skin L* (0..100)
  std::pair<double, double> skin_ab{0.0, 0.0};  // skin a*, b*
  std::string tone = "unknown";                 // "deep", "medium", "light-medium", "light"
  bool adapted = true;                          // exposure target followed the skin tone
  double skin_fraction = 0.0;                   // mean of the skin mask over the photo (0..1)
  std::pair<double, double> cast{0.0, 0.0};     // a*, b* away from SKIN_A, SKIN_B (clipped)
  std::array<double, 3> gains{1.0, 1.0, 1.0};   // R, G, B multipliers taking the cast out
  double exposure_gain = 1.0;                   // lightness multiplier towards the target
  double smoothing = 0.0;                       // evening strength applied (0..1)
  double clothing_lightness = 0.0;              // L* of the clothing sample
  double clothing_shift = 0.0;                  // signed L* the clothing is to move
  std::vector<std::string> notes;               // plain-language notes, in order made
  cv::Mat mask;                                 // the skin mask read worked from, or empty

  // Equal when every field but `mask` is equal.
  bool operator==(const Reading& other) const;
  // "Nothing needed changing" without notes; otherwise the notes joined by " · ".
  std::string summary() const;
};

// A text form listing every field but the mask (for logs; nothing parses it).
std::string to_string(const Reading& reading);

// ---------------------------------------------------------------------------------------------
// Colour helpers

// sRGB (H x W x 3, 0..255, 8-bit or float) to the floating-point CIE Lab layout with the D65
// white: a CV_32FC3 array of the same size. Divides by 255 first so that OpenCV takes its float
// conversion. Throws cv::Exception on a malformed array. Never changes `rgb`.
cv::Mat to_lab(const cv::Mat& rgb);

// The floating-point Lab layout back to RGB: CV_32FC3 on the 0..255 scale, clipped to 0..255 but
// neither rounded nor narrowed to 8 bits.
cv::Mat to_rgb(const cv::Mat& lab);

// ---------------------------------------------------------------------------------------------
// Masks

// How surely each pixel is this person's skin: an H x W CV_32F array in 0..1 (above 0.5 is
// confident skin). `rgb` is H x W x 3 on the 0..255 scale (CV_32FC3 holding whole numbers, or
// CV_8UC3). Calibrated on two cheek patches of `face` (or of a fixed central box when there is no
// face); eyes, brows, lips and hair score low. All zeros when no cheek patch lies in the image.
// Never changes `rgb`; OpenCV failures propagate.
cv::Mat skin_mask(const cv::Mat& rgb, const std::optional<FaceBox>& face);

// Eyes, brows and lips of a face: an H x W CV_32F array, 1 over them and 0 elsewhere, with a
// feathered edge. All zeros when there are no features or the eyes are under 4 pixels apart.
cv::Mat feature_mask(cv::Size size, const std::optional<Features>& features);

// ---------------------------------------------------------------------------------------------
// Reading and applying

// Measures the person in `img` (8-bit grey, RGB or RGBA, or float RGB 0..255; an alpha channel is
// dropped). `face` is the face box or nullopt; `background` the (R, G, B) colour the subject will
// stand on, or nullopt (then no clothing shift is measured); `adapt` aims the exposure at a
// tone-dependent target.
// `subject`, when given, is the cut-out's mask (8-bit, 255 = subject) of the photo's size: the
// clothing band is then measured on its opaque pixels only (above 200), never on the backdrop
// that a cut-out still stores under its transparent pixels. When not given and `img` is RGBA,
// its own alpha channel serves as that mask. Returns a new reading; `img` is not changed.
Reading read(const cv::Mat& img, const std::optional<FaceBox>& face = std::nullopt,
             const std::optional<cv::Vec3d>& background = std::nullopt, bool adapt = true,
             const cv::Mat& subject = cv::Mat());

// Corrects `img` as far as `profile` allows, from what `reading` holds. Returns a new 8-bit RGB
// image, or `img` itself (the same cv::Mat, untouched) when the profile is false or the reading's
// skin_fraction is below 0.01. Appends one note per correction made to reading.notes and sets
// reading.smoothing when the evening ran. `alpha` (8-bit, 255 = subject, photo size) weights every
// step but the evening. Throws core::errors::ValueError for a profile name that is not in
// PROFILES (an empty name is a false profile), and cv::Exception for OpenCV failures.
cv::Mat apply(const cv::Mat& img, Reading& reading,
              const ProfileChoice& profile = std::string(DEFAULT_PROFILE),
              const std::optional<FaceBox>& face = std::nullopt, const cv::Mat& alpha = cv::Mat(),
              const std::optional<Features>& features = std::nullopt);

// The result of beautify: the corrected photo and the frozen reading that explains it.
struct Beautified {
  cv::Mat image;
  std::shared_ptr<const Reading> reading;
};

// Measures with `read`, then corrects with `apply`. `alpha` goes to apply as the subject weight
// and to read as the clothing band's subject mask. The image is `img` itself when apply leaves it.
Beautified beautify(const cv::Mat& img, const std::optional<FaceBox>& face = std::nullopt,
                    const ProfileChoice& profile = std::string(DEFAULT_PROFILE),
                    const std::optional<cv::Vec3d>& background = std::nullopt,
                    const cv::Mat& alpha = cv::Mat(), bool adapt = true,
                    const std::optional<Features>& features = std::nullopt);

// A frozen copy of `reading` with `note` appended (the pipeline's back-off note).
std::shared_ptr<const Reading> with_note(const Reading& reading, std::string note);

namespace detail {

// The tone class of a skin L*: "deep" below 45, "medium" below 60, "light-medium" below 72,
// "light" from 72 up.
std::string tone_name(double lightness);

// The L* a skin of that lightness is aimed at (piecewise linear over TONE_CURVE).
double tone_target(double lightness);

// The clothing sample: N x 3 CV_32F rows of RGB pixels (`rgb` CV_32FC3 or CV_8UC3) from the
// shoulder band below the face and away from skin (`skin` the skin mask). With `subject` (8-bit,
// 255 = subject) only pixels whose subject value is above 200 (opaque) are taken. 0 x 3 when the
// band is empty.
cv::Mat clothing_sample(const cv::Mat& rgb, const std::optional<FaceBox>& face, const cv::Mat& skin,
                        const cv::Mat& subject = cv::Mat());

// How blotchy the skin is, 0..1, leaving out the shape of the lighting. `lightness` is H x W L*
// (CV_32F), `mask` the skin mask of the same size.
double unevenness(const cv::Mat& lightness, const cv::Mat& mask);

// A soft band covering the shoulders and nothing above the chin: H x W CV_32F in 0..1.
cv::Mat below_face(cv::Size size, const std::optional<FaceBox>& face);

// OpenCV's GaussianBlur (kernel size from sigma, default border) run in row strips on several
// threads; the result equals one call on the whole of `src`. `dst` may be a view into a larger
// image of the right size and type: it is written in place.
void gaussian(const cv::Mat& src, cv::Mat& dst, double sigma);

// Rows of `img` narrowed to 8 bits the way the beauty pass does: clipped to 0..255 and each
// value's fraction dropped (not rounded). Any channel count; CV_32F or CV_64F in.
cv::Mat truncate_u8(const cv::Mat& img);

}  // namespace detail

}  // namespace core::beauty
