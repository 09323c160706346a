#include "core/pdf_pages.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cmath>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/log.h"
#include "core/numeric.h"

namespace core::pdf_pages {

namespace {

void to_log(const std::string& message, void*) {
  log::get_logger("core.pdf_pages").info("poppler: %s", message);
}

void route_messages() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(to_log, nullptr); });
}

}  // namespace

cv::Size pixels_at(const PageSize& size, double dpi) {
  const double scale = dpi / 72.0;
  const auto side = [&](double pt) {
    const double v = numeric::round_half_even(pt * scale);
    return v < 1 ? 1.0 : v;
  };
  const double w = side(size.width), h = side(size.height);
  // Sides beyond an int are certainly beyond MAX_PIXELS; keep them as large as an int can say.
  const auto clamp = [](double v) { return v > 1e9 ? 1000000000 : static_cast<int>(v); };
  return {clamp(w), clamp(h)};
}

struct Document::Impl {
  std::unique_ptr<poppler::document> doc;
};

Document::Document(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  route_messages();
  impl_->doc.reset(poppler::document::load_from_file(path.string()));
  if (!impl_->doc) throw PdfError("the PDF could not be opened: " + path.filename().string());
  // A locked document answers questions about its pages by crashing: refuse it here.
  if (impl_->doc->is_locked()) {
    throw PdfError("the PDF needs a password: " + path.filename().string());
  }
}

Document::~Document() = default;

int Document::pages() const { return impl_->doc->pages(); }

PageSize Document::page_size(int index) const {
  std::unique_ptr<poppler::page> page(impl_->doc->create_page(index));
  if (!page) throw PdfError("page " + std::to_string(index + 1) + " could not be read");
  const poppler::rectf r = page->page_rect(poppler::crop_box);
  PageSize s{std::abs(r.width()), std::abs(r.height())};
  const auto o = page->orientation();
  if (o == poppler::page::landscape || o == poppler::page::seascape) std::swap(s.width, s.height);
  return s;
}

cv::Mat Document::render(int index, double dpi) const {
  const PageSize size = page_size(index);
  const cv::Size want = pixels_at(size, dpi);
  if (static_cast<std::int64_t>(want.width) * want.height > codecs::MAX_PIXELS) {
    throw PdfError("page " + std::to_string(index + 1) + " is too large to draw (" +
                   std::to_string(want.width) + " x " + std::to_string(want.height) + " pixels)");
  }
  std::unique_ptr<poppler::page> page(impl_->doc->create_page(index));
  if (!page) throw PdfError("page " + std::to_string(index + 1) + " could not be read");
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_hinting, true);
  renderer.set_image_format(poppler::image::format_argb32);
  const poppler::image img = renderer.render_page(page.get(), dpi, dpi);
  // Poppler rounds the sides its own way; a drawing more than a pixel off is not this page.
  const auto near = [](int a, int b) { return std::abs(a - b) <= 1; };
  if (!img.is_valid() || !near(img.width(), want.width) || !near(img.height(), want.height)) {
    throw PdfError("page " + std::to_string(index + 1) + " could not be drawn");
  }
  const cv::Mat bgra(img.height(), img.width(), CV_8UC4, const_cast<char*>(img.const_data()),
                     static_cast<std::size_t>(img.bytes_per_row()));
  cv::Mat rgb;
  cv::cvtColor(bgra, rgb, cv::COLOR_BGRA2RGB);
  return rgb;
}

bool has_pages(const std::filesystem::path& path) {
  try {
    const Document doc(path);
    if (doc.pages() < 1) return false;
    doc.page_size(0);  // the first page must be readable
    return true;
  } catch (const PdfError&) {
    return false;
  }
}

}  // namespace core::pdf_pages
