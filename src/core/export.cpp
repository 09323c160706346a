#include "core/export.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/codecs.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/image.h"
#include "core/pdf_pages.h"
#include "core/size_engine.h"

namespace core::export_ {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes bytes to path, raising the operating system's failure with its error number so that the
// safe writer can tell a full disk from a blocked folder.
void _write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) errors::OSError::raise(errno ? errno : EIO, path.string());
  const size_t put = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  const int write_err = put == bytes.size() ? 0 : (errno ? errno : EIO);
  const int close_err = std::fclose(f) == 0 ? 0 : (errno ? errno : EIO);
  if (write_err) errors::OSError::raise(write_err, path.string());
  if (close_err) errors::OSError::raise(close_err, path.string());
}

// The sheet in a layout the format's writer takes: grey with alpha becomes RGBA where only PNG
// stores it as it is, and WebP takes colour only. Nothing changes for RGB and RGBA.
cv::Mat _writable(const cv::Mat& img, codecs::Format f) {
  if (img.channels() == 2 && f != codecs::Format::png) return image::to_rgba(img);
  if (img.channels() == 1 && f == codecs::Format::webp) return image::to_rgb(img);
  return img;
}

Bytes _encode_by_extension(const cv::Mat& input, const std::string& ext, int quality) {
  const double dpi = config::DPI;
  codecs::Format f = codecs::Format::unknown;
  if (ext == ".pdf") {
    f = codecs::Format::pdf;
  } else if (ext == ".jpg" || ext == ".jpeg") {
    f = codecs::Format::jpeg;
  } else if (ext == ".tif" || ext == ".tiff") {
    f = codecs::Format::tiff;
  } else {
    f = codecs::format_for_extension(ext);
    if (f == codecs::Format::unknown) f = codecs::Format::png;
  }
  const cv::Mat sheet = _writable(input, f);
  if (ext == ".pdf") {
    codecs::PdfOptions o;
    o.dpi = dpi;
    return codecs::encode_pdf({sheet}, o);
  }
  if (ext == ".jpg" || ext == ".jpeg") {
    codecs::JpegOptions o;
    o.quality = quality;
    o.subsampling = 0;
    o.dpi = dpi;
    return codecs::encode_jpeg(detail::on_white(sheet), o);
  }
  if (ext == ".tif" || ext == ".tiff") {
    codecs::TiffOptions o;
    o.dpi = dpi;
    o.lzw = true;
    return codecs::encode_tiff(sheet, o);
  }
  const bool keeps_alpha =
      f == codecs::Format::png || f == codecs::Format::webp || f == codecs::Format::tiff;
  return codecs::encode(keeps_alpha ? sheet : detail::on_white(sheet), f, dpi);
}

}  // namespace

namespace detail {

std::string extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t start = name.find_first_not_of('.');
  if (start == std::string::npos) return "";
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

cv::Mat on_white(const cv::Mat& img) {
  // A plain conversion would keep the colour stored under clear pixels (black in a cut-out).
  return image::flatten(img, cv::Scalar(255, 255, 255));
}

bool reopens(const std::filesystem::path& path, const std::string& ext) {
  if (ext == ".pdf") {
    return pdf_pages::has_pages(path);
  }
  Bytes bytes;
  try {
    bytes = codecs::read_file(path);
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
  return codecs::verify(bytes) != codecs::Format::unknown;
}

}  // namespace detail

std::filesystem::path export_(const cv::Mat& sheet, const std::filesystem::path& path, int quality,
                              bool replace) {
  const std::string ext = detail::extension(path);
  file_io::write_atomic(
      path,
      [&](const std::filesystem::path& tmp) {
        _write_bytes(tmp, _encode_by_extension(sheet, ext, quality));
      },
      {.verify = [&](const std::filesystem::path& tmp) { return detail::reopens(tmp, ext); },
       .replace = replace});
  return path;
}

std::string export_photo(const cv::Mat& photo, const std::filesystem::path& path, int quality,
                         double min_kb, double max_kb, bool replace) {
  const std::string ext = detail::extension(path);
  if ((ext != ".jpg" && ext != ".jpeg") || (min_kb == 0 && max_kb == 0)) {
    export_(photo, path, quality, replace);
    return "";
  }
  if (max_kb != 0 && min_kb > max_kb) std::swap(min_kb, max_kb);
  size_engine::FitOptions fit;
  fit.min_kb = min_kb;
  fit.max_kb = max_kb;
  fit.allow_dimension_change = false;
  const size_engine::EncodeResult r = size_engine::fit_to_size(detail::on_white(photo), fit);
  // The engine's bytes go to disk as they are: re-encoding would change the size it measured.
  file_io::write_atomic(
      path, [&](const std::filesystem::path& tmp) { _write_bytes(tmp, r.data); },
      {.verify = [&](const std::filesystem::path& tmp) { return detail::reopens(tmp, ext); },
       .replace = replace});
  return r.message;
}

}  // namespace core::export_
