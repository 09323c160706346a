#pragma once

// Image file codecs: decoding by content (JPEG, PNG, BMP, TIFF, WebP, GIF's first frame,
// HEIC/HEIF), and encoding JPEG, PNG, TIFF, WebP and PDF pages made from pictures. Decoding keeps
// the file's own pixel layout and metadata (colour profile, palette transparency, EXIF
// orientation, resolution, comments) so that the photo opener can decide how to turn it into an
// 8-bit upright sRGB image.
//
// Outside input is never trusted: sizes are read from the headers and checked against
// MAX_PIXELS before any pixel buffer is allocated, and every decoder reports a damaged file as a
// DecodeError instead of crashing.

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"

namespace core::codecs {

// The largest picture accepted, in pixels (width x height). Larger ones are refused before their
// pixels are decoded.
inline constexpr std::int64_t MAX_PIXELS = 178956970;

// A picture that cannot be decoded: not a picture the codecs know ("cannot identify image file
// 'NAME'"), cut off ("image file is truncated ..."), damaged, or too large. It is the core's
// bad-photo failure, so the error explainer shows it as a photo that will not open. The text
// never names the file's folder.
class DecodeError : public core::errors::BadPhotoError {
 public:
  enum class Kind { unidentified, truncated, damaged, too_large };
  DecodeError(Kind kind, const std::string& message);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A picture could not be encoded (bad arguments or a library failure).
class EncodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Format { unknown, jpeg, png, bmp, tiff, webp, gif, heif, pdf, pnm };

// The format's short upper-case name ("JPEG", "PNG", "BMP", "TIFF", "WEBP", "GIF", "HEIF",
// "PDF", "PPM"; "" for unknown).
std::string format_name(Format f);

// The format recognised from the first bytes of a file (at least 32 are needed for HEIF).
Format sniff(std::span<const std::uint8_t> head);

// The format that an extension (".jpg", "jpeg", ".PNG", ".tif", ".webp", ".heic", ".pdf" ...,
// case-insensitive, with or without the dot) is written as; unknown when none.
Format format_for_extension(const std::string& ext);

// A decoded picture in its file's own layout.
//   mode "RGB"/"RGBA"/"L"/"LA": CV_8UC3 / CV_8UC4 / CV_8UC1 / CV_8UC2, colours in R, G, B order;
//   mode "P"/"PA": CV_8UC1 / CV_8UC2 palette indexes (PA: index, alpha) into `palette`;
//   mode "1": CV_8UC1 holding 0 or 255;
//   mode "I;16": CV_16UC1; "I": CV_32SC1; "F": CV_32FC1;
//   mode "CMYK": CV_8UC4 in C, M, Y, K order (0 = no ink).
// Colour pictures of more than 8 bits per channel are reduced to 8 bits by the decoder (16-bit
// values scaled by 255/65535 and rounded); only plain grey keeps 16 bits. HEIF pictures come
// already turned by the container's rotation and mirroring, with `orientation` 1.
struct Decoded {
  cv::Mat pixels;
  std::string mode;
  Format format = Format::unknown;
  // Palette of "P"/"PA": one RGB triple per entry.
  std::vector<cv::Vec3b> palette;
  // Palette transparency of "P": the alpha of each palette entry (entries past the list are
  // opaque). Empty when the file declares none.
  std::vector<std::uint8_t> transparency;
  // A colour key declared on a grey or RGB picture (not applied to the pixels).
  std::optional<cv::Scalar> colour_key;
  std::vector<std::uint8_t> icc_profile;
  // EXIF Orientation 1..8 as stored; 0 when there is none.
  int orientation = 0;
  // Resolution in dots per inch, 0 when the file states none.
  double dpi_x = 0, dpi_y = 0;
  // JPEG comment segments (COM) and PNG text chunks, in file order.
  std::vector<std::string> comments;
  // Frames or pages in the file (at least 1; the first is decoded).
  int frames = 1;
};

// Decodes the first frame or page of a picture held in memory. `name` is used in messages only
// (give the file's name, never its folder). Throws DecodeError.
Decoded decode(std::span<const std::uint8_t> bytes, const std::string& name = "<memory>");

// Reads and decodes a file; the file is closed on every path. A missing or unreadable file
// throws std::filesystem::filesystem_error; a bad picture throws DecodeError.
Decoded decode_file(const std::filesystem::path& path);

// Reads only the header: the format and size (width, height) of a picture, without decoding its
// pixels or applying MAX_PIXELS (BMP, GIF and PNM pictures that are not PNG/JPEG/TIFF/WebP/HEIF
// fall back to a full decode). Throws DecodeError for data that is not a picture or is cut off
// before its size.
struct Probe {
  Format format = Format::unknown;
  cv::Size size;
};
Probe probe(std::span<const std::uint8_t> bytes, const std::string& name = "<memory>");

// True when libheif can decode HEIC/HEIF here (it is linked in, so always true on our builds,
// but callers ask rather than assume).
bool heif_available();
// True when HEIC can be written (libheif has an HEVC encoder).
bool heif_encoder_available();

// The plain conversion of a decoded picture to 8-bit "RGB" or "RGBA", without colour management
// or orientation: transparent palettes ("P" with transparency, "PA") and "LA" give "RGBA" (the
// palette's alpha per entry); grey and bilevel are copied to three channels; "I;16", "I" and "F"
// are scaled by 255/top (top 65535 for 16 bits or when the largest value is over 255, else
// 255), clipped and truncated; CMYK gives R = (255 - K) - (C * (255 - K)) / 255 and so on. A colour
// key is not applied. Returns the decoded pixels themselves for "RGB" and "RGBA".
cv::Mat to_rgb8(const Decoded& d);

// Applies an EXIF orientation (2..8) to the pixels: 2 mirrors left-right, 3 turns 180, 4 mirrors
// top-bottom, 5 transposes, 6 turns 90 clockwise, 7 transverses, 8 turns 90 anticlockwise. Any
// other value returns `img` itself.
cv::Mat orient(const cv::Mat& img, int orientation);

// Decodes a picture file into an 8-bit "RGB" or "RGBA" image, applying the EXIF orientation but
// no colour management. For the operator's photos use core::photo::open_photo instead.
cv::Mat read_image(const std::filesystem::path& path);

// Reads a whole file into memory. Throws std::filesystem::filesystem_error.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Encoding. Images are "L", "RGB" or "RGBA" (CV_8UC1/3/4); each encoder says what it accepts.

struct JpegOptions {
  int quality = 75;       // 1..100
  int subsampling = -1;   // 0 = 4:4:4, 1 = 4:2:2, 2 = 4:2:0, -1 = 4:2:0 (default)
  bool optimize = false;  // optimised Huffman tables
  bool progressive = false;
  double dpi = 0;                     // resolution stored in JFIF; 0 = none (JFIF 1:1 aspect)
  std::vector<std::string> comments;  // one COM segment each
  std::vector<std::uint8_t> icc_profile;
  std::vector<std::uint8_t> exif;  // an APP1 "Exif" payload after the "Exif\0\0" header
};
// JPEG from "L" or "RGB" ("RGBA" is refused: flatten it first). Throws EncodeError.
std::vector<std::uint8_t> encode_jpeg(const cv::Mat& img, const JpegOptions& opt = {});

struct PngOptions {
  double dpi = 0;  // pHYs chunk in pixels per metre; 0 = none
  int compress_level = 6;
  std::vector<std::uint8_t> icc_profile;
};
// PNG from "L", "LA", "RGB" or "RGBA". Throws EncodeError.
std::vector<std::uint8_t> encode_png(const cv::Mat& img, const PngOptions& opt = {});

struct TiffOptions {
  double dpi = 0;   // XResolution / YResolution in inches; 0 = none
  bool lzw = true;  // LZW compression, else none
};
// TIFF from "L", "RGB" or "RGBA". Throws EncodeError.
std::vector<std::uint8_t> encode_tiff(const cv::Mat& img, const TiffOptions& opt = {});

struct WebpOptions {
  float quality = 80;  // 0..100
  bool lossless = false;
};
// WebP from "RGB" or "RGBA". Throws EncodeError.
std::vector<std::uint8_t> encode_webp(const cv::Mat& img, const WebpOptions& opt = {});

struct BmpOptions {
  double dpi = 0;
};
// BMP from "L" or "RGB". Throws EncodeError.
std::vector<std::uint8_t> encode_bmp(const cv::Mat& img, const BmpOptions& opt = {});

struct HeifOptions {
  int quality = 80;  // 0..100
};
// HEIC from "RGB" or "RGBA"; throws EncodeError when no encoder is available.
std::vector<std::uint8_t> encode_heif(const cv::Mat& img, const HeifOptions& opt = {});

struct PdfOptions {
  double dpi = 72;  // page size = picture size / dpi inches
  int jpeg_quality =
      90;  // pictures are embedded as JPEG ("RGB", "L"); "RGBA" is flattened on white
  bool lossless = false;  // embed with Flate instead of JPEG
};
// A PDF with one page per picture, each page exactly the picture's size at `dpi`. Throws
// EncodeError.
std::vector<std::uint8_t> encode_pdf(const std::vector<cv::Mat>& pages, const PdfOptions& opt = {});

// Encodes in `format` with default options (JPEG quality 95 / PNG / TIFF LZW / WebP 80 / BMP /
// HEIF / PDF), with `dpi` stored where the format can hold it.
std::vector<std::uint8_t> encode(const cv::Mat& img, Format format, double dpi = 0);

// Checks that bytes hold a complete picture of a known format (decodes it fully). Returns the
// format, or unknown when it is not a readable picture. Never throws.
Format verify(std::span<const std::uint8_t> bytes);

}  // namespace core::codecs
