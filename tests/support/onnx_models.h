#pragma once

// Tiny ONNX models written byte by byte for tests, so that session code runs on real ONNX Runtime
// without any model file from outside.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// One input "input" float32 [1, 3, H, W] (H and W free). Outputs, in this order:
//   "output" float32 [1, 1, H, W]: the mean of the three channels times `scale` plus `offset`;
//   when `extra_output` is set, a second output "extra" float32 [1, 3, H, W] (the input).
// scale 0 gives a model whose output is the constant `offset`.
std::string mean_model_bytes(float scale = 1.0f, float offset = 0.0f, bool extra_output = false);

// Writes mean_model_bytes(...) to path and returns path.
std::filesystem::path write_mean_model(const std::filesystem::path& path, float scale = 1.0f,
                                       float offset = 0.0f, bool extra_output = false);

// One input "input" float32 [1, 3, H, W] (H and W free) and one output "output" float32 that is the
// mean model's output with axis `axis` (0: batch, 1: channel) cut to length zero: a tensor with
// rows and columns but no values.
std::string empty_axis_model_bytes(int axis);

// Writes empty_axis_model_bytes(axis) to path and returns path.
std::filesystem::path write_empty_axis_model(const std::filesystem::path& path, int axis);

// One input `input_name` float32 [1, 3, H, W] (H and W free) and one output "output" float32
// [1, 3, scale x H, scale x W]: every pixel repeated scale x scale times (nearest neighbour).
std::string upscale_model_bytes(int scale = 4, const std::string& input_name = "lr");

// Writes upscale_model_bytes(...) to path and returns path.
std::filesystem::path write_upscale_model(const std::filesystem::path& path, int scale = 4,
                                          const std::string& input_name = "lr");

// `model` followed by an unknown length-delimited field that ONNX parsers pass over, so that the
// whole is at least `at_least` bytes: a tiny model that a download's size floor accepts.
std::string padded_model_bytes(std::string model, std::size_t at_least);

}  // namespace testsupport
