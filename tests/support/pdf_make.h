#pragma once

// PDFs made for tests with libqpdf: pages of real text (Helvetica) with pictures of every kind a
// PDF stores (raw RGB, grey, 1-bit, JPEG, soft masks, stencils...), optionally locked by passwords.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace testsupport {

class PdfMaker {
 public:
  PdfMaker();
  ~PdfMaker();

  // A picture object from its dictionary entries (PDF text without the << >>, /Type, /Subtype,
  // /Length) and its stored data (already encoded as the entries' /Filter says). Returns its name
  // for draw().
  std::string picture(const std::string& entries, const std::string& data);
  // Raw 8-bit samples of an "L" or "RGB" image, Flate-compressed, with extra entries.
  std::string raw_picture(const cv::Mat& pixels, const std::string& extra = "");
  // A JPEG (core::codecs) of an "L" or "RGB" image.
  std::string jpeg_picture(const cv::Mat& pixels, int quality = 90, const std::string& extra = "");

  // Sets `key` of picture `name` to the picture object `other` (a soft mask, a stencil mask).
  void attach(const std::string& name, const std::string& key, const std::string& other);

  // A page of w x h points holding `lines` of text from the top and each named picture drawn at
  // the given place (x, y, width, height in points).
  struct Placed {
    std::string name;
    double x, y, w, h;
  };
  void page(double w_pt, double h_pt, const std::vector<std::string>& lines,
            const std::vector<Placed>& pictures = {}, const std::string& drawing = "");

  // The whole file; with passwords, encrypted (AES-256).
  std::vector<std::uint8_t> bytes(const std::string& user_password = "",
                                  const std::string& owner_password = "");
  std::filesystem::path save(const std::filesystem::path& path, const std::string& user = "",
                             const std::string& owner = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Zlib-compresses bytes (for /FlateDecode picture data).
std::string deflate(const std::string& data);

}  // namespace testsupport
