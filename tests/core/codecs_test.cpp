#include "core/codecs.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <random>

#include "core/image.h"
#include "support/png_bytes.h"
#include "support/small_stack.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace codecs = core::codecs;
using codecs::Format;

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::png_file;

cv::Mat pattern(int w, int h, int type) {
  cv::Mat m(h, w, type);
  const int cn = m.channels();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < cn; ++c) {
        m.ptr<uchar>(y)[x * cn + c] = static_cast<uchar>((x * 5 + y * 3 + c * 70) % 256);
      }
    }
  }
  return m;
}

// A smooth picture that survives lossy coding closely.
cv::Mat smooth(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      m.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x * 255 / w), static_cast<uchar>(y * 255 / h), 128);
    }
  }
  return m;
}

double max_diff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// An EXIF block (big-endian TIFF) holding only the Orientation tag.
Bytes exif_with_orientation(int o) {
  return {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
          0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<uint8_t>(o),
          0,    0,    0, 0,  0, 0};
}

// A GIF whose image data uses 9-bit codes with a clear code every 250 literals (no compression).
Bytes gif_file(int w, int h, const std::vector<cv::Vec3b>& palette, const std::vector<uint8_t>& idx,
               int transparent) {
  Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
  g.insert(g.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(h >> 8), 0xF7, 0, 0});
  for (int i = 0; i < 256; ++i) {
    cv::Vec3b c = i < static_cast<int>(palette.size()) ? palette[i] : cv::Vec3b(0, 0, 0);
    g.insert(g.end(), {c[0], c[1], c[2]});
  }
  if (transparent >= 0)
    g.insert(g.end(), {0x21, 0xF9, 4, 1, 0, 0, static_cast<uint8_t>(transparent), 0});
  g.insert(g.end(), {0x2C, 0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                     static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 0, 8});
  Bytes data;
  uint32_t bits = 0;
  int n = 0;
  auto emit = [&](int code) {
    bits |= static_cast<uint32_t>(code) << n;
    n += 9;
    while (n >= 8) data.push_back(static_cast<uint8_t>(bits)), bits >>= 8, n -= 8;
  };
  for (size_t i = 0; i < idx.size(); ++i) {
    if (i % 250 == 0) emit(256);
    emit(idx[i]);
  }
  emit(257);
  if (n > 0) data.push_back(static_cast<uint8_t>(bits));
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t k = std::min<size_t>(255, data.size() - at);
    g.push_back(static_cast<uint8_t>(k));
    g.insert(g.end(), data.begin() + at, data.begin() + at + k);
  }
  g.push_back(0);
  g.push_back(0x3B);
  return g;
}

}  // namespace

// ------------------------------------------------------------------------------------ sniffing

TEST(CodecsSniff, RecognisesFormatsByContentAndExtension) {
  EXPECT_EQ(codecs::sniff(codecs::encode_png(pattern(4, 4, CV_8UC3))), Format::png);
  EXPECT_EQ(codecs::sniff(codecs::encode_jpeg(pattern(8, 8, CV_8UC3))), Format::jpeg);
  EXPECT_EQ(codecs::sniff(codecs::encode_tiff(pattern(4, 4, CV_8UC3))), Format::tiff);
  EXPECT_EQ(codecs::sniff(codecs::encode_webp(pattern(4, 4, CV_8UC3))), Format::webp);
  EXPECT_EQ(codecs::sniff(codecs::encode_bmp(pattern(4, 4, CV_8UC3))), Format::bmp);
  EXPECT_EQ(codecs::sniff(Bytes{'h', 'e', 'l', 'l', 'o'}), Format::unknown);
  struct Case {
    const char* ext;
    Format f;
  };
  for (auto [ext, f] :
       {Case{".JPG", Format::jpeg}, Case{"jpeg", Format::jpeg}, Case{".png", Format::png},
        Case{".tif", Format::tiff}, Case{".TIFF", Format::tiff}, Case{".webp", Format::webp},
        Case{".heic", Format::heif}, Case{".pdf", Format::pdf}, Case{".txt", Format::unknown}}) {
    EXPECT_EQ(codecs::format_for_extension(ext), f) << ext;
  }
}

// ------------------------------------------------------------------------------ round trips

TEST(CodecsJpeg, RoundTripKeepsCommentsResolutionAndPixelsClosely) {
  const cv::Mat img = smooth(64, 48);
  codecs::JpegOptions o;
  o.quality = 95;
  o.dpi = 300;
  o.comments = {"first note", "second note"};
  const Bytes b = codecs::encode_jpeg(img, o);
  const auto d = codecs::decode(b, "x.jpg");
  EXPECT_EQ(d.format, Format::jpeg);
  EXPECT_EQ(d.mode, "RGB");
  EXPECT_EQ(d.comments, (std::vector<std::string>{"first note", "second note"}));
  EXPECT_DOUBLE_EQ(d.dpi_x, 300);
  EXPECT_DOUBLE_EQ(d.dpi_y, 300);
  EXPECT_LE(max_diff(d.pixels, img), 8);
  EXPECT_EQ(d.orientation, 0);
}

TEST(CodecsJpeg, QualitySubsamplingAndOptimisationChangeTheFile) {
  const cv::Mat img = pattern(96, 64, CV_8UC3);
  codecs::JpegOptions lo, hi, s444, opt;
  lo.quality = 30;
  hi.quality = 95;
  s444.quality = 95;
  s444.subsampling = 0;
  opt.quality = 95;
  opt.optimize = true;
  const auto blo = codecs::encode_jpeg(img, lo), bhi = codecs::encode_jpeg(img, hi);
  const auto b444 = codecs::encode_jpeg(img, s444), bopt = codecs::encode_jpeg(img, opt);
  EXPECT_LT(blo.size(), bhi.size());
  EXPECT_GT(b444.size(), bhi.size());
  EXPECT_LT(bopt.size(), bhi.size());
  // Optimised Huffman tables change the coding, not the pixels.
  EXPECT_EQ(max_diff(codecs::decode(bopt).pixels, codecs::decode(bhi).pixels), 0);
}

TEST(CodecsJpeg, GreyStaysGreyAndRgbaIsRefused) {
  const cv::Mat g = pattern(16, 16, CV_8UC1);
  const auto d = codecs::decode(codecs::encode_jpeg(g));
  EXPECT_EQ(d.mode, "L");
  EXPECT_THROW(codecs::encode_jpeg(pattern(4, 4, CV_8UC4)), codecs::EncodeError);
}

TEST(CodecsJpeg, ReadsExifOrientationAndIccProfile) {
  codecs::JpegOptions o;
  o.exif = exif_with_orientation(6);
  o.icc_profile = Bytes(300, 7);
  const auto d = codecs::decode(codecs::encode_jpeg(smooth(20, 10), o));
  EXPECT_EQ(d.orientation, 6);
  EXPECT_EQ(d.icc_profile, o.icc_profile);
}

namespace {

// A JPEG with an XMP packet (APP1) right after its start-of-image marker.
Bytes jpeg_with_xmp(const std::string& packet) {
  const Bytes plain = codecs::encode_jpeg(smooth(20, 10));
  const std::string body = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + packet;
  const size_t len = body.size() + 2;
  Bytes out(plain.begin(), plain.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)});
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), plain.begin() + 2, plain.end());
  return out;
}

}  // namespace

TEST(CodecsJpeg, ReadsXmpOrientationWithoutRecursingOnLongText) {
  const std::string spaces(30000, ' ');
  struct Case {
    std::string packet;
    int want;
  };
  const std::vector<Case> cases = {
      {"<x tiff:Orientation=\"6\"/>", 6},
      {"<tiff:Orientation> 8</tiff:Orientation>", 8},
      {"<x tiff:Orientation=\"" + spaces + "3\"/>", 3},
      {"<x tiff:Orientation=\"" + spaces + "\"/>", 0},
      {"<x tiff:Orientation=" + spaces + "/><tiff:Orientation>5<", 5},
      {std::string(60000, 'x'), 0},
  };
  // A worker thread's small stack: a recursive matcher overflows it on the long runs.
  testsupport::on_small_stack([&] {
    for (const auto& c : cases)
      EXPECT_EQ(codecs::decode(jpeg_with_xmp(c.packet)).orientation, c.want)
          << c.packet.substr(0, 40);
  });
}

TEST(CodecsPng, RoundTripsEveryLayoutExactlyWithResolution) {
  for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4}) {
    const cv::Mat img = pattern(33, 17, type);
    codecs::PngOptions o;
    o.dpi = 300;
    const auto d = codecs::decode(codecs::encode_png(img, o));
    EXPECT_EQ(d.mode, core::image::mode(img));
    EXPECT_EQ(max_diff(d.pixels, img), 0) << d.mode;
    EXPECT_NEAR(d.dpi_x, 300, 0.01);
  }
}

TEST(CodecsPng, SixteenBitGreyKeepsItsDepth) {
  cv::Mat g(1, 4, CV_16UC1);
  g.at<uint16_t>(0, 0) = 65535;
  g.at<uint16_t>(0, 1) = 65534;
  g.at<uint16_t>(0, 2) = 257;
  g.at<uint16_t>(0, 3) = 256;
  const auto d = codecs::decode(codecs::encode_png(g));
  EXPECT_EQ(d.mode, "I;16");
  EXPECT_EQ(max_diff(d.pixels, g), 0);
}

TEST(CodecsPng, PaletteWithTransparencyAndColourKeys) {
  // 2 x 1 palette picture, index 0 transparent.
  const Bytes pal = {255, 0, 0, 0, 0, 255};
  const auto p = codecs::decode(png_file(2, 1, 8, 3, {0, 0, 1}, {{"PLTE", pal}, {"tRNS", {0}}}));
  EXPECT_EQ(p.mode, "P");
  ASSERT_EQ(p.palette.size(), 2u);
  EXPECT_EQ(p.transparency, Bytes{0});
  const cv::Mat rgba = codecs::to_rgb8(p);
  ASSERT_EQ(rgba.type(), CV_8UC4);
  EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(255, 0, 0, 0));
  EXPECT_EQ(rgba.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 0, 255, 255));
  // Without tRNS: RGB.
  const auto q = codecs::decode(png_file(2, 1, 8, 3, {0, 0, 1}, {{"PLTE", pal}}));
  EXPECT_EQ(codecs::to_rgb8(q).type(), CV_8UC3);
  // An RGB colour key is read but not applied.
  const auto k = codecs::decode(png_file(1, 1, 8, 2, {0, 1, 2, 3}, {{"tRNS", {0, 1, 0, 2, 0, 3}}}));
  EXPECT_EQ(k.mode, "RGB");
  ASSERT_TRUE(k.colour_key.has_value());
  EXPECT_EQ(codecs::to_rgb8(k).type(), CV_8UC3);
}

TEST(CodecsTiff, LzwRoundTripWithResolution) {
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    const cv::Mat img = pattern(40, 30, type);
    codecs::TiffOptions o;
    o.dpi = 150;
    const Bytes b = codecs::encode_tiff(img, o);
    const auto d = codecs::decode(b);
    EXPECT_EQ(d.format, Format::tiff);
    EXPECT_EQ(max_diff(d.pixels, img), 0);
    EXPECT_NEAR(d.dpi_x, 150, 1e-3);
  }
  // LZW really compresses a flat picture.
  const cv::Mat flat(200, 200, CV_8UC3, cv::Scalar(1, 2, 3));
  codecs::TiffOptions raw;
  raw.lzw = false;
  EXPECT_LT(codecs::encode_tiff(flat).size() * 10, codecs::encode_tiff(flat, raw).size());
}

TEST(CodecsWebp, LosslessIsExactAndLossyIsClose) {
  const cv::Mat rgba = pattern(31, 19, CV_8UC4);
  codecs::WebpOptions ll;
  ll.lossless = true;
  const auto d = codecs::decode(codecs::encode_webp(rgba, ll));
  EXPECT_EQ(d.mode, "RGBA");
  EXPECT_EQ(max_diff(d.pixels, rgba), 0);
  const cv::Mat img = smooth(64, 64);
  codecs::WebpOptions q;
  q.quality = 95;
  const auto e = codecs::decode(codecs::encode_webp(img, q));
  EXPECT_EQ(e.mode, "RGB");
  EXPECT_LE(max_diff(e.pixels, img), 16);
}

TEST(CodecsBmp, RoundTripWithResolution) {
  const cv::Mat img = pattern(13, 7, CV_8UC3);
  codecs::BmpOptions o;
  o.dpi = 96;
  const auto d = codecs::decode(codecs::encode_bmp(img, o));
  EXPECT_EQ(d.format, Format::bmp);
  EXPECT_EQ(max_diff(d.pixels, img), 0);
  EXPECT_NEAR(d.dpi_x, 96, 0.05);
}

TEST(CodecsGif, FirstFrameWithTransparentIndex) {
  std::vector<cv::Vec3b> pal = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}};
  std::vector<uint8_t> idx(600 * 2);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i % 3);
  const auto d = codecs::decode(gif_file(600, 2, pal, idx, 2));
  EXPECT_EQ(d.mode, "P");
  EXPECT_EQ(d.pixels.size(), cv::Size(600, 2));
  const cv::Mat rgba = codecs::to_rgb8(d);
  ASSERT_EQ(rgba.type(), CV_8UC4);
  EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(10, 20, 30, 255));
  EXPECT_EQ(rgba.at<cv::Vec4b>(0, 1), cv::Vec4b(200, 100, 50, 255));
  EXPECT_EQ(rgba.at<cv::Vec4b>(0, 2)[3], 0);
  EXPECT_EQ(rgba.at<cv::Vec4b>(1, 599 - 600 % 3 + 0)[3], idx[600 + 599 - 600 % 3] == 2 ? 0 : 255);
}

TEST(CodecsGif, InterlacedFrameWithItsOwnPaletteSitsOnTheScreenAndLaterFramesAreIgnored) {
  // Written by giflib's encoder: a 20 x 12 screen, a first frame of 10 x 6 at (3, 2), interlaced,
  // with a palette of its own and index 5 transparent; then a second frame over everything.
  Bytes file;
  int err = 0;
  GifFileType* g = EGifOpen(
      &file,
      [](GifFileType* gf, const GifByteType* p, int n) {
        auto* out = static_cast<Bytes*>(gf->UserData);
        out->insert(out->end(), p, p + n);
        return n;
      },
      &err);
  ASSERT_NE(g, nullptr);
  EGifSetGifVersion(g, true);
  GifColorType global[2] = {{1, 1, 1}, {2, 2, 2}};
  ColorMapObject* screen_map = GifMakeMapObject(2, global);
  ASSERT_EQ(EGifPutScreenDesc(g, 20, 12, 8, 1, screen_map), GIF_OK);
  GifColorType local[8];
  for (int i = 0; i < 8; ++i) local[i] = {static_cast<GifByteType>(30 * i), 7, 9};
  ColorMapObject* frame_map = GifMakeMapObject(8, local);
  const GifByteType gce[4] = {1, 0, 0, 5};
  ASSERT_EQ(EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce), GIF_OK);
  ASSERT_EQ(EGifPutImageDesc(g, 3, 2, 10, 6, true, frame_map), GIF_OK);
  auto value = [](int x, int y) { return static_cast<GifPixelType>((x + 2 * y) % 8); };
  for (int y : {0, 4, 2, 1, 3, 5}) {  // the interlace passes of six rows
    std::vector<GifPixelType> row(10);
    for (int x = 0; x < 10; ++x) row[x] = value(x, y);
    ASSERT_EQ(EGifPutLine(g, row.data(), 10), GIF_OK);
  }
  ASSERT_EQ(EGifPutImageDesc(g, 0, 0, 20, 12, false, nullptr), GIF_OK);
  std::vector<GifPixelType> ones(20, 1);
  for (int y = 0; y < 12; ++y) ASSERT_EQ(EGifPutLine(g, ones.data(), 20), GIF_OK);
  ASSERT_EQ(EGifCloseFile(g, &err), GIF_OK);
  GifFreeMapObject(screen_map);
  GifFreeMapObject(frame_map);

  const auto d = codecs::decode(file, "frames.gif");
  EXPECT_EQ(d.mode, "P");
  EXPECT_EQ(d.frames, 1);
  ASSERT_EQ(d.pixels.size(), cv::Size(20, 12));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inside = x >= 3 && x < 13 && y >= 2 && y < 8;
      EXPECT_EQ(d.pixels.at<uint8_t>(y, x), inside ? value(x - 3, y - 2) : 5) << x << "," << y;
    }
  ASSERT_EQ(d.palette.size(), 256u);
  EXPECT_EQ(d.palette[3], cv::Vec3b(90, 7, 9));
  ASSERT_EQ(d.transparency.size(), 256u);
  EXPECT_EQ(d.transparency[5], 0);
  EXPECT_EQ(d.transparency[4], 255);

  // Cut off inside the first frame's data: a cut-off file, never a picture.
  const Bytes cut(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
  try {
    codecs::decode(cut, "cut.gif");
    FAIL();
  } catch (const codecs::DecodeError& e) {
    EXPECT_EQ(e.kind(), codecs::DecodeError::Kind::truncated) << e.what();
  }
}

TEST(CodecsHeif, RoundTripWhenAnEncoderExists) {
  if (!codecs::heif_encoder_available()) GTEST_SKIP() << "no HEVC encoder in this libheif";
  ASSERT_TRUE(codecs::heif_available());
  const cv::Mat img = smooth(64, 48);
  const Bytes b = codecs::encode_heif(img, {90});
  EXPECT_EQ(codecs::sniff(b), Format::heif);
  const auto d = codecs::decode(b, "x.heic");
  EXPECT_EQ(d.mode, "RGB");
  EXPECT_EQ(d.pixels.size(), img.size());
  EXPECT_LE(cv::norm(d.pixels, img, cv::NORM_L1) / img.total() / 3, 4.0);
}

TEST(CodecsPdf, OnePagePerPictureSizedByResolution) {
  codecs::PdfOptions o;
  o.dpi = 300;
  const Bytes b = codecs::encode_pdf({smooth(600, 300), pattern(300, 300, CV_8UC1)}, o);
  const std::string s(b.begin(), b.end());
  EXPECT_EQ(s.rfind("%PDF-", 0), 0u);
  EXPECT_NE(s.find("/Count 2"), std::string::npos);
  EXPECT_NE(s.find("/MediaBox [0 0 144 72]"), std::string::npos);  // 600 px at 300 dpi = 2 in
  EXPECT_NE(s.find("/MediaBox [0 0 72 72]"), std::string::npos);
  EXPECT_NE(s.find("/DCTDecode"), std::string::npos);
  EXPECT_EQ(codecs::verify(b), Format::pdf);
  o.lossless = true;
  const Bytes f = codecs::encode_pdf({smooth(10, 10)}, o);
  EXPECT_NE(std::string(f.begin(), f.end()).find("/FlateDecode"), std::string::npos);
}

// ------------------------------------------------------------------------------- bad input

TEST(CodecsBadInput, NotAPictureIsUnidentified) {
  for (const Bytes& b : {Bytes{}, Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes(1000, 0)}) {
    try {
      codecs::decode(b, "notes.jpg");
      FAIL() << "decoded garbage";
    } catch (const codecs::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot identify image file 'notes.jpg'");
      EXPECT_EQ(e.kind(), codecs::DecodeError::Kind::unidentified);
      EXPECT_STREQ(e.type_name(), "UnidentifiedImageError");
    }
  }
}

TEST(CodecsBadInput, CutOffFilesAreTruncated) {
  const cv::Mat img = pattern(200, 150, CV_8UC3);
  codecs::WebpOptions ll;
  ll.lossless = true;
  for (Bytes b :
       {codecs::encode_jpeg(img), codecs::encode_png(img), codecs::encode_webp(img, ll)}) {
    b.resize(b.size() / 2);
    try {
      codecs::decode(b, "cut");
      FAIL() << "decoded a cut-off file of format " << codecs::format_name(codecs::sniff(b));
    } catch (const codecs::DecodeError& e) {
      EXPECT_NE(std::string(e.what()).find("image file is truncated"), std::string::npos)
          << e.what();
    }
  }
}

TEST(CodecsBadInput, HugeSizesAreRefusedBeforeDecoding) {
  // A PNG header claiming 20000 x 20000 pixels with almost no data behind it.
  const Bytes big = png_file(20000, 20000, 8, 2, {0, 0, 0, 0}, {});
  try {
    codecs::decode(big, "big.png");
    FAIL();
  } catch (const codecs::DecodeError& e) {
    EXPECT_EQ(e.kind(), codecs::DecodeError::Kind::too_large);
  }
  // A GIF screen of 65535 x 65535.
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x3B};
  EXPECT_THROW(codecs::decode(gif, "big.gif"), codecs::DecodeError);
  // Sizes whose product runs past 64 bits: 2^32 x 2^32 wraps to 0 in signed arithmetic.
  for (const std::string head : {"P5 4294967296 4294967296 255\n", "P5 3037000500 3037000500 255\n",
                                 "P5 9223372036854775807 2 255\n"}) {
    Bytes pnm(head.begin(), head.end());
    pnm.resize(pnm.size() + 64, 0);
    try {
      codecs::decode(pnm, "big.pgm");
      FAIL() << head;
    } catch (const codecs::DecodeError& e) {
      EXPECT_EQ(e.kind(), codecs::DecodeError::Kind::too_large) << head;
    }
  }
}

TEST(CodecsBadInput, RandomCorruptionNeverCrashes) {
  std::mt19937 rng(7);
  const cv::Mat img = pattern(64, 48, CV_8UC3);
  codecs::WebpOptions ll;
  ll.lossless = true;
  std::vector<uint8_t> idx(64 * 48);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(i % 7);
  std::vector<Bytes> files = {codecs::encode_jpeg(img), codecs::encode_png(img),
                              codecs::encode_tiff(img), codecs::encode_webp(img, ll),
                              codecs::encode_bmp(img),  gif_file(64, 48, {{1, 2, 3}}, idx, 3)};
  if (codecs::heif_encoder_available()) files.push_back(codecs::encode_heif(img));
  for (const Bytes& clean : files) {
    for (int round = 0; round < 40; ++round) {
      Bytes b = clean;
      for (int k = 0; k < 8; ++k) b[16 + rng() % (b.size() - 16)] = static_cast<uint8_t>(rng());
      try {
        auto d = codecs::decode(b, "noise");
        EXPECT_FALSE(d.pixels.empty());
      } catch (const codecs::DecodeError&) {
      }
    }
  }
}

TEST(CodecsFiles, MissingFileIsAFileSystemFailure) {
  EXPECT_THROW(codecs::decode_file("/nonexistent/photo.jpg"), std::filesystem::filesystem_error);
}

TEST(CodecsFiles, RealPhotosDecode) {
  struct Case {
    const char* name;
    cv::Size size;
    const char* mode;
  };
  for (auto c :
       {Case{"astronaut.png", {512, 512}, "RGB"}, Case{"grace_hopper.jpg", {512, 600}, "RGB"},
        Case{"camera.png", {512, 512}, "L"}, Case{"sh0r.pgm", {180, 180}, "L"}}) {
    const auto d = codecs::decode_file(testsupport::asset(c.name));
    EXPECT_EQ(d.pixels.size(), c.size) << c.name;
    EXPECT_EQ(d.mode, c.mode) << c.name;
  }
}

TEST(CodecsOrient, EveryExifValueMapsCornersRight) {
  // 3 x 2 picture with distinct values; where does the top-left pixel land?
  cv::Mat m(2, 3, CV_8UC1);
  for (int i = 0; i < 6; ++i) m.data[i] = static_cast<uchar>(i + 1);
  struct Case {
    int o;
    cv::Size size;
    std::vector<uchar> want;
  };
  const Case cases[] = {
      {1, {3, 2}, {1, 2, 3, 4, 5, 6}}, {2, {3, 2}, {3, 2, 1, 6, 5, 4}},
      {3, {3, 2}, {6, 5, 4, 3, 2, 1}}, {4, {3, 2}, {4, 5, 6, 1, 2, 3}},
      {5, {2, 3}, {1, 4, 2, 5, 3, 6}}, {6, {2, 3}, {4, 1, 5, 2, 6, 3}},
      {7, {2, 3}, {6, 3, 5, 2, 4, 1}}, {8, {2, 3}, {3, 6, 2, 5, 1, 4}},
      {9, {3, 2}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    const cv::Mat t = codecs::orient(m, c.o).clone();
    EXPECT_EQ(t.size(), c.size) << c.o;
    EXPECT_EQ(std::vector<uchar>(t.data, t.data + 6), c.want) << c.o;
  }
}

TEST(CodecsProbe, ReadsTheSizeOfEveryFormat) {
  const cv::Mat img = pattern(37, 23, CV_8UC3);
  std::vector<Bytes> files = {codecs::encode_jpeg(img), codecs::encode_png(img),
                              codecs::encode_tiff(img), codecs::encode_webp(img),
                              codecs::encode_bmp(img)};
  if (codecs::heif_encoder_available()) files.push_back(codecs::encode_heif(img));
  for (const auto& b : files) {
    const auto p = codecs::probe(b, "x");
    EXPECT_EQ(p.size, cv::Size(37, 23)) << codecs::format_name(p.format);
    EXPECT_EQ(p.format, codecs::sniff(b));
  }
  // Only the header is needed: a huge picture is measured, not decoded.
  EXPECT_EQ(codecs::probe(png_file(20000, 30000, 8, 2, {0}, {})).size, cv::Size(20000, 30000));
  EXPECT_THROW(codecs::probe(Bytes{'n', 'o'}), codecs::DecodeError);
}

TEST(CodecsBadInput, ExifOffsetsPointingOutsideAreIgnored) {
  // IFD offset 0xFFFFFFFF, and an entry count running past the block.
  for (Bytes exif : {Bytes{'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xFF},
                     Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1}}) {
    codecs::JpegOptions o;
    o.exif = exif;
    EXPECT_EQ(codecs::decode(codecs::encode_jpeg(pattern(8, 8, CV_8UC3), o)).orientation, 0);
  }
}

namespace {

// Two pages: red then blue.
Bytes two_page_tiff() {
  const testsupport::TempDir dir("pages");
  const std::string path = (dir / "pages.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (int page = 0; page < 2; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<uint8_t> row(12);
    for (int x = 0; x < 4; ++x) row[x * 3 + (page == 0 ? 0 : 2)] = 255;
    for (uint32_t y = 0; y < 3; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return codecs::read_file(path);
}

// A 64 x 64 LZW TIFF in 16-row strips or 16 x 16 tiles, written by libtiff; `layout` is "tiles",
// "palette", "rgb" or "planes". With `damage`, the third block's data is overwritten with bytes
// that are no LZW stream.
Bytes lzw_tiff(const std::string& layout, bool damage) {
  const testsupport::TempDir dir("lzw");
  const std::string path = (dir / "lzw.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  const int spp = layout == "palette" ? 1 : 3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 64);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout == "palette" ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG,
               layout == "planes" ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (layout == "palette") {
    std::vector<uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) r[i] = g[i] = static_cast<uint16_t>(i * 257), b[i] = 0;
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }
  const cv::Mat img = pattern(64, 64, spp == 1 ? CV_8UC1 : CV_8UC3);
  if (layout == "tiles") {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile(16 * 16 * 3);
    for (int ty = 0; ty < 64; ty += 16)
      for (int tx = 0; tx < 64; tx += 16) {
        for (int y = 0; y < 16; ++y)
          std::memcpy(&tile[y * 48], img.ptr<uint8_t>(ty + y) + tx * 3, 48);
        TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
      }
  } else if (layout == "planes") {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(64);
    for (uint16_t c = 0; c < 3; ++c)
      for (uint32_t y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) row[x] = img.at<cv::Vec3b>(y, x)[c];
        TIFFWriteScanline(t, row.data(), y, c);
      }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    for (uint32_t y = 0; y < 64; ++y)
      TIFFWriteScanline(t, const_cast<uint8_t*>(img.ptr<uint8_t>(y)), y, 0);
  }
  TIFFClose(t);
  Bytes bytes = codecs::read_file(path);
  if (damage) {
    t = TIFFOpen(path.c_str(), "r");
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    const bool tiled = TIFFIsTiled(t);
    TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::fill_n(bytes.begin() + static_cast<long>(offsets[2]), counts[2], 0xFF);
    TIFFClose(t);
  }
  return bytes;
}

// A little-endian TIFF of one CCITT Group 4 strip that claims to be `width` pixels wide and one
// row high: a few hundred bytes that make a reader ask for gigabytes.
Bytes wide_fax_tiff(uint32_t width) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::vector<std::pair<uint16_t, std::pair<uint16_t, uint32_t>>> entries = {
      {256, {4, width}}, {257, {4, 1}},   {258, {3, 1}}, {259, {3, 4}},
      {262, {3, 0}},     {273, {4, 200}}, {278, {4, 1}}, {279, {4, 36}}};
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(static_cast<uint32_t>(entries.size()), 2);
  for (const auto& [tag, value] : entries) {
    put(tag, 2);
    put(value.first, 2);
    put(1, 4);
    put(value.second, 4);
  }
  put(0, 4);
  b.resize(200, 0);
  for (int i = 0; i < 36; ++i) b.push_back(static_cast<uint8_t>(0x5A ^ (i * 37)));
  return b;
}

// Two frames: green then magenta.
Bytes two_frame_webp() {
  WebPAnimEncoderOptions eo;
  WebPAnimEncoderOptionsInit(&eo);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(8, 8, &eo);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int ts = 0;
  for (cv::Scalar c : {cv::Scalar(0, 255, 0, 255), cv::Scalar(255, 0, 255, 255)}) {
    cv::Mat frame(8, 8, CV_8UC4, c);
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1;
    pic.width = 8;
    pic.height = 8;
    WebPPictureImportRGBA(&pic, frame.data, static_cast<int>(frame.step));
    WebPAnimEncoderAdd(enc, &pic, ts, &config);
    WebPPictureFree(&pic);
    ts += 100;
  }
  WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  Bytes b(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return b;
}

}  // namespace

TEST(CodecsTiff, ABlockThatDoesNotReadFailsTheWholeFile) {
  for (const std::string layout : {"tiles", "palette", "rgb", "planes"}) {
    const auto clean = codecs::decode(lzw_tiff(layout, false), "clean.tif");
    EXPECT_EQ(clean.pixels.size(), cv::Size(64, 64)) << layout;
    EXPECT_THROW(codecs::decode(lzw_tiff(layout, true), "damaged.tif"), codecs::DecodeError)
        << layout << ": a damaged block must not open with invented pixels";
  }
}

TEST(CodecsTiff, ATinyFileClaimingAHugeRowIsRefusedWithoutTheMemory) {
  // 178,956,970 pixels: exactly the pixel limit, in one row of a 236-byte file.
  const Bytes fax = wide_fax_tiff(static_cast<uint32_t>(codecs::MAX_PIXELS));
  EXPECT_LT(fax.size(), 300u);
  EXPECT_THROW(codecs::decode(fax, "wide.tif"), codecs::DecodeError);
}

TEST(CodecsFrames, MultiPageAndAnimatedFilesYieldTheirFirstFrame) {
  const auto t = codecs::decode(two_page_tiff());
  EXPECT_EQ(t.frames, 2);
  EXPECT_EQ(t.pixels.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 0, 0));
  const auto w = codecs::decode(two_frame_webp());
  EXPECT_EQ(w.frames, 2);
  EXPECT_EQ(w.pixels.size(), cv::Size(8, 8));
  const cv::Mat rgb = codecs::to_rgb8(w);
  EXPECT_EQ(rgb.at<cv::Vec4b>(4, 4), cv::Vec4b(0, 255, 0, 255));
}
