#include "core/photo.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <filesystem>
#include <fstream>

#include "core/codecs.h"
#include "core/image.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/png_bytes.h"
#include "support/tempdir.h"
#include "support/testdata.h"

namespace photo = core::photo;
namespace codecs = core::codecs;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::png_file;

using testsupport::TempDir;

Bytes exif_with_orientation(int o) {
  return {'M',  'M',  0, 42, 0, 0, 0, 8, 0, 1,
          0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<uint8_t>(o),
          0,    0,    0, 0,  0, 0};
}

// 40 x 20 grey picture with a white 10 x 10 block in the top-left corner.
cv::Mat marked() {
  cv::Mat m(20, 40, CV_8UC3, cv::Scalar(60, 60, 60));
  m(cv::Rect(0, 0, 10, 10)).setTo(cv::Scalar(250, 250, 250));
  return m;
}

Bytes jpeg(const cv::Mat& img, int orientation = 0, const Bytes& icc = {}) {
  codecs::JpegOptions o;
  o.quality = 100;
  o.subsampling = 0;
  if (orientation) o.exif = exif_with_orientation(orientation);
  o.icc_profile = icc;
  return codecs::encode_jpeg(img, o);
}

// Where the white block ended up: the corner whose 4 x 4 patch is brightest (0 tl, 1 tr, 2 br, 3
// bl).
int bright_corner(const cv::Mat& rgb) {
  const int w = rgb.cols, h = rgb.rows;
  const cv::Rect r[4] = {{0, 0, 4, 4}, {w - 4, 0, 4, 4}, {w - 4, h - 4, 4, 4}, {0, h - 4, 4, 4}};
  int best = 0;
  double v = -1;
  for (int i = 0; i < 4; ++i) {
    const double m = cv::mean(rgb(r[i]))[0];
    if (m > v) v = m, best = i;
  }
  return best;
}

Bytes profile_bytes(cmsHPROFILE p) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  Bytes b(n);
  cmsSaveProfileToMem(p, b.data(), &n);
  cmsCloseProfile(p);
  return b;
}

// A wide-gamut RGB profile (Adobe RGB (1998) primaries, gamma 2.2).
Bytes wide_gamut_profile() {
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE prim = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {g, g, g};
  Bytes b = profile_bytes(cmsCreateRGBProfile(&white, &prim, curves));
  cmsFreeToneCurve(g);
  return b;
}

Bytes grey_profile() {
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  Bytes b = profile_bytes(cmsCreateGrayProfile(cmsD50_xyY(), g));
  cmsFreeToneCurve(g);
  return b;
}

// A CMYK JPEG as Adobe software writes it (inverted ink values, Adobe marker).
Bytes cmyk_jpeg(int w, int h, const cv::Vec4b& cmyk, const Bytes& icc) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  for (int x = 0; x < w; ++x) {
    for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<uint8_t>(255 - cmyk[k]);
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

}  // namespace

// ----------------------------------------------------------------------------------- opening

TEST(OpenPhoto, ExifOrientationTurnsTheBlockToTheRightCorner) {
  TempDir dir;
  // Orientation -> where the top-left block lands, and whether width and height swap.
  struct Case {
    int o;
    int corner;
    bool swap;
  };
  const Case cases[] = {{0, 0, false}, {1, 0, false}, {2, 1, false}, {3, 2, false}, {4, 3, false},
                        {5, 0, true},  {6, 1, true},  {7, 2, true},  {8, 3, true}};
  for (const auto& c : cases) {
    const cv::Mat img =
        photo::open_photo(dir.write("o" + std::to_string(c.o) + ".jpg", jpeg(marked(), c.o)));
    ASSERT_EQ(img.type(), CV_8UC3);
    EXPECT_EQ(img.size(), c.swap ? cv::Size(20, 40) : cv::Size(40, 20)) << c.o;
    EXPECT_EQ(bright_corner(img), c.corner) << "orientation " << c.o;
  }
}

TEST(OpenPhoto, SixteenBitGreyBecomesEightBitRgb) {
  TempDir dir;
  cv::Mat g(1, 4, CV_16UC1);
  g.at<uint16_t>(0, 0) = 65535;
  g.at<uint16_t>(0, 1) = 65534;
  g.at<uint16_t>(0, 2) = 257;
  g.at<uint16_t>(0, 3) = 256;
  const cv::Mat img = photo::open_photo(dir.write("g16.png", codecs::encode_png(g)));
  ASSERT_EQ(img.type(), CV_8UC3);
  EXPECT_EQ(img.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(img.at<cv::Vec3b>(0, 1), cv::Vec3b(254, 254, 254));
  EXPECT_EQ(img.at<cv::Vec3b>(0, 2), cv::Vec3b(1, 1, 1));
  EXPECT_EQ(img.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 0));
}

TEST(EightBit, IntegerAndFloatGreyScaleByTheirLargestValue) {
  codecs::Decoded d;
  d.mode = "I";
  d.pixels = (cv::Mat_<int32_t>(1, 3) << 255, -5, 100);
  cv::Mat a = photo::detail::eight_bit(d);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 0)[0], 255);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 1)[0], 0);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 2)[0], 100);
  d.pixels = (cv::Mat_<int32_t>(1, 2) << 256, 65535);
  a = photo::detail::eight_bit(d);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 0)[0], 0);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 1)[0], 255);
  d.mode = "F";
  d.pixels = (cv::Mat_<float>(1, 3) << 0.5f, 0.99f, 1.0f);
  a = photo::detail::eight_bit(d);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 0)[0], 0);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 1)[0], 0);
  EXPECT_EQ(a.at<cv::Vec3b>(0, 2)[0], 1);
}

TEST(OpenPhoto, TransparencyDecidesRgbOrRgba) {
  TempDir dir;
  const Bytes pal = {255, 0, 0, 0, 0, 255};
  // Palette with a transparent index -> RGBA with alpha 0 there.
  cv::Mat p = photo::open_photo(
      dir.write("p.png", png_file(2, 1, 8, 3, {0, 0, 1}, {{"PLTE", pal}, {"tRNS", {0}}})));
  ASSERT_EQ(p.type(), CV_8UC4);
  EXPECT_EQ(p.at<cv::Vec4b>(0, 0)[3], 0);
  EXPECT_EQ(p.at<cv::Vec4b>(0, 1), cv::Vec4b(0, 0, 255, 255));
  // Palette without transparency -> RGB.
  EXPECT_EQ(photo::open_photo(dir.write("q.png", png_file(2, 1, 8, 3, {0, 0, 1}, {{"PLTE", pal}})))
                .type(),
            CV_8UC3);
  // Grey with alpha -> RGBA.
  cv::Mat la(1, 1, CV_8UC2, cv::Scalar(90, 40));
  cv::Mat l = photo::open_photo(dir.write("la.png", codecs::encode_png(la)));
  ASSERT_EQ(l.type(), CV_8UC4);
  EXPECT_EQ(l.at<cv::Vec4b>(0, 0), cv::Vec4b(90, 90, 90, 40));
  // RGB with a colour key -> opaque RGB.
  EXPECT_EQ(photo::open_photo(dir.write("k.png", png_file(1, 1, 8, 2, {0, 1, 2, 3},
                                                          {{"tRNS", {0, 1, 0, 2, 0, 3}}})))
                .type(),
            CV_8UC3);
  // Opaque RGBA stays RGBA.
  cv::Mat rgba(2, 2, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  EXPECT_EQ(photo::open_photo(dir.write("o.png", codecs::encode_png(rgba))).type(), CV_8UC4);
}

TEST(OpenPhoto, CmykJpegConvertsPlainlyAndDropsItsProfile) {
  TempDir dir;
  // Cyan ink only: (0, 255, 255). The CMYK profile would fail as an RGB profile; it must be
  // ignored.
  const cv::Mat img =
      photo::open_photo(dir.write("c.jpg", cmyk_jpeg(16, 16, {255, 0, 0, 0}, Bytes(200, 3))));
  ASSERT_EQ(img.type(), CV_8UC3);
  const cv::Vec3b px = img.at<cv::Vec3b>(8, 8);
  EXPECT_LE(px[0], 2);
  EXPECT_GE(px[1], 253);
  EXPECT_GE(px[2], 253);
}

TEST(OpenPhoto, WideGamutJpegIsConvertedToSrgb) {
  TempDir dir;
  cv::Mat img(8, 8, CV_8UC3, cv::Scalar(60, 160, 60));
  img(cv::Rect(0, 0, 4, 8)).setTo(cv::Scalar(128, 128, 128));
  const cv::Mat plain = codecs::decode(jpeg(img)).pixels;
  const cv::Mat out = photo::open_photo(dir.write("w.jpg", jpeg(img, 0, wide_gamut_profile())));
  // The saturated green moves (it is more saturated in the wide space); grey stays grey.
  const cv::Vec3b g = out.at<cv::Vec3b>(4, 6), g0 = plain.at<cv::Vec3b>(4, 6);
  EXPECT_GT(std::abs(g[0] - g0[0]) + std::abs(g[2] - g0[2]), 10);
  const cv::Vec3b n = out.at<cv::Vec3b>(4, 1);
  EXPECT_LE(std::abs(n[0] - n[1]) + std::abs(n[1] - n[2]), 2);
}

TEST(ToSrgb, KeepsAlphaBytesExactly) {
  cv::Mat rgba(3, 3, CV_8UC4);
  for (int i = 0; i < 9; ++i)
    rgba.at<cv::Vec4b>(i / 3, i % 3) = cv::Vec4b(200, 30, 90, static_cast<uchar>(i * 31));
  const cv::Mat out = photo::to_srgb(rgba, wide_gamut_profile());
  ASSERT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(cv::norm(core::image::get_alpha(out), core::image::get_alpha(rgba), cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(out, rgba, cv::NORM_INF), 0);
}

TEST(ToSrgb, DamagedProfileKeepsThePhotoAndLogsOnce) {
  auto cap = std::make_shared<testsupport::LogCapture>();
  core::log::add_handler(cap);
  const cv::Mat img(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  const cv::Mat out = photo::to_srgb(img, Bytes(128, 0xAB));
  core::log::remove_handler(cap);
  EXPECT_EQ(out.data, img.data);  // the very same picture
  const auto messages = cap->messages("core.photo", core::log::Level::ERROR);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "could not apply the colour profile; keeping the photo as it is");
  // A grey profile on an RGB picture cannot make an RGB transform either.
  EXPECT_EQ(photo::to_srgb(img, grey_profile()).data, img.data);
}

TEST(ToSrgb, NothingToDoReturnsTheSamePicture) {
  const cv::Mat rgb(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(photo::to_srgb(rgb, {}).data, rgb.data);
  const cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(5));
  EXPECT_EQ(photo::to_srgb(grey, wide_gamut_profile()).data, grey.data);
}

TEST(OpenPhoto, GreyJpegWithGreyProfileIsCopiedToRgb) {
  TempDir dir;
  const cv::Mat g(6, 6, CV_8UC1, cv::Scalar(77));
  codecs::JpegOptions o;
  o.quality = 100;
  o.icc_profile = grey_profile();
  const cv::Mat img = photo::open_photo(dir.write("g.jpg", codecs::encode_jpeg(g, o)));
  ASSERT_EQ(img.type(), CV_8UC3);
  EXPECT_EQ(img.at<cv::Vec3b>(3, 3), cv::Vec3b(77, 77, 77));
}

TEST(OpenPhoto, HeifIsDecodedAndNotTurnedTwice) {
  ASSERT_TRUE(photo::HEIF);
  if (!codecs::heif_encoder_available()) GTEST_SKIP() << "no HEVC encoder to make a fixture";
  // A HEIC whose EXIF says "turn 90": the container carries no rotation, so the picture stays as
  // stored; the EXIF orientation is reset by the HEIF reader.
  heif_context* ctx = heif_context_alloc();
  heif_encoder* enc = nullptr;
  heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
  heif_encoder_set_lossy_quality(enc, 95);
  heif_image* hi = nullptr;
  const cv::Mat src = marked();
  heif_image_create(src.cols, src.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &hi);
  heif_image_add_plane(hi, heif_channel_interleaved, src.cols, src.rows, 8);
  int stride = 0;
  uint8_t* p = heif_image_get_plane(hi, heif_channel_interleaved, &stride);
  for (int y = 0; y < src.rows; ++y) std::memcpy(p + y * stride, src.ptr(y), src.cols * 3);
  heif_image_handle* h = nullptr;
  heif_context_encode_image(ctx, hi, enc, nullptr, &h);
  Bytes exif = {0, 0, 0, 0};  // offset to the TIFF header
  const Bytes t = exif_with_orientation(6);
  exif.insert(exif.end(), t.begin(), t.end());
  heif_context_add_exif_metadata(ctx, h, exif.data(), static_cast<int>(exif.size()));
  TempDir dir;
  const fs::path f = dir.write("x.heic", {});
  heif_context_write_to_file(ctx, f.c_str());
  heif_image_handle_release(h);
  heif_image_release(hi);
  heif_encoder_release(enc);
  heif_context_free(ctx);
  const cv::Mat img = photo::open_photo(f);
  EXPECT_EQ(img.size(), cv::Size(40, 20));
  EXPECT_EQ(bright_corner(img), 0);
}

TEST(OpenPhoto, HeifTurnedByItsContainerComesUprightOnce) {
  ASSERT_TRUE(photo::HEIF);
  if (!codecs::heif_encoder_available()) GTEST_SKIP() << "no HEVC encoder to make a fixture";
  // As a phone stores a sideways shot: the pixels as the sensor saw them, a rotation in the
  // container (irot/imir) and, with or without it, the same orientation in the EXIF block. The
  // container's turn is applied once; the EXIF one must not turn it again.
  TempDir dir;
  const cv::Mat src = marked();
  auto heic = [&](const std::string& name, heif_orientation turn, int exif_orientation) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
    heif_encoder_set_lossy_quality(enc, 95);
    heif_image* hi = nullptr;
    heif_image_create(src.cols, src.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &hi);
    heif_image_add_plane(hi, heif_channel_interleaved, src.cols, src.rows, 8);
    int stride = 0;
    uint8_t* p = heif_image_get_plane(hi, heif_channel_interleaved, &stride);
    for (int y = 0; y < src.rows; ++y) std::memcpy(p + y * stride, src.ptr(y), src.cols * 3);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = turn;
    heif_image_handle* h = nullptr;
    heif_context_encode_image(ctx, hi, enc, options, &h);
    if (exif_orientation) {
      Bytes exif = {0, 0, 0, 0};  // offset to the TIFF header
      const Bytes t = exif_with_orientation(exif_orientation);
      exif.insert(exif.end(), t.begin(), t.end());
      heif_context_add_exif_metadata(ctx, h, exif.data(), static_cast<int>(exif.size()));
    }
    const fs::path f = dir.write(name, {});
    heif_context_write_to_file(ctx, f.c_str());
    heif_image_handle_release(h);
    heif_encoding_options_free(options);
    heif_image_release(hi);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    return f;
  };
  // (container turn, EXIF orientation) -> where the top-left block lands, as for a JPEG's EXIF.
  struct Case {
    heif_orientation turn;
    int exif;
    int corner;
  };
  for (const Case& c :
       {Case{heif_orientation_rotate_90_cw, 0, 1}, Case{heif_orientation_rotate_90_cw, 6, 1},
        Case{heif_orientation_rotate_270_cw, 8, 3}}) {
    const cv::Mat img = photo::open_photo(heic("t.heic", c.turn, c.exif));
    EXPECT_EQ(img.size(), cv::Size(20, 40)) << c.turn << " " << c.exif;
    EXPECT_EQ(bright_corner(img), c.corner) << c.turn << " " << c.exif;
  }
}

TEST(OpenPhoto, FailuresCarryTheDecodersWords) {
  TempDir dir;
  try {
    photo::open_photo(dir.write("notes.jpg", Bytes{'n', 'o', 'p', 'e'}));
    FAIL();
  } catch (const core::errors::BadPhotoError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot identify image file 'notes.jpg'");
  }
  Bytes cut = jpeg(marked());
  cut.resize(cut.size() / 2);
  try {
    photo::open_photo(dir.write("cut.jpg", cut));
    FAIL();
  } catch (const core::errors::BadPhotoError& e) {
    EXPECT_NE(std::string(e.what()).find("image file is truncated"), std::string::npos);
  }
  EXPECT_THROW(photo::open_photo(dir.write("", {}) / "missing.jpg"),
               std::filesystem::filesystem_error);
}

TEST(OpenPhoto, RealPhotosOpenUpright) {
  struct Case {
    const char* name;
    cv::Size size;
  };
  for (auto c : {Case{"astronaut.png", {512, 512}}, Case{"grace_hopper.jpg", {512, 600}},
                 Case{"camera.png", {512, 512}}, Case{"sh0r.pgm", {180, 180}}}) {
    const cv::Mat img = photo::open_photo(testsupport::asset(c.name));
    EXPECT_EQ(img.type(), CV_8UC3) << c.name;
    EXPECT_EQ(img.size(), c.size) << c.name;
  }
}

// ------------------------------------------------------------------------------------ flat

TEST(OpenFlat, LaysTransparencyOnTheBackground) {
  TempDir dir;
  cv::Mat rgba(1, 3, CV_8UC4);
  rgba.at<cv::Vec4b>(0, 0) = {10, 20, 30, 0};
  rgba.at<cv::Vec4b>(0, 1) = {10, 20, 30, 255};
  rgba.at<cv::Vec4b>(0, 2) = {0, 0, 0, 128};
  const cv::Mat f = photo::open_flat(dir.write("a.png", codecs::encode_png(rgba)));
  ASSERT_EQ(f.type(), CV_8UC3);
  EXPECT_EQ(f.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(f.at<cv::Vec3b>(0, 1), cv::Vec3b(10, 20, 30));
  EXPECT_EQ(f.at<cv::Vec3b>(0, 2), cv::Vec3b(127, 127, 127));
  const cv::Mat g = photo::open_flat(dir.write("b.png", codecs::encode_png(rgba)), {0, 128, 255});
  EXPECT_EQ(g.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 128, 255));
  const cv::Mat rgb(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(
      cv::norm(photo::open_flat(dir.write("c.png", codecs::encode_png(rgb))), rgb, cv::NORM_INF),
      0);
}

// ------------------------------------------------------------------------------ fit_aspect

TEST(FitAspect, CropsTheLongSideRoundingHalvesToEven) {
  struct Case {
    cv::Size in;
    double aspect;
    cv::Rect want;
  };
  const Case cases[] = {
      {{400, 300}, 0.75, {87, 0, 225, 300}}, {{300, 400}, 35.0 / 45.0, {0, 7, 300, 386}},
      {{101, 100}, 1.0, {0, 0, 100, 100}},   {{5, 3}, 1.5, {0, 0, 4, 3}},
      {{7, 2}, 1.75, {1, 0, 4, 2}},          {{300, 400}, 0.75, {0, 0, 300, 400}},
  };
  for (const auto& c : cases) {
    cv::Mat img(c.in, CV_8UC1);
    for (int i = 0; i < static_cast<int>(img.total()); ++i)
      img.data[i] = static_cast<uchar>(i % 251);
    const cv::Mat out = photo::fit_aspect(img, c.aspect);
    ASSERT_EQ(out.size(), c.want.size()) << c.in << " " << c.aspect;
    EXPECT_EQ(cv::norm(out, img(c.want), cv::NORM_INF), 0) << c.in;
    EXPECT_NE(out.data, img.data);
  }
  // Far-off ratios on tiny pictures keep one pixel rather than nothing.
  EXPECT_EQ(photo::fit_aspect(cv::Mat(1, 1, CV_8UC3), 0.1).size(), cv::Size(1, 1));
  EXPECT_THROW(photo::fit_aspect(cv::Mat(2, 2, CV_8UC3), 0.0), std::invalid_argument);
}
