#pragma once

// Face finding and head geometry: the face box (Haar cascade with a skin test, refereed by the
// YuNet model when it is present), eye boxes and landmarks, the head measurement, the crop box,
// tilt reading and levelling, red-eye repair and straightening with zoom.
//
// Coordinates are pixels of the image passed in, x to the right, y downwards, as doubles that are
// never rounded or clamped unless a function says so. Of two points the image-left one comes
// first. Finding nothing is an absent answer, never an error.

#include <array>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace core::face {

// --- constants ------------------------------------------------------------------------------

inline constexpr int DETECT_WIDTH = 800;  // working width of both detectors, pixels
inline constexpr double YUNET_SCORE = 0.6;
inline constexpr double YUNET_TO_CASCADE_W = 1.3;
inline constexpr double YUNET_TO_CASCADE_H = 0.96;
inline constexpr double YUNET_TO_CASCADE_DY = -0.007;
inline constexpr double YUNET_OVERRULE_AREA = 2.5;
inline constexpr double SKIN_MIN_A = 5.0;
inline constexpr double SKIN_MIN_B = -5.0;
inline constexpr double EYE_BOX_OF_FACE = 0.22;
inline constexpr double FACE_FRACTION = 0.4;
inline constexpr double HEADROOM = 0.15;
inline constexpr double HEAD_BAND = 0.65;
inline constexpr double CROWN_COVERAGE = 0.06;
inline constexpr double NECK_PLATEAU = 0.08;
inline constexpr int MAX_LEVEL_DEG = 20;
inline constexpr double MIN_LEVEL_DEG = 1.0;
inline constexpr double TILT_MARGIN = 0.8;
inline constexpr double RED_EYE_RATIO = 2.5;
inline constexpr double RED_EYE_CHANNEL = 0.3;
inline constexpr int RED_EYE_FLOOR = 120;
inline constexpr double RED_EYE_MIN_AREA = 0.01;

// File name of the YuNet face model that ships in the program's models folder.
inline constexpr const char* YUNET_FILE = "face_detection_yunet_2023mar.onnx";

// Path of the YuNet model beside the program.
std::filesystem::path yunet_model();

// File name of the 68-point facial landmark model in the program's models folder.
inline constexpr const char* LANDMARK_FILE = "shape_predictor_68_face_landmarks.dat";

// Path of the facial landmark model beside the program.
std::filesystem::path landmark_model();

// --- records --------------------------------------------------------------------------------

// A box (x, y, w, h) in pixels: a face box or an eye box. Real numbers, not clamped to the image.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Box&) const = default;
};

// Two points, image-left first.
using PointPair = std::pair<cv::Point2d, cv::Point2d>;

// Two eye boxes, image-left first.
using BoxPair = std::pair<Box, Box>;

// Landmarks of the largest YuNet face, in the photo's pixels.
struct YunetPoints {
  Box box;  // YuNet's own face box
  PointPair eyes;
  cv::Point2d nose;
  PointPair mouth;
  bool operator==(const YunetPoints&) const = default;
};

// A crop (left, top, right, bottom) in whole pixels, right and bottom exclusive.
struct CropBox {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const CropBox&) const = default;
};

// The marker that asks measure / crop_box / face_crop to find the face themselves.
struct AutoFace {
  bool operator==(const AutoFace&) const = default;
};
inline constexpr AutoFace AUTO{};

// A face argument that may be AUTO (detect now), absent (already looked, no face) or a box.
class FaceArg {
 public:
  FaceArg(AutoFace) : auto_(true) {}
  FaceArg(std::nullopt_t) {}
  FaceArg(const Box& box) : box_(box) {}
  FaceArg(const std::optional<Box>& box) : box_(box) {}
  bool is_auto() const { return auto_; }
  const std::optional<Box>& box() const { return box_; }

 private:
  bool auto_ = false;
  std::optional<Box> box_;
};

// The measured head: rows and columns in pixels of the measured image.
struct Head {
  double crown_y = 0.0;  // top of the head, hair included
  double chin_y = 0.0;
  std::optional<double> eye_y;  // mean row of the two eye centres; absent when not found
  double centre_x = 0.0;
  double confidence = 0.0;         // 0 to 1
  std::string source = "cascade";  // "silhouette", "cascade" or "guess"

  // Chin minus crown, at least one pixel.
  double height() const;
  // The head's share of a crop of crop_height pixels (a height below 1 counts as 1).
  double fraction_of(double crop_height) const;
  bool operator==(const Head&) const = default;
};

// A request that cannot be carried out because a size or share is zero or negative (a zero
// aspect, a zero face share, an image side of 0). Its message is a plain sentence.
class BadGeometry : public core::errors::ValueError {
 public:
  using core::errors::ValueError::ValueError;
};

// The face-finding data (a Haar cascade file) could not be read. The message names the file and
// says that faces cannot be found until it is repaired.
class FaceDataMissing : public core::errors::Error {
 public:
  using core::errors::Error::Error;
  const char* type_name() const noexcept override { return "FaceDataMissing"; }
};

// --- face detection -------------------------------------------------------------------------

// The one face of the photo (RGB, RGBA or grey, 8-bit) as a box in its pixels, or absent.
// Throws FaceDataMissing when the face cascade cannot be read.
std::optional<Box> detect(const cv::Mat& img);

// --- landmarks and eyes ---------------------------------------------------------------------

// The eyes and mouth corners of the largest YuNet face, or absent (no model, no face).
std::optional<std::pair<PointPair, PointPair>> features(const cv::Mat& img);

// The 68 points of the common facial landmark layout, in the photo's pixels: jaw 0-16 (the chin's
// lowest point is 8), brows 17-26, nose 27-35, eye contours 36-41 (image-left eye) and 42-47,
// mouth 48-67 (corners 48 and 54).
using Landmarks = std::array<cv::Point2d, 68>;

// The landmarks fitted inside a face box of the photo (RGB, RGBA or grey, 8-bit), or absent when
// the landmark model is missing or the fit gives no usable face. The model is loaded once, on
// first use (about a second): call this off the interface thread.
std::optional<Landmarks> landmarks(const cv::Mat& img, const Box& face);

// The centres of the two eye contours (means of points 36-41 and 42-47), image-left first.
PointPair landmark_eyes(const Landmarks& points);

// The two eye boxes of a face, image-left first, or absent. An absent face is found first.
std::optional<BoxPair> eye_boxes(const cv::Mat& img, const std::optional<Box>& face = std::nullopt);

// The centres of the two eye boxes, image-left first, or absent.
std::optional<PointPair> eye_centres(const cv::Mat& img,
                                     const std::optional<Box>& face = std::nullopt);

// The x of the eyes' midpoint, or absent.
std::optional<double> centre_line_x(const cv::Mat& img,
                                    const std::optional<Box>& face = std::nullopt);

// The face's own vertical line as (eye midpoint, mouth midpoint) from the YuNet landmarks, or
// absent.
std::optional<PointPair> midline(const cv::Mat& img);

// --- head measurement -----------------------------------------------------------------------

// Crown, chin, eye line and centre of the head. alpha is the cut-out's mask (one channel, or an
// RGBA image whose last channel is used), empty when there is none; it must be img's size. With
// the landmark model the chin is the fitted jaw's lowest point, and the eye contours give the eye
// line when the eye search finds none; without it the face box's estimate stands.
Head measure(const cv::Mat& img, const cv::Mat& alpha = {}, const FaceArg& face = AUTO);

// --- crop box -------------------------------------------------------------------------------

struct CropOptions {
  double face_fraction = FACE_FRACTION;  // share of the crop's height filled by the face box
  FaceArg face = AUTO;
  std::optional<Head> head;             // a measured head (used from confidence 0.5)
  std::optional<double> head_fraction;  // the head's wanted share of the crop's height
  std::optional<double> centre_x;       // x to centre on, overriding the face's own
};

// The crop of the given aspect (width / height) round the face or the measured head, inside the
// photo. Throws BadGeometry when aspect or face_fraction is not positive.
CropBox crop_box(const cv::Mat& img, double aspect, const CropOptions& options = {});

struct FaceCropOptions {
  double face_fraction = FACE_FRACTION;
  FaceArg face = AUTO;
  std::optional<double> centre_x;
};

// The photo's pixels inside crop_box (no resampling). Throws BadGeometry as crop_box does.
cv::Mat face_crop(const cv::Mat& img, double aspect, const FaceCropOptions& options = {});

// --- tilt and levelling ---------------------------------------------------------------------

// Roll of the eye line in degrees, positive when the head leans clockwise on screen; absent when
// there are no eyes or the magnitude is above MAX_LEVEL_DEG.
std::optional<double> eye_angle(const cv::Mat& img, const std::optional<Box>& face = std::nullopt);

// The eye line's roll read again on a crop round the face, where the face is found at a finer
// scale; falls back to the whole-photo reading when the crop gives none.
std::optional<double> tilt_angle(const cv::Mat& img, const std::optional<Box>& face = std::nullopt);

// Lean of the line from the eye midpoint to the mouth midpoint, same sign as eye_angle; absent
// without landmarks or beyond MAX_LEVEL_DEG.
std::optional<double> midline_angle(const cv::Mat& img);

// Turns the photo anticlockwise by angle degrees about its middle, same size and scale, corners
// filled by carrying the edge pixels on. Below MIN_LEVEL_DEG (or absent) returns img itself.
cv::Mat level(const cv::Mat& img, std::optional<double> angle);

// --- red-eye --------------------------------------------------------------------------------

// Pulls the red of red pupil pixels down to the mean of their green and blue. Returns img itself
// when nothing was repaired; an RGBA input keeps its alpha byte for byte.
cv::Mat fix_red_eye(const cv::Mat& img, const std::optional<Box>& face = std::nullopt);

// --- straightening --------------------------------------------------------------------------

// Turns anticlockwise by degrees and zooms just enough that no empty corner is left, keeping the
// size and middle; fill is the border value for the few outside samples. 0 returns img itself.
// Throws BadGeometry for an empty image.
cv::Mat straighten(const cv::Mat& img, double degrees, const cv::Scalar& fill);

// The region (x0, y0, x1, y1) of the straightened picture drawn at size, bilinear, with fill
// outside the photo. Throws BadGeometry for an empty image or view size.
cv::Mat straighten_view(const cv::Mat& img, double degrees, const cv::Scalar& fill,
                        const std::array<double, 4>& region, cv::Size size);

// --- internals exposed for tests ------------------------------------------------------------

namespace detail {

// The face model as the detection stack uses it: rows of 15 floats per face (box, eyes, nose,
// mouth corners, score) in pixels of the BGR working image it is given.
class FaceModel {
 public:
  virtual ~FaceModel() = default;
  // Sets the detector's input size; called before every detection under the model's lock.
  virtual void set_input_size(cv::Size size) = 0;
  // Rows (N x 15, CV_32F) of the faces found in a BGR image; empty for none.
  virtual cv::Mat detect(const cv::Mat& bgr) = 0;
};

// Puts a model in place of the YuNet file (nullptr marks the model unavailable).
void install_face_model(std::shared_ptr<FaceModel> model);

// Forgets the loaded cascades and models and points the loaders at the given places, so that the
// next use loads again (tests). Empty paths restore the installed defaults.
void reset_detectors(const std::filesystem::path& cascade_dir = {},
                     const std::filesystem::path& yunet_model = {},
                     const std::filesystem::path& landmark_model = {});

// The working image's scale for a photo width: min(1, DETECT_WIDTH / width).
double detect_scale(int width);

// The working image (RGB 8-bit) of the photo, and its scale.
std::pair<cv::Mat, double> working_image(const cv::Mat& img);

bool looks_like_skin(const cv::Mat& rgb, const Box& box);
std::optional<YunetPoints> yunet_points(const cv::Mat& img);
std::optional<std::pair<Box, PointPair>> yunet_face(const cv::Mat& img);
std::optional<BoxPair> yunet_eyes(const cv::Mat& img, const Box& face);
bool holds(const Box& outer, const Box& inner);
std::optional<BoxPair> eye_pair(const std::vector<Box>& found);
std::pair<std::optional<double>, std::optional<double>> silhouette_head(const cv::Mat& alpha,
                                                                        const Box& face);
std::array<double, 6> straighten_matrix(cv::Size size, double degrees);

}  // namespace detail

}  // namespace core::face
