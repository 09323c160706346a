#include "core/face.h"

#include <dlib/image_processing/shape_predictor.h>
#include <dlib/opencv/cv_image.h>
#include <dlib/serialize.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <vector>

#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "core/numeric.h"

#ifndef QUORVEL_MODELS_DIR
#define QUORVEL_MODELS_DIR "models"
#endif
#ifndef QUORVEL_HAAR_DIR
#define QUORVEL_HAAR_DIR "/usr/share/opencv4/haarcascades/"
#endif

namespace core::face {

namespace {

core::log::Logger& logger() {
  static core::log::Logger& log = core::log::get_logger("core.face");
  return log;
}

// OpenCV's messages name whole paths; the log gets a file's name only, never its folder.
std::string without_folder(std::string text, const std::filesystem::path& file) {
  const std::string folder = file.parent_path().string();
  if (folder.empty()) return text;
  for (const std::string& f : {folder + "/", folder + "\\", folder}) {
    for (std::size_t at = text.find(f); at != std::string::npos; at = text.find(f, at)) {
      text.erase(at, f.size());
    }
  }
  return text;
}

int trunc_int(double v) { return static_cast<int>(std::trunc(v)); }

// The photo as 8-bit RGB: alpha dropped without compositing, grey copied to three channels.
// An RGB photo is used as it is, not copied.
cv::Mat to_rgb(const cv::Mat& img) {
  if (img.type() == CV_8UC3) return img;
  return core::image::to_rgb(img);
}

cv::Point2d centre_of(const Box& b) { return {b.x + b.w / 2.0, b.y + b.h / 2.0}; }

bool inside(const Box& b, const cv::Point2d& p) {
  return b.x <= p.x && p.x <= b.x + b.w && b.y <= p.y && p.y <= b.y + b.h;
}

PointPair left_first(const cv::Point2d& a, const cv::Point2d& b) {
  if (b.x < a.x || (b.x == a.x && b.y < a.y)) return {b, a};
  return {a, b};
}

// --- the detection stack: two cascades under one lock, the face model under another ---------

class OpenCvFaceModel : public detail::FaceModel {
 public:
  explicit OpenCvFaceModel(cv::Ptr<cv::FaceDetectorYN> d) : d_(std::move(d)) {}
  void set_input_size(cv::Size size) override { d_->setInputSize(size); }
  cv::Mat detect(const cv::Mat& bgr) override {
    cv::Mat rows;
    d_->detect(bgr, rows);
    return rows;
  }

 private:
  cv::Ptr<cv::FaceDetectorYN> d_;
};

struct Cascades {
  bool tried = false;
  std::string failure;  // why loading failed; empty once loaded
  cv::CascadeClassifier face;
  cv::CascadeClassifier eyes;
};

enum class ModelState { untried, unavailable, ready };

std::mutex cascade_lock;
Cascades cascade_state;                                // guarded by cascade_lock
std::filesystem::path cascade_dir = QUORVEL_HAAR_DIR;  // guarded by cascade_lock

std::mutex yunet_lock;
ModelState yunet_state = ModelState::untried;  // guarded by yunet_lock
std::shared_ptr<detail::FaceModel> yunet;      // guarded by yunet_lock
std::filesystem::path yunet_path;              // guarded by yunet_lock; empty: yunet_model()

std::mutex landmark_lock;
ModelState landmark_state = ModelState::untried;          // guarded by landmark_lock
std::shared_ptr<const dlib::shape_predictor> landmarker;  // guarded by landmark_lock
std::filesystem::path landmark_path;  // guarded by landmark_lock; empty: landmark_model()

// The cascade pair, loaded on first use. Caller holds cascade_lock. A file that cannot be read is
// reported once in the log; every use afterwards fails with the same plain explanation rather
// than with an opaque error from an empty classifier.
Cascades& cascades() {
  if (!cascade_state.tried) {
    cascade_state.tried = true;
    for (auto [name, target] :
         {std::pair{"haarcascade_frontalface_default.xml", &cascade_state.face},
          std::pair{"haarcascade_eye.xml", &cascade_state.eyes}}) {
      const std::filesystem::path file = cascade_dir / name;
      bool ok = false;
      try {
        ok = target->load(file.string()) && !target->empty();
      } catch (const cv::Exception& e) {
        logger().error(core::log::stage("load", file), "reading the face-finding file failed: %s",
                       without_folder(e.what(), file));
      }
      if (!ok) {
        logger().error(core::log::stage("load", file), "the face-finding file %s could not be read",
                       name);
        cascade_state.failure = std::string("The face-finding file ") + name +
                                " could not be read, so faces cannot be found. Reinstall the "
                                "program to repair it.";
        break;
      }
    }
  }
  if (!cascade_state.failure.empty()) throw FaceDataMissing(cascade_state.failure);
  return cascade_state;
}

// The face model, created on first use. Caller holds yunet_lock.
detail::FaceModel* face_model() {
  if (yunet_state == ModelState::untried) {
    const std::filesystem::path path = yunet_path.empty() ? yunet_model() : yunet_path;
    try {
      auto d = cv::FaceDetectorYN::create(path.string(), "", cv::Size(320, 320),
                                          static_cast<float>(YUNET_SCORE), 0.3f, 5000);
      if (d.empty()) throw cv::Exception(cv::Error::StsError, "no detector", "create", "", 0);
      yunet = std::make_shared<OpenCvFaceModel>(d);
      yunet_state = ModelState::ready;
    } catch (const cv::Exception& e) {
      logger().error(core::log::stage("load", path),
                     "the YuNet face detector could not be loaded\n%s",
                     without_folder(e.what(), path));
      yunet.reset();
      yunet_state = ModelState::unavailable;
    }
  }
  return yunet_state == ModelState::ready ? yunet.get() : nullptr;
}

// The landmark model, read on first use (about 100 MB, a second). A missing or unreadable file is
// logged once; measurements then keep the face box's estimates. The model is only read after
// loading, so the fit itself runs outside the lock.
std::shared_ptr<const dlib::shape_predictor> landmark_predictor() {
  std::lock_guard lock(landmark_lock);
  if (landmark_state == ModelState::untried) {
    const std::filesystem::path path = landmark_path.empty() ? landmark_model() : landmark_path;
    landmark_state = ModelState::unavailable;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      logger().warning(core::log::stage("load", path),
                       "the facial landmark model %s is missing; heads are measured from the "
                       "face box alone",
                       path.filename().string());
    } else {
      try {
        const auto started = std::chrono::steady_clock::now();
        auto model = std::make_shared<dlib::shape_predictor>();
        dlib::deserialize(path.string()) >> *model;
        if (model->num_parts() != 68) {
          throw dlib::error("the model has " + std::to_string(model->num_parts()) +
                            " points, not 68");
        }
        landmarker = std::move(model);
        landmark_state = ModelState::ready;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        logger().info(core::log::stage("load", path), "facial landmark model loaded in %d ms",
                      static_cast<int>(ms));
      } catch (const std::exception& e) {
        logger().error(core::log::stage("load", path),
                       "the facial landmark model %s could not be read; heads are measured from "
                       "the face box alone\n%s",
                       path.filename().string(), without_folder(e.what(), path));
        landmarker.reset();
      }
    }
  }
  return landmark_state == ModelState::ready ? landmarker : nullptr;
}

// The map from a view pixel's centre to the source position, in coordinates where source pixel k
// spans k to k + 1.
struct ViewMap {
  double a, b, c, d, e, f;
};

// Draws the view pixel by pixel, so the cost follows the view's size and not the photo's: each
// pixel takes the bilinear blend of the four source pixel centres round its position (an edge
// pixel standing in for a neighbour beyond the edge), or the fill off the photo. With alpha the
// colour is blended premultiplied, so that transparent pixels lend it nothing.
template <int CN, bool ALPHA>
void draw_view(const cv::Mat& src, cv::Mat& out, const ViewMap& v, const cv::Scalar& fill) {
  using Px = cv::Vec<uchar, CN>;
  const int W = src.cols, H = src.rows;
  Px fill_px;
  for (int k = 0; k < CN; ++k) fill_px[k] = cv::saturate_cast<uchar>(fill[k]);
  cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range& rows) {
    for (int j = rows.start; j < rows.end; ++j) {
      Px* o = out.ptr<Px>(j);
      const double vy = j + 0.5;
      for (int i = 0; i < out.cols; ++i) {
        const double u = i + 0.5;
        const double px = v.a * u + v.b * vy + v.c, py = v.d * u + v.e * vy + v.f;
        if (!(px >= 0 && px < W && py >= 0 && py < H)) {
          o[i] = fill_px;
          continue;
        }
        const double fx = px - 0.5, fy = py - 0.5;
        const double flx = std::floor(fx), fly = std::floor(fy);
        const double ax = fx - flx, ay = fy - fly;
        const int cx0 = std::clamp(static_cast<int>(flx), 0, W - 1);
        const int cx1 = std::clamp(static_cast<int>(flx) + 1, 0, W - 1);
        const int cy0 = std::clamp(static_cast<int>(fly), 0, H - 1);
        const int cy1 = std::clamp(static_cast<int>(fly) + 1, 0, H - 1);
        const Px& p00 = src.ptr<Px>(cy0)[cx0];
        const Px& p01 = src.ptr<Px>(cy0)[cx1];
        const Px& p10 = src.ptr<Px>(cy1)[cx0];
        const Px& p11 = src.ptr<Px>(cy1)[cx1];
        const double w00 = (1 - ax) * (1 - ay), w01 = ax * (1 - ay), w10 = (1 - ax) * ay,
                     w11 = ax * ay;
        if constexpr (ALPHA) {
          constexpr int A = CN - 1;
          const double alpha = w00 * p00[A] + w01 * p01[A] + w10 * p10[A] + w11 * p11[A];
          for (int k = 0; k < A; ++k) {
            const double pre = w00 * p00[k] * p00[A] + w01 * p01[k] * p01[A] +
                               w10 * p10[k] * p10[A] + w11 * p11[k] * p11[A];
            o[i][k] = alpha > 0 ? cv::saturate_cast<uchar>(pre / alpha) : uchar(0);
          }
          o[i][A] = cv::saturate_cast<uchar>(alpha);
        } else {
          for (int k = 0; k < CN; ++k) {
            o[i][k] =
                cv::saturate_cast<uchar>(w00 * p00[k] + w01 * p01[k] + w10 * p10[k] + w11 * p11[k]);
          }
        }
      }
    }
  });
}

}  // namespace

std::filesystem::path yunet_model() {
  return std::filesystem::path(QUORVEL_MODELS_DIR) / YUNET_FILE;
}

std::filesystem::path landmark_model() {
  return std::filesystem::path(QUORVEL_MODELS_DIR) / LANDMARK_FILE;
}

double Head::height() const { return std::max(1.0, chin_y - crown_y); }

double Head::fraction_of(double crop_height) const { return height() / std::max(1.0, crop_height); }

namespace detail {

void install_face_model(std::shared_ptr<FaceModel> model) {
  std::lock_guard lock(yunet_lock);
  yunet = std::move(model);
  yunet_state = yunet ? ModelState::ready : ModelState::unavailable;
}

void reset_detectors(const std::filesystem::path& cascade_folder,
                     const std::filesystem::path& yunet_file,
                     const std::filesystem::path& landmark_file) {
  {
    std::lock_guard lock(cascade_lock);
    cascade_state = Cascades{};
    cascade_dir = cascade_folder.empty() ? std::filesystem::path(QUORVEL_HAAR_DIR) : cascade_folder;
  }
  {
    std::lock_guard lock(landmark_lock);
    landmarker.reset();
    landmark_state = ModelState::untried;
    landmark_path = landmark_file;
  }
  std::lock_guard lock(yunet_lock);
  yunet.reset();
  yunet_state = ModelState::untried;
  yunet_path = yunet_file;
}

double detect_scale(int width) {
  return std::min(1.0, static_cast<double>(DETECT_WIDTH) / static_cast<double>(width));
}

std::pair<cv::Mat, double> working_image(const cv::Mat& img) {
  const double scale = detect_scale(img.cols);
  cv::Mat rgb = to_rgb(img);
  if (scale == 1.0) return {rgb, scale};
  const cv::Size size(static_cast<int>(numeric::round_int(img.cols * scale)),
                      static_cast<int>(numeric::round_int(img.rows * scale)));
  return {core::image::resize(rgb, size, core::image::Filter::bilinear), scale};
}

bool looks_like_skin(const cv::Mat& rgb, const Box& box) {
  const int x = trunc_int(box.x), y = trunc_int(box.y), w = trunc_int(box.w), h = trunc_int(box.h);
  // A box that begins outside the image is cut at the edge, never read from the far side.
  const int r0 = std::clamp(y + trunc_int(0.35 * h), 0, rgb.rows);
  const int r1 = std::clamp(y + trunc_int(0.7 * h), 0, rgb.rows);
  const int c0 = std::clamp(x + trunc_int(0.25 * w), 0, rgb.cols);
  const int c1 = std::clamp(x + trunc_int(0.75 * w), 0, rgb.cols);
  if (r1 <= r0 || c1 <= c0) return false;
  const cv::Mat patch = rgb(cv::Range(r0, r1), cv::Range(c0, c1));
  if (patch.total() * 3 < 27) return false;
  cv::Mat lab;
  cv::cvtColor(patch, lab, cv::COLOR_RGB2Lab);
  std::vector<double> as, bs;
  as.reserve(lab.total());
  bs.reserve(lab.total());
  for (int r = 0; r < lab.rows; ++r) {
    const auto* p = lab.ptr<cv::Vec3b>(r);
    for (int c = 0; c < lab.cols; ++c) {
      as.push_back(p[c][1]);
      bs.push_back(p[c][2]);
    }
  }
  const double a = numeric::median(as) - 128.0;
  if (!(a > SKIN_MIN_A)) return false;
  const double b = numeric::median(bs) - 128.0;
  return b > SKIN_MIN_B;
}

std::optional<YunetPoints> yunet_points(const cv::Mat& img) {
  cv::Mat rows;
  double scale = 1.0;
  {
    std::lock_guard lock(yunet_lock);
    FaceModel* model = face_model();
    if (!model) return std::nullopt;
    auto [work, s] = working_image(img);
    scale = s;
    cv::Mat bgr;
    cv::cvtColor(work, bgr, cv::COLOR_RGB2BGR);
    model->set_input_size(bgr.size());
    rows = model->detect(bgr);
  }
  if (rows.empty() || rows.cols < 14) return std::nullopt;
  cv::Mat f;
  rows.convertTo(f, CV_64F);
  int best = 0;
  double best_area = -1.0;
  for (int r = 0; r < f.rows; ++r) {
    const double area = f.at<double>(r, 2) * f.at<double>(r, 3);
    if (area > best_area) {
      best_area = area;
      best = r;
    }
  }
  const double* v = f.ptr<double>(best);
  auto at = [&](int i) { return v[i] / scale; };
  YunetPoints p;
  p.box = {at(0), at(1), at(2), at(3)};
  p.eyes = left_first({at(4), at(5)}, {at(6), at(7)});
  p.nose = {at(8), at(9)};
  p.mouth = left_first({at(10), at(11)}, {at(12), at(13)});
  return p;
}

std::optional<std::pair<Box, PointPair>> yunet_face(const cv::Mat& img) {
  const auto p = yunet_points(img);
  if (!p) return std::nullopt;
  const Box& b = p->box;
  const double w2 = b.w * YUNET_TO_CASCADE_W, h2 = b.h * YUNET_TO_CASCADE_H;
  return std::pair{Box{b.x + b.w / 2.0 - w2 / 2.0, b.y + b.h * YUNET_TO_CASCADE_DY, w2, h2},
                   p->eyes};
}

std::optional<BoxPair> yunet_eyes(const cv::Mat& img, const Box& face) {
  const auto yf = yunet_face(img);
  if (!yf) return std::nullopt;
  if (!inside(face, centre_of(yf->first))) return std::nullopt;
  const double side = EYE_BOX_OF_FACE * face.w;
  auto box_at = [&](const cv::Point2d& e) {
    return Box{e.x - side / 2.0, e.y - side / 2.0, side, side};
  };
  return BoxPair{box_at(yf->second.first), box_at(yf->second.second)};
}

bool holds(const Box& outer, const Box& inner) {
  const cv::Point2d c = centre_of(inner);
  return inner.w < outer.w && inside(outer, c);
}

std::optional<BoxPair> eye_pair(const std::vector<Box>& found) {
  std::vector<Box> boxes;
  boxes.reserve(found.size());
  for (const Box& b : found) {
    boxes.push_back({std::trunc(b.x), std::trunc(b.y), std::trunc(b.w), std::trunc(b.h)});
  }
  std::vector<Box> kept;
  for (const Box& b : boxes) {
    const bool holds_any =
        std::any_of(boxes.begin(), boxes.end(), [&](const Box& o) { return holds(b, o); });
    if (!holds_any) kept.push_back(b);
  }
  if (kept.size() < 2) return std::nullopt;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Box& a, const Box& b) { return a.w * a.h < b.w * b.h; });
  std::vector<Box> two(kept.end() - 2, kept.end());
  std::stable_sort(two.begin(), two.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
  return BoxPair{two[0], two[1]};
}

std::pair<std::optional<double>, std::optional<double>> silhouette_head(const cv::Mat& alpha,
                                                                        const Box& face) {
  const int height = alpha.rows, width = alpha.cols;
  const double x = face.x, y = face.y, w = face.w, h = face.h;
  const int left = std::max(0, trunc_int(x + w / 2.0 - w * HEAD_BAND));
  const int right = std::min(width, trunc_int(x + w / 2.0 + w * HEAD_BAND));
  if (right - left < 4) return {};
  cv::Mat opaque;
  cv::compare(alpha(cv::Range::all(), cv::Range(left, right)), 128, opaque, cv::CMP_GT);
  cv::Mat sums;
  cv::reduce(opaque, sums, 1, cv::REDUCE_SUM, CV_32S);
  std::vector<int> coverage(height);
  for (int r = 0; r < height; ++r) coverage[r] = sums.at<int>(r, 0) / 255;
  if (std::all_of(coverage.begin(), coverage.end(), [](int c) { return c == 0; })) return {};
  const int needed = std::max(2, trunc_int((right - left) * CROWN_COVERAGE));
  int crown = -1;
  for (int r = 0; r < height; ++r) {
    if (coverage[r] >= needed) {
      crown = r;
      break;
    }
  }
  if (crown < 0) return {};
  const double crown_y = crown;
  const int face_middle = trunc_int(std::clamp(y + 0.5 * h, 0.0, height - 1.0));
  const int search_end = trunc_int(std::min(static_cast<double>(height), y + 2.2 * h));
  if (search_end - face_middle < 4) return {crown_y, std::nullopt};
  std::vector<double> upper;
  for (int r = std::max(0, trunc_int(y)); r <= face_middle; ++r) upper.push_back(coverage[r]);
  double head_width = upper.empty() ? 0.0 : numeric::median(upper);
  if (head_width == 0.0) head_width = 1.0;
  const int neck_width =
      *std::min_element(coverage.begin() + face_middle, coverage.begin() + search_end);
  if (head_width <= neck_width + 2) return {crown_y, std::nullopt};
  const double plateau = std::max(2.0, (head_width - neck_width) * NECK_PLATEAU);
  for (int r = face_middle; r < search_end; ++r) {
    if (coverage[r] <= neck_width + plateau) return {crown_y, static_cast<double>(r)};
  }
  return {crown_y, std::nullopt};
}

std::array<double, 6> straighten_matrix(cv::Size size, double degrees) {
  if (size.width <= 0 || size.height <= 0) {
    throw BadGeometry("The photo has no width or height, so it cannot be straightened.");
  }
  const double w = size.width, h = size.height;
  const double t = std::abs(degrees) * std::numbers::pi / 180.0;
  const double zoom = std::cos(t) + std::max(w / h, h / w) * std::sin(t);
  const double a = -degrees * std::numbers::pi / 180.0;
  const double m0 = std::cos(a) / zoom, m1 = std::sin(a) / zoom;
  const double m3 = -std::sin(a) / zoom, m4 = std::cos(a) / zoom;
  const double cx = w / 2.0, cy = h / 2.0;
  return {m0, m1, cx - m0 * cx - m1 * cy, m3, m4, cy - m3 * cx - m4 * cy};
}

}  // namespace detail

// --- face detection -------------------------------------------------------------------------

std::optional<Box> detect(const cv::Mat& img) {
  auto [rgb, scale] = detail::working_image(img);
  cv::Mat grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  std::vector<cv::Rect> found;
  {
    std::lock_guard lock(cascade_lock);
    cascades().face.detectMultiScale(grey, found, 1.1, 5, 0, cv::Size(40, 40));
  }
  if (found.empty()) {
    const auto yf = detail::yunet_face(img);
    if (!yf) return std::nullopt;
    return yf->first;
  }
  std::vector<Box> skin;
  for (const cv::Rect& r : found) {
    const Box b{double(r.x), double(r.y), double(r.width), double(r.height)};
    if (detail::looks_like_skin(rgb, b)) skin.push_back(b);
  }
  std::vector<Box> pool = skin;
  if (pool.empty()) {
    for (const cv::Rect& r : found)
      pool.push_back({double(r.x), double(r.y), double(r.width), double(r.height)});
  }
  Box chosen = pool.front();
  for (const Box& b : pool) {
    if (b.w * b.h > chosen.w * chosen.h) chosen = b;
  }
  const Box mapped{chosen.x / scale, chosen.y / scale, chosen.w / scale, chosen.h / scale};
  const auto yf = detail::yunet_face(img);
  if (!yf) return mapped;
  const Box& yb = yf->first;
  const Box yw{yb.x * scale, yb.y * scale, yb.w * scale, yb.h * scale};
  if (skin.empty()) return yb;
  if (inside(chosen, centre_of(yw))) return mapped;
  if (chosen.w * chosen.h > YUNET_OVERRULE_AREA * yw.w * yw.h) return yb;
  return mapped;
}

// --- landmarks and eyes ---------------------------------------------------------------------

std::optional<std::pair<PointPair, PointPair>> features(const cv::Mat& img) {
  const auto p = detail::yunet_points(img);
  if (!p) return std::nullopt;
  return std::pair{p->eyes, p->mouth};
}

std::optional<Landmarks> landmarks(const cv::Mat& img, const Box& face) {
  if (img.empty() || !(face.w >= 1.0) || !(face.h >= 1.0)) return std::nullopt;
  const auto model = landmark_predictor();
  if (!model) return std::nullopt;
  // The fit reads pixels round the box, a little beyond it: a grey copy of the box and one box
  // size on each side is all it needs, whatever the photo's size.
  const int c0 = std::clamp(trunc_int(face.x - face.w), 0, img.cols);
  const int c1 = std::clamp(trunc_int(face.x + 2 * face.w) + 1, 0, img.cols);
  const int r0 = std::clamp(trunc_int(face.y - face.h), 0, img.rows);
  const int r1 = std::clamp(trunc_int(face.y + 2 * face.h) + 1, 0, img.rows);
  if (c1 - c0 < 2 || r1 - r0 < 2) return std::nullopt;
  const cv::Mat region = img(cv::Range(r0, r1), cv::Range(c0, c1));
  cv::Mat grey;
  switch (region.channels()) {
    case 1:
      grey = region;
      break;
    case 3:
      cv::cvtColor(region, grey, cv::COLOR_RGB2GRAY);
      break;
    case 4:
      cv::cvtColor(region, grey, cv::COLOR_RGBA2GRAY);
      break;
    default:
      return std::nullopt;
  }
  if (grey.depth() != CV_8U) return std::nullopt;
  if (!grey.isContinuous()) grey = grey.clone();
  // dlib's rectangles include their right and bottom pixels.
  const dlib::rectangle rect(std::lround(face.x) - c0, std::lround(face.y) - r0,
                             std::lround(face.x + face.w) - 1 - c0,
                             std::lround(face.y + face.h) - 1 - r0);
  dlib::full_object_detection shape;
  try {
    shape = (*model)(dlib::cv_image<unsigned char>(grey), rect);
  } catch (const std::exception& e) {
    logger().error(core::log::stage("landmarks"), "the landmark fit failed: %s", e.what());
    return std::nullopt;
  }
  if (shape.num_parts() != 68) return std::nullopt;
  Landmarks points;
  for (unsigned long i = 0; i < 68; ++i) {
    const dlib::point& p = shape.part(i);
    points[i] = {static_cast<double>(p.x() + c0), static_cast<double>(p.y() + r0)};
  }
  // A fit that puts the chin above the eyes has not found a face.
  const auto [e1, e2] = landmark_eyes(points);
  if (!(points[8].y > std::max(e1.y, e2.y))) return std::nullopt;
  return points;
}

PointPair landmark_eyes(const Landmarks& points) {
  auto mean = [&](int first) {
    cv::Point2d sum(0, 0);
    for (int i = first; i < first + 6; ++i) sum += points[i];
    return cv::Point2d(sum.x / 6.0, sum.y / 6.0);
  };
  return left_first(mean(36), mean(42));
}

std::optional<BoxPair> eye_boxes(const cv::Mat& img, const std::optional<Box>& given) {
  std::optional<Box> face = given;
  if (!face) face = detect(img);
  if (!face) return std::nullopt;
  const int x = trunc_int(face->x), y = trunc_int(face->y), w = trunc_int(face->w),
            h = trunc_int(face->h);
  // A box that starts left of or above the photo (the model's boxes are not clamped) is searched
  // from the photo's edge, and detections are moved back by the region's real origin.
  const int c0 = std::clamp(x, 0, img.cols), r0 = std::clamp(y, 0, img.rows);
  const int c1 = std::clamp(x + w, 0, img.cols);
  const int r1 = std::clamp(y + trunc_int(0.6 * h), 0, img.rows);
  if (c1 <= c0 || r1 <= r0) return std::nullopt;
  const cv::Mat roi = to_rgb(img(cv::Range(r0, r1), cv::Range(c0, c1)));
  const int m = std::max(8, w / 12);
  std::vector<cv::Rect> found;
  {
    std::lock_guard lock(cascade_lock);
    Cascades& c = cascades();
    cv::Mat grey;
    cv::cvtColor(roi, grey, cv::COLOR_RGB2GRAY);
    c.eyes.detectMultiScale(grey, found, 1.1, 6, 0, cv::Size(m, m));
  }
  std::vector<Box> boxes;
  for (const cv::Rect& r : found)
    boxes.push_back({double(r.x), double(r.y), double(r.width), double(r.height)});
  if (const auto pair = detail::eye_pair(boxes)) {
    auto move = [&](const Box& b) { return Box{b.x + c0, b.y + r0, b.w, b.h}; };
    return BoxPair{move(pair->first), move(pair->second)};
  }
  return detail::yunet_eyes(img, *face);
}

std::optional<PointPair> eye_centres(const cv::Mat& img, const std::optional<Box>& face) {
  const auto boxes = eye_boxes(img, face);
  if (!boxes) return std::nullopt;
  return PointPair{centre_of(boxes->first), centre_of(boxes->second)};
}

std::optional<double> centre_line_x(const cv::Mat& img, const std::optional<Box>& face) {
  const auto c = eye_centres(img, face);
  if (!c) return std::nullopt;
  return (c->first.x + c->second.x) / 2.0;
}

std::optional<PointPair> midline(const cv::Mat& img) {
  const auto p = detail::yunet_points(img);
  if (!p) return std::nullopt;
  const auto& [e1, e2] = p->eyes;
  const auto& [m1, m2] = p->mouth;
  return PointPair{{(e1.x + e2.x) / 2.0, (e1.y + e2.y) / 2.0},
                   {(m1.x + m2.x) / 2.0, (m1.y + m2.y) / 2.0}};
}

// --- head measurement -----------------------------------------------------------------------

Head measure(const cv::Mat& img, const cv::Mat& alpha, const FaceArg& face_arg) {
  std::optional<Box> face = face_arg.is_auto() ? detect(img) : face_arg.box();
  if (!face) {
    Head guess;
    guess.crown_y = 0.1 * img.rows;
    guess.chin_y = 0.5 * img.rows;
    guess.centre_x = img.cols / 2.0;
    guess.confidence = 0.0;
    guess.source = "guess";
    return guess;
  }
  const auto [x, y, w, h] = *face;
  Head head;
  head.crown_y = y - 0.55 * h;
  head.chin_y = y + h;
  head.confidence = 0.5;
  head.source = "cascade";
  // The box's bottom is no chin finder (it misses the chin by up to a tenth of the head on real
  // portraits); the fitted jaw's lowest point is the chin wherever the landmark model is present.
  const std::optional<Landmarks> marks = landmarks(img, *face);
  if (marks) head.chin_y = (*marks)[8].y;
  if (!alpha.empty()) {
    cv::Mat mask = alpha;
    if (mask.channels() > 1) cv::extractChannel(alpha, mask, alpha.channels() - 1);
    const auto [crown, jaw] = detail::silhouette_head(mask, *face);
    if (crown && *crown < head.chin_y) {
      head.crown_y = *crown;
      head.source = "silhouette";
      const bool corroborated =
          marks.has_value() || (jaw && 0 < head.chin_y - *jaw && head.chin_y - *jaw < 0.45 * h);
      head.confidence = corroborated ? 0.9 : 0.6;
    }
  }
  if (const auto eyes = eye_centres(img, face)) {
    head.eye_y = (eyes->first.y + eyes->second.y) / 2.0;
  } else if (marks) {
    const auto [e1, e2] = landmark_eyes(*marks);
    head.eye_y = (e1.y + e2.y) / 2.0;
  } else {
    head.confidence = std::max(0.0, head.confidence - 0.15);
  }
  head.centre_x = x + w / 2.0;
  return head;
}

// --- crop box -------------------------------------------------------------------------------

CropBox crop_box(const cv::Mat& img, double aspect, const CropOptions& o) {
  if (!(aspect > 0.0)) {
    throw BadGeometry("The photo shape has no width, so the photo cannot be cropped to it.");
  }
  if (img.empty()) throw BadGeometry("The photo is empty, so it cannot be cropped.");
  const double W = img.cols, H = img.rows;
  const std::optional<Box> face = o.face.is_auto() ? detect(img) : o.face.box();
  double crop_h = 0, cx = 0, cy = 0;
  std::optional<double> top_anchor;
  const bool use_head =
      o.head && o.head_fraction && *o.head_fraction != 0.0 && o.head->confidence >= 0.5;
  if (use_head) {
    const double hh = o.head->height();
    crop_h = hh / *o.head_fraction;
    cx = o.head->centre_x;
    top_anchor = o.head->crown_y - (crop_h - hh) * HEADROOM;
  } else {
    if (!(o.face_fraction > 0.0)) {
      throw BadGeometry("The face size is zero, so the photo cannot be cropped round the face.");
    }
    double fh;
    if (!face) {
      cx = W / 2.0;
      cy = H / 2.0;
      fh = 0.4 * H;
    } else {
      cx = face->x + face->w / 2.0;
      cy = face->y + 0.5 * face->h;
      fh = face->h;
    }
    crop_h = fh / o.face_fraction;
  }
  if (!(crop_h > 0.0) || !std::isfinite(crop_h)) {
    // A face or head box of no height would give a crop of no size (and a division by zero).
    throw BadGeometry("The face has no height, so the photo cannot be cropped round it.");
  }
  if (o.centre_x) cx = *o.centre_x;
  double crop_w = crop_h * aspect;
  const double scale = std::min({1.0, W / crop_w, H / crop_h});
  crop_w *= scale;
  crop_h *= scale;
  const double wanted_top = top_anchor ? *top_anchor : cy - 0.45 * crop_h;
  const double left = std::min(std::max(cx - crop_w / 2.0, 0.0), W - crop_w);
  const double top = std::min(std::max(wanted_top, 0.0), H - crop_h);
  return {trunc_int(left), trunc_int(top), trunc_int(left + crop_w), trunc_int(top + crop_h)};
}

cv::Mat face_crop(const cv::Mat& img, double aspect, const FaceCropOptions& o) {
  CropOptions options;
  options.face_fraction = o.face_fraction;
  options.face = o.face;
  options.centre_x = o.centre_x;
  const CropBox b = crop_box(img, aspect, options);
  return img(cv::Range(b.top, b.bottom), cv::Range(b.left, b.right));
}

// --- tilt and levelling ---------------------------------------------------------------------

std::optional<double> eye_angle(const cv::Mat& img, const std::optional<Box>& face) {
  const auto c = eye_centres(img, face);
  if (!c) return std::nullopt;
  const double dx = c->second.x - c->first.x, dy = c->second.y - c->first.y;
  if (dx <= 0) return std::nullopt;
  const double angle = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
  if (std::abs(angle) <= MAX_LEVEL_DEG) return angle;
  return std::nullopt;
}

std::optional<double> midline_angle(const cv::Mat& img) {
  const auto m = midline(img);
  if (!m) return std::nullopt;
  const double dy = m->second.y - m->first.y;
  if (dy <= 0) return std::nullopt;
  const double angle = -(std::atan2(m->second.x - m->first.x, dy) * 180.0 / std::numbers::pi);
  if (std::abs(angle) <= MAX_LEVEL_DEG) return angle;
  return std::nullopt;
}

std::optional<double> tilt_angle(const cv::Mat& img, const std::optional<Box>& face) {
  std::optional<Box> box = face;
  if (!box) box = detect(img);
  if (!box) return eye_angle(img);
  const double room = box->w * TILT_MARGIN;
  const int left = std::max(0, trunc_int(box->x - room));
  const int top = std::max(0, trunc_int(box->y - room));
  const int right = std::min(img.cols, trunc_int(box->x + box->w + room));
  const int bottom = std::min(img.rows, trunc_int(box->y + box->h + room));
  if (right - left < 2 || bottom - top < 2) return eye_angle(img, box);
  // A reading of exactly 0 is a level head, not a missing reading: only an absent reading falls
  // back to the coarser whole-photo measurement.
  if (const auto reading = eye_angle(img(cv::Range(top, bottom), cv::Range(left, right)))) {
    return reading;
  }
  return eye_angle(img, box);
}

cv::Mat level(const cv::Mat& img, std::optional<double> angle) {
  if (!angle || std::abs(*angle) < MIN_LEVEL_DEG || img.empty()) return img;
  const cv::Point2f centre(img.cols / 2.0f - 0.5f, img.rows / 2.0f - 0.5f);
  const cv::Mat turn = cv::getRotationMatrix2D(centre, *angle, 1.0);
  cv::Mat out;
  cv::warpAffine(img, out, turn, img.size(), cv::INTER_CUBIC, cv::BORDER_REPLICATE);
  return out;
}

// --- red-eye --------------------------------------------------------------------------------

cv::Mat fix_red_eye(const cv::Mat& img, const std::optional<Box>& face) {
  const auto boxes = eye_boxes(img, face);
  if (!boxes) return img;
  cv::Mat work = img.type() == CV_8UC3 ? img.clone() : core::image::to_rgb(img);
  bool touched = false;
  for (const Box& b : {boxes->first, boxes->second}) {
    const int x0 = trunc_int(b.x + 0.2 * b.w), y0 = trunc_int(b.y + 0.25 * b.h);
    const int y1 = std::min(work.rows, trunc_int(b.y + 0.75 * b.h));
    const int x1 = std::min(work.cols, trunc_int(b.x + 0.8 * b.w));
    if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0) continue;
    std::size_t hits = 0;
    for (int r = y0; r < y1; ++r) {
      const auto* p = work.ptr<cv::Vec3b>(r);
      for (int c = x0; c < x1; ++c) {
        const int red = p[c][0], g = p[c][1], bl = p[c][2];
        const int tame = (g + bl) / 2;
        if (red > RED_EYE_RATIO * tame && red > RED_EYE_FLOOR &&
            std::max(g, bl) < RED_EYE_CHANNEL * red) {
          ++hits;
        }
      }
    }
    const double total = static_cast<double>(x1 - x0) * (y1 - y0);
    if (static_cast<double>(hits) / total < RED_EYE_MIN_AREA) continue;
    for (int r = y0; r < y1; ++r) {
      auto* p = work.ptr<cv::Vec3b>(r);
      for (int c = x0; c < x1; ++c) {
        const int red = p[c][0], g = p[c][1], bl = p[c][2];
        const int tame = (g + bl) / 2;
        if (red > RED_EYE_RATIO * tame && red > RED_EYE_FLOOR &&
            std::max(g, bl) < RED_EYE_CHANNEL * red) {
          p[c][0] = static_cast<uchar>(tame);
        }
      }
    }
    touched = true;
  }
  if (!touched) return img;
  if (img.channels() == 4) return core::image::put_alpha(work, core::image::get_alpha(img));
  return work;
}

// --- straightening --------------------------------------------------------------------------

cv::Mat straighten(const cv::Mat& img, double degrees, const cv::Scalar& fill) {
  if (degrees == 0.0) return img;
  if (img.empty()) throw BadGeometry("The photo is empty, so it cannot be straightened.");
  const auto m = detail::straighten_matrix(img.size(), degrees);
  const cv::Mat turn = (cv::Mat_<double>(2, 3) << m[0], m[1], m[2], m[3], m[4], m[5]);
  cv::Mat out;
  cv::warpAffine(img, out, turn, img.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, fill);
  return out;
}

cv::Mat straighten_view(const cv::Mat& img, double degrees, const cv::Scalar& fill,
                        const std::array<double, 4>& region, cv::Size size) {
  if (img.empty()) throw BadGeometry("The photo is empty, so it cannot be straightened.");
  if (size.width <= 0 || size.height <= 0) {
    throw BadGeometry("The view has no width or height, so nothing can be drawn in it.");
  }
  if (img.depth() != CV_8U || img.channels() > 4) {
    throw BadGeometry("Only 8-bit photos with up to four channels can be straightened.");
  }
  const auto m = detail::straighten_matrix(img.size(), degrees);
  const auto [x0, y0, x1, y1] = region;
  const double sx = (x1 - x0) / size.width, sy = (y1 - y0) / size.height;
  const ViewMap map{m[0] * sx, m[1] * sy, m[0] * x0 + m[1] * y0 + m[2],
                    m[3] * sx, m[4] * sy, m[3] * x0 + m[4] * y0 + m[5]};
  cv::Mat out(size, img.type());
  switch (img.channels()) {
    case 1:
      draw_view<1, false>(img, out, map, fill);
      break;
    case 2:
      draw_view<2, true>(img, out, map, fill);
      break;
    case 3:
      draw_view<3, false>(img, out, map, fill);
      break;
    default:
      draw_view<4, true>(img, out, map, fill);
      break;
  }
  return out;
}

}  // namespace core::face
