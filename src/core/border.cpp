#include "core/border.h"

#include <algorithm>

#include "core/image.h"
#include "core/numeric.h"

namespace core::border {

namespace img = core::image;

cv::Mat add_border(const cv::Mat& photo, double width_px, const Rgb& color) {
  if (!(width_px > 0.0)) return photo;
  const long long most = (std::min(photo.cols, photo.rows) - 1) / 2;
  const long long w = std::min(std::max(numeric::round_int(std::min(width_px, 1e9)), 1LL), most);
  if (w < 1) return photo;
  const int band = static_cast<int>(w);
  const cv::Mat inner = img::resize(photo, cv::Size(photo.cols - 2 * band, photo.rows - 2 * band),
                                    img::Filter::lanczos);
  cv::Mat out =
      img::new_image(img::mode(photo), photo.size(), cv::Scalar(color[0], color[1], color[2], 255));
  img::paste(out, inner, cv::Point(band, band));
  return out;
}

}  // namespace core::border
