#pragma once

// Writing a finished sheet or photo to a file: the format named by the destination's extension,
// tagged with the print resolution, always through the safe file writer (temporary file, reopened
// and checked, then moved into place). A JPEG photo for an online form can be fitted into a KB
// window by the size engine.
//
// The module is core/export; "export" is a C++ keyword, so its namespace is core::export_.

#include <array>
#include <filesystem>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace core::export_ {

// The file-type list of the Save dialogs.
inline constexpr std::string_view FILTERS =
    "PDF (*.pdf);;JPEG (*.jpg *.jpeg);;PNG (*.png);;TIFF (*.tif *.tiff)";

// Format label to extension, in the order the format box lists them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> EXTENSIONS{{
    {"PDF", ".pdf"},
    {"JPEG", ".jpg"},
    {"PNG", ".png"},
    {"TIFF", ".tif"},
}};

// Writes sheet (RGB, RGBA, grey) to path in the format of its extension, at DPI: PDF one page at
// true size; JPEG on white at quality, 4:4:4; TIFF with LZW; any other extension in the codec's
// format for it, PNG when it has none. Returns path. Throws errors::CannotSave (and the other
// failures of file_io::write_atomic) or the codec's failure; the destination is then untouched.
// `replace` says whether a file already at `path` may be written over: pass false unless the
// operator confirmed replacing it, so that a file that appeared after file_io::output_path chose
// the name is never lost.
std::filesystem::path export_(const cv::Mat& sheet, const std::filesystem::path& path,
                              int quality = 95, bool replace = true);

// Writes one finished photo. A ".jpg"/".jpeg" destination with a KB window (0 = no bound) is laid
// on white and fitted by the size engine at its own pixel size; anything else goes through
// export_(). Returns "" when the file is what was asked for, else one plain sentence for the
// operator (the file is written in both cases). Throws as export_().
std::string export_photo(const cv::Mat& photo, const std::filesystem::path& path, int quality = 95,
                         double min_kb = 0, double max_kb = 0, bool replace = true);

namespace detail {
// The destination's extension: from the last dot of the file name, lower case; leading dots of
// the name do not count; "" without one.
std::string extension(const std::filesystem::path& path);
// An RGB image of the same size: transparency laid on white, grey spread to RGB.
cv::Mat on_white(const cv::Mat& img);
// Whether the file at path opens again as what ext says: a PDF is opened and must hold a page;
// any other file must decode completely as a picture (recognised by content, not by name).
bool reopens(const std::filesystem::path& path, const std::string& ext);
}  // namespace detail

}  // namespace core::export_
