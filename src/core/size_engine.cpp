#include "core/size_engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "core/numeric.h"

namespace core::size_engine {

namespace {

std::string too_big_text() {
  return "a file size above " + std::to_string(static_cast<long long>(MAX_KB)) +
         " KB cannot be asked for";
}

const Encoder& _or_default(const Encoder& encoder) {
  static const Encoder fallback = codec_encoder;
  return encoder ? encoder : fallback;
}

double _kb(const Bytes& data) { return static_cast<double>(data.size()) / KB; }

// A number as the log writes it: whole numbers without a decimal part.
std::string _num(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// Taken on first use, so that loading the engine never sets logging up before the program does.
log::Logger& _logger() {
  static log::Logger& l = log::get_logger("core.size_engine");
  return l;
}

bool _is_app_marker(std::uint8_t m) { return m >= 0xE0 && m <= 0xEF; }

}  // namespace

Bytes codec_encoder(const cv::Mat& rgb, int quality, int subsampling, bool optimise) {
  codecs::JpegOptions o;
  o.quality = quality;
  o.subsampling = subsampling;
  o.optimize = optimise;
  try {
    return codecs::encode_jpeg(rgb, o);
  } catch (const codecs::EncodeError& e) {
    // The engine retries or reports an encode that could not be finished as a file failure.
    throw errors::OSError(e.what());
  }
}

namespace detail {

cv::Mat to_rgb(const cv::Mat& img) {
  // An RGB image is used as it is: the engine only reads it.
  if (img.type() == CV_8UC3) return img;
  return image::to_rgb(img);
}

cv::Mat resized(const cv::Mat& img, double factor) {
  const int w = std::max(1, static_cast<int>(numeric::round_int(img.cols * factor)));
  const int h = std::max(1, static_cast<int>(numeric::round_int(img.rows * factor)));
  return image::resize(img, cv::Size(w, h), image::Filter::lanczos);
}

Bytes encode_jpeg(const cv::Mat& rgb, int quality, int subsampling, const Encoder& encoder) {
  const Encoder& enc = _or_default(encoder);
  try {
    return enc(rgb, quality, subsampling, true);
  } catch (const errors::OSError&) {
    _logger().debug("optimised JPEG failed at quality %s, retrying plain", quality);
  }
  try {
    return enc(rgb, quality, subsampling, false);
  } catch (const errors::OSError&) {
    throw errors::OSError("the photo could not be encoded");
  }
}

Found search(const cv::Mat& rgb, double min_kb, double max_kb, int subsampling, int floor,
             const Encoder& encoder) {
  int low = floor, high = QUALITY_MAX;
  std::optional<Bytes> best, smallest;
  int best_q = floor, smallest_q = floor;
  for (int round = 0; round < MAX_ENCODES; ++round) {
    if (low > high) break;
    const int quality =
        static_cast<int>(numeric::floor_div(static_cast<long long>(low + high), 2LL));
    Bytes data = encode_jpeg(rgb, quality, subsampling, encoder);
    const double size_kb = _kb(data);
    if (!smallest || data.size() < smallest->size()) {
      smallest = data;
      smallest_q = quality;
    }
    if (max_kb != 0 && size_kb > max_kb) {
      high = quality - 1;
      continue;
    }
    if (!best || data.size() > best->size()) {
      best = data;
      best_q = quality;
    }
    if (min_kb != 0 && size_kb < min_kb) {
      low = quality + 1;
      continue;
    }
    return {std::move(data), quality, true, true};
  }
  if (best) return {std::move(*best), best_q, false, true};
  return {smallest ? std::move(*smallest) : Bytes{}, smallest_q, false, false};
}

EncodeResult verdict(Bytes data, int quality, const cv::Mat& rgb, double min_kb, double max_kb,
                     bool dimensions_free, int subsampling, const Encoder& encoder) {
  double size_kb = _kb(data);
  if (min_kb != 0 && size_kb < min_kb) {
    const long long target = numeric::round_int(min_kb * KB);
    const long long shortfall = target - static_cast<long long>(data.size());
    // A comment segment is at least 4 bytes; for a shortfall of 1 to 3 a slightly smaller encode
    // may leave room for one without overshooting.
    if (shortfall >= 1 && shortfall <= 3 && quality > QUALITY_MIN) {
      Bytes smaller = encode_jpeg(rgb, quality - 1, subsampling, encoder);
      if (smaller.size() < data.size()) {
        data = std::move(smaller);
        quality -= 1;
      }
    }
    data = pad_to(data, target);
    size_kb = _kb(data);
  }
  EncodeResult r;
  r.size_kb = size_kb;
  r.quality = quality;
  r.width = rgb.cols;
  r.height = rgb.rows;
  if (max_kb != 0 && size_kb > max_kb) {
    r.status = "fail";
    r.message = "This photo cannot be made smaller than " +
                std::to_string(numeric::round_int(size_kb)) +
                " KB without spoiling it. Try a smaller size, or a photo with less detail.";
  } else if (quality < QUALITY_FLOOR && dimensions_free) {
    r.status = "warn";
    r.message = "The file size was reached, but the photo lost some sharpness.";
  } else {
    r.status = "ok";
  }
  r.data = std::move(data);
  return r;
}

}  // namespace detail

EncodeResult fit_to_size(const cv::Mat& image, const FitOptions& opts, const Encoder& encoder) {
  std::string fmt = opts.fmt;
  for (char& c : fmt) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  fmt.erase(
      0, fmt.find_first_not_of('.') == std::string::npos ? fmt.size() : fmt.find_first_not_of('.'));
  if (fmt != "jpg" && fmt != "jpeg") {
    throw errors::ValueError("size_engine writes JPEG, not " + opts.fmt);
  }
  const double min_kb = opts.min_kb, max_kb = opts.max_kb;
  if (max_kb != 0 && min_kb != 0 && min_kb > max_kb) {
    throw errors::ValueError("the smallest size asked for is bigger than the largest");
  }
  if (!(min_kb <= MAX_KB)) throw errors::ValueError(too_big_text());
  const cv::Mat img = detail::to_rgb(image);
  const bool free = opts.allow_dimension_change;
  const int floor = free ? QUALITY_FLOOR : QUALITY_MIN;

  detail::Found found;
  for (int subsampling : {0, 2}) {
    found = detail::search(img, min_kb, max_kb, subsampling, floor, encoder);
    if (found.inside || found.under_cap) {
      return detail::verdict(std::move(found.data), found.quality, img, min_kb, max_kb, free,
                             subsampling, encoder);
    }
  }
  if (!free || max_kb == 0) {
    return detail::verdict(std::move(found.data), found.quality, img, min_kb, max_kb, free, 2,
                           encoder);
  }

  double factor = 1.0, scale = 1.0;
  cv::Mat smaller = img;
  for (int round = 0; round < SHRINK_TRIES; ++round) {
    const double ratio = std::sqrt(max_kb * KB / static_cast<double>(found.data.size())) * 0.95;
    factor *= std::max(0.1, std::min(0.95, ratio));
    if (std::min(img.cols, img.rows) * factor < MIN_SIDE) break;
    // Always from the full-size image, so resampling losses do not pile up.
    smaller = detail::resized(img, factor);
    scale = factor;
    found = detail::search(smaller, min_kb, max_kb, 2, floor, encoder);
    if (found.inside || found.under_cap) {
      return detail::verdict(std::move(found.data), found.quality, smaller, min_kb, max_kb, true, 2,
                             encoder);
    }
  }
  _logger().info("could not reach %s-%s KB, smallest was %.0f KB at %.0f%%", _num(min_kb),
                 _num(max_kb), _kb(found.data), 100.0 * scale);
  return detail::verdict(std::move(found.data), found.quality, smaller, min_kb, max_kb, true, 2,
                         encoder);
}

Bytes encode(const cv::Mat& img, int quality, const Encoder& encoder) {
  return detail::encode_jpeg(detail::to_rgb(img), quality, 0, encoder);
}

Bytes pad_to(const Bytes& data, long long target_bytes) {
  if (target_bytes > static_cast<long long>(MAX_KB) * KB) throw errors::ValueError(too_big_text());
  long long shortfall = target_bytes - static_cast<long long>(data.size());
  if (shortfall <= 0) return data;
  if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8) return data;
  // JFIF and Exif readers expect their segment right after the start-of-image marker, so the
  // padding goes behind the application segments that lead the file.
  size_t at = 2;
  while (at + 4 <= data.size() && data[at] == 0xFF && _is_app_marker(data[at + 1])) {
    const size_t len = (static_cast<size_t>(data[at + 2]) << 8) | data[at + 3];
    if (len < 2 || at + 2 + len > data.size()) break;
    at += 2 + len;
  }
  Bytes out;
  out.reserve(data.size() + static_cast<size_t>(shortfall) + 4);
  out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at));
  while (shortfall > 0) {
    const long long body =
        std::max(0LL, std::min(shortfall - 4, static_cast<long long>(COM_MAX - 2)));
    out.push_back(COM_MARKER[0]);
    out.push_back(COM_MARKER[1]);
    out.push_back(static_cast<std::uint8_t>((body + 2) >> 8));
    out.push_back(static_cast<std::uint8_t>((body + 2) & 0xFF));
    out.insert(out.end(), static_cast<size_t>(body), std::uint8_t{0x20});
    shortfall -= body + 4;
  }
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  return out;
}

bool verify(const std::filesystem::path& path, double min_kb, double max_kb) {
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(path, ec);
  if (ec) {
    try {
      throw errors::OSError(ec.value(), ec.message(), path.filename().string());
    } catch (...) {
      _logger().exception("could not measure %s", path.filename().string());
    }
    return false;
  }
  const double size_kb = static_cast<double>(bytes) / KB;
  if (min_kb != 0 && size_kb < min_kb) return false;
  if (max_kb != 0 && size_kb > max_kb) return false;
  try {
    const Bytes data = codecs::read_file(path);
    // Decodes the whole picture; the file was closed by read_file.
    codecs::decode(data, path.filename().string());
  } catch (const std::filesystem::filesystem_error&) {
    _logger().exception("the written file did not reopen: %s", path.filename().string());
    return false;
  } catch (const codecs::DecodeError&) {
    _logger().exception("the written file did not reopen: %s", path.filename().string());
    return false;
  } catch (const errors::ValueError&) {
    _logger().exception("the written file did not reopen: %s", path.filename().string());
    return false;
  }
  return true;
}

EncodeResult fit_and_resize(const cv::Mat& image, const ResizeFitOptions& opts,
                            const Encoder& encoder) {
  cv::Mat pic = image;
  if (opts.width != 0 && opts.height != 0) {
    pic = image::resize(image, cv::Size(opts.width, opts.height), image::Filter::lanczos);
  } else if (opts.width != 0) {
    pic = detail::resized(image, static_cast<double>(opts.width) / image.cols);
  } else if (opts.height != 0) {
    pic = detail::resized(image, static_cast<double>(opts.height) / image.rows);
  }
  FitOptions fit;
  fit.min_kb = opts.min_kb;
  fit.max_kb = opts.max_kb;
  fit.allow_dimension_change = opts.allow_dimension_change;
  return fit_to_size(pic, fit, encoder);
}

long long weight(const cv::Mat& page, const Encoder& encoder) {
  return static_cast<long long>(
      detail::encode_jpeg(detail::to_rgb(page), PROBE_QUALITY, 2, encoder).size());
}

std::vector<double> shares(const std::vector<double>& weights, double max_kb) {
  if (weights.empty()) return {};
  if (max_kb == 0) return std::vector<double>(weights.size(), 0.0);
  const double n = static_cast<double>(weights.size());
  double total = 0.0;
  for (double w : weights) total += w;
  if (total == 0) total = n;
  const double even = max_kb / n;
  std::vector<double> floored;
  floored.reserve(weights.size());
  double sum = 0.0;
  for (double w : weights) {
    floored.push_back(std::max(max_kb * w / total, even * MIN_SHARE));
    sum += floored.back();
  }
  const double scale = max_kb / sum;
  for (double& f : floored) f *= scale;
  return floored;
}

std::vector<double> budgets(const std::vector<cv::Mat>& pages, double max_kb,
                            const Encoder& encoder) {
  if (max_kb == 0) return std::vector<double>(pages.size(), 0.0);
  std::vector<double> weights;
  weights.reserve(pages.size());
  for (const cv::Mat& page : pages) weights.push_back(static_cast<double>(weight(page, encoder)));
  return shares(weights, max_kb);
}

}  // namespace core::size_engine
