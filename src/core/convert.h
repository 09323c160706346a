#pragma once

// The file converter's engine: pictures and PDFs written again as JPG, JPEG, PNG, PDF or HEIC into
// a folder, each output within an optional size limit in KB, every input answered by a
// ConvertResult with one plain sentence.
//
// A file that came in is only ever read; an output never lands on an input and never replaces a
// file that exists (names come from file_io::output_path, bytes go through file_io::write_atomic
// without replacing). An input that cannot be read or written fails alone: its answer says so,
// the detail goes to the log ("core.convert") and the run goes on. Nothing here touches the
// interface; the window runs convert_files on the job service.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace core::convert {

using Bytes = std::vector<std::uint8_t>;

// One type the operator can convert to: its name, the ending of its files, the writer's format
// ("JPEG", "PNG", "PDF", "HEIF") and whether transparency stays.
struct Target {
  std::string_view name;
  std::string_view ending;
  std::string_view format;
  bool keeps_alpha;
};

// The types in the order the window lists them: JPG, JPEG, PNG, PDF, and HEIC last when HEIC can
// be written here. Fixed on first use.
const std::vector<Target>& TARGETS();
// The type named `name` (exact case), or null.
const Target* find_target(std::string_view name);

// Pages of a PDF are drawn at this resolution, and pictures are put into PDFs at it, so a page
// keeps its paper size through a round trip.
inline constexpr int PDF_DPI = 200;
// The writer formats that take a quality.
inline constexpr std::string_view HAS_QUALITY[] = {"PDF", "HEIF"};
inline constexpr std::string_view TOO_SMALL =
    "This could not be made that small without spoiling it. Try a bigger size, or save as JPG.";
// The steps of squeezing a PDF's pictures: JPEG quality and the widest picture in pixels.
inline constexpr std::pair<int, int> PDF_SQUEEZE[] = {{80, 1600}, {65, 1200}, {50, 1000},
                                                      {40, 800},  {30, 600},  {25, 450}};
inline constexpr std::string_view OPEN_FAILED =
    "This file could not be opened. It may be damaged or password-protected.";

// The answer for one input.
struct ConvertResult {
  std::filesystem::path source;
  std::vector<std::filesystem::path> paths;  // written, in order
  std::string status;                        // "ok" or "fail"
  std::string message;                       // one plain sentence, or empty
  // The first written path, or none.
  std::optional<std::filesystem::path> path() const {
    if (paths.empty()) return std::nullopt;
    return paths.front();
  }
  bool operator==(const ConvertResult&) const = default;
};

using Progress = std::function<void(std::int64_t done, std::int64_t total)>;
using StopAsked = std::function<bool()>;

struct RunOptions {
  std::string target = "JPG";  // a name of TARGETS
  double max_kb = 0;           // limit in KB of 1024 bytes; 0 for none
  bool together = false;       // with "PDF": every input into one PDF
  Progress on_progress;        // inputs finished so far, and the number of inputs
  StopAsked should_stop;       // asked before every input; true ends the run there
};

// Converts every listed input in order (or, with `together` and "PDF", hands all to one_pdf).
// Throws core::errors::ValueError for a target that TARGETS does not name, and lets through the
// few failures that end a run (see convert_file).
std::vector<ConvertResult> convert_files(const std::vector<std::filesystem::path>& sources,
                                         const std::filesystem::path& dest_dir,
                                         const RunOptions& options = {});

// Converts one input. `inputs`: every listed path, none of which an output may take.
ConvertResult convert_file(const std::filesystem::path& source,
                           const std::filesystem::path& dest_dir, std::string_view target = "JPG",
                           double max_kb = 0, const std::vector<std::filesystem::path>& inputs = {});

// Every page of every input, in list order, into one PDF named after the first readable input
// with "_all.pdf". Each handled input gets an answer; only the first readable one carries the PDF.
std::vector<ConvertResult> one_pdf(const std::vector<std::filesystem::path>& sources,
                                   const std::filesystem::path& dest_dir, double max_kb = 0,
                                   const Progress& on_progress = {},
                                   const StopAsked& should_stop = {});

namespace detail {

// The free memory the converter plans with (core::background::available_ram unless a test sets
// its own; empty restores it).
std::uint64_t free_memory();
void set_free_memory(std::function<std::uint64_t()> source);

// Python's Path.suffix and Path.stem of a file name.
std::string py_suffix(const std::filesystem::path& path);
std::string py_stem(const std::filesystem::path& path);

// Whole KB (of 1024 bytes) rounded up: 0 -> 0, 1024 -> 1, 1025 -> 2.
std::int64_t _kb_up(std::int64_t bytes);

// The pages of one input: a picture file gives one (flat: on white, RGB; else RGB or RGBA); a PDF
// (by its ending) gives every page drawn at PDF_DPI as RGB. `held`: bytes of pages the caller
// already holds, counted against free memory. Throws on any failure to read.
std::vector<cv::Mat> _pages(const std::filesystem::path& source, bool flat,
                            std::uint64_t held = 0);

// Writes one output from a non-empty group of pages to `dest` in `pil_name` within `max_kb`.
// "" when written; else the reason, and nothing was written. Write failures are thrown.
std::string _save_group(const std::vector<cv::Mat>& group, const std::filesystem::path& dest,
                        std::string_view pil_name, double max_kb);

// The first try of the quality-then-pixels ladder that fits `max_kb`, or none.
std::optional<Bytes> _fit_any(const std::vector<cv::Mat>& group, std::string_view pil_name,
                              double max_kb);

// Copies a JPEG byte for byte to a free name beside `dest`.
ConvertResult _copied(const std::filesystem::path& source, const std::filesystem::path& dest,
                      const std::vector<std::filesystem::path>& inputs);

// Whether a written file opens again (a PDF with a page, or a picture that decodes whole).
bool _reopens(const std::filesystem::path& path);

// A PDF made smaller while it stays a PDF: (the finished bytes within the limit, or none; the
// smallest size reached, 0 when the PDF cannot be handled this way).
std::pair<std::optional<Bytes>, std::int64_t> _pdf_squeezed(const std::filesystem::path& source,
                                                            double max_kb);

// A picture the squeeze cannot read (an encoding or colour space it does not take, a size that
// is refused, data that does not match its declared size).
class PictureError : public core::errors::Error {
 public:
  using Error::Error;
  const char* type_name() const noexcept override { return "PictureError"; }
};

// The samples of a picture stream (rows padded to whole bytes) as `comps` 8-bit channels, each
// value v of `bpc` bits mapped through the decode range [lo, hi] of its channel (two numbers per
// channel, or empty for [0, 1]) to round(255 * (lo + v * (hi - lo) / (2^bpc - 1))). With
// `indexed`, values map to palette indexes instead (lo + v * (hi - lo) / (2^bpc - 1), rounded and
// kept as the index). Throws PictureError for a bpc other than 1, 2, 4, 8, 16, a size over
// codecs::MAX_PIXELS, or data shorter than the declared size.
cv::Mat unpack_samples(std::span<const std::uint8_t> data, int width, int height, int comps,
                       int bpc, const std::vector<double>& decode, bool indexed = false);

}  // namespace detail

}  // namespace core::convert
