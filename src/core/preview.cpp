#include "core/preview.h"

#include <algorithm>
#include <stdexcept>

#include "core/image.h"
#include "core/photo.h"

namespace core::preview {

Preview load_preview(const std::filesystem::path& path_in, int longest) {
  if (longest < 1) throw std::invalid_argument("load_preview: longest must be at least 1");
  const std::filesystem::path path(path_in);
  cv::Mat img = photo::open_photo(path);
  Preview p;
  p.path = path;
  p.original_width = img.cols;
  p.original_height = img.rows;
  if (std::max(img.cols, img.rows) > longest) {
    const cv::Size size = image::thumbnail_size(img.size(), {longest, longest});
    // RGBA goes through the premultiplied single pass; the reducing gap only speeds up RGB.
    img = img.type() == CV_8UC4 ? image::resize(img, size, image::Filter::lanczos)
                                : image::resize(img, size, image::Filter::lanczos, 3.0);
  }
  if (img.type() != CV_8UC4) img = image::to_rgba(img);
  p.width = img.cols;
  p.height = img.rows;
  p.rgba = image::to_bytes(img);
  return p;
}

}  // namespace core::preview
