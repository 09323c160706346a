#include "core/export.h"

#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/size_engine.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace ex = core::export_;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

class ExportTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp{"export_test"};
  fs::path dir = tmp.path();

  // Files left in the folder whose names end like the safe writer's temporary files.
  int temp_files() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      n += e.path().filename().string().ends_with(".quorvel.tmp");
    }
    return n;
  }
};

// An RGBA sheet: a red square, opaque, on a fully clear background that stores black.
cv::Mat cut_out(int w = 120, int h = 90) {
  cv::Mat img(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  img(cv::Rect(w / 4, h / 4, w / 2, h / 2)).setTo(cv::Scalar(220, 20, 30, 255));
  return img;
}

cv::Mat real_photo(int w = 413, int h = 531) {
  const cv::Mat src = core::codecs::read_image(testsupport::asset("grace_hopper.jpg"));
  return core::image::resize(src, {w, h}, core::image::Filter::lanczos);
}

core::codecs::Decoded reopen(const fs::path& p) { return core::codecs::decode_file(p); }

Bytes read(const fs::path& p) { return core::codecs::read_file(p); }

// The chroma sampling factors of a JPEG's frame header, one byte per component (0x11 = full).
std::vector<int> sampling(const Bytes& b) {
  for (size_t i = 2; i + 4 < b.size();) {
    if (b[i] != 0xFF) return {};
    const int marker = b[i + 1];
    const size_t len = size_t{b[i + 2]} << 8 | b[i + 3];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      std::vector<int> out;
      const int n = b[i + 9];
      for (int c = 0; c < n; ++c) out.push_back(b[i + 11 + 3 * c]);
      return out;
    }
    i += 2 + len;
  }
  return {};
}

int tiff_compression(const fs::path& p) {
  TIFF* t = TIFFOpen(p.c_str(), "r");
  if (!t) return -1;
  std::uint16_t c = 0;
  TIFFGetField(t, TIFFTAG_COMPRESSION, &c);
  TIFFClose(t);
  return c;
}

}  // namespace

TEST(Extension, LowerCaseFromTheLastDotOfTheName) {
  struct Case {
    std::string path, ext;
  };
  for (const Case& c : std::vector<Case>{{"a/b/sheet.PDF", ".pdf"},
                                         {"x.tar.JpEg", ".jpeg"},
                                         {"noext", ""},
                                         {".hidden", ""},
                                         {"..twice", ""},
                                         {"dir.d/name", ""},
                                         {".a.png", ".png"}}) {
    EXPECT_EQ(ex::detail::extension(c.path), c.ext) << c.path;
  }
}

TEST_F(ExportTest, FiltersNameEachExtensionInItsOwnEntryOnly) {
  // Read the dialog's list back: "Label (*.a *.b)" entries joined by ";;".
  struct Entry {
    std::string label;
    std::vector<std::string> extensions;
  };
  std::vector<Entry> entries;
  std::string_view rest = ex::FILTERS;
  for (;;) {
    const std::string_view item = rest.substr(0, rest.find(";;"));
    const size_t open = item.find(" ("), close = item.rfind(')');
    ASSERT_NE(open, std::string_view::npos) << item;
    ASSERT_EQ(close, item.size() - 1) << item;
    Entry e{std::string(item.substr(0, open)), {}};
    std::string_view patterns = item.substr(open + 2, close - open - 2);
    for (;;) {
      const std::string_view pattern = patterns.substr(0, patterns.find(' '));
      ASSERT_TRUE(pattern.starts_with("*.")) << pattern;
      e.extensions.emplace_back(pattern.substr(1));
      if (pattern.size() == patterns.size()) break;
      patterns.remove_prefix(pattern.size() + 1);
    }
    entries.push_back(e);
    if (item.size() == rest.size()) break;
    rest.remove_prefix(item.size() + 2);
  }
  // One entry per format, in the format box's order, its own extension in it and in no other.
  ASSERT_EQ(entries.size(), ex::EXTENSIONS.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].label, ex::EXTENSIONS[i].first);
    for (size_t j = 0; j < entries.size(); ++j) {
      const auto& list = entries[j].extensions;
      const bool listed = std::count(list.begin(), list.end(), ex::EXTENSIONS[i].second);
      EXPECT_EQ(listed, i == j) << ex::EXTENSIONS[i].second << " in " << entries[j].label;
    }
  }
  // Every extension an entry names is written in that entry's format.
  const std::map<std::string, std::string> magic = {
      {"PDF", "%PDF"}, {"JPEG", "\xff\xd8\xff"}, {"PNG", "\x89PNG"}, {"TIFF", "II*"}};
  const cv::Mat sheet(20, 30, CV_8UC3, cv::Scalar(200, 100, 50));
  for (const auto& e : entries) {
    for (const auto& ext : e.extensions) {
      const fs::path p = dir / ("sheet" + ext);
      ex::export_(sheet, p);
      std::ifstream in(p, std::ios::binary);
      std::string head(magic.at(e.label).size(), '\0');
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      EXPECT_EQ(head, magic.at(e.label)) << ext;
    }
  }
}

TEST(OnWhite, LaysTransparencyOnWhite) {
  const cv::Mat rgb = ex::detail::on_white(cut_out());
  EXPECT_EQ(rgb.type(), CV_8UC3);
  EXPECT_EQ(rgb.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(rgb.at<cv::Vec3b>(45, 60), cv::Vec3b(220, 20, 30));
  cv::Mat half(1, 1, CV_8UC4, cv::Scalar(0, 0, 0, 128));
  EXPECT_EQ(ex::detail::on_white(half).at<cv::Vec3b>(0, 0), cv::Vec3b(127, 127, 127));
  const cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(9));
  EXPECT_EQ(ex::detail::on_white(grey).at<cv::Vec3b>(1, 1), cv::Vec3b(9, 9, 9));
}

TEST_F(ExportTest, PdfPageHasTheSheetsTrueSize) {
  const cv::Mat sheet(3508, 2480, CV_8UC3, cv::Scalar(255, 255, 255));
  for (const std::string name : {"sheet.pdf", "SHEET.PDF"}) {
    const fs::path p = dir / name;
    EXPECT_EQ(ex::export_(sheet, p), p);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(p.string()));
    ASSERT_TRUE(doc) << name;
    ASSERT_EQ(doc->pages(), 1);
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    const poppler::rectf box = page->page_rect();
    EXPECT_NEAR(box.width(), 595.2, 0.01);
    EXPECT_NEAR(box.height(), 841.92, 0.01);
  }
  // A cut-out goes to the PDF writer as it is and still makes a page.
  EXPECT_TRUE(ex::detail::reopens(ex::export_(cut_out(), dir / "cut.pdf"), ".pdf"));
  EXPECT_EQ(temp_files(), 0);
}

TEST_F(ExportTest, JpegIsOnWhiteAtTheQualityWithFullChromaAnd300Dpi) {
  const cv::Mat sheet = cut_out();
  for (const std::string name : {"a.jpg", "b.JPG", "c.JpEg"}) {
    const fs::path p = ex::export_(sheet, dir / name, 83);
    const core::codecs::Decoded d = reopen(p);
    EXPECT_EQ(d.format, core::codecs::Format::jpeg) << name;
    EXPECT_DOUBLE_EQ(d.dpi_x, 300);
    EXPECT_DOUBLE_EQ(d.dpi_y, 300);
    EXPECT_EQ(sampling(read(p)), (std::vector<int>{0x11, 0x11, 0x11}));
    const cv::Vec3b corner = d.pixels.at<cv::Vec3b>(0, 0);
    EXPECT_GT(corner[0], 250);  // white, not the black stored under clear pixels
    // The very encode of the white-laid image at that quality.
    core::codecs::JpegOptions o;
    o.quality = 83;
    o.subsampling = 0;
    o.dpi = 300;
    EXPECT_EQ(read(p), core::codecs::encode_jpeg(ex::detail::on_white(sheet), o)) << name;
  }
}

TEST_F(ExportTest, PngTiffAndWebpKeepTheAlphaChannel) {
  const cv::Mat sheet = cut_out();
  {
    const core::codecs::Decoded d = reopen(ex::export_(sheet, dir / "s.png"));
    EXPECT_EQ(d.format, core::codecs::Format::png);
    EXPECT_EQ(d.mode, "RGBA");
    EXPECT_NEAR(d.dpi_x, 300, 0.01);
    EXPECT_EQ(d.pixels.at<cv::Vec4b>(0, 0)[3], 0);
  }
  for (const std::string name : {"s.tif", "s.TIFF"}) {
    const fs::path p = ex::export_(sheet, dir / name);
    const core::codecs::Decoded d = reopen(p);
    EXPECT_EQ(d.format, core::codecs::Format::tiff);
    EXPECT_EQ(d.mode, "RGBA");
    EXPECT_DOUBLE_EQ(d.dpi_x, 300);
    EXPECT_DOUBLE_EQ(d.dpi_y, 300);
    EXPECT_EQ(tiff_compression(p), COMPRESSION_LZW);
  }
  {
    const core::codecs::Decoded d = reopen(ex::export_(sheet, dir / "s.webp"));
    EXPECT_EQ(d.format, core::codecs::Format::webp);
    EXPECT_EQ(d.mode, "RGBA");
  }
}

TEST_F(ExportTest, OtherExtensionsGoThroughTheCodecsTable) {
  const cv::Mat sheet = cut_out();
  {
    const core::codecs::Decoded d = reopen(ex::export_(sheet, dir / "s.bmp"));
    EXPECT_EQ(d.format, core::codecs::Format::bmp);
    EXPECT_EQ(d.pixels.channels(), 3);
    EXPECT_EQ(d.pixels.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    EXPECT_NEAR(d.dpi_x, 300, 0.05);
  }
  {
    const fs::path p = ex::export_(sheet, dir / "s.jfif", 20);
    const core::codecs::Decoded d = reopen(p);
    EXPECT_EQ(d.format, core::codecs::Format::jpeg);
    EXPECT_DOUBLE_EQ(d.dpi_x, 300);
    EXPECT_GT(d.pixels.at<cv::Vec3b>(0, 0)[0], 250);
    // The codec's default quality, not the 20 asked for.
    EXPECT_NE(read(p), read(ex::export_(sheet, dir / "q20.jpg", 20)));
  }
  for (const std::string name : {"s.xyz", "noext"}) {
    const fs::path p = ex::export_(sheet, dir / name);
    EXPECT_TRUE(fs::exists(dir / name));
    const core::codecs::Decoded d = reopen(p);
    EXPECT_EQ(d.format, core::codecs::Format::png) << name;
    EXPECT_EQ(d.mode, "RGBA");
  }
  EXPECT_EQ(temp_files(), 0);
}

TEST_F(ExportTest, GreySheetsAreWrittenInEveryFormat) {
  const cv::Mat grey(40, 60, CV_8UC1, cv::Scalar(90));
  cv::Mat grey_alpha(40, 60, CV_8UC2, cv::Scalar(90, 255));
  grey_alpha(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(0, 0));
  for (const std::string ext : {".pdf", ".jpg", ".png", ".tif", ".webp", ".bmp"}) {
    for (const cv::Mat& img : {grey, grey_alpha}) {
      const fs::path p = dir / ("g" + std::to_string(img.channels()) + ext);
      EXPECT_NO_THROW(ex::export_(img, p)) << p.filename();
      EXPECT_TRUE(ex::detail::reopens(p, ext)) << p.filename();
    }
  }
  EXPECT_EQ(reopen(dir / "g2.png").mode, "LA");
  EXPECT_EQ(reopen(dir / "g2.jpg").pixels.at<cv::Vec3b>(0, 0)[0], 255);
}

TEST_F(ExportTest, ReopensOpensTheFileRatherThanTrustingItsFirstBytes) {
  const fs::path fake = dir / "fake.pdf";
  std::ofstream(fake) << "%PDF-1.4\nthis is no document\n";
  EXPECT_FALSE(ex::detail::reopens(fake, ".pdf"));
  EXPECT_FALSE(ex::detail::reopens(dir / "missing.pdf", ".pdf"));
  const fs::path png = ex::export_(cut_out(), dir / "whole.png");
  EXPECT_TRUE(ex::detail::reopens(png, ".png"));
  Bytes cut = read(png);
  cut.resize(cut.size() / 2);
  const fs::path half = dir / "half.png";
  std::ofstream(half, std::ios::binary)
      .write(reinterpret_cast<const char*>(cut.data()), static_cast<std::streamsize>(cut.size()));
  EXPECT_FALSE(ex::detail::reopens(half, ".png"));
  EXPECT_FALSE(ex::detail::reopens(dir / "missing.png", ".png"));
}

TEST_F(ExportTest, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path p = dir / "sheet.png";
  std::ofstream(p) << "old";
  EXPECT_ANY_THROW(ex::export_(cv::Mat(), p));
  EXPECT_EQ(read(p), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(temp_files(), 0);
  // A destination under a file cannot be saved: the operator gets a plain reason.
  std::ofstream(dir / "plain") << "x";
  EXPECT_THROW(ex::export_(cut_out(), dir / "plain" / "sheet.png"), core::errors::OSError);
}

TEST_F(ExportTest, AFileThatAppearedMeanwhileIsNeverWrittenOverUnlessReplacingWasConfirmed) {
  const fs::path p = dir / "sheet.png";
  std::ofstream(p) << "someone else's";
  const Bytes theirs = read(p);
  EXPECT_THROW(ex::export_(cut_out(), p, 95, /*replace=*/false), core::errors::OSError);
  EXPECT_EQ(read(p), theirs);
  EXPECT_THROW(ex::export_photo(cut_out(), p, 95, 0, 0, false), core::errors::OSError);
  EXPECT_EQ(read(p), theirs);
  EXPECT_EQ(temp_files(), 0);
  ex::export_(cut_out(), p, 95, /*replace=*/true);
  EXPECT_EQ(reopen(p).format, core::codecs::Format::png);
}

TEST_F(ExportTest, PhotoWithoutAJpegWindowIsPlainExport) {
  const cv::Mat photo = real_photo();
  EXPECT_EQ(ex::export_photo(photo, dir / "p.png", 95, 20, 50), "");
  EXPECT_EQ(reopen(dir / "p.png").format, core::codecs::Format::png);
  EXPECT_EQ(ex::export_photo(photo, dir / "p.jpg", 77, 0, 0), "");
  EXPECT_EQ(read(dir / "p.jpg"), read(ex::export_(photo, dir / "q.jpg", 77)));
}

TEST_F(ExportTest, PhotoInAWindowIsTheEnginesBytesUnchanged) {
  const cv::Mat photo = real_photo();
  struct Case {
    double lo, hi, want_lo, want_hi;
  };
  for (const Case c :
       std::vector<Case>{{20, 50, 20, 50}, {50, 20, 20, 50}, {50, 0, 50, 0}, {0, 30, 0, 30}}) {
    const fs::path p = dir / "form.jpg";
    EXPECT_EQ(ex::export_photo(photo, p, 95, c.lo, c.hi), "") << c.lo << "-" << c.hi;
    const double kb = static_cast<double>(fs::file_size(p)) / 1024;
    if (c.want_lo) EXPECT_GE(kb, c.want_lo);
    if (c.want_hi) EXPECT_LE(kb, c.want_hi);
    core::size_engine::FitOptions o;
    o.min_kb = c.want_lo;
    o.max_kb = c.want_hi;
    o.allow_dimension_change = false;
    EXPECT_EQ(read(p), core::size_engine::fit_to_size(photo, o).data);
    const core::codecs::Decoded d = reopen(p);
    EXPECT_EQ(d.pixels.cols, 413);  // the form's pixel size is the photo's
    EXPECT_EQ(d.pixels.rows, 531);
  }
  EXPECT_EQ(temp_files(), 0);
}

TEST_F(ExportTest, PhotoThatMissesItsWindowIsStillWrittenWithTheSentence) {
  const std::string msg = ex::export_photo(real_photo(), dir / "tiny.jpg", 95, 0, 1);
  EXPECT_EQ(msg.rfind("This photo cannot be made smaller than ", 0), 0u) << msg;
  EXPECT_TRUE(fs::exists(dir / "tiny.jpg"));
  EXPECT_EQ(reopen(dir / "tiny.jpg").pixels.cols, 413);
}

TEST_F(ExportTest, TransparentPhotoInAWindowIsFittedOnWhite) {
  const cv::Mat cut = core::image::resize(cut_out(), {200, 150}, core::image::Filter::nearest);
  EXPECT_EQ(ex::export_photo(cut, dir / "cut.jpg", 95, 0, 40), "");
  const cv::Vec3b corner = reopen(dir / "cut.jpg").pixels.at<cv::Vec3b>(0, 0);
  EXPECT_GT(corner[1], 245);
}
