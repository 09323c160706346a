#pragma once

// x4 restoration of a crop that has too few pixels for its print: the crop is enlarged four times
// by the super-resolution network that ships with the program, brought down to the width the print
// needs and mixed at 40 % into a plain Lanczos enlargement, which sharpens eyes and brows without
// redrawing the face. Anything that goes wrong with the network leaves the photo as it was.

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>

namespace core::restore {

// The network's file, in the models folder that ships with the program.
inline constexpr const char* MODEL_FILE = "real_esrgan_general_x4v3.onnx";
// Side in source px of every square tile fed to the network.
inline constexpr int TILE = 128;
// Context in source px on each side of a tile whose output is dropped.
inline constexpr int PAD = 8;
// Lowest crop width, as a share of the needed width, that is restored.
inline constexpr double UPSCALE_MIN = 0.35;
// Weight of the network's result in the final mix.
inline constexpr double MIX = 0.4;

// Full path of the network's file.
std::filesystem::path model_path();

// Whether a crop `width` px wide gains from restoring for a print `needed` px wide:
// needed x UPSCALE_MIN <= width < needed.
bool worth_it(int width, int needed);

// The crop (8-bit RGB or RGBA) restored to exactly `needed` px wide (height in proportion, halves
// to even), RGBA keeping its alpha resized by Lanczos; or `img` itself, untouched, when the crop
// is outside the worthwhile range or the network cannot be loaded or fails (logged). Failures of
// the final resizes reach the caller.
cv::Mat restore(const cv::Mat& img, int needed);

// The shared session, loaded on the first call; nullptr when it cannot be had. A failed load is
// logged once and not tried again in this process.
std::shared_ptr<Ort::Session> load();

namespace detail {

// The network's fourfold enlargement of `rgb` (CV_32FC3, R G B in 0..1): 8-bit RGB of 4H x 4W,
// made tile by tile (TILE x TILE with PAD px of mirrored context). Throws when a run fails or a
// tile's output is smaller than four times its input.
cv::Mat tiled_x4(Ort::Session& session, const cv::Mat& rgb);

// Points the module at another file and forgets the session and any failed load (tests only).
void use_model(const std::filesystem::path& path);

}  // namespace detail

}  // namespace core::restore
