#include "core/runner.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "core/image.h"
#include "core/log.h"

namespace core::runner {

namespace {

const std::vector<Family>& families() {
  static const std::vector<Family> table = {
      {"u2net_human_seg", 320, 320, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, false},
      {"ben_custom", 1024, 1024, {0.5f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}, false},
      {"dis_custom", 1024, 1024, {0.5f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}, false},
      {"birefnet", 1024, 1024, {0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}, true},
  };
  return table;
}

// The family's map as float32 in [0, 1] scaled to 0..255 and truncated, in one pass.
cv::Mat scale_to_mask(const cv::Mat& map) {
  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(map, &lo, &hi);
  cv::Mat mask(map.size(), CV_8U);
  const float mi = static_cast<float>(lo);
  const float ma = static_cast<float>(hi);
  if (!(ma > mi) || !std::isfinite(ma - mi)) {
    // A flat output carries no contrast to stretch: its own value, clipped, is the mask (the
    // min-max scaling would divide by zero and leave NaN).
    float v = std::isfinite(mi) ? std::clamp(mi, 0.0f, 1.0f) : 0.0f;
    mask.setTo(static_cast<int>(v * 255.0f));
    return mask;
  }
  const float range = ma - mi;
  cv::parallel_for_(cv::Range(0, map.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const float* in = map.ptr<float>(y);
      uint8_t* out = mask.ptr<uint8_t>(y);
      for (int x = 0; x < map.cols; ++x) {
        float v = (in[x] - mi) / range * 255.0f;
        v = std::clamp(v, 0.0f, 255.0f);
        out[x] = static_cast<uint8_t>(v);
      }
    }
  });
  return mask;
}

// Lanczos resampling through the shared image facility (anti-aliased when shrinking).
cv::Mat resize_lanczos(const cv::Mat& img, cv::Size size) {
  return core::image::resize(img, size, core::image::Filter::lanczos);
}

}  // namespace

const Family* find_family(std::string_view name) {
  for (const auto& f : families())
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<std::string> family_names() {
  std::vector<std::string> names;
  for (const auto& f : families()) names.push_back(f.name);
  return names;
}

namespace {

// ONNX Runtime's warnings and errors go to our log rather than to the standard error stream.
void ort_to_log(void*, OrtLoggingLevel, const char*, const char*, const char*,
                const char* message) {
  log::library_warning("onnxruntime", message ? message : "");
}

}  // namespace

Ort::Env& env() {
  static Ort::Env* e = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "quorvel", ort_to_log, nullptr);
  return *e;
}

std::vector<std::string> available_providers() { return Ort::GetAvailableProviders(); }

void add_providers(Ort::SessionOptions& options, const std::vector<std::string>& providers) {
  for (const auto& p : providers) {
    if (p == "CPUExecutionProvider") continue;
    if (p == "CUDAExecutionProvider") {
      OrtCUDAProviderOptions cuda{};
      options.AppendExecutionProvider_CUDA(cuda);
    } else if (p == "ROCMExecutionProvider") {
      OrtROCMProviderOptions rocm{};
      options.AppendExecutionProvider_ROCM(rocm);
    } else if (p == "DmlExecutionProvider") {
      options.AppendExecutionProvider("DML", {});
    } else {
      options.AppendExecutionProvider(p, {});
    }
  }
}

cv::Mat as_rgb(const cv::Mat& photo) {
  if (photo.type() == CV_8UC3) return photo;
  cv::Mat rgb;
  if (photo.type() == CV_8UC4)
    cv::cvtColor(photo, rgb, cv::COLOR_RGBA2RGB);
  else if (photo.type() == CV_8UC1)
    cv::cvtColor(photo, rgb, cv::COLOR_GRAY2RGB);
  else
    throw std::invalid_argument("the photo is not an 8-bit RGB, RGBA or grey image");
  return rgb;
}

Session::Session(std::string name, Family family, std::string model_path,
                 const Ort::SessionOptions& options, const std::vector<std::string>& providers)
    : name_(std::move(name)),
      family_(std::move(family)),
      model_path_(std::move(model_path)),
      providers_(providers) {
  Ort::SessionOptions own = options.Clone();
  add_providers(own, providers_);
  try {
    session_ = std::make_shared<Ort::Session>(env(), model_path_.c_str(), own);
  } catch (const Ort::Exception& e) {
    // ONNX Runtime names the whole path; failures reach the log, which names files only.
    std::string text = e.what();
    const std::string name = std::filesystem::path(model_path_).filename().string();
    for (size_t at = 0; !model_path_.empty() && (at = text.find(model_path_, at)) != text.npos;
         at += name.size())
      text.replace(at, model_path_.size(), name);
    throw Ort::Exception(std::move(text), e.GetOrtErrorCode());
  }
  read_names();
}

Session::Session(std::string name, Family family, std::string model_path,
                 std::shared_ptr<Ort::Session> loaded, const std::vector<std::string>& providers)
    : name_(std::move(name)),
      family_(std::move(family)),
      model_path_(std::move(model_path)),
      providers_(providers),
      session_(std::move(loaded)) {
  if (!session_) throw std::invalid_argument("no inference session to wrap");
  read_names();
}

void Session::read_names() {
  Ort::AllocatorWithDefaultOptions alloc;
  if (session_->GetInputCount() < 1 || session_->GetOutputCount() < 1)
    throw std::runtime_error("the model has no input or no output");
  input_name_ = session_->GetInputNameAllocated(0, alloc).get();
  output_name_ = session_->GetOutputNameAllocated(0, alloc).get();
}

Session::~Session() = default;

cv::Mat Session::prepare(const cv::Mat& photo) const {
  cv::Mat rgb = as_rgb(photo);
  cv::Mat small = resize_lanczos(rgb, cv::Size(family_.width, family_.height));
  double lo = 0.0, hi = 0.0;
  cv::minMaxLoc(small.reshape(1), &lo, &hi);
  const double top = std::max(hi, 1e-6);
  const int dims[3] = {3, family_.height, family_.width};
  cv::Mat planes(3, dims, CV_32F);
  std::vector<cv::Mat> channels;
  cv::split(small, channels);
  for (int c = 0; c < 3; ++c) {
    cv::Mat plane(family_.height, family_.width, CV_32F, planes.ptr<float>(c));
    // (v / top - mean) / std in one scaled conversion.
    const double alpha = 1.0 / (top * family_.std[c]);
    const double beta = -static_cast<double>(family_.mean[c]) / family_.std[c];
    channels[c].convertTo(plane, CV_32F, alpha, beta);
  }
  return planes;
}

cv::Mat Session::run(const float* data, const std::array<int64_t, 4>& shape) {
  Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const size_t count = static_cast<size_t>(shape[0] * shape[1] * shape[2] * shape[3]);
  Ort::Value input = Ort::Value::CreateTensor<float>(info, const_cast<float*>(data), count,
                                                     shape.data(), shape.size());
  const char* in_names[] = {input_name_.c_str()};
  const char* out_names[] = {output_name_.c_str()};
  std::vector<Ort::Value> outputs =
      session_->Run(Ort::RunOptions{nullptr}, in_names, &input, 1, out_names, 1);
  Ort::Value& out = outputs.front();
  // Keep the type info alive while its tensor view is read.
  Ort::TypeInfo type_info = out.GetTypeInfo();
  auto tensor_info = type_info.GetTensorTypeAndShapeInfo();
  if (tensor_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    throw std::runtime_error("the model's first output is not float32");
  std::vector<int64_t> dims = tensor_info.GetShape();
  int64_t h = 0, w = 0;
  if (dims.size() == 4) {
    h = dims[2];
    w = dims[3];
  } else if (dims.size() == 3) {
    h = dims[1];
    w = dims[2];
  } else if (dims.size() == 2) {
    h = dims[0];
    w = dims[1];
  } else {
    throw std::runtime_error("the model's first output is not an image-shaped tensor");
  }
  if (h <= 0 || w <= 0) throw std::runtime_error("the model's first output is empty");
  // A batch or channel axis of length zero leaves rows and columns with no values behind them.
  if (h > std::numeric_limits<int>::max() || w > std::numeric_limits<int>::max() ||
      tensor_info.GetElementCount() < static_cast<size_t>(h) * static_cast<size_t>(w))
    throw std::runtime_error(
        "the model's first output holds fewer values than its rows and columns");
  const float* values = out.GetTensorData<float>();
  // Batch 0, channel 0 is the first h*w values of an NCHW, NHW or HW tensor.
  return cv::Mat(static_cast<int>(h), static_cast<int>(w), CV_32F, const_cast<float*>(values))
      .clone();
}

cv::Mat Session::infer(const cv::Mat& planes) {
  CV_Assert(planes.dims == 3 && planes.type() == CV_32F && planes.isContinuous());
  return run(planes.ptr<float>(),
             {1, planes.size[0], static_cast<int64_t>(planes.size[1]), planes.size[2]});
}

cv::Mat Session::finish(const cv::Mat& map, cv::Size size) const {
  cv::Mat mask;
  if (family_.sigmoid) {
    // A fresh buffer: assigning the expression to a Mat that shares map's pixels would write
    // into the caller's map.
    cv::Mat e;
    cv::exp(-map, e);
    cv::Mat probs;
    cv::divide(1.0, 1.0 + e, probs);
    mask = scale_to_mask(probs);
  } else {
    mask = scale_to_mask(map);
  }
  return resize_lanczos(mask, size);
}

std::vector<cv::Mat> Session::predict(const cv::Mat& photo) {
  cv::Mat planes = prepare(photo);
  cv::Mat map = infer(planes);
  return {finish(map, photo.size())};
}

std::shared_ptr<Session> new_session(std::string_view family, const Ort::SessionOptions& options,
                                     const std::vector<std::string>& providers,
                                     const std::string& model_path, const std::string& model_dir) {
  const Family* f = find_family(family);
  if (!f) throw std::invalid_argument("no model family named " + std::string(family));
  std::string path = model_path;
  if (f->name == "u2net_human_seg" || path.empty()) {
    if (model_dir.empty()) throw std::runtime_error("no model folder for " + f->name);
    path = (std::filesystem::path(model_dir) / (f->name + ".onnx")).string();
  }
  return std::make_shared<Session>(f->name, *f, path, options, providers);
}

cv::Mat cut_out(const cv::Mat& photo, Session& session) {
  cv::Mat rgb = as_rgb(photo);
  std::vector<cv::Mat> masks = session.predict(rgb);
  if (masks.empty()) throw std::runtime_error("the model gave no mask");
  cv::Mat mask = masks.front();
  if (mask.size() != rgb.size() || mask.type() != CV_8U)
    throw std::runtime_error("the model's mask does not fit the photo");
  cv::Mat out(rgb.size(), CV_8UC4);
  cv::parallel_for_(cv::Range(0, rgb.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const uint8_t* c = rgb.ptr<uint8_t>(y);
      const uint8_t* m = mask.ptr<uint8_t>(y);
      uint8_t* o = out.ptr<uint8_t>(y);
      for (int x = 0; x < rgb.cols; ++x) {
        const unsigned a = m[x];
        // c * a / 255 rounded half up, in integers.
        o[4 * x + 0] = static_cast<uint8_t>((2u * c[3 * x + 0] * a + 255u) / 510u);
        o[4 * x + 1] = static_cast<uint8_t>((2u * c[3 * x + 1] * a + 255u) / 510u);
        o[4 * x + 2] = static_cast<uint8_t>((2u * c[3 * x + 2] * a + 255u) / 510u);
        o[4 * x + 3] = static_cast<uint8_t>(a);
      }
    }
  });
  return out;
}

}  // namespace core::runner
