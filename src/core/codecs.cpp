#include "core/codecs.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/image.h"

namespace core::codecs {

DecodeError::DecodeError(Kind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

std::string format_name(Format f) {
  switch (f) {
    case Format::jpeg:
      return "JPEG";
    case Format::png:
      return "PNG";
    case Format::bmp:
      return "BMP";
    case Format::tiff:
      return "TIFF";
    case Format::webp:
      return "WEBP";
    case Format::gif:
      return "GIF";
    case Format::heif:
      return "HEIF";
    case Format::pdf:
      return "PDF";
    case Format::unknown:
      break;
  }
  return "";
}

Format sniff(std::span<const std::uint8_t> h) {
  auto starts = [&](const char* s, size_t at = 0) {
    const size_t n = std::strlen(s);
    return h.size() >= at + n && std::memcmp(h.data() + at, s, n) == 0;
  };
  if (h.size() >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return Format::jpeg;
  if (starts("\x89PNG\r\n\x1a\n")) return Format::png;
  if (starts("BM") && h.size() >= 26) return Format::bmp;
  if (starts("II*\0", 0) || starts("MM\0*")) return Format::tiff;
  if (starts("RIFF") && starts("WEBP", 8)) return Format::webp;
  if (starts("GIF87a") || starts("GIF89a")) return Format::gif;
  if (starts("%PDF-")) return Format::pdf;
  if (starts("ftyp", 4) && h.size() >= 12) {
    // ISO base media: the major brand and the compatible brands name HEIF flavours.
    static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                   "hevm", "hevs", "mif1", "msf1", "avif"};
    std::uint32_t box = (std::uint32_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    const size_t end = std::min<size_t>(h.size(), std::max<std::uint32_t>(box, 12));
    for (size_t at = 8; at + 4 <= end; at += 4) {
      if (at == 12) continue;  // minor version
      for (const char* b : brands) {
        if (std::memcmp(h.data() + at, b, 4) == 0) return Format::heif;
      }
    }
  }
  return Format::unknown;
}

Format format_for_extension(const std::string& ext_in) {
  std::string e = ext_in;
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return Format::jpeg;
  if (e == "png") return Format::png;
  if (e == "bmp" || e == "dib") return Format::bmp;
  if (e == "tif" || e == "tiff") return Format::tiff;
  if (e == "webp") return Format::webp;
  if (e == "gif") return Format::gif;
  if (e == "heic" || e == "heif" || e == "hif") return Format::heif;
  if (e == "pdf") return Format::pdf;
  return Format::unknown;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    throw std::filesystem::filesystem_error(
        "cannot open file", path, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)),
                                 std::istreambuf_iterator<char>());
  return data;
}

namespace {

[[noreturn]] void unidentified(const std::string& name) {
  throw DecodeError(DecodeError::Kind::unidentified, "cannot identify image file '" + name + "'");
}

}  // namespace

Decoded decode(std::span<const std::uint8_t> bytes, const std::string& name) {
  const Format f = sniff(bytes);
  if (f == Format::unknown || f == Format::pdf) unidentified(name);
  cv::Mat buf(1, static_cast<int>(bytes.size()), CV_8UC1, const_cast<std::uint8_t*>(bytes.data()));
  cv::Mat m;
  try {
    m = cv::imdecode(buf, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    m.release();
  }
  if (m.empty()) unidentified(name);
  Decoded d;
  d.format = f;
  if (m.depth() == CV_16U && m.channels() > 1) m.convertTo(m, CV_8U, 1.0 / 257.0);
  switch (m.type()) {
    case CV_8UC1:
      d.mode = "L";
      d.pixels = m;
      break;
    case CV_16UC1:
      d.mode = "I;16";
      d.pixels = m;
      break;
    case CV_8UC3:
      cv::cvtColor(m, d.pixels, cv::COLOR_BGR2RGB);
      d.mode = "RGB";
      break;
    case CV_8UC4:
      cv::cvtColor(m, d.pixels, cv::COLOR_BGRA2RGBA);
      d.mode = "RGBA";
      break;
    case CV_32FC1:
      d.mode = "F";
      d.pixels = m;
      break;
    default:
      unidentified(name);
  }
  return d;
}

Decoded decode_file(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  return decode(bytes, path.filename().string());
}

Probe probe(std::span<const std::uint8_t> bytes, const std::string& name) {
  Decoded d = decode(bytes, name);
  return {d.format, d.pixels.size()};
}

bool heif_available() { return false; }
bool heif_encoder_available() { return false; }

cv::Mat to_rgb8(const Decoded& d) {
  if (d.mode == "RGB" || d.mode == "RGBA") return d.pixels;
  if (d.mode == "L" || d.mode == "1") return image::to_rgb(d.pixels);
  if (d.mode == "LA") return image::to_rgba(d.pixels);
  if (d.mode == "I;16") {
    cv::Mat g(d.pixels.size(), CV_8UC1);
    for (int y = 0; y < g.rows; ++y) {
      for (int x = 0; x < g.cols; ++x)
        g.at<std::uint8_t>(y, x) =
            static_cast<std::uint8_t>(d.pixels.at<std::uint16_t>(y, x) / 257);
    }
    return image::to_rgb(g);
  }
  throw DecodeError(DecodeError::Kind::damaged, "cannot convert image mode " + d.mode);
}

cv::Mat read_image(const std::filesystem::path& path) { return to_rgb8(decode_file(path)); }

namespace {

std::vector<std::uint8_t> cv_encode(const cv::Mat& img, const std::string& ext,
                                    const std::vector<int>& params) {
  cv::Mat bgr;
  switch (img.type()) {
    case CV_8UC1:
      bgr = img;
      break;
    case CV_8UC3:
      cv::cvtColor(img, bgr, cv::COLOR_RGB2BGR);
      break;
    case CV_8UC4:
      cv::cvtColor(img, bgr, cv::COLOR_RGBA2BGRA);
      break;
    default:
      throw EncodeError("unsupported image layout for " + ext);
  }
  std::vector<std::uint8_t> out;
  if (!cv::imencode(ext, bgr, out, params)) throw EncodeError("could not encode " + ext);
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_jpeg(const cv::Mat& img, const JpegOptions& opt) {
  if (img.type() == CV_8UC4) throw EncodeError("cannot write mode RGBA as JPEG");
  return cv_encode(
      img, ".jpg",
      {cv::IMWRITE_JPEG_QUALITY, opt.quality, cv::IMWRITE_JPEG_OPTIMIZE, opt.optimize ? 1 : 0});
}

std::vector<std::uint8_t> encode_png(const cv::Mat& img, const PngOptions& opt) {
  return cv_encode(img, ".png", {cv::IMWRITE_PNG_COMPRESSION, opt.compress_level});
}

std::vector<std::uint8_t> encode_tiff(const cv::Mat& img, const TiffOptions& opt) {
  return cv_encode(img, ".tiff", {cv::IMWRITE_TIFF_COMPRESSION, opt.lzw ? 5 : 1});
}

std::vector<std::uint8_t> encode_webp(const cv::Mat& img, const WebpOptions& opt) {
  return cv_encode(img, ".webp",
                   {cv::IMWRITE_WEBP_QUALITY, opt.lossless ? 101 : static_cast<int>(opt.quality)});
}

std::vector<std::uint8_t> encode_bmp(const cv::Mat& img, const BmpOptions&) {
  return cv_encode(img, ".bmp", {});
}

std::vector<std::uint8_t> encode_heif(const cv::Mat&, const HeifOptions&) {
  throw EncodeError("HEIC encoding is not available");
}

std::vector<std::uint8_t> encode_pdf(const std::vector<cv::Mat>&, const PdfOptions&) {
  throw EncodeError("PDF encoding is not available yet");
}

std::vector<std::uint8_t> encode(const cv::Mat& img, Format format, double dpi) {
  switch (format) {
    case Format::jpeg:
      return encode_jpeg(img, {.quality = 95, .dpi = dpi});
    case Format::png:
      return encode_png(img, {.dpi = dpi});
    case Format::tiff:
      return encode_tiff(img, {.dpi = dpi});
    case Format::webp:
      return encode_webp(img, {});
    case Format::bmp:
      return encode_bmp(img, {.dpi = dpi});
    case Format::heif:
      return encode_heif(img, {});
    case Format::pdf:
      return encode_pdf({img}, {.dpi = dpi > 0 ? dpi : 72});
    default:
      throw EncodeError("unknown format");
  }
}

Format verify(std::span<const std::uint8_t> bytes) {
  try {
    return decode(bytes).format;
  } catch (...) {
    return Format::unknown;
  }
}

}  // namespace core::codecs
