#pragma once

// The file-size engine: a JPEG encoded in memory so that its size lands inside a KB window, as
// online forms demand (quality search at 4:4:4 then 4:2:0, smaller dimensions where allowed,
// comment padding for a file that is too small), a check of a written file against a window, and
// shares of one KB limit over several pages.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace core::size_engine {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int KB = 1024;           // bytes per KB
inline constexpr int MAX_ENCODES = 8;     // most encodes of one quality search
inline constexpr int QUALITY_FLOOR = 70;  // lowest quality searched when dimensions may change
inline constexpr int QUALITY_MIN = 20;    // lowest quality searched with fixed dimensions
inline constexpr int QUALITY_MAX = 95;    // highest quality searched
inline constexpr std::uint8_t COM_MARKER[2] = {0xFF, 0xFE};  // JPEG comment segment
inline constexpr int COM_MAX = 65535;                        // largest comment segment length field
inline constexpr int SHRINK_TRIES = 3;                       // most rounds of smaller dimensions
inline constexpr int MIN_SIDE = 32;       // px; no shrink below this shorter side
inline constexpr int PROBE_QUALITY = 75;  // quality of the weighing encode
inline constexpr double MIN_SHARE = 0.5;  // least fraction of an even split per page
inline constexpr double MAX_KB = 102400;  // largest file size a window may ask for (100 MB)

// One JPEG encode of an RGB image into memory: quality 1..100, chroma code (0 = 4:4:4,
// 2 = 4:2:0), optimised Huffman tables when optimise. Throws errors::OSError when the encode
// cannot be finished. The default is the shared codec (libjpeg-turbo).
using Encoder =
    std::function<Bytes(const cv::Mat& rgb, int quality, int subsampling, bool optimise)>;

// The shared codec's JPEG encoder, without resolution tag or metadata.
Bytes codec_encoder(const cv::Mat& rgb, int quality, int subsampling, bool optimise);

// What the engine made: the complete JPEG and whether the operator must be told something.
struct EncodeResult {
  Bytes data;            // the complete JPEG file, after any padding
  double size_kb = 0.0;  // data.size() / 1024
  int quality = 0;       // the quality data was encoded at
  int width = 0;         // pixel size of the image encoded (after any shrinking)
  int height = 0;
  std::string status;   // "ok", "warn" or "fail"
  std::string message;  // "" for "ok", else one plain sentence
  bool operator==(const EncodeResult&) const = default;
};

// The KB window and the freedom of fit_to_size.
struct FitOptions {
  double min_kb = 0.0;  // 0: no lower bound
  double max_kb = 0.0;  // 0: no upper bound
  std::string fmt = "jpg";
  bool allow_dimension_change = true;
};

// Encodes image as a JPEG whose size lies in [min_kb, max_kb] KB where it can. A window that
// cannot be met gives status "fail", never a throw. Throws errors::ValueError for a format other
// than JPEG, a reversed window or a lower bound above MAX_KB, errors::OSError "the photo could not
// be encoded" when the codec fails. Any alpha channel is dropped (lay transparency on a background
// first).
EncodeResult fit_to_size(const cv::Mat& image, const FitOptions& opts = {},
                         const Encoder& encoder = {});

// One JPEG of img at quality, 4:4:4, alpha dropped.
Bytes encode(const cv::Mat& img, int quality = 95, const Encoder& encoder = {});

// Grows a JPEG to at least target_bytes with comment segments of spaces, placed after the
// application segments (JFIF, Exif) that lead the file, so they keep their place right after the
// start-of-image marker. A shortfall of 4 bytes or more is met exactly; 1 to 3 bytes take an
// empty 4-byte segment. Data that is long enough, or not a JPEG, comes back unchanged. Throws
// errors::ValueError for a target above MAX_KB, before any memory is reserved.
Bytes pad_to(const Bytes& data, long long target_bytes);

// Whether the file at path lies in the KB window (a bound of 0 is not tested; both inclusive) and
// opens again as a picture. Logs and answers false for a file it cannot measure or reopen.
bool verify(const std::filesystem::path& path, double min_kb = 0.0, double max_kb = 0.0);

// Options of fit_and_resize: the target pixel size (0 = free) and the window.
struct ResizeFitOptions {
  int width = 0;
  int height = 0;
  double min_kb = 0.0;
  double max_kb = 0.0;
  bool allow_dimension_change = true;
};

// Resizes once (both sides given: exactly, aspect not kept; one side: the other follows) and then
// fits with fit_to_size.
EncodeResult fit_and_resize(const cv::Mat& image, const ResizeFitOptions& opts = {},
                            const Encoder& encoder = {});

// The byte count of one JPEG of page at PROBE_QUALITY, 4:2:0 (alpha dropped).
long long weight(const cv::Mat& page, const Encoder& encoder = {});

// Splits max_kb over pages in proportion to their weights, each first raised to MIN_SHARE of an
// even split, then all scaled to add up to max_kb. max_kb 0 gives a 0 (no limit) per page.
std::vector<double> shares(const std::vector<double>& weights, double max_kb);

// shares() of the pages' weights; encodes nothing when max_kb is 0.
std::vector<double> budgets(const std::vector<cv::Mat>& pages, double max_kb,
                            const Encoder& encoder = {});

namespace detail {

// What a quality search settled on.
struct Found {
  Bytes data;
  int quality = 0;
  bool inside = false;     // inside the window
  bool under_cap = false;  // at least not too big
};

// One encode with optimised tables, retried plain when that fails; throws errors::OSError "the
// photo could not be encoded" when both fail.
Bytes encode_jpeg(const cv::Mat& rgb, int quality, int subsampling, const Encoder& encoder);

// Binary search of the quality over floor..QUALITY_MAX, at most MAX_ENCODES encodes.
Found search(const cv::Mat& rgb, double min_kb, double max_kb, int subsampling, int floor,
             const Encoder& encoder);

// Pads an encode that is too small, then judges it.
EncodeResult verdict(Bytes data, int quality, const cv::Mat& rgb, double min_kb, double max_kb,
                     bool dimensions_free, int subsampling, const Encoder& encoder);

// A Lanczos copy scaled by factor, each side rounded half to even and at least 1 px.
cv::Mat resized(const cv::Mat& img, double factor);

// The image as 8-bit RGB: grey spread to three channels, alpha dropped.
cv::Mat to_rgb(const cv::Mat& img);

}  // namespace detail

}  // namespace core::size_engine
