#pragma once

// What is worth knowing before someone prints dozens of copies of a bad photo: a list of plain
// findings, and the face detail measures behind them.

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/documents.h"
#include "core/face.h"
#include "core/pipeline.h"

namespace core::quality {

// A finding: severity "bad" or "warn" and one plain sentence for the operator. The window asks
// before printing only about "bad" findings.
using Finding = documents::Issue;

inline constexpr int FACE_PROBE_WIDTH = 200;   // width of every face probe, pixels
inline constexpr double MIN_RETENTION = 0.75;  // least share of face detail a retouch may keep
inline constexpr double BLUR_MIN = 2.0;        // detail score below which a face is blurred
inline constexpr int DARK_MAX = 60;            // mean face grey below which it is underexposed
inline constexpr int BRIGHT_MIN = 205;         // mean face grey above which it is overexposed
inline constexpr double CLIPPED_MAX = 0.12;    // share of clipped face greys that loses detail
inline constexpr double TILT_WARN_DEG = 3.0;   // eye-line roll that an unlevelled photo reports

// The face probe: the box cut from `img` (outside reads as black, a cut-out's transparency as
// white), as RGB FACE_PROBE_WIDTH wide; empty when the box is narrower than 8 pixels.
cv::Mat face_patch(const cv::Mat& img, const face::Box& face);

// Detail score of the face: edge energy per unit contrast, 0 or more; 0 with no probe.
double sharpness(const cv::Mat& img, const face::Box& face);

// The face box found in `img`, or the centre guess (a quarter in, a fifth down, half the size).
face::Box face_or_centre(const cv::Mat& img);

// The face detail of `after` as a share of the detail in `before` (unclamped; 1.0 when `before`
// has none). `face` is the box in `before`; found when not given.
double retention(const cv::Mat& before, const cv::Mat& after,
                 const std::optional<face::Box>& face = std::nullopt);

// Brightness and clipping findings of the face box; `after` is appended to each message, and the
// flat `background` colour is left out of the measure when enough of the probe is the person.
std::vector<Finding> exposure_issues(const cv::Mat& img, const face::Box& face,
                                     const std::string& after = "",
                                     const std::optional<cv::Vec3b>& background = std::nullopt);

// The inputs of a check beyond the source photo.
struct CheckInput {
  int native_width = 0;           // opened-photo pixels across the finished photo
  int needed_width = 0;           // pixels that width needs at print resolution
  std::optional<face::Box> face;  // face box in the source, or found here
  bool levelled = false;          // the photo is levelled automatically
  const documents::Document* document = nullptr;
  const documents::Fit* fit = nullptr;
  cv::Mat rendered;  // the finished photo, or empty
};

// Findings for one photo, the document rule's first; empty when all is well. The source face's
// sharpness and eye angle are remembered per image identity and face box, so a check run again on
// the same image after a slider change reuses them. Failures reach the caller.
std::vector<Finding> check(const pipeline::ImagePtr& img, const CheckInput& in);

// check() on pixels without an identity: they get a fresh one, so nothing is reused.
std::vector<Finding> check(const cv::Mat& img, const CheckInput& in);

// The message of the finding that stands for a check that could not be made.
inline constexpr const char* NOT_CHECKED =
    "This photo could not be checked — look it over before printing";

// check() for callers that show the list: a check that fails gives the single "bad" finding
// NOT_CHECKED (and logs why), never an empty list that reads as "all is well".
std::vector<Finding> check_or_report(const pipeline::ImagePtr& img, const CheckInput& in);
std::vector<Finding> check_or_report(const cv::Mat& img, const CheckInput& in);

namespace detail {

// The source face's detail score and eye angle, remembered for the last two (image, box) pairs.
// `img` is known by its identity (never by its pixel buffer, whose address a later image may
// get); the store holds the image while it remembers it.
std::pair<double, std::optional<double>> source_readings(const pipeline::ImagePtr& img,
                                                         const std::optional<face::Box>& face);

// How many times source_readings measured (tests tell a hit from a miss with it).
int source_measurements();

// Empties the store of source readings (tests).
void clear_source_readings();

}  // namespace detail

}  // namespace core::quality
