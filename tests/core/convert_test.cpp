#include "core/convert.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "core/codecs.h"
#include "core/image.h"
#include "core/pdf_pages.h"
#include "core/size_engine.h"
#include "support/log_capture.h"
#include "support/pdf_make.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace cv_ = core::convert;
namespace dt = core::convert::detail;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testsupport::PdfMaker;

namespace {

Bytes read(const fs::path& p) { return core::codecs::read_file(p); }

void write(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool no_temp_left(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().filename().string().find(".quorvel.tmp") != std::string::npos) return false;
  }
  return true;
}

// A photo-like picture with real detail (the set-up's portrait, scaled).
cv::Mat photo(int w, int h) {
  const cv::Mat p = core::codecs::read_image(testsupport::asset("astronaut.png"));
  return core::image::resize(p, cv::Size(w, h), core::image::Filter::lanczos);
}

// A text page of an e-ticket with a photo on it (A4).
std::vector<std::string> ticket_lines(int page) {
  std::vector<std::string> lines{"BOARDING PASS page " + std::to_string(page),
                                 "Passenger: DOE JOHN   Flight QV 1234   Seat 12A"};
  for (int i = 0; i < 30; ++i) lines.push_back("Line " + std::to_string(i) + " of the conditions.");
  return lines;
}

fs::path text_pdf(const fs::path& path, int pages, int photo_side = 1400) {
  PdfMaker m;
  const std::string pic = m.raw_picture(photo(photo_side, photo_side));
  for (int i = 1; i <= pages; ++i) m.page(595, 842, ticket_lines(i), {{pic, 300, 80, 250, 250}});
  return m.save(path);
}

std::string page_text(const fs::path& pdf, int index) {
  std::unique_ptr<poppler::document> d(poppler::document::load_from_file(pdf.string()));
  if (!d) return "";
  std::unique_ptr<poppler::page> p(d->create_page(index));
  const auto t = p->text().to_utf8();
  return std::string(t.begin(), t.end());
}

int pdf_pages_of(const fs::path& pdf) {
  QPDF q;
  q.processFile(pdf.string().c_str());
  return static_cast<int>(q.getAllPages().size());
}

// A CMYK JPEG of one ink colour, stored inverted with an Adobe marker (as Photoshop writes it).
Bytes cmyk_jpeg(int w, int h, const cv::Vec4b& ink) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<size_t>(w) * 4);
  for (int x = 0; x < w; ++x)
    for (int k = 0; k < 4; ++k) row[size_t(x) * 4 + size_t(k)] = static_cast<unsigned char>(255 - ink[k]);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes b(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return b;
}

}  // namespace

// ------------------------------------------------------------------------------ small parts

TEST(ConvertTargets, ListedInOrderWithHeicOnlyWhereItCanBeWritten) {
  std::vector<std::string> names;
  for (const auto& t : cv_::TARGETS()) names.emplace_back(t.name);
  std::vector<std::string> want{"JPG", "JPEG", "PNG", "PDF"};
  if (core::codecs::heif_encoder_available()) want.push_back("HEIC");
  EXPECT_EQ(names, want);
  EXPECT_EQ(cv_::find_target("PNG")->ending, ".png");
  EXPECT_EQ(cv_::find_target("jpg"), nullptr);
}

TEST(ConvertHelpers, KbUpAndPythonPathParts) {
  const std::pair<std::int64_t, std::int64_t> kb[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {111000, 109}};
  for (auto [bytes, want] : kb) EXPECT_EQ(dt::_kb_up(bytes), want) << bytes;
  struct Case { const char* name; const char* stem; const char* suffix; };
  const Case cases[] = {{"scan.final.pdf", "scan.final", ".pdf"}, {".hidden", ".hidden", ""},
                        {"photo", "photo", ""}, {"a.", "a.", ""}, {"PHOTO.JPG", "PHOTO", ".JPG"}};
  for (const Case& c : cases) {
    EXPECT_EQ(dt::py_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(dt::py_suffix(c.name), c.suffix) << c.name;
  }
}

TEST(ConvertSamples, UnpacksBitDepthsAndDecodeRanges) {
  // 1-bit: 0b10100000 -> 255, 0, 255, 0 (default [0 1]); inverted by [1 0].
  const std::uint8_t one[] = {0xA0};
  cv::Mat m = dt::unpack_samples(one, 4, 1, 1, 1, {});
  EXPECT_EQ(m.at<std::uint8_t>(0, 0), 255);
  EXPECT_EQ(m.at<std::uint8_t>(0, 1), 0);
  m = dt::unpack_samples(one, 4, 1, 1, 1, {1, 0});
  EXPECT_EQ(m.at<std::uint8_t>(0, 0), 0);
  EXPECT_EQ(m.at<std::uint8_t>(0, 1), 255);
  // 16-bit big-endian: 0xFFFF -> 255, 0x8000 -> 128.
  const std::uint8_t sixteen[] = {0xFF, 0xFF, 0x80, 0x00};
  m = dt::unpack_samples(sixteen, 2, 1, 1, 16, {});
  EXPECT_EQ(m.at<std::uint8_t>(0, 0), 255);
  EXPECT_EQ(m.at<std::uint8_t>(0, 1), 128);
  // Indexed 4-bit: the values are indexes.
  const std::uint8_t idx[] = {0x3F};
  m = dt::unpack_samples(idx, 2, 1, 1, 4, {}, true);
  EXPECT_EQ(m.at<std::uint8_t>(0, 0), 3);
  EXPECT_EQ(m.at<std::uint8_t>(0, 1), 15);
  // Cut-off data, odd bit depths and sizes past the limit are refused.
  EXPECT_THROW(dt::unpack_samples(one, 9, 1, 1, 1, {}), dt::PictureError);
  EXPECT_THROW(dt::unpack_samples(one, 1, 1, 1, 3, {}), dt::PictureError);
  EXPECT_THROW(dt::unpack_samples(one, 20000, 20000, 1, 1, {}), dt::PictureError);
}

TEST(ConvertReopens, JudgesByTheFirstBytes) {
  testsupport::TempDir tmp;
  const fs::path pdf = text_pdf(tmp.path() / "t.pdf", 1, 50);
  const fs::path named_png = tmp.path() / "really_pdf.png";
  fs::copy_file(pdf, named_png);
  PdfMaker empty;
  const fs::path none = empty.save(tmp.path() / "none.pdf");
  const fs::path junk = tmp.path() / "junk.jpg";
  write(junk, {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
  testsupport::ScopedLogCapture log("core.convert");
  EXPECT_TRUE(dt::_reopens(pdf));
  EXPECT_TRUE(dt::_reopens(named_png));
  EXPECT_FALSE(dt::_reopens(none));
  EXPECT_EQ(log->count("core.convert", "did not reopen"), 0);
  EXPECT_FALSE(dt::_reopens(junk));
  EXPECT_EQ(log->count("core.convert", "the converted file did not reopen"), 1);
}

// ------------------------------------------------------------------------------ one input

TEST(ConvertFile, JpegUnderTheLimitIsCopiedByteForByteOnlyWhenItIsAJpeg) {
  testsupport::TempDir tmp;
  const fs::path jpg = tmp.path() / "grace.jpg";
  fs::copy_file(testsupport::asset("grace_hopper.jpg"), jpg);
  const double exact_kb = static_cast<double>(fs::file_size(jpg)) / 1024.0;
  // Exactly at the limit: copied, next to itself under a free name, and as ".jpeg" for JPEG.
  auto r = cv_::convert_file(jpg, tmp.path(), "JPG", exact_kb);
  ASSERT_EQ(r.status, "ok") << r.message;
  EXPECT_EQ(r.path()->filename(), "grace_1.jpg");
  EXPECT_EQ(read(*r.path()), read(jpg));
  r = cv_::convert_file(jpg, tmp.path(), "JPEG", exact_kb);
  EXPECT_EQ(r.path()->filename(), "grace.jpeg");
  EXPECT_EQ(read(*r.path()), read(jpg));
  // One byte short of fitting: re-encoded under the limit.
  r = cv_::convert_file(jpg, tmp.path(), "JPG", exact_kb - 1.0 / 1024);
  ASSERT_EQ(r.status, "ok") << r.message;
  EXPECT_NE(read(*r.path()), read(jpg));
  EXPECT_LE(fs::file_size(*r.path()), fs::file_size(jpg) - 1);
  // No limit: re-encoded, never copied.
  r = cv_::convert_file(jpg, tmp.path(), "JPG", 0);
  EXPECT_NE(read(*r.path()), read(jpg));
  // A PNG called .jpg, small enough: not copied, so the ".jpg" written is a real JPEG.
  const fs::path fake = tmp.path() / "fake.jpg";
  fs::copy_file(testsupport::asset("camera.png"), fake);
  r = cv_::convert_file(fake, tmp.path(), "JPG", 10000);
  ASSERT_EQ(r.status, "ok") << r.message;
  EXPECT_EQ(core::codecs::sniff(read(*r.path())), core::codecs::Format::jpeg);
  EXPECT_TRUE(no_temp_left(tmp.path()));
}

TEST(ConvertFile, TransparencyStaysOnlyForTypesThatKeepIt) {
  testsupport::TempDir tmp;
  cv::Mat rgba(60, 80, CV_8UC4, cv::Scalar(200, 30, 30, 255));
  rgba(cv::Rect(0, 0, 40, 60)).setTo(cv::Scalar(0, 0, 0, 0));
  const fs::path png = tmp.path() / "sig.png";
  write(png, core::codecs::encode_png(rgba));
  const fs::path out = tmp.path() / "out";
  auto r = cv_::convert_file(png, out, "PNG");
  ASSERT_EQ(r.status, "ok");
  cv::Mat back = core::codecs::read_image(*r.path());
  ASSERT_EQ(back.channels(), 4);
  EXPECT_EQ(back.at<cv::Vec4b>(10, 10)[3], 0);
  r = cv_::convert_file(png, out, "JPG");
  back = core::codecs::read_image(*r.path());
  ASSERT_EQ(back.channels(), 3);
  EXPECT_GT(back.at<cv::Vec3b>(10, 10)[1], 240);  // on white, not black
}

TEST(ConvertFile, PdfPagesBecomeNumberedPicturesAtTwoHundredDpi) {
  testsupport::TempDir tmp;
  const fs::path pdf = text_pdf(tmp.path() / "scan.pdf", 3, 200);
  auto r = cv_::convert_file(pdf, tmp.path() / "out", "PNG");
  ASSERT_EQ(r.status, "ok") << r.message;
  ASSERT_EQ(r.paths.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.paths[i].filename(), "scan_page" + std::to_string(i + 1) + ".png");
    const cv::Mat page = core::codecs::read_image(r.paths[i]);
    EXPECT_EQ(page.cols, 1653);  // 595 pt at 200 dpi
    EXPECT_EQ(page.rows, 2339);
  }
  // To PDF without a limit: one file named after the stem, its text kept.
  r = cv_::convert_file(pdf, tmp.path() / "out", "PDF");
  ASSERT_EQ(r.status, "ok") << r.message;
  EXPECT_EQ(r.path()->filename(), "scan.pdf");
  EXPECT_NE(page_text(*r.path(), 2).find("BOARDING PASS page 3"), std::string::npos);
}

TEST(ConvertFile, UnreadablePdfsFailWithTheOpenSentence) {
  testsupport::TempDir tmp;
  PdfMaker m;
  m.page(595, 842, {"secret"});
  const fs::path locked = m.save(tmp.path() / "locked.pdf", "user", "owner");
  PdfMaker big;
  big.page(14400, 14400, {"huge"});
  const fs::path huge = big.save(tmp.path() / "huge.pdf");
  Bytes whole = read(text_pdf(tmp.path() / "whole.pdf", 2, 100));
  whole.resize(whole.size() / 3);
  const fs::path cut = tmp.path() / "cut.pdf";
  write(cut, whole);
  testsupport::ScopedLogCapture log("core.convert");
  // A page too large to draw is refused before drawing (Poppler drew it as a 1 x 1 picture); a
  // locked PDF is refused before its pages are asked for (that crashed).
  const std::pair<fs::path, const char*> cases[] = {
      {locked, "PNG"}, {locked, "PDF"}, {huge, "PNG"}, {huge, "JPG"}, {cut, "PNG"}};
  for (const auto& [p, target] : cases) {
    const auto r = cv_::convert_file(p, tmp.path() / "out", target);
    EXPECT_EQ(r.status, "fail") << p.filename() << " " << target;
    EXPECT_EQ(r.message, cv_::OPEN_FAILED);
    EXPECT_TRUE(r.paths.empty());
  }
  EXPECT_EQ(log->count("core.convert", "could not read huge.pdf"), 2);
  EXPECT_FALSE(fs::exists(tmp.path() / "out") && !fs::is_empty(tmp.path() / "out"));
  // As a PDF the large page needs no drawing: it is saved again with its text.
  const auto r = cv_::convert_file(huge, tmp.path() / "out", "PDF");
  ASSERT_EQ(r.status, "ok") << r.message;
  EXPECT_NE(page_text(*r.path(), 0).find("huge"), std::string::npos);
}

TEST(ConvertFile, PdfWithoutPagesToAPictureIsOkWithNothingWritten) {
  testsupport::TempDir tmp;
  PdfMaker m;
  const fs::path none = m.save(tmp.path() / "none.pdf");
  const auto r = cv_::convert_file(none, tmp.path(), "PNG");
  EXPECT_EQ(r.status, "ok");
  EXPECT_TRUE(r.paths.empty());
}

TEST(ConvertFile, PngWithALimitShrinksPixelsAndTooSmallWritesNothing) {
  testsupport::TempDir tmp;
  const fs::path src = tmp.path() / "astro.png";
  fs::copy_file(testsupport::asset("astronaut.png"), src);
  const auto full = fs::file_size(src);
  auto r = cv_::convert_file(src, tmp.path() / "out", "PNG", double(full) / 1024 * 0.45);
  ASSERT_EQ(r.status, "ok") << r.message;
  const cv::Mat back = core::codecs::read_image(*r.path());
  EXPECT_LT(back.cols, 512);
  EXPECT_LE(double(fs::file_size(*r.path())), double(full) * 0.45);
  r = cv_::convert_file(src, tmp.path() / "out2", "PNG", 1);
  EXPECT_EQ(r.status, "fail");
  EXPECT_EQ(r.message, cv_::TOO_SMALL);
  EXPECT_FALSE(fs::exists(tmp.path() / "out2" / "astro.png"));
  EXPECT_TRUE(no_temp_left(tmp.path()));
}

TEST(ConvertFile, SecondPageOverTheLimitKeepsTheFirstAndStops) {
  testsupport::TempDir tmp;
  PdfMaker m;
  m.page(200, 200, {"a"});
  cv::Mat noise(1600, 1600, CV_8UC3);
  cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
  const std::string pic = m.raw_picture(noise);
  m.page(595, 842, {"b"}, {{pic, 0, 0, 595, 842}});
  m.page(200, 200, {"c"});
  const fs::path pdf = m.save(tmp.path() / "mix.pdf");
  const auto r = cv_::convert_file(pdf, tmp.path() / "out", "PNG", 60);
  EXPECT_EQ(r.status, "fail");
  EXPECT_EQ(r.message, cv_::TOO_SMALL);
  ASSERT_EQ(r.paths.size(), 1u);
  EXPECT_EQ(r.paths[0].filename(), "mix_page1.png");
  EXPECT_EQ(names_in(tmp.path() / "out"), std::vector<std::string>{"mix_page1.png"});
}

// ------------------------------------------------------------------------------ PDF to PDF

TEST(ConvertSqueeze, TextPdfFitsUnderFiftyKbWithItsTextKept) {
  testsupport::TempDir tmp;
  const fs::path pdf = text_pdf(tmp.path() / "ticket.pdf", 3);
  ASSERT_GT(fs::file_size(pdf), 50u * 1024);
  testsupport::ScopedLogCapture log("core.convert");
  const auto r = cv_::convert_file(pdf, tmp.path() / "out", "PDF", 50);
  ASSERT_EQ(r.status, "ok") << r.message;
  EXPECT_EQ(r.message, "");
  EXPECT_LE(fs::file_size(*r.path()), 50u * 1024);
  EXPECT_EQ(pdf_pages_of(*r.path()), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(page_text(*r.path(), i).find("BOARDING PASS page " + std::to_string(i + 1)),
              std::string::npos);
  }
  EXPECT_EQ(log->count("core.convert", "PDF squeezed to"), 1);
  EXPECT_TRUE(no_temp_left(tmp.path()));
}

TEST(ConvertSqueeze, NoLimitGivesTheTidiedFileWithoutTouchingPictures) {
  testsupport::TempDir tmp;
  PdfMaker m;
  // A JPX picture cannot be decoded: with no limit it is never asked to be.
  const std::string jpx = m.picture("/Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode", "xxxx");
  m.page(300, 300, {"hello"}, {{jpx, 0, 0, 10, 10}});
  const fs::path pdf = m.save(tmp.path() / "p.pdf");
  const auto [file, smallest] = dt::_pdf_squeezed(pdf, 0);
  ASSERT_TRUE(file);
  EXPECT_EQ(smallest, static_cast<std::int64_t>(file->size()));
  // With a limit the tidy save misses, the undecodable picture ends the squeeze: (none, 0).
  testsupport::ScopedLogCapture log("core.convert");
  const auto [none, zero] = dt::_pdf_squeezed(pdf, 0.01);
  EXPECT_FALSE(none);
  EXPECT_EQ(zero, 0);
  EXPECT_EQ(log->count("core.convert", "could not shrink p.pdf as a PDF"), 1);
}

namespace {

QPDFObjectHandle xobject(QPDF& q, const std::string& name) {
  QPDFObjectHandle page = q.getAllPages().at(0);
  return page.getKey("/Resources").getKey("/XObject").getKey(name);
}

cv::Mat dct_pixels(QPDFObjectHandle pic) {
  const auto raw = pic.getRawStreamData();
  const Bytes b(raw->getBuffer(), raw->getBuffer() + raw->getSize());
  return core::codecs::to_rgb8(core::codecs::decode(b)).clone();
}

}  // namespace

TEST(ConvertSqueeze, EveryKindOfPictureComesOutRightAfterAStep) {
  testsupport::TempDir tmp;
  PdfMaker m;
  const std::string rgb = m.raw_picture(photo(300, 200));
  const std::string grey = m.raw_picture(core::image::to_grey(photo(120, 80)));
  const Bytes cmyk = cmyk_jpeg(60, 40, cv::Vec4b(0, 255, 255, 0));  // red ink
  const std::string cmyk_pic = m.picture(
      "/Width 60 /Height 40 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode "
      "/Decode [1 0 1 0 1 0 1 0]",
      std::string(cmyk.begin(), cmyk.end()));
  const std::string bits = m.picture(
      "/Width 8 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1", std::string("\xF0\x0F", 2));
  const std::string stencil = m.picture("/Width 8 /Height 1 /ImageMask true /BitsPerComponent 1",
                                        std::string("\xAA", 1));
  // A green picture seen through a grey soft mask that is opaque everywhere.
  const std::string mask = m.raw_picture(cv::Mat(40, 60, CV_8UC1, cv::Scalar(255)));
  const std::string masked = m.raw_picture(cv::Mat(40, 60, CV_8UC3, cv::Scalar(20, 200, 20)));
  m.attach(masked, "/SMask", mask);
  const std::string keyed =
      m.raw_picture(cv::Mat(40, 60, CV_8UC3, cv::Scalar(220, 20, 20)), "/Mask [0 10 0 10 0 10]");
  const std::string wide = m.raw_picture(photo(3000, 1000));
  m.page(595, 842, {"kinds"},
         {{rgb, 50, 600, 150, 100}, {grey, 220, 600, 120, 80}, {cmyk_pic, 50, 450, 120, 80},
          {bits, 220, 450, 80, 20}, {stencil, 320, 450, 80, 10}, {keyed, 50, 350, 60, 40},
          {masked, 300, 300, 120, 80}, {wide, 50, 100, 450, 150}});
  const fs::path pdf = m.save(tmp.path() / "kinds.pdf");
  ASSERT_GT(fs::file_size(pdf), 1000u * 1024);

  const auto [file, smallest] = dt::_pdf_squeezed(pdf, 1000);
  ASSERT_TRUE(file);
  EXPECT_EQ(smallest, static_cast<std::int64_t>(file->size()));
  const fs::path out = tmp.path() / "out.pdf";
  write(out, *file);
  QPDF q;
  q.processFile(out.string().c_str());
  struct Want { std::string name; int w, h; const char* space; };
  const Want wants[] = {{rgb, 300, 200, "/DeviceRGB"},  {grey, 120, 80, "/DeviceRGB"},
                        {cmyk_pic, 60, 40, "/DeviceRGB"}, {bits, 8, 2, "/DeviceRGB"},
                        {masked, 60, 40, "/DeviceRGB"}, {wide, 1600, 533, "/DeviceRGB"}};
  for (const Want& w : wants) {
    QPDFObjectHandle d = xobject(q, w.name).getDict();
    EXPECT_TRUE(d.getKey("/Filter").isNameAndEquals("/DCTDecode")) << w.name;
    EXPECT_EQ(d.getKey("/Width").getIntValue(), w.w) << w.name;
    EXPECT_EQ(d.getKey("/Height").getIntValue(), w.h) << w.name;
    EXPECT_TRUE(d.getKey("/ColorSpace").isNameAndEquals(w.space)) << w.name;
    EXPECT_FALSE(d.hasKey("/Decode")) << w.name;
  }
  // The soft mask stays grey; the stencil and the colour-keyed picture are left as they were.
  QPDFObjectHandle smask = xobject(q, masked).getDict().getKey("/SMask");
  EXPECT_TRUE(smask.getDict().getKey("/ColorSpace").isNameAndEquals("/DeviceGray"));
  EXPECT_TRUE(smask.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
  EXPECT_EQ(xobject(q, stencil).getStreamData(qpdf_dl_generalized)->getSize(), 1u);
  EXPECT_EQ(xobject(q, stencil).getStreamData(qpdf_dl_generalized)->getBuffer()[0], 0xAA);
  EXPECT_TRUE(xobject(q, keyed).getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
  EXPECT_TRUE(xobject(q, keyed).getDict().getKey("/Mask").isArray());
  // The CMYK picture's /Decode was applied: red ink is red.
  const cv::Mat red = dct_pixels(xobject(q, cmyk_pic));
  const cv::Vec3b px = red.at<cv::Vec3b>(20, 30);
  EXPECT_GT(px[0], 200);
  EXPECT_LT(px[1], 60);
  EXPECT_LT(px[2], 60);
  // Poppler still draws the masked picture (green), and the text.
  core::pdf_pages::Document doc(out);
  const cv::Mat page = doc.render(0, 72);
  const cv::Vec3b g = page.at<cv::Vec3b>(842 - 300 - 40, 300 + 60);
  EXPECT_LT(g[0], 80);
  EXPECT_GT(g[1], 150);
  EXPECT_NE(page_text(out, 0).find("kinds"), std::string::npos);
}

TEST(ConvertSqueeze, RefusedPicturesEndTheSqueezeWithNothing) {
  testsupport::TempDir tmp;
  const auto make = [&](const std::string& entries, const std::string& data, const char* name) {
    PdfMaker m;
    const std::string pic = m.picture(entries, data);
    const std::string big = m.raw_picture(photo(900, 900));
    m.page(300, 300, {"x"}, {{pic, 0, 0, 10, 10}, {big, 0, 100, 100, 100}});
    return m.save(tmp.path() / name);
  };
  const std::string flate_more = testsupport::deflate(std::string(5000, '\x7f'));
  const fs::path cases[] = {
      make("/Width 10 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
           flate_more, "longer.pdf"),
      make("/Width 20000 /Height 20000 /ColorSpace /DeviceGray /BitsPerComponent 8", "x", "huge.pdf"),
      make("/Width 4 /Height 4 /ColorSpace [/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] /BitsPerComponent 8",
           std::string(16, '\0'), "spot.pdf"),
      make("/Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode",
           "xx", "fax.pdf"),
  };
  for (const fs::path& p : cases) {
    const auto [file, smallest] = dt::_pdf_squeezed(p, 1);
    EXPECT_FALSE(file) << p.filename();
    EXPECT_EQ(smallest, 0) << p.filename();
  }
}

TEST(ConvertSqueeze, LockedPdfIsNotSqueezed) {
  testsupport::TempDir tmp;
  PdfMaker m;
  m.page(300, 300, {"x"});
  const fs::path p = m.save(tmp.path() / "locked.pdf", "user", "owner");
  testsupport::ScopedLogCapture log("core.convert");
  const auto [file, smallest] = dt::_pdf_squeezed(p, 0);
  EXPECT_FALSE(file);
  EXPECT_EQ(smallest, 0);
  EXPECT_EQ(log->count("core.convert", "could not shrink locked.pdf as a PDF"), 1);
}

TEST(ConvertSqueeze, WhenOnlyDrawnPagesFitTheNoteNamesTheSharpSize) {
  testsupport::TempDir tmp;
  // A page of many small shapes: nothing for the squeeze to shrink, while the drawn page is small.
  std::string shapes;
  cv::RNG rng(7);
  for (int i = 0; i < 40000; ++i) {
    shapes += std::to_string(rng.uniform(0.0, 1.0)) + " g " + std::to_string(rng.uniform(0, 200)) +
              " " + std::to_string(rng.uniform(0, 200)) + " 1.5 1.5 re f\n";
  }
  PdfMaker m;
  m.page(200, 200, {"Shapes"}, {}, shapes);
  const fs::path pdf = m.save(tmp.path() / "shapes.pdf");
  const auto [file, smallest] = dt::_pdf_squeezed(pdf, 0);
  ASSERT_TRUE(file);
  ASSERT_GT(smallest, 60 * 1024);
  auto r = cv_::convert_file(pdf, tmp.path() / "out", "PDF", 40);
  ASSERT_EQ(r.status, "ok") << r.message;
  EXPECT_EQ(r.message, "Saved, but to fit 40 KB the text is now a picture and looks a little soft. "
                       "Kept sharp, the smallest is about " +
                           std::to_string(dt::_kb_up(smallest)) + " KB.");
  EXPECT_LE(fs::file_size(*r.path()), 40u * 1024);
  // Neither road meets a tiny limit: the sentence names the size that keeps it sharp.
  r = cv_::convert_file(pdf, tmp.path() / "out", "PDF", 0.5);
  EXPECT_EQ(r.status, "fail");
  EXPECT_TRUE(r.paths.empty());
  EXPECT_EQ(r.message, "This PDF cannot be made 0.5 KB. With its text kept sharp the smallest it "
                       "can be is about " + std::to_string(dt::_kb_up(smallest)) +
                       " KB \u2014 pick that size or bigger, or save as JPG.");
}

TEST(ConvertMemory, PagesAndPicturesThatFreeMemoryCannotHoldAreRefusedBeforeDecoding) {
  testsupport::TempDir tmp;
  const fs::path pdf = text_pdf(tmp.path() / "ticket.pdf", 3, 900);
  const fs::path one = text_pdf(tmp.path() / "one.pdf", 1, 100);
  struct Restore {
    ~Restore() { dt::set_free_memory({}); }
  } restore;
  // Three A4 pages at 200 dpi need about 35 MB; one page about 12 MB (and its drawing).
  dt::set_free_memory([] { return std::uint64_t(45) << 20; });
  testsupport::ScopedLogCapture log("core.convert");
  auto r = cv_::convert_file(pdf, tmp.path() / "out", "PNG");
  EXPECT_EQ(r.status, "fail");
  EXPECT_EQ(r.message, cv_::OPEN_FAILED);
  EXPECT_EQ(log->count("core.convert", "could not read ticket.pdf"), 1);
  EXPECT_EQ(cv_::convert_file(one, tmp.path() / "out", "PNG").status, "ok");
  // One PDF of many inputs counts the pages already held: the third single page no longer fits.
  const auto joined = cv_::one_pdf({one, one, one}, tmp.path() / "out");
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[0].status, "ok");
  EXPECT_EQ(joined[1].status, "ok");
  EXPECT_EQ(joined[2].status, "fail");
  // The squeeze holds every decoded picture at once (900 x 900 x 3 bytes here): refused, (none, 0).
  dt::set_free_memory([] { return std::uint64_t(1) << 20; });
  const auto [file, smallest] = dt::_pdf_squeezed(pdf, 1);
  EXPECT_FALSE(file);
  EXPECT_EQ(smallest, 0);
}

// ------------------------------------------------------------------------------ the list

TEST(ConvertFiles, OnePdfJoinsReadableInputsInOrder) {
  testsupport::TempDir tmp;
  const fs::path a = tmp.path() / "a.jpg";
  fs::copy_file(testsupport::asset("grace_hopper.jpg"), a);
  const fs::path b = tmp.path() / "b.pdf";
  write(b, {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'});
  const fs::path c = text_pdf(tmp.path() / "c.pdf", 2, 100);
  std::vector<std::pair<std::int64_t, std::int64_t>> told;
  cv_::RunOptions o;
  o.target = "PDF";
  o.together = true;
  o.max_kb = 300;
  o.on_progress = [&](std::int64_t d, std::int64_t t) { told.emplace_back(d, t); };
  const auto r = cv_::convert_files({a, b, c}, tmp.path() / "out", o);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].status, "ok");
  ASSERT_EQ(r[0].paths.size(), 1u);
  EXPECT_EQ(r[0].paths[0].filename(), "a_all.pdf");
  EXPECT_EQ(r[1], (cv_::ConvertResult{b, {}, "fail", std::string(cv_::OPEN_FAILED)}));
  EXPECT_EQ(r[2], (cv_::ConvertResult{c, {}, "ok", ""}));
  EXPECT_EQ(told, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 3}, {2, 3}, {3, 3}}));
  EXPECT_LE(fs::file_size(r[0].paths[0]), 300u * 1024);
  EXPECT_EQ(pdf_pages_of(r[0].paths[0]), 3);
  EXPECT_NE(page_text(c, 1).find("page 2"), std::string::npos);
  // Page order: the photo's page first (portrait 512 x 600), then c's A4 pages.
  core::pdf_pages::Document doc(r[0].paths[0]);
  EXPECT_NEAR(doc.page_size(0).width / doc.page_size(0).height, 512.0 / 600, 0.01);
  EXPECT_NEAR(doc.page_size(1).width, 595, 1);
  // A second run lands beside the first; a limit nobody can meet fails every entry.
  const auto again = cv_::convert_files({a, c}, tmp.path() / "out", o);
  EXPECT_EQ(again[0].paths.at(0).filename(), "a_all_1.pdf");
  o.max_kb = 1;
  const auto tiny = cv_::convert_files({a, b}, tmp.path() / "out", o);
  for (const auto& x : tiny) {
    EXPECT_EQ(x.status, "fail");
    EXPECT_EQ(x.message, cv_::TOO_SMALL);
  }
  EXPECT_TRUE(no_temp_left(tmp.path()));
}

TEST(ConvertFiles, StopIsAskedBeforeEveryInputAndTogetherNeedsPdf) {
  testsupport::TempDir tmp;
  const fs::path a = tmp.path() / "a.png";
  fs::copy_file(testsupport::asset("camera.png"), a);
  cv_::RunOptions o;
  o.target = "PNG";
  o.together = true;  // no effect on PNG
  int asked = 0;
  o.should_stop = [&] { return ++asked > 2; };
  const auto r = cv_::convert_files({a, a, a, a}, tmp.path() / "out", o);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(names_in(tmp.path() / "out"), (std::vector<std::string>{"a.png", "a_1.png"}));
  o.should_stop = [] { return true; };
  o.target = "PDF";
  EXPECT_TRUE(cv_::convert_files({a}, tmp.path() / "out2", o).empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "out2"));
}
