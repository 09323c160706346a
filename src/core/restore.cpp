#include "core/restore.h"

#include <algorithm>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/appdata.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "core/numeric.h"
#include "core/runner.h"

namespace core::restore {

namespace {

log::Logger& logger() {
  static log::Logger& l = log::get_logger("core.restore");
  return l;
}

enum class Slot { not_tried, loaded, failed };

std::mutex lock_;
Slot slot_ = Slot::not_tried;
std::shared_ptr<Ort::Session> session_;
std::filesystem::path model_ = appdata::shipped_models_dir() / MODEL_FILE;

}  // namespace

std::filesystem::path model_path() {
  std::lock_guard<std::mutex> hold(lock_);
  return model_;
}

bool worth_it(int width, int needed) {
  return static_cast<double>(needed) * UPSCALE_MIN <= width && width < needed;
}

std::shared_ptr<Ort::Session> load() {
  std::lock_guard<std::mutex> hold(lock_);
  if (slot_ == Slot::not_tried) {
    try {
      Ort::SessionOptions options;
      options.SetLogSeverityLevel(3);
      // No provider is appended: ONNX Runtime then runs on the CPU provider alone.
      session_ = std::make_shared<Ort::Session>(runner::env(), model_.c_str(), options);
      slot_ = Slot::loaded;
    } catch (...) {
      logger().exception("could not load %s", MODEL_FILE);
      slot_ = Slot::failed;
    }
  }
  return slot_ == Slot::loaded ? session_ : nullptr;
}

namespace detail {

cv::Mat tiled_x4(Ort::Session& session, const cv::Mat& rgb) {
  CV_Assert(rgb.type() == CV_32FC3 && !rgb.empty());
  const int h = rgb.rows, w = rgb.cols;
  const int step = TILE - 2 * PAD;
  // Mirrored without repeating the edge pixel, back and forth where the padding is wider than the
  // crop; the extra TILE below and to the right makes every tile a full one.
  cv::Mat padded;
  cv::copyMakeBorder(rgb, padded, PAD, PAD + TILE, PAD, PAD + TILE, cv::BORDER_REFLECT_101);

  Ort::AllocatorWithDefaultOptions allocator;
  const Ort::AllocatedStringPtr input_name = session.GetInputNameAllocated(0, allocator);
  std::vector<Ort::AllocatedStringPtr> held;
  std::vector<const char*> outputs;
  for (size_t i = 0; i < session.GetOutputCount(); ++i) {
    held.push_back(session.GetOutputNameAllocated(i, allocator));
    outputs.push_back(held.back().get());
  }
  const char* inputs[] = {input_name.get()};
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const std::array<int64_t, 4> shape{1, 3, TILE, TILE};
  std::vector<float> tile(3 * TILE * TILE);

  cv::Mat out(4 * h, 4 * w, CV_8UC3);
  const int core = 4 * PAD;
  for (int y = 0; y < h; y += step) {
    for (int x = 0; x < w; x += step) {
      for (int r = 0; r < TILE; ++r) {
        const float* p = padded.ptr<float>(y + r) + 3 * x;
        for (int c = 0; c < TILE; ++c, p += 3)
          for (int ch = 0; ch < 3; ++ch) tile[(ch * TILE + r) * TILE + c] = p[ch];
      }
      Ort::Value input = Ort::Value::CreateTensor<float>(memory, tile.data(), tile.size(),
                                                         shape.data(), shape.size());
      std::vector<Ort::Value> result =
          session.Run(Ort::RunOptions{nullptr}, inputs, &input, 1, outputs.data(), outputs.size());
      const Ort::TensorTypeAndShapeInfo info = result.at(0).GetTensorTypeAndShapeInfo();
      const std::vector<int64_t> dims = info.GetShape();
      const int th = 4 * std::min(step, h - y), tw = 4 * std::min(step, w - x);
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 4 ||
          dims[0] < 1 || dims[1] < 3 || dims[2] < core + th || dims[3] < core + tw)
        throw errors::ModelError(
            "the restoration network gave a tile smaller than four times its "
            "input");
      const float* data = result[0].GetTensorData<float>();
      const int64_t oh = dims[2], ow = dims[3];
      for (int r = 0; r < th; ++r) {
        std::uint8_t* q = out.ptr<std::uint8_t>(4 * y + r) + 3 * 4 * x;
        for (int c = 0; c < tw; ++c, q += 3)
          for (int ch = 0; ch < 3; ++ch) {
            const float v = data[(ch * oh + core + r) * ow + core + c];
            q[ch] = static_cast<std::uint8_t>(std::clamp(v, 0.f, 1.f) * 255.f + 0.5f);
          }
      }
    }
  }
  return out;
}

void use_model(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(lock_);
  model_ = path;
  session_.reset();
  slot_ = Slot::not_tried;
}

}  // namespace detail

cv::Mat restore(const cv::Mat& img, int needed) {
  if (!worth_it(img.cols, needed)) return img;
  const std::shared_ptr<Ort::Session> session = load();
  if (!session) return img;

  cv::Mat network;
  try {
    cv::Mat rgb;
    image::to_rgb(img).convertTo(rgb, CV_32FC3, 1.0 / 255.0);
    network = detail::tiled_x4(*session, rgb);
  } catch (...) {
    logger().exception("sharpening a %dx%d crop failed", img.cols, img.rows);
    return img;
  }

  const cv::Size target(needed, static_cast<int>(numeric::round_int(static_cast<double>(img.rows) *
                                                                    needed / img.cols)));
  const cv::Mat plain = image::resize(image::to_rgb(img), target, image::Filter::lanczos);
  const cv::Mat sharp = image::resize(network, target, image::Filter::lanczos);
  cv::Mat mixed;
  cv::addWeighted(plain, 1.0 - MIX, sharp, MIX, 0.0, mixed);
  if (img.type() != CV_8UC4) return mixed;
  return image::put_alpha(mixed,
                          image::resize(image::get_alpha(img), target, image::Filter::lanczos));
}

}  // namespace core::restore
