#pragma once

// PDF pages as pictures, through Poppler: the one place that opens a PDF for drawing, shared by the
// converter (pages at a resolution) and the export (a written PDF must open again with a page).
//
// Poppler is told to smooth shapes and text (it draws jagged text without), draws annotations, so
// a filled form keeps its entries, and sends its complaints to the log ("core.pdf_pages"), never
// to the console. Nothing here trusts the file: a PDF that wants a password, a page too large to
// hold or a drawing not of the size asked are refused with PdfError before or after drawing.

#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "core/errors.h"

namespace core::pdf_pages {

// A PDF that cannot be opened or drawn (damaged, locked, too large). Its text never names a folder.
class PdfError : public core::errors::Error {
 public:
  using Error::Error;
  const char* type_name() const noexcept override { return "PdfError"; }
};

// A page's size in PDF points (1/72 inch) as it is shown, turned by the page's rotation.
struct PageSize {
  double width = 0;
  double height = 0;
};

// The pixel size a page of `size` is drawn at `dpi`: each side rounded, at least 1.
cv::Size pixels_at(const PageSize& size, double dpi);

// One open PDF. Not for sharing between threads; each call of a worker opens its own.
class Document {
 public:
  // Opens the file. Throws PdfError for a file Poppler refuses or one that needs a password.
  explicit Document(const std::filesystem::path& path);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  int pages() const;
  PageSize page_size(int index) const;
  // Page `index` drawn at `dpi` on white, as 8-bit RGB. Throws PdfError for a page over
  // codecs::MAX_PIXELS (refused before drawing) and for a drawing Poppler failed or made at
  // another size than asked.
  cv::Mat render(int index, double dpi) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the file opens as a PDF (no password needed) with at least one page. Never throws for a
// file Poppler refuses.
bool has_pages(const std::filesystem::path& path);

}  // namespace core::pdf_pages
