#pragma once

// The background-removal model runner: one ONNX Runtime session per model family, each family
// with its own preparation of the photo and its own step from the model's output to a mask.
// The runner reads no environment: every session is given the file or the folder it needs.

#include <onnxruntime_cxx_api.h>

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace core::runner {

// How one model family wants its photo and how its output becomes a mask.
struct Family {
  std::string name;
  int width = 0;   // input width in pixels
  int height = 0;  // input height in pixels
  std::array<float, 3> mean{};
  std::array<float, 3> std{};
  bool sigmoid = false;  // the output is a logit: a sigmoid comes before the min-max scaling
  bool operator==(const Family&) const = default;
};

// The family table: "u2net_human_seg", "ben_custom", "dis_custom", "birefnet". nullptr for any
// other name.
const Family* find_family(std::string_view name);

// Names of every family the runner offers, in table order.
std::vector<std::string> family_names();

// The process's one ONNX Runtime environment (made on first use, thread-safe).
Ort::Env& env();

// The execution providers this ONNX Runtime build reports as available.
std::vector<std::string> available_providers();

// Appends the given providers, best first, to options. "CPUExecutionProvider" needs nothing
// (ONNX Runtime always has it). Throws Ort::Exception when a provider cannot be added.
void add_providers(Ort::SessionOptions& options, const std::vector<std::string>& providers);

// One loaded model. Run() of ONNX Runtime is thread-safe, so one session may serve several
// threads; the object itself is not changed after construction.
class Session {
 public:
  // Builds the inner inference session on model_path with a copy of options and the providers.
  // Throws Ort::Exception when the file cannot be loaded.
  Session(std::string name, Family family, std::string model_path,
          const Ort::SessionOptions& options, const std::vector<std::string>& providers);
  // Wraps an inference session that is already loaded and shared with its owner.
  Session(std::string name, Family family, std::string model_path,
          std::shared_ptr<Ort::Session> loaded, const std::vector<std::string>& providers);
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session kind's name ("u2net_human_seg", "birefnet-local", "modnet-local", ...).
  virtual std::string name() const { return name_; }
  // The model file the session was built on.
  virtual std::string model_path() const { return model_path_; }
  const Family& family() const { return family_; }
  // The inner inference session (shared with whoever loaded it).
  const std::shared_ptr<Ort::Session>& inner() const { return session_; }
  // The providers the session was asked to use, best first.
  const std::vector<std::string>& providers() const { return providers_; }

  // The mask step: a photo (8-bit RGB, RGBA or grey) in, one 8-bit grey mask of the photo's own
  // size out (in a list, as the cut-out call takes the first one).
  virtual std::vector<cv::Mat> predict(const cv::Mat& photo);

  // The three stages of the family's mask step, apart for measuring:
  // the photo as the model's input: float32 planes R, G, B of the family's input size (a
  // 3 x height x width cv::Mat of CV_32F).
  cv::Mat prepare(const cv::Mat& photo) const;
  // Runs the model on a prepared input; returns channel 0 of the first output as a float32
  // height x width map. Only that output is fetched.
  cv::Mat infer(const cv::Mat& planes);
  // The model's map as an 8-bit mask of the given size: sigmoid where the family says so,
  // min-max scaling, x 255 truncated, Lanczos resize. A constant map gives a constant mask of
  // its value clipped to 0..1, never NaN.
  cv::Mat finish(const cv::Mat& map, cv::Size size) const;

 protected:
  // Runs the model on a float32 NCHW buffer and returns channel 0 of the first output.
  cv::Mat run(const float* data, const std::array<int64_t, 4>& shape);

 private:
  std::string name_;
  Family family_;
  std::string model_path_;
  std::vector<std::string> providers_;
  void read_names();

  std::shared_ptr<Ort::Session> session_;
  std::string input_name_;
  std::string output_name_;
};

// The session maker. family: a family name; model_path: the file for a family bound to a file,
// or empty to use the family's own file "<family>.onnx" in model_dir. The family
// "u2net_human_seg" always reads "u2net_human_seg.onnx" in model_dir, whatever model_path says.
// Throws std::invalid_argument for an unknown family, std::runtime_error when no file can be
// named, Ort::Exception when the model cannot be loaded.
std::shared_ptr<Session> new_session(std::string_view family, const Ort::SessionOptions& options,
                                     const std::vector<std::string>& providers,
                                     const std::string& model_path, const std::string& model_dir);

// The cut-out call: RGBA of the photo's size, alpha = the session's first mask, colour = the
// photo's colour x mask / 255 rounded half up (mask 0 gives transparent black). photo: 8-bit
// RGB, RGBA or grey. Throws what the session throws.
cv::Mat cut_out(const cv::Mat& photo, Session& session);

// The photo as 8-bit RGB (alpha dropped, grey repeated). Returns the very same Mat for RGB.
cv::Mat as_rgb(const cv::Mat& photo);

}  // namespace core::runner
