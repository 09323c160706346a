#include "support/onnx_models.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace testsupport {

namespace {

// The few protocol-buffer encodings an ONNX model needs.
void varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void tag(std::string& out, int field, int wire) { varint(out, (uint64_t(field) << 3) | wire); }
void int_field(std::string& out, int field, int64_t v) {
  tag(out, field, 0);
  varint(out, static_cast<uint64_t>(v));
}
void bytes_field(std::string& out, int field, const std::string& v) {
  tag(out, field, 2);
  varint(out, v.size());
  out += v;
}
void float_field(std::string& out, int field, float v) {
  tag(out, field, 5);
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

std::string dim_value(int64_t v) {
  std::string d;
  int_field(d, 1, v);
  return d;
}
std::string dim_param(const std::string& name) {
  std::string d;
  bytes_field(d, 2, name);
  return d;
}

// A float32 tensor value info with dims given as fixed numbers or names.
std::string value_info(const std::string& name, const std::vector<std::string>& dims) {
  std::string shape;
  for (const auto& d : dims) {
    bool number = !d.empty() && d.find_first_not_of("0123456789") == std::string::npos;
    bytes_field(shape, 1, number ? dim_value(std::stoll(d)) : dim_param(d));
  }
  std::string tensor;
  int_field(tensor, 1, 1);  // FLOAT
  bytes_field(tensor, 2, shape);
  std::string type;
  bytes_field(type, 1, tensor);
  std::string vi;
  bytes_field(vi, 1, name);
  bytes_field(vi, 2, type);
  return vi;
}

std::string scalar(const std::string& name, float v) {
  std::string t;
  int_field(t, 2, 1);  // FLOAT, no dims: a scalar
  float_field(t, 4, v);
  bytes_field(t, 8, name);
  return t;
}

std::string int64_vector(const std::string& name, const std::vector<int64_t>& values) {
  std::string t;
  int_field(t, 1, static_cast<int64_t>(values.size()));  // dims
  int_field(t, 2, 7);                                    // INT64
  for (int64_t v : values) int_field(t, 7, v);
  bytes_field(t, 8, name);
  return t;
}

std::string node(const std::string& op, const std::vector<std::string>& in,
                 const std::vector<std::string>& out, const std::string& attrs = {}) {
  std::string n;
  for (const auto& i : in) bytes_field(n, 1, i);
  for (const auto& o : out) bytes_field(n, 2, o);
  bytes_field(n, 3, op + "_" + out.front());
  bytes_field(n, 4, op);
  n += attrs;
  return n;
}

}  // namespace

std::string mean_model_bytes(float scale, float offset, bool extra_output) {
  std::string axes;  // attribute axes = [1], keepdims = 1
  {
    std::string a;
    bytes_field(a, 1, "axes");
    int_field(a, 8, 1);
    int_field(a, 20, 7);  // INTS
    bytes_field(axes, 5, a);
    std::string k;
    bytes_field(k, 1, "keepdims");
    int_field(k, 3, 1);
    int_field(k, 20, 2);  // INT
    bytes_field(axes, 5, k);
  }
  std::string graph;
  bytes_field(graph, 1, node("ReduceMean", {"input"}, {"mean"}, axes));
  bytes_field(graph, 1, node("Mul", {"mean", "scale"}, {"scaled"}));
  bytes_field(graph, 1, node("Add", {"scaled", "offset"}, {"output"}));
  if (extra_output) bytes_field(graph, 1, node("Identity", {"input"}, {"extra"}));
  bytes_field(graph, 2, "mean_model");
  bytes_field(graph, 5, scalar("scale", scale));
  bytes_field(graph, 5, scalar("offset", offset));
  bytes_field(graph, 11, value_info("input", {"1", "3", "H", "W"}));
  bytes_field(graph, 12, value_info("output", {"1", "1", "H", "W"}));
  if (extra_output) bytes_field(graph, 12, value_info("extra", {"1", "3", "H", "W"}));

  std::string model;
  int_field(model, 1, 8);  // ir_version
  bytes_field(model, 2, "quorvel-tests");
  bytes_field(model, 7, graph);
  std::string opset;
  bytes_field(opset, 1, "");
  int_field(opset, 2, 13);
  bytes_field(model, 8, opset);
  return model;
}

std::string empty_axis_model_bytes(int axis) {
  std::string attrs;  // axes = [1], keepdims = 1
  {
    std::string a;
    bytes_field(a, 1, "axes");
    int_field(a, 8, 1);
    int_field(a, 20, 7);  // INTS
    bytes_field(attrs, 5, a);
    std::string k;
    bytes_field(k, 1, "keepdims");
    int_field(k, 3, 1);
    int_field(k, 20, 2);  // INT
    bytes_field(attrs, 5, k);
  }
  std::string graph;
  bytes_field(graph, 1, node("ReduceMean", {"input"}, {"mean"}, attrs));
  bytes_field(graph, 1, node("Slice", {"mean", "starts", "ends", "axes"}, {"output"}));
  bytes_field(graph, 2, "empty_axis_model");
  bytes_field(graph, 5, int64_vector("starts", {0}));
  bytes_field(graph, 5, int64_vector("ends", {0}));
  bytes_field(graph, 5, int64_vector("axes", {axis}));
  bytes_field(graph, 11, value_info("input", {"1", "3", "H", "W"}));
  bytes_field(graph, 12, value_info("output", {"N", "C", "H", "W"}));

  std::string model;
  int_field(model, 1, 8);  // ir_version
  bytes_field(model, 2, "quorvel-tests");
  bytes_field(model, 7, graph);
  std::string opset;
  bytes_field(opset, 1, "");
  int_field(opset, 2, 13);
  bytes_field(model, 8, opset);
  return model;
}

std::filesystem::path write_empty_axis_model(const std::filesystem::path& path, int axis) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << empty_axis_model_bytes(axis);
  return path;
}

std::filesystem::path write_mean_model(const std::filesystem::path& path, float scale, float offset,
                                       bool extra_output) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << mean_model_bytes(scale, offset, extra_output);
  return path;
}

std::string upscale_model_bytes(int scale, const std::string& input_name) {
  auto string_attr = [](const std::string& name, const std::string& value) {
    std::string a;
    bytes_field(a, 1, name);
    bytes_field(a, 4, value);
    int_field(a, 20, 3);  // STRING
    std::string wrapped;
    bytes_field(wrapped, 5, a);
    return wrapped;
  };
  // Nearest neighbour with source = floor(destination / scale): an exact repeat.
  const std::string attrs = string_attr("mode", "nearest") +
                            string_attr("coordinate_transformation_mode", "asymmetric") +
                            string_attr("nearest_mode", "floor");
  std::string scales;
  int_field(scales, 1, 4);  // dims [4]
  int_field(scales, 2, 1);  // FLOAT
  for (float v : {1.f, 1.f, float(scale), float(scale)}) float_field(scales, 4, v);
  bytes_field(scales, 8, "scales");

  std::string graph;
  bytes_field(graph, 1, node("Resize", {input_name, "", "scales"}, {"output"}, attrs));
  bytes_field(graph, 2, "upscale_model");
  bytes_field(graph, 5, scales);
  bytes_field(graph, 11, value_info(input_name, {"1", "3", "H", "W"}));
  bytes_field(graph, 12, value_info("output", {"1", "3", "OH", "OW"}));

  std::string model;
  int_field(model, 1, 8);  // ir_version
  bytes_field(model, 2, "quorvel-tests");
  bytes_field(model, 7, graph);
  std::string opset;
  bytes_field(opset, 1, "");
  int_field(opset, 2, 13);
  bytes_field(model, 8, opset);
  return model;
}

std::filesystem::path write_upscale_model(const std::filesystem::path& path, int scale,
                                          const std::string& input_name) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << upscale_model_bytes(scale, input_name);
  return path;
}

std::string padded_model_bytes(std::string model, std::size_t at_least) {
  const std::size_t pad = at_least > model.size() ? at_least - model.size() : 0;
  model += "\x9a\x06";  // field 99, length-delimited
  std::size_t n = pad;
  do {
    const auto b = static_cast<unsigned char>(n & 0x7f);
    n >>= 7;
    model.push_back(static_cast<char>(n ? (b | 0x80) : b));
  } while (n);
  model += std::string(pad, '\0');
  return model;
}

}  // namespace testsupport
