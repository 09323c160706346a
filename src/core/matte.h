#pragma once

// Hair-edge matting: cuts a person out with the portrait matting model that ships with the
// program, so that single strands of hair come out half-transparent, then fades the faint haze of
// the old background that such a model leaves further out. Runs in an ONNX Runtime session of its
// own on the CPU, built once per process.

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>

namespace core::matte {

// The model file, in the models folder that ships with the program.
inline constexpr const char* MODEL_FILE = "modnet_photographic_portrait_matting.onnx";
// Pixels on the long side of the image fed to the model.
inline constexpr int SIDE = 512;
// Both fed sides are whole multiples of this, and at least this.
inline constexpr int BLOCK = 32;
// Standard deviation in px of the neighbourhood that the haze fade weighs.
inline constexpr double HAZE_NEAR = 6;
// Share of solid neighbourhood at and above which a half-transparent pixel keeps all its alpha.
inline constexpr double HAZE_KEEP = 0.25;
// Alpha (0..1) above which a pixel counts as solid subject (8-bit 230 and above).
inline constexpr float SOLID = 0.9f;

// Full path of the model file.
std::filesystem::path model_path();

// True exactly when the model file exists and is a regular file (a folder of that name does not
// count).
bool available();

// The module's one session, built by the first call (CPU only, errors-only logging). Throws
// Ort::Exception when the file is missing or not a usable model; the next call tries again.
std::shared_ptr<Ort::Session> load();

// The photo (8-bit RGB, RGBA or grey) as an RGBA cut-out of its size: its own colour with the
// model's alpha after the haze fade. Throws what the model or the image work throws, and
// core::errors::ValueError for an empty photo.
cv::Mat cut_out(const cv::Mat& img);

namespace detail {

// The fed size (width, height) for a photo of the given size: the long side SIDE, the short side
// the nearest multiple of BLOCK (halves to even), at least BLOCK.
cv::Size fed_size(cv::Size photo);

// The model's alpha at the photo's own size (CV_32F), not clipped.
cv::Mat alpha(const cv::Mat& img);

// A copy of an RGBA image whose half-transparent pixels (alpha up to SOLID) fade in proportion to
// the Gaussian-weighted share of solid pixels round them below `keep`; solid pixels and colours
// stay.
cv::Mat fade_haze(const cv::Mat& rgba, double near = HAZE_NEAR, double keep = HAZE_KEEP);

// Points the module at another model file and forgets the session (tests only).
void use_model(const std::filesystem::path& path);

}  // namespace detail

}  // namespace core::matte
