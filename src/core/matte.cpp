#include "core/matte.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/image.h"
#include "core/numeric.h"
#include "core/runner.h"

namespace core::matte {

namespace {

std::mutex lock_;
std::shared_ptr<Ort::Session> session_;
std::filesystem::path model_ = std::filesystem::path(QUORVEL_MODELS_DIR) / MODEL_FILE;

}  // namespace

std::filesystem::path model_path() {
  std::lock_guard<std::mutex> hold(lock_);
  return model_;
}

bool available() {
  std::error_code ec;
  return std::filesystem::is_regular_file(model_path(), ec);
}

std::shared_ptr<Ort::Session> load() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!session_) {
    Ort::SessionOptions options;
    options.SetLogSeverityLevel(3);
    // No provider is appended: ONNX Runtime then runs on the CPU provider alone.
    session_ = std::make_shared<Ort::Session>(runner::env(), model_.c_str(), options);
  }
  return session_;
}

namespace detail {

cv::Size fed_size(cv::Size photo) {
  const double scale = static_cast<double>(SIDE) / std::max(photo.width, photo.height);
  auto fed = [scale](int side) {
    const double blocks = side * scale / BLOCK;
    return std::max<int>(BLOCK, BLOCK * static_cast<int>(numeric::round_int(blocks)));
  };
  return {fed(photo.width), fed(photo.height)};
}

cv::Mat alpha(const cv::Mat& img) {
  if (img.empty()) throw errors::ValueError("an empty photo cannot be cut out");
  const std::shared_ptr<Ort::Session> session = load();
  const cv::Size fed = detail::fed_size(img.size());
  const cv::Mat rgb = image::resize(image::to_rgb(img), fed, image::Filter::lanczos);

  // Planes R, G, B scaled to -1..1, batch of one.
  const int plane = fed.width * fed.height;
  std::vector<float> data(static_cast<size_t>(3) * plane);
  for (int y = 0; y < fed.height; ++y) {
    const std::uint8_t* p = rgb.ptr<std::uint8_t>(y);
    for (int x = 0; x < fed.width; ++x, p += 3)
      for (int c = 0; c < 3; ++c)
        data[static_cast<size_t>(c) * plane + y * fed.width + x] =
            (static_cast<float>(p[c]) / 255.f - 0.5f) / 0.5f;
  }
  const std::array<int64_t, 4> shape{1, 3, fed.height, fed.width};
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  Ort::Value input =
      Ort::Value::CreateTensor<float>(memory, data.data(), data.size(), shape.data(), shape.size());

  Ort::AllocatorWithDefaultOptions allocator;
  std::vector<Ort::AllocatedStringPtr> held;
  std::vector<const char*> outputs;
  for (size_t i = 0; i < session->GetOutputCount(); ++i) {
    held.push_back(session->GetOutputNameAllocated(i, allocator));
    outputs.push_back(held.back().get());
  }
  const char* inputs[] = {"input"};
  std::vector<Ort::Value> result =
      session->Run(Ort::RunOptions{nullptr}, inputs, &input, 1, outputs.data(), outputs.size());

  // Batch 0, channel 0 of the first output: the last two axes are rows and columns.
  const Ort::TensorTypeAndShapeInfo info = result.at(0).GetTensorTypeAndShapeInfo();
  const std::vector<int64_t> dims = info.GetShape();
  if (dims.size() < 2 || info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    throw errors::ModelError("the matting model gave no float matte");
  const std::int64_t rows = dims[dims.size() - 2], cols = dims[dims.size() - 1];
  if (rows < 1 || cols < 1) throw errors::ModelError("the matting model gave an empty matte");
  // A batch or channel axis of length zero leaves rows and columns with no values behind them.
  if (rows > std::numeric_limits<int>::max() || cols > std::numeric_limits<int>::max() ||
      info.GetElementCount() < static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
    throw errors::ModelError("the matting model gave an empty matte");
  const cv::Mat matte(static_cast<int>(rows), static_cast<int>(cols), CV_32F,
                      result[0].GetTensorMutableData<float>());
  cv::Mat out;
  cv::resize(matte, out, img.size(), 0, 0, cv::INTER_LINEAR);
  return out;
}

cv::Mat fade_haze(const cv::Mat& rgba, double near, double keep) {
  CV_Assert(rgba.type() == CV_8UC4);
  const int h = rgba.rows, w = rgba.cols;
  cv::Mat a(h, w, CV_32F), solid(h, w, CV_32F);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* p = rgba.ptr<std::uint8_t>(y);
    float* pa = a.ptr<float>(y);
    float* ps = solid.ptr<float>(y);
    for (int x = 0; x < w; ++x) {
      pa[x] = static_cast<float>(p[4 * x + 3]) / 255.f;
      ps[x] = pa[x] > SOLID ? 1.f : 0.f;
    }
  }
  cv::Mat nearby;
  cv::GaussianBlur(solid, nearby, cv::Size(0, 0), near, near);
  const float k = static_cast<float>(keep);
  cv::Mat out = rgba.clone();
  for (int y = 0; y < h; ++y) {
    const float* pa = a.ptr<float>(y);
    const float* pn = nearby.ptr<float>(y);
    std::uint8_t* q = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      float faded = pa[x];
      if (faded <= SOLID) faded *= std::clamp(pn[x] / k, 0.f, 1.f);
      q[4 * x + 3] = static_cast<std::uint8_t>(faded * 255.f + 0.5f);
    }
  }
  return out;
}

void use_model(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(lock_);
  model_ = path;
  session_.reset();
}

}  // namespace detail

cv::Mat cut_out(const cv::Mat& img) {
  const cv::Mat matte = detail::alpha(img);
  cv::Mat alpha8(matte.size(), CV_8U);
  for (int y = 0; y < matte.rows; ++y) {
    const float* m = matte.ptr<float>(y);
    std::uint8_t* q = alpha8.ptr<std::uint8_t>(y);
    for (int x = 0; x < matte.cols; ++x) {
      // NaN passes through clamp and cannot be cast to 8 bits: it counts as background.
      const float v = std::isnan(m[x]) ? 0.f : std::clamp(m[x], 0.f, 1.f);
      q[x] = static_cast<std::uint8_t>(v * 255.f + 0.5f);
    }
  }
  // The photo's own colour (grey spread over three channels); its old alpha is replaced.
  return detail::fade_haze(image::put_alpha(image::to_rgb(img), alpha8));
}

}  // namespace core::matte
