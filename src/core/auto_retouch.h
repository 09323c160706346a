#pragma once

// Auto retouch: the editor's one button. A style, a strength, five ticks and a few finer values
// become a beauty profile; one run reads the face, takes small dark spots off the skin, applies the
// beauty pass, crisps the eyes and sharpens for print, and says in plain words what it did.
//
// Every choice is carried as its display text and compared exactly; a text outside the vocabulary
// falls back to a neutral behaviour instead of failing. The records are values. A stage that
// changed nothing returns the very image it was given, and no stage changes its input.

#include <array>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/beauty.h"
#include "core/face.h"

namespace core::auto_retouch {

// --- vocabulary -----------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 3> STYLES{"Natural", "Document", "Studio"};
inline constexpr std::array<std::string_view, 3> STRENGTHS{"Light", "Natural", "Strong"};
inline constexpr std::array<std::string_view, 4> SPOTS{"Off", "Light", "Medium", "Strong"};
inline constexpr std::array<std::string_view, 2> COLOUR{"Auto", "Off"};

// The facial feature points: ((left eye, right eye), (left mouth corner, right mouth corner)) in
// the photo's pixels, as core::face::features gives them.
using FeaturePoints = std::pair<core::face::PointPair, core::face::PointPair>;

// --- records --------------------------------------------------------------------------------

// The finer values behind "Customize". The defaults are the "Natural" row of `defaults`.
struct Customize {
  int skin_smoothing = 12;                 // least evening-out of blotches, percent
  std::string spot_removal = "Medium";     // one of SPOTS; "Off" skips spot removal
  int face_light = 0;                      // -10..10: exposure correction x (1 + value / 20)
  int eye_detail = 8;                      // eye crispness, percent; 0 skips the eye step
  std::string colour_correction = "Auto";  // "Auto" keeps the colour-cast removal
  int print_sharpen = 10;                  // print sharpening (unsharp amount 3x this, percent)

  bool operator==(const Customize&) const = default;
};

// The finer values a strength starts from, for the panel to show; a strength outside STRENGTHS
// gets the "Natural" values.
Customize defaults(std::string_view strength = "Natural");

// Everything the panel collects. Made with no arguments: style "Natural", strength "Strong", every
// tick on and the "Strong" row of `defaults` (custom is independent of strength afterwards).
struct Settings {
  std::string style = "Natural";    // one of STYLES
  std::string strength = "Strong";  // one of STRENGTHS
  bool skin = true;                 // spot removal, evening-out and micro-contrast
  bool light = true;                // exposure correction
  bool colour = true;               // colour-cast removal and clothing rescue
  bool eye_detail = true;           // the eye crispness step (the tick; the amount is in custom)
  bool print_detail = true;         // sharpening for print
  Customize custom = defaults("Strong");

  bool operator==(const Settings&) const = default;
};

// The retouched photo, or why there is none.
struct Result {
  cv::Mat image;  // 8-bit RGB, always a new image; empty when the run failed
  bool ok = false;
  std::string message;             // one plain sentence for the operator
  std::vector<std::string> steps;  // the steps that did something, in the order they ran
  int spots = 0;                   // spots removed

  // Equal when every field is: the images by size, type and pixels (two empty images are equal).
  bool operator==(const Result& other) const;
};

// --- profile --------------------------------------------------------------------------------

// The beauty profile the choices mean (a new record; PROFILES is only read).
core::beauty::Profile profile_for(const Settings& settings);

// --- the run --------------------------------------------------------------------------------

// The message of a run that found no face.
inline constexpr const char* NO_FACE = "No face was found, so nothing was changed.";
// The message of a run where no step did anything.
inline constexpr const char* NOTHING = "Nothing needed changing.";

// Retouches a copy of img (any mode; an alpha channel is dropped from the working copy) as the
// settings say (absent: a default Settings). face and features are found when absent (features
// only when the spot or eye step could use them; where the face model gives none they come from
// the facial landmarks). alpha, the cut-out's mask at the photo's size, only weights the beauty
// corrections. Out-of-memory, invalid-value and operating-system failures come back as a result
// without an image whose message is the failure's title and ". The photo was not changed.";
// any other failure propagates. Slow (face finding, the skin reading): run it off the interface
// thread.
Result run(const cv::Mat& img, const std::optional<Settings>& settings = std::nullopt,
           const std::optional<core::face::Box>& face = std::nullopt,
           const std::optional<FeaturePoints>& features = std::nullopt,
           const cv::Mat& alpha = cv::Mat());

// The eye step: an unsharp mask of the whole photo (radius max(1, face width / 250), amount
// percent x 6, threshold 2) blended in through feathered ellipses over the two eyes. Returns rgb
// itself when the eyes are under 4 pixels apart, else a new image.
cv::Mat eye_detail(const cv::Mat& rgb, const core::face::Box& face, const FeaturePoints& features,
                   int percent);

// --- spot removal ---------------------------------------------------------------------------

// Takes small, roundish, lone dark marks off the smooth skin of the inner face (away from eyes,
// brows, nose and mouth) and blends each into the median of its surroundings. level is one of
// SPOTS; "Off", any other text, no features, eyes under 8 pixels apart or a face box with no
// area inside the photo remove nothing. Returns (rgb itself, 0) when nothing was removed,
// otherwise a new image and the count of spots removed.
std::pair<cv::Mat, int> remove_spots(const cv::Mat& rgb, const core::face::Box& face,
                                     const std::optional<FeaturePoints>& features = std::nullopt,
                                     std::string_view level = "Medium");

namespace detail {

// The PROFILES entry a strength starts from; "Balanced" for a strength without a row.
std::string_view base_profile(std::string_view strength);

// How much darker than its surroundings a mark must be (percent of full scale), and the spot scale
// as a share of the face width, for a spot level; absent for "Off" and any other text.
std::optional<double> spot_depth(std::string_view level);
std::optional<double> spot_size(std::string_view level);

// Runs `steps` and turns its out-of-memory, invalid-value and operating-system failures into the
// failed result (logged with the traceback); every other failure propagates.
Result guard(const std::function<Result()>& steps);

// The run without its guard: every failure propagates. settings is required.
Result run(const cv::Mat& img, const Settings& settings, std::optional<core::face::Box> face,
           std::optional<FeaturePoints> features, const cv::Mat& alpha);

// The feature points of a face: the face model's, else eye-contour centres and mouth corners of
// the facial landmarks fitted in the box; absent when neither is available.
std::optional<FeaturePoints> feature_points(const cv::Mat& rgb, const core::face::Box& face);

}  // namespace detail

}  // namespace core::auto_retouch
