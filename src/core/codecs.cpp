#include "core/codecs.h"

// clang-format off
#include <cstdio>   // before jpeglib.h, which needs FILE
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <gif_lib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "core/image.h"

namespace core::codecs {

DecodeError::DecodeError(Kind kind, const std::string& message)
    : core::errors::BadPhotoError(message), kind_(kind) {}

std::string format_name(Format f) {
  switch (f) {
    case Format::jpeg:
      return "JPEG";
    case Format::png:
      return "PNG";
    case Format::bmp:
      return "BMP";
    case Format::tiff:
      return "TIFF";
    case Format::webp:
      return "WEBP";
    case Format::gif:
      return "GIF";
    case Format::heif:
      return "HEIF";
    case Format::pdf:
      return "PDF";
    case Format::pnm:
      return "PPM";
    case Format::unknown:
      break;
  }
  return "";
}

Format sniff(std::span<const std::uint8_t> h) {
  auto starts = [&](const char* s, size_t n, size_t at = 0) {
    return h.size() >= at + n && std::memcmp(h.data() + at, s, n) == 0;
  };
  if (h.size() >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return Format::jpeg;
  if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::png;
  if (starts("BM", 2) && h.size() >= 26) return Format::bmp;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return Format::tiff;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return Format::webp;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return Format::gif;
  if (starts("%PDF-", 5)) return Format::pdf;
  if (h.size() >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && std::isspace(h[2]))
    return Format::pnm;
  if (starts("ftyp", 4, 4) && h.size() >= 12) {
    // ISO base media file: the major brand or a compatible brand names a HEIF flavour.
    static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                   "heis", "hevm", "hevs", "mif1", "msf1"};
    const std::uint32_t box = (std::uint32_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    const size_t end = std::min<size_t>(h.size(), std::max<std::uint32_t>(box, 12));
    for (size_t at = 8; at + 4 <= end; at += 4) {
      if (at == 12) continue;  // minor version
      for (const char* b : brands) {
        if (std::memcmp(h.data() + at, b, 4) == 0) return Format::heif;
      }
    }
  }
  return Format::unknown;
}

Format format_for_extension(const std::string& ext_in) {
  std::string e = ext_in;
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return Format::jpeg;
  if (e == "png") return Format::png;
  if (e == "bmp" || e == "dib") return Format::bmp;
  if (e == "tif" || e == "tiff") return Format::tiff;
  if (e == "webp") return Format::webp;
  if (e == "gif") return Format::gif;
  if (e == "heic" || e == "heif" || e == "hif") return Format::heif;
  if (e == "pdf") return Format::pdf;
  if (e == "pbm" || e == "pgm" || e == "ppm" || e == "pnm") return Format::pnm;
  return Format::unknown;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    const std::error_code ec(errno ? errno : ENOENT, std::generic_category());
    throw std::filesystem::filesystem_error("cannot open file", path, ec);
  }
  f.seekg(0, std::ios::end);
  const auto size = f.tellg();
  f.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> data(size > 0 ? static_cast<size_t>(size) : 0);
  if (!data.empty() &&
      !f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
    throw std::filesystem::filesystem_error("cannot read file", path,
                                            std::make_error_code(std::errc::io_error));
  }
  return data;
}

namespace {

using Bytes = std::span<const std::uint8_t>;
using Kind = DecodeError::Kind;

[[noreturn]] void unidentified(const std::string& name) {
  throw DecodeError(Kind::unidentified, "cannot identify image file '" + name + "'");
}

[[noreturn]] void truncated(const std::string& name) {
  throw DecodeError(Kind::truncated, "image file is truncated ('" + name + "')");
}

[[noreturn]] void damaged(const std::string& name, const std::string& why) {
  throw DecodeError(Kind::damaged,
                    "broken data stream when reading image file '" + name + "': " + why);
}

// Refuses sizes that are empty or over the pixel limit before anything is allocated.
void check_size(std::int64_t w, std::int64_t h, const std::string& name) {
  if (w <= 0 || h <= 0) damaged(name, "bad image size");
  // Sizes come from the file: a product past 64 bits must not wrap around to a small one.
  std::int64_t pixels = 0;
  const bool overflows = __builtin_mul_overflow(w, h, &pixels);
  if (overflows || pixels > MAX_PIXELS) {
    const std::string count =
        overflows ? "over " + std::to_string(INT64_MAX) : std::to_string(pixels);
    throw DecodeError(Kind::too_large, "image size (" + count + " pixels) of '" + name +
                                           "' exceeds the limit of " + std::to_string(MAX_PIXELS) +
                                           " pixels");
  }
}

// ---------------------------------------------------------------------------------------------
// EXIF: only the Orientation tag of the first IFD is read.

std::uint32_t rd(const std::uint8_t* p, bool le, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint32_t(p[le ? i : n - 1 - i]) << (8 * i);
  return v;
}

// `tiff` starts at the "II"/"MM" header. Returns 0 when there is no readable tag.
int exif_orientation(Bytes tiff) {
  if (tiff.size() < 8) return 0;
  const bool le = tiff[0] == 'I' && tiff[1] == 'I';
  if (!le && !(tiff[0] == 'M' && tiff[1] == 'M')) return 0;
  // Offsets come from the file: compare in 64 bits so that a huge offset cannot wrap around.
  const std::uint64_t ifd = rd(tiff.data() + 4, le, 4);
  if (ifd + 2 > tiff.size()) return 0;
  const std::uint32_t n = rd(tiff.data() + ifd, le, 2);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t at = ifd + 2 + i * 12;
    if (at + 12 > tiff.size()) return 0;
    if (rd(tiff.data() + at, le, 2) == 0x0112) {
      const std::uint32_t type = rd(tiff.data() + at + 2, le, 2);
      if (type == 3) return static_cast<int>(rd(tiff.data() + at + 8, le, 2));
      if (type == 4) return static_cast<int>(rd(tiff.data() + at + 8, le, 4));
      return 0;
    }
  }
  return 0;
}

// An orientation stated only in XMP ("tiff:Orientation").
// The packet is the file's own text: it is scanned once, left to right, with no backtracking (a
// regular expression engine that recurses per character overflows the stack on a long run of
// spaces). Both the attribute form `tiff:Orientation="6"` and the element form
// `<tiff:Orientation>6<` count; the first one with a digit after optional blanks wins.
int xmp_orientation(std::string_view xmp) {
  static constexpr std::string_view tag = "tiff:Orientation";
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  for (size_t at = xmp.find(tag); at != std::string_view::npos; at = xmp.find(tag, at + 1)) {
    size_t i = at + tag.size();
    if (xmp.substr(i, 2) == "=\"") {
      i += 2;
    } else if (xmp.substr(i, 1) == ">") {
      i += 1;
    } else {
      continue;
    }
    while (i < xmp.size() && blank(xmp[i])) ++i;
    if (i < xmp.size() && xmp[i] >= '0' && xmp[i] <= '9') return xmp[i] - '0';
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// JPEG (libjpeg): errors jump back here instead of exiting; a C++ exception never crosses libjpeg.

struct JpegErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool eof = false;
  char message[JMSG_LENGTH_MAX] = {};
};

void jpeg_error_exit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

void jpeg_message(j_common_ptr c, int level) {
  auto* e = reinterpret_cast<JpegErr*>(c->err);
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) e->eof = true;
  if (level < 0) c->err->num_warnings++;
}

struct JpegInfo {
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  bool adobe = false;
};

Decoded decode_jpeg(Bytes b, const std::string& name) {
  jpeg_decompress_struct cinfo;
  JpegErr err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_error_exit;
  err.mgr.emit_message = jpeg_message;
  Decoded d;
  d.format = Format::jpeg;
  // Everything the longjmp may skip lives outside this scope or is trivially destructible.
  cv::Mat pixels;
  volatile int stage = 0;  // 0 header, 1 pixels, 2 after the pixels
  volatile bool invert = false;
  if (setjmp(err.jump)) {
    const bool eof = err.eof;
    const std::string msg = err.message;
    jpeg_destroy_decompress(&cinfo);
    if (stage >= 2) {
      // Every row arrived; only the trailer was damaged.
      if (invert) cv::bitwise_not(d.pixels, d.pixels);
      return d;
    }
    if (stage == 1 || eof) truncated(name);
    damaged(name, msg);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, b.data(), static_cast<unsigned long>(b.size()));
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (err.eof) {
    jpeg_destroy_decompress(&cinfo);
    truncated(name);
  }
  try {
    check_size(cinfo.image_width, cinfo.image_height, name);
  } catch (...) {
    jpeg_destroy_decompress(&cinfo);
    throw;
  }
  // Metadata from the saved markers.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_COM) {
      d.comments.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
    } else if (m->marker == JPEG_APP0 + 1) {
      if (m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        const int o = exif_orientation(Bytes(m->data + 6, m->data_length - 6));
        if (o) d.orientation = o;
      } else if (m->data_length > 29 &&
                 std::memcmp(m->data, "http://ns.adobe.com/xap/1.0/", 28) == 0 &&
                 d.orientation == 0) {
        d.orientation = xmp_orientation(
            std::string_view(reinterpret_cast<const char*>(m->data), m->data_length));
      }
    }
  }
  JOCTET* icc = nullptr;
  unsigned int icc_len = 0;
  if (jpeg_read_icc_profile(&cinfo, &icc, &icc_len) && icc) {
    d.icc_profile.assign(icc, icc + icc_len);
    std::free(icc);
  }
  if (cinfo.saw_JFIF_marker && cinfo.density_unit != 0) {
    const double k = cinfo.density_unit == 2 ? 2.54 : 1.0;
    d.dpi_x = cinfo.X_density * k;
    d.dpi_y = cinfo.Y_density * k;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  const bool adobe = cinfo.saw_Adobe_marker;
  invert = cmyk && adobe;
  if (cmyk) {
    cinfo.out_color_space = JCS_CMYK;
    d.mode = "CMYK";
  } else if (cinfo.num_components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    d.mode = "L";
  } else {
    cinfo.out_color_space = JCS_RGB;
    d.mode = "RGB";
  }
  cinfo.dct_method = JDCT_ISLOW;
  stage = 1;
  jpeg_start_decompress(&cinfo);
  pixels.create(static_cast<int>(cinfo.output_height), static_cast<int>(cinfo.output_width),
                CV_8UC(cinfo.output_components));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.ptr<std::uint8_t>(static_cast<int>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
    if (err.eof) break;
  }
  if (err.eof) {
    // The data ran out before the last row: the rest would be made-up grey.
    jpeg_destroy_decompress(&cinfo);
    truncated(name);
  }
  stage = 2;
  d.pixels = pixels;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // Adobe writes CMYK inverted (0 = full ink).
  if (invert) cv::bitwise_not(d.pixels, d.pixels);
  return d;
}

// ---------------------------------------------------------------------------------------------
// PNG (libpng)

struct PngSrc {
  Bytes data;
  size_t at = 0;
  bool short_read = false;
  std::string error;
};

void png_read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSrc*>(png_get_io_ptr(png));
  if (s->at + n > s->data.size()) {
    s->short_read = true;
    png_error(png, "unexpected end of data");
  }
  std::memcpy(out, s->data.data() + s->at, n);
  s->at += n;
}

void png_err_fn(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSrc*>(png_get_error_ptr(png));
  s->error = msg;
  png_longjmp(png, 1);
}

void png_warn_fn(png_structp, png_const_charp) {}

Decoded decode_png(Bytes b, const std::string& name) {
  PngSrc src;
  src.data = b;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_err_fn, png_warn_fn);
  if (!png) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::bad_alloc();
  }
  Decoded d;
  d.format = Format::png;
  // Everything with a destructor is made before setjmp: a longjmp back must not skip one.
  std::vector<png_bytep> rows;
  cv::Mat pixels;
  volatile int stage = 0;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (stage >= 2) return d;
    if (src.short_read) truncated(name);
    damaged(name, src.error);
  }
  png_set_read_fn(png, &src, png_read_fn);
  // Guard against absurd sizes before libpng allocates anything.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, ctype = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &ctype, &interlace, nullptr, nullptr);
  bool too_big = static_cast<std::int64_t>(w) * h > MAX_PIXELS;
  if (too_big || w == 0 || h == 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    check_size(w, h, name);
  }
  // Metadata.
  png_charp icc_name = nullptr;
  int comp = 0;
  png_bytep icc = nullptr;
  png_uint_32 icc_len = 0;
  if (png_get_iCCP(png, info, &icc_name, &comp, &icc, &icc_len) && icc)
    d.icc_profile.assign(icc, icc + icc_len);
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER) {
    d.dpi_x = rx * 0.0254;
    d.dpi_y = ry * 0.0254;
  }
  png_textp text = nullptr;
  int ntext = 0;
  if (png_get_text(png, info, &text, &ntext) > 0) {
    for (int i = 0; i < ntext; ++i) d.comments.emplace_back(text[i].text ? text[i].text : "");
  }
#ifdef PNG_eXIf_SUPPORTED
  png_bytep exif = nullptr;
  png_uint_32 exif_len = 0;
  if (png_get_eXIf_1(png, info, &exif_len, &exif) && exif)
    d.orientation = exif_orientation(Bytes(exif, exif_len));
#endif
  png_bytep trans = nullptr;
  int ntrans = 0;
  png_color_16p trans_colour = nullptr;
  const bool has_trns = png_get_tRNS(png, info, &trans, &ntrans, &trans_colour) != 0;

  int type = CV_8UC1;
  switch (ctype) {
    case PNG_COLOR_TYPE_GRAY:
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      if (depth == 16) {
        png_set_swap(png);
        type = CV_16UC1;
        d.mode = "I;16";
      } else {
        d.mode = depth == 1 ? "1" : "L";
      }
      if (has_trns && trans_colour) d.colour_key = cv::Scalar(trans_colour->gray);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      if (depth == 16) png_set_scale_16(png);
      type = CV_8UC2;
      d.mode = "LA";
      break;
    case PNG_COLOR_TYPE_PALETTE: {
      if (depth < 8) png_set_packing(png);
      png_colorp pal = nullptr;
      int npal = 0;
      png_get_PLTE(png, info, &pal, &npal);
      for (int i = 0; i < npal; ++i) d.palette.emplace_back(pal[i].red, pal[i].green, pal[i].blue);
      if (has_trns && trans) d.transparency.assign(trans, trans + ntrans);
      d.mode = "P";
      break;
    }
    case PNG_COLOR_TYPE_RGB:
      if (depth == 16) png_set_scale_16(png);
      type = CV_8UC3;
      d.mode = "RGB";
      if (has_trns && trans_colour) {
        d.colour_key = cv::Scalar(trans_colour->red, trans_colour->green, trans_colour->blue);
      }
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      if (depth == 16) png_set_scale_16(png);
      type = CV_8UC4;
      d.mode = "RGBA";
      break;
    default:
      png_destroy_read_struct(&png, &info, nullptr);
      damaged(name, "unknown colour type");
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  stage = 1;
  pixels.create(static_cast<int>(h), static_cast<int>(w), type);
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = pixels.ptr<std::uint8_t>(static_cast<int>(y));
  png_read_image(png, rows.data());
  d.pixels = pixels;
  stage = 2;
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return d;
}

// ---------------------------------------------------------------------------------------------
// TIFF (libtiff) from memory.

struct MemFile {
  std::vector<std::uint8_t>* out = nullptr;  // writing
  Bytes in;                                  // reading
  toff_t pos = 0;
  size_t size() const { return out ? out->size() : in.size(); }
};

tsize_t mf_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  const size_t total = f->size();
  if (f->pos >= total) return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), total - f->pos);
  const std::uint8_t* base = f->out ? f->out->data() : f->in.data();
  std::memcpy(buf, base + f->pos, k);
  f->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t mf_write(thandle_t h, tdata_t buf, tsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (!f->out) return 0;
  if (f->pos + n > f->out->size()) f->out->resize(f->pos + n);
  std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(n));
  f->pos += n;
  return n;
}
toff_t mf_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size();
  f->pos = base + off;
  return f->pos;
}
int mf_close(thandle_t) { return 0; }
toff_t mf_size(thandle_t h) { return static_cast<MemFile*>(h)->size(); }
int mf_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mf_unmap(thandle_t, tdata_t, toff_t) {}

void quiet_tiff() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

// The most libtiff may ask for in one allocation while reading: four bytes for each pixel the
// decoders accept. A tiny file that claims an enormous strip or row fails here instead of
// reserving gigabytes.
inline constexpr tmsize_t TIFF_MAX_ALLOC = static_cast<tmsize_t>(MAX_PIXELS) * 4;

// The errors libtiff reported for one open file. Some damage (an unreadable strip, a codec that
// gives up part-way) is only reported, not returned, so the reader counts them.
struct TiffErrors {
  int count = 0;
  std::string first;
};

int tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* errors = static_cast<TiffErrors*>(user);
  if (errors->count++ == 0) {
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    errors->first = text;
  }
  return 1;
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Opens `mf` for reading with the allocation ceiling, errors counted into `errors`.
TIFF* open_tiff(MemFile& mf, const std::string& name, TiffErrors& errors) {
  quiet_tiff();
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                    TIFFOpenOptionsFree);
  if (!opts) throw std::bad_alloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), TIFF_MAX_ALLOC);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiff_error, &errors);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiff_warning, nullptr);
  return TIFFClientOpenExt(name.c_str(), "rm", &mf, mf_read, mf_write, mf_seek, mf_close, mf_size,
                           mf_map, mf_unmap, opts.get());
}

Decoded decode_tiff(Bytes b, const std::string& name) {
  MemFile mf;
  mf.in = b;
  TiffErrors errors;
  TIFF* t = open_tiff(mf, name, errors);
  if (!t) damaged(name, "cannot read the TIFF header");
  std::unique_ptr<TIFF, void (*)(TIFF*)> guard(t, TIFFClose);
  Decoded d;
  d.format = Format::tiff;
  std::uint32_t w = 0, h = 0;
  std::uint16_t spp = 1, bps = 1, photo = 0, fmt = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
                orient = 0, runit = RESUNIT_INCH;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  check_size(w, h, name);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &fmt);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo))
    photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (TIFFGetField(t, TIFFTAG_ORIENTATION, &orient)) d.orientation = orient;
  float xr = 0, yr = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &runit);
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yr) &&
      runit != RESUNIT_NONE) {
    const double k = runit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
    d.dpi_x = xr * k;
    d.dpi_y = yr * k;
  }
  std::uint32_t icc_len = 0;
  void* icc = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc) {
    d.icc_profile.assign(static_cast<std::uint8_t*>(icc),
                         static_cast<std::uint8_t*>(icc) + icc_len);
  }
  std::uint16_t nextra = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &nextra, &extra);
  d.frames = std::max<int>(1, TIFFNumberOfDirectories(t));

  const bool grey =
      photo == PHOTOMETRIC_MINISBLACK && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t);
  const bool rgb = photo == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t) &&
                   bps == 8 && (spp == 3 || spp == 4);
  int type = -1;
  if (grey && spp == 1 && bps == 8 && fmt == SAMPLEFORMAT_UINT) {
    type = CV_8UC1, d.mode = "L";
  } else if (grey && spp == 2 && bps == 8 && fmt == SAMPLEFORMAT_UINT) {
    type = CV_8UC2, d.mode = "LA";
  } else if (grey && spp == 1 && bps == 16 && fmt == SAMPLEFORMAT_UINT) {
    type = CV_16UC1, d.mode = "I;16";
  } else if (grey && spp == 1 && bps == 32 && fmt == SAMPLEFORMAT_INT) {
    type = CV_32SC1, d.mode = "I";
  } else if (grey && spp == 1 && bps == 32 && fmt == SAMPLEFORMAT_IEEEFP) {
    type = CV_32FC1, d.mode = "F";
  } else if (rgb) {
    type = spp == 3 ? CV_8UC3 : CV_8UC4, d.mode = spp == 3 ? "RGB" : "RGBA";
  } else if (photo == PHOTOMETRIC_SEPARATED && spp == 4 && bps == 8 &&
             planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(t)) {
    type = CV_8UC4, d.mode = "CMYK";
  }
  // Every strip and tile must read: errors reported while the pixels are read mean invented
  // pixels, never a photo.
  const int errors_before = errors.count;
  auto read_cleanly = [&] {
    if (errors.count > errors_before) damaged(name, errors.first);
  };
  if (type >= 0) {
    cv::Mat pixels(static_cast<int>(h), static_cast<int>(w), type);
    if (static_cast<tsize_t>(pixels.cols * pixels.elemSize()) < TIFFScanlineSize(t))
      damaged(name, "bad scanline size");
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, pixels.ptr(static_cast<int>(y)), y, 0) < 0) truncated(name);
    }
    read_cleanly();
    d.pixels = pixels;
    return d;
  }
  // Everything else (palettes, YCbCr, tiles, separate planes, other depths) through libtiff's
  // RGBA reader, in the file's own row order so that the orientation is applied once, later. It
  // stops at the first strip or tile that does not read.
  char emsg[1024] = {};
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(t, emsg) || !TIFFRGBAImageBegin(&img, t, 1, emsg)) damaged(name, emsg);
  img.req_orientation = ORIENTATION_TOPLEFT;
  // Not cleared: a file that fails before its first row is read never touches these pages.
  const auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<size_t>(w) * h);
  const int ok = TIFFRGBAImageGet(&img, raster.get(), w, h);
  TIFFRGBAImageEnd(&img);
  if (!ok) truncated(name);
  read_cleanly();
  const bool alpha = nextra > 0;
  cv::Mat pixels(static_cast<int>(h), static_cast<int>(w), alpha ? CV_8UC4 : CV_8UC3);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* o = pixels.ptr<std::uint8_t>(static_cast<int>(y));
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t p = raster[static_cast<size_t>(y) * w + x];
      *o++ = static_cast<std::uint8_t>(TIFFGetR(p));
      *o++ = static_cast<std::uint8_t>(TIFFGetG(p));
      *o++ = static_cast<std::uint8_t>(TIFFGetB(p));
      if (alpha) *o++ = static_cast<std::uint8_t>(TIFFGetA(p));
    }
  }
  if (alpha && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA) pixels = image::unpremultiply(pixels);
  d.pixels = pixels;
  d.mode = alpha ? "RGBA" : "RGB";
  // The RGBA reader turned greys and palettes into colour: drop a profile that described them.
  if (photo != PHOTOMETRIC_RGB && photo != PHOTOMETRIC_YCBCR) d.icc_profile.clear();
  return d;
}

// ---------------------------------------------------------------------------------------------
// WebP

Decoded decode_webp(Bytes b, const std::string& name) {
  WebPData data{b.data(), b.size()};
  std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data), WebPDemuxDelete);
  if (!demux) {
    WebPDemuxState state;
    WebPDemuxer* partial = WebPDemuxPartial(&data, &state);
    if (partial) WebPDemuxDelete(partial);
    if (state == WEBP_DEMUX_PARSING_HEADER || state == WEBP_DEMUX_PARSED_HEADER) truncated(name);
    damaged(name, "bad WebP container");
  }
  Decoded d;
  d.format = Format::webp;
  const std::uint32_t w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  check_size(w, h, name);
  d.frames = std::max<int>(1, WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
  WebPChunkIterator chunk;
  if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
    d.icc_profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
    Bytes e(chunk.chunk.bytes, chunk.chunk.size);
    if (e.size() > 6 && std::memcmp(e.data(), "Exif\0\0", 6) == 0) e = e.subspan(6);
    d.orientation = exif_orientation(e);
    WebPDemuxReleaseChunkIterator(&chunk);
  }
  WebPIterator it;
  if (!WebPDemuxGetFrame(demux.get(), 1, &it)) damaged(name, "no frame");
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(it.fragment.bytes, it.fragment.size, &f) != VP8_STATUS_OK) {
    WebPDemuxReleaseIterator(&it);
    truncated(name);
  }
  const bool alpha = f.has_alpha || d.frames > 1;
  cv::Mat frame(f.height, f.width, alpha ? CV_8UC4 : CV_8UC3);
  const size_t stride = frame.step;
  const std::uint8_t* ok = alpha
                               ? WebPDecodeRGBAInto(it.fragment.bytes, it.fragment.size, frame.data,
                                                    stride * frame.rows, static_cast<int>(stride))
                               : WebPDecodeRGBInto(it.fragment.bytes, it.fragment.size, frame.data,
                                                   stride * frame.rows, static_cast<int>(stride));
  const int ox = it.x_offset, oy = it.y_offset;
  WebPDemuxReleaseIterator(&it);
  if (!ok) truncated(name);
  if (frame.cols == static_cast<int>(w) && frame.rows == static_cast<int>(h)) {
    d.pixels = frame;
  } else {
    d.pixels = cv::Mat(static_cast<int>(h), static_cast<int>(w), frame.type(), cv::Scalar::all(0));
    image::paste(d.pixels, frame, {ox, oy});
  }
  d.mode = alpha ? "RGBA" : "RGB";
  return d;
}

// ---------------------------------------------------------------------------------------------
// GIF (giflib): the first image of the file, on a canvas of the logical screen's size.

struct GifInput {
  Bytes data;
  size_t at = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  const size_t k = std::min(static_cast<size_t>(std::max(n, 0)), in->data.size() - in->at);
  std::memcpy(out, in->data.data() + in->at, k);
  in->at += k;
  return static_cast<int>(k);
}

// giflib's failure as ours: data that ends early is a cut-off file, anything else damage.
[[noreturn]] void gif_failed(int error, const std::string& name) {
  switch (error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
      truncated(name);
    case D_GIF_ERR_NOT_ENOUGH_MEM:
      throw std::bad_alloc();
    default: {
      const char* why = GifErrorString(error);
      damaged(name, why ? why : "bad GIF data");
    }
  }
}

std::vector<cv::Vec3b> gif_palette(const ColorMapObject* map) {
  std::vector<cv::Vec3b> out;
  if (!map || !map->Colors) return out;
  for (int i = 0; i < map->ColorCount; ++i)
    out.emplace_back(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
  return out;
}

Decoded decode_gif(Bytes b, const std::string& name) {
  GifInput input{b, 0};
  int error = 0;
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&input, gif_read, &error),
                                                           [](GifFileType* g) {
                                                             int ignored = 0;
                                                             DGifCloseFile(g, &ignored);
                                                           });
  if (!gif) gif_failed(error, name);
  const int sw = gif->SWidth, sh = gif->SHeight;
  check_size(sw, sh, name);
  Decoded d;
  d.format = Format::gif;
  d.mode = "P";
  const std::vector<cv::Vec3b> global = gif_palette(gif->SColorMap);
  const int bg = gif->SBackGroundColor;

  // Extensions up to the first image; a graphic control block names the transparent index.
  int transparent = -1;
  while (true) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) gif_failed(gif->Error, name);
    if (record == TERMINATE_RECORD_TYPE) damaged(name, "no image in file");
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record != EXTENSION_RECORD_TYPE) damaged(name, "bad block");
    int code = 0;
    GifByteType* ext = nullptr;
    if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) gif_failed(gif->Error, name);
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK &&
          gcb.TransparentColor != NO_TRANSPARENT_COLOR)
        transparent = gcb.TransparentColor;
    }
    while (ext) {
      if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) gif_failed(gif->Error, name);
    }
  }

  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) gif_failed(gif->Error, name);
  const GifImageDesc& desc = gif->Image;
  const int fx = desc.Left, fy = desc.Top, fw = desc.Width, fh = desc.Height;
  check_size(std::max(fw, 1), std::max(fh, 1), name);
  std::vector<cv::Vec3b> palette = desc.ColorMap ? gif_palette(desc.ColorMap) : global;

  // Rows come in the file's order; an interlaced image sends them in four passes.
  std::vector<int> row_of(static_cast<size_t>(fh));
  if (desc.Interlace) {
    int r = 0;
    for (int pass = 0; pass < 4; ++pass) {
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int y = start[pass]; y < fh; y += step[pass]) row_of[r++] = y;
    }
  } else {
    for (int y = 0; y < fh; ++y) row_of[y] = y;
  }
  // Place the frame on the screen; the rest shows the transparent index or the background.
  const int fill_index = transparent >= 0 ? transparent : bg;
  d.pixels = cv::Mat(sh, sw, CV_8UC1, cv::Scalar(fill_index));
  std::vector<GifPixelType> line(static_cast<size_t>(std::max(fw, 1)));
  for (int r = 0; r < fh; ++r) {
    if (DGifGetLine(gif.get(), line.data(), fw) == GIF_ERROR) gif_failed(gif->Error, name);
    const int y = fy + row_of[r];
    if (y < 0 || y >= sh) continue;
    for (int x = 0; x < fw && fx + x < sw; ++x) d.pixels.at<std::uint8_t>(y, fx + x) = line[x];
  }
  if (palette.empty()) {
    for (int i = 0; i < 256; ++i) palette.emplace_back(i, i, i);
  }
  palette.resize(256, cv::Vec3b(0, 0, 0));
  d.palette = palette;
  if (transparent >= 0) {
    d.transparency.assign(256, 255);
    d.transparency[transparent] = 0;
  }
  d.frames = 1;
  return d;
}

// ---------------------------------------------------------------------------------------------
// BMP and PNM through OpenCV, after our own header checks.

Decoded decode_with_opencv(Bytes b, const std::string& name, Format f) {
  if (f == Format::bmp) {
    if (b.size() < 26) truncated(name);
    const std::uint32_t hsize = rd(b.data() + 14, true, 4);
    std::int64_t w, h;
    if (hsize == 12) {
      w = rd(b.data() + 18, true, 2), h = rd(b.data() + 20, true, 2);
    } else {
      w = static_cast<std::int32_t>(rd(b.data() + 18, true, 4));
      h = std::abs(
          static_cast<std::int64_t>(static_cast<std::int32_t>(rd(b.data() + 22, true, 4))));
    }
    check_size(w, h, name);
    if (hsize >= 40 && b.size() >= 46) {
      const std::int32_t xppm = static_cast<std::int32_t>(rd(b.data() + 38, true, 4));
      const std::int32_t yppm = static_cast<std::int32_t>(rd(b.data() + 42, true, 4));
      (void)xppm, (void)yppm;
    }
  } else {
    // "P5 <w> <h> <max>" with comments.
    std::string head(reinterpret_cast<const char*>(b.data()), std::min<size_t>(b.size(), 512));
    std::string clean;
    for (size_t i = 2; i < head.size(); ++i) {
      if (head[i] == '#') {
        while (i < head.size() && head[i] != '\n') ++i;
        clean += ' ';
      } else {
        clean += head[i];
      }
    }
    std::istringstream in(clean);
    std::int64_t w = 0, h = 0;
    if (!(in >> w >> h)) truncated(name);
    check_size(w, h, name);
  }
  cv::Mat buf(1, static_cast<int>(b.size()), CV_8UC1, const_cast<std::uint8_t*>(b.data()));
  cv::Mat m;
  try {
    m = cv::imdecode(buf, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    m.release();
  }
  if (m.empty()) truncated(name);
  Decoded d;
  d.format = f;
  if (m.depth() == CV_16U && m.channels() > 1) m.convertTo(m, CV_8U, 1.0 / 257.0);
  switch (m.type()) {
    case CV_8UC1:
      d.mode = "L", d.pixels = m;
      break;
    case CV_16UC1:
      d.mode = "I;16", d.pixels = m;
      break;
    case CV_8UC3:
      cv::cvtColor(m, d.pixels, cv::COLOR_BGR2RGB), d.mode = "RGB";
      break;
    case CV_8UC4:
      cv::cvtColor(m, d.pixels, cv::COLOR_BGRA2RGBA), d.mode = "RGBA";
      break;
    default:
      damaged(name, "unsupported pixel layout");
  }
  if (f == Format::bmp && b.size() >= 46 && rd(b.data() + 14, true, 4) >= 40) {
    const std::int32_t xppm = static_cast<std::int32_t>(rd(b.data() + 38, true, 4));
    const std::int32_t yppm = static_cast<std::int32_t>(rd(b.data() + 42, true, 4));
    if (xppm > 0 && yppm > 0) d.dpi_x = xppm * 0.0254, d.dpi_y = yppm * 0.0254;
  }
  return d;
}

// ---------------------------------------------------------------------------------------------
// HEIF (libheif): primary image, container rotation and mirroring applied by the decoder.

struct HeifCtx {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* img = nullptr;
  ~HeifCtx() {
    if (img) heif_image_release(img);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
  }
};

Decoded decode_heif(Bytes b, const std::string& name) {
  HeifCtx h;
  heif_error e = heif_context_read_from_memory_without_copy(h.ctx, b.data(), b.size(), nullptr);
  if (e.code != heif_error_Ok) {
    if (e.code == heif_error_Invalid_input && e.subcode == heif_suberror_End_of_data)
      truncated(name);
    unidentified(name);
  }
  e = heif_context_get_primary_image_handle(h.ctx, &h.handle);
  if (e.code != heif_error_Ok) damaged(name, e.message);
  check_size(heif_image_handle_get_width(h.handle), heif_image_handle_get_height(h.handle), name);
  Decoded d;
  d.format = Format::heif;
  d.frames = std::max(1, heif_context_get_number_of_top_level_images(h.ctx));
  const size_t icc_len = heif_image_handle_get_raw_color_profile_size(h.handle);
  if (icc_len > 0) {
    d.icc_profile.resize(icc_len);
    if (heif_image_handle_get_raw_color_profile(h.handle, d.icc_profile.data()).code !=
        heif_error_Ok) {
      d.icc_profile.clear();
    }
  }
  const bool alpha = heif_image_handle_has_alpha_channel(h.handle);
  heif_decoding_options* opt = heif_decoding_options_alloc();
  opt->ignore_transformations = 0;
  e = heif_decode_image(h.handle, &h.img, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opt);
  heif_decoding_options_free(opt);
  if (e.code != heif_error_Ok) {
    if (e.subcode == heif_suberror_End_of_data) truncated(name);
    damaged(name, e.message);
  }
  int stride = 0;
  const std::uint8_t* p = heif_image_get_plane_readonly(h.img, heif_channel_interleaved, &stride);
  const int w = heif_image_get_width(h.img, heif_channel_interleaved);
  const int hh = heif_image_get_height(h.img, heif_channel_interleaved);
  if (!p || w <= 0 || hh <= 0) damaged(name, "no pixels");
  check_size(w, hh, name);
  cv::Mat view(hh, w, alpha ? CV_8UC4 : CV_8UC3, const_cast<std::uint8_t*>(p),
               static_cast<size_t>(stride));
  d.pixels = view.clone();
  d.mode = alpha ? "RGBA" : "RGB";
  // The decoder already turned the picture by the container's own rotation and mirroring; the
  // EXIF orientation must not turn it again.
  d.orientation = 1;
  return d;
}

}  // namespace

Decoded decode(std::span<const std::uint8_t> bytes, const std::string& name) {
  const Format f = sniff(bytes);
  try {
    switch (f) {
      case Format::jpeg:
        return decode_jpeg(bytes, name);
      case Format::png:
        return decode_png(bytes, name);
      case Format::tiff:
        return decode_tiff(bytes, name);
      case Format::webp:
        return decode_webp(bytes, name);
      case Format::gif:
        return decode_gif(bytes, name);
      case Format::heif:
        return decode_heif(bytes, name);
      case Format::bmp:
      case Format::pnm:
        return decode_with_opencv(bytes, name, f);
      default:
        break;
    }
  } catch (const cv::Exception& e) {
    damaged(name, e.what());
  }
  unidentified(name);
}

Decoded decode_file(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  return decode(bytes, path.filename().string());
}

Probe probe(std::span<const std::uint8_t> bytes, const std::string& name) {
  const Format f = sniff(bytes);
  Probe p{f, {}};
  auto need = [&](size_t n) {
    if (bytes.size() < n) truncated(name);
  };
  switch (f) {
    case Format::png:
      need(24);
      p.size = {static_cast<int>(rd(bytes.data() + 16, false, 4)),
                static_cast<int>(rd(bytes.data() + 20, false, 4))};
      return p;
    case Format::gif:
      need(10);
      p.size = {bytes[6] | (bytes[7] << 8), bytes[8] | (bytes[9] << 8)};
      return p;
    case Format::jpeg: {
      // Only the header is parsed; no pixel is decoded.
      jpeg_decompress_struct cinfo;
      JpegErr err;
      cinfo.err = jpeg_std_error(&err.mgr);
      err.mgr.error_exit = jpeg_error_exit;
      err.mgr.emit_message = jpeg_message;
      if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        truncated(name);
      }
      jpeg_create_decompress(&cinfo);
      jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
      jpeg_read_header(&cinfo, TRUE);
      p.size = {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
      jpeg_destroy_decompress(&cinfo);
      return p;
    }
    case Format::webp: {
      WebPBitstreamFeatures f;
      if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) truncated(name);
      p.size = {f.width, f.height};
      return p;
    }
    case Format::tiff: {
      MemFile mf;
      mf.in = bytes;
      TiffErrors errors;
      TIFF* t = open_tiff(mf, name, errors);
      if (!t) damaged(name, "cannot read the TIFF header");
      std::uint32_t w = 0, h = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
      TIFFClose(t);
      p.size = {static_cast<int>(w), static_cast<int>(h)};
      return p;
    }
    case Format::heif: {
      HeifCtx h;
      if (heif_context_read_from_memory_without_copy(h.ctx, bytes.data(), bytes.size(), nullptr)
                  .code != heif_error_Ok ||
          heif_context_get_primary_image_handle(h.ctx, &h.handle).code != heif_error_Ok) {
        unidentified(name);
      }
      p.size = {heif_image_handle_get_width(h.handle), heif_image_handle_get_height(h.handle)};
      return p;
    }
    case Format::unknown:
    case Format::pdf:
      unidentified(name);
    default:
      break;
  }
  const Decoded d = decode(bytes, name);
  p.size = d.pixels.size();
  return p;
}

bool heif_available() { return heif_have_decoder_for_format(heif_compression_HEVC) != 0; }

bool heif_encoder_available() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

cv::Mat to_rgb8(const Decoded& d) {
  if (d.mode == "RGB" || d.mode == "RGBA") return d.pixels;
  if (d.mode == "L" || d.mode == "1") return image::to_rgb(d.pixels);
  if (d.mode == "LA") return image::to_rgba(d.pixels);
  if (d.mode == "I;16" || d.mode == "I" || d.mode == "F") {
    cv::Mat g;
    double top = 255.0;
    double mx = 0;
    cv::minMaxLoc(d.pixels, nullptr, &mx);
    if (d.mode == "I;16" || mx > 255) top = 65535.0;
    cv::Mat f;
    d.pixels.convertTo(f, CV_64F, 255.0 / top);
    cv::Mat clipped = cv::max(cv::min(f, 255.0), 0.0);
    g.create(d.pixels.size(), CV_8UC1);
    for (int y = 0; y < g.rows; ++y) {
      const double* s = clipped.ptr<double>(y);
      std::uint8_t* o = g.ptr<std::uint8_t>(y);
      for (int x = 0; x < g.cols; ++x) o[x] = static_cast<std::uint8_t>(s[x]);  // truncation
    }
    return image::to_rgb(g);
  }
  if (d.mode == "P" || d.mode == "PA") {
    const bool alpha = d.mode == "PA" || !d.transparency.empty();
    cv::Mat out(d.pixels.size(), alpha ? CV_8UC4 : CV_8UC3);
    const int cn = d.pixels.channels();
    for (int y = 0; y < out.rows; ++y) {
      const std::uint8_t* s = d.pixels.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < out.cols; ++x, s += cn) {
        const int i = s[0];
        const cv::Vec3b c =
            i < static_cast<int>(d.palette.size()) ? d.palette[i] : cv::Vec3b(0, 0, 0);
        *o++ = c[0], *o++ = c[1], *o++ = c[2];
        if (alpha) {
          *o++ = d.mode == "PA"
                     ? s[1]
                     : (i < static_cast<int>(d.transparency.size()) ? d.transparency[i] : 255);
        }
      }
    }
    return out;
  }
  if (d.mode == "CMYK") {
    cv::Mat out(d.pixels.size(), CV_8UC3);
    for (int y = 0; y < out.rows; ++y) {
      const std::uint8_t* s = d.pixels.ptr<std::uint8_t>(y);
      std::uint8_t* o = out.ptr<std::uint8_t>(y);
      for (int x = 0; x < out.cols; ++x, s += 4, o += 3) {
        const int nk = 255 - s[3];
        for (int c = 0; c < 3; ++c) {
          const int t = s[c] * nk + 128;
          o[c] = static_cast<std::uint8_t>(std::clamp(nk - (((t >> 8) + t) >> 8), 0, 255));
        }
      }
    }
    return out;
  }
  throw DecodeError(Kind::damaged, "cannot convert image mode " + d.mode);
}

cv::Mat orient(const cv::Mat& img, int orientation) {
  using image::Transpose;
  switch (orientation) {
    case 2:
      return image::transpose(img, Transpose::flip_left_right);
    case 3:
      return image::transpose(img, Transpose::rotate_180);
    case 4:
      return image::transpose(img, Transpose::flip_top_bottom);
    case 5:
      return image::transpose(img, Transpose::transpose);
    case 6:
      return image::transpose(img, Transpose::rotate_270);
    case 7:
      return image::transpose(img, Transpose::transverse);
    case 8:
      return image::transpose(img, Transpose::rotate_90);
    default:
      return img;
  }
}

cv::Mat read_image(const std::filesystem::path& path) {
  const Decoded d = decode_file(path);
  return orient(to_rgb8(d), d.orientation);
}

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

void require_type(const cv::Mat& img, std::initializer_list<int> types, const char* what) {
  if (img.empty()) throw EncodeError(std::string("cannot write an empty image as ") + what);
  for (int t : types) {
    if (img.type() == t) return;
  }
  throw EncodeError("cannot write mode " + image::mode(img) + " as " + what);
}

struct JpegCErr {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

void jpeg_c_error_exit(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegCErr*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

}  // namespace

std::vector<std::uint8_t> encode_jpeg(const cv::Mat& img, const JpegOptions& opt) {
  require_type(img, {CV_8UC1, CV_8UC3}, "JPEG");
  if (opt.quality < 1 || opt.quality > 100) throw EncodeError("JPEG quality must be 1..100");
  jpeg_compress_struct c;
  JpegCErr err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_c_error_exit;
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  // Made before setjmp so that a longjmp back never skips its destructor.
  std::vector<std::uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(mem);
    throw EncodeError(std::string("JPEG encoder: ") + err.message);
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = static_cast<JDIMENSION>(img.cols);
  c.image_height = static_cast<JDIMENSION>(img.rows);
  c.input_components = img.channels();
  c.in_color_space = img.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, opt.quality, TRUE);
  if (img.channels() == 3) {
    const int s = opt.subsampling < 0 ? 2 : opt.subsampling;
    c.comp_info[0].h_samp_factor = s == 0 ? 1 : 2;
    c.comp_info[0].v_samp_factor = s == 2 ? 2 : 1;
    c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
    c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
  }
  c.optimize_coding = opt.optimize ? TRUE : FALSE;
  if (opt.progressive) jpeg_simple_progression(&c);
  c.dct_method = JDCT_ISLOW;
  if (opt.dpi > 0) {
    c.write_JFIF_header = TRUE;
    c.density_unit = 1;
    const int dpi = static_cast<int>(std::lround(opt.dpi));
    c.X_density = c.Y_density = static_cast<UINT16>(std::clamp(dpi, 1, 65535));
  }
  jpeg_start_compress(&c, TRUE);
  if (!opt.exif.empty()) {
    app1.insert(app1.end(), opt.exif.begin(), opt.exif.end());
    if (app1.size() <= 65533)
      jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
  }
  if (!opt.icc_profile.empty()) {
    jpeg_write_icc_profile(&c, opt.icc_profile.data(),
                           static_cast<unsigned>(opt.icc_profile.size()));
  }
  for (const auto& com : opt.comments) {
    const size_t n = std::min<size_t>(com.size(), 65533);
    jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(com.data()),
                      static_cast<unsigned>(n));
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.ptr<std::uint8_t>(static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> out(mem, mem + mem_size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

namespace {

void png_write_fn(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void png_flush_fn(png_structp) {}

struct PngWErr {
  std::string message;
};
void png_werr_fn(png_structp png, png_const_charp msg) {
  static_cast<PngWErr*>(png_get_error_ptr(png))->message = msg;
  png_longjmp(png, 1);
}

}  // namespace

std::vector<std::uint8_t> encode_png(const cv::Mat& img, const PngOptions& opt) {
  require_type(img, {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_16UC1}, "PNG");
  std::vector<std::uint8_t> out;
  PngWErr err;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &err, png_werr_fn, png_warn_fn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw EncodeError("PNG encoder: " + err.message);
  }
  png_set_write_fn(png, &out, png_write_fn, png_flush_fn);
  png_set_compression_level(png, std::clamp(opt.compress_level, 0, 9));
  const int ctype = img.channels() == 1   ? PNG_COLOR_TYPE_GRAY
                    : img.channels() == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                    : img.channels() == 3 ? PNG_COLOR_TYPE_RGB
                                          : PNG_COLOR_TYPE_RGB_ALPHA;
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.cols), static_cast<png_uint_32>(img.rows),
               img.depth() == CV_16U ? 16 : 8, ctype, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (opt.dpi > 0) {
    const auto ppm = static_cast<png_uint_32>(opt.dpi / 0.0254 + 0.5);
    png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
  }
  if (!opt.icc_profile.empty()) {
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, opt.icc_profile.data(),
                 static_cast<png_uint_32>(opt.icc_profile.size()));
  }
  png_write_info(png, info);
  if (img.depth() == CV_16U) png_set_swap(png);
  for (int y = 0; y < img.rows; ++y)
    png_write_row(png, const_cast<png_bytep>(img.ptr<std::uint8_t>(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::vector<std::uint8_t> encode_tiff(const cv::Mat& img, const TiffOptions& opt) {
  require_type(img, {CV_8UC1, CV_8UC3, CV_8UC4}, "TIFF");
  quiet_tiff();
  std::vector<std::uint8_t> out;
  MemFile mf;
  mf.out = &out;
  TIFF* t = TIFFClientOpen("memory", "w", &mf, mf_read, mf_write, mf_seek, mf_close, mf_size,
                           mf_map, mf_unmap);
  if (!t) throw EncodeError("TIFF encoder: cannot start");
  std::unique_ptr<TIFF, void (*)(TIFF*)> guard(t, TIFFClose);
  const int cn = img.channels();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(img.cols));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(img.rows));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(cn));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, cn == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_COMPRESSION, opt.lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
  if (cn == 4) {
    std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (opt.dpi > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(opt.dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(opt.dpi));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  for (int y = 0; y < img.rows; ++y) {
    if (TIFFWriteScanline(t, const_cast<std::uint8_t*>(img.ptr<std::uint8_t>(y)),
                          static_cast<std::uint32_t>(y), 0) < 0) {
      throw EncodeError("TIFF encoder: cannot write a row");
    }
  }
  guard.reset();  // TIFFClose writes the directory
  return out;
}

std::vector<std::uint8_t> encode_webp(const cv::Mat& img, const WebpOptions& opt) {
  require_type(img, {CV_8UC3, CV_8UC4}, "WEBP");
  if (img.cols > WEBP_MAX_DIMENSION || img.rows > WEBP_MAX_DIMENSION)
    throw EncodeError("picture too large for WEBP");
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw EncodeError("WEBP encoder: version mismatch");
  config.quality = std::clamp(opt.quality, 0.0f, 100.0f);
  if (opt.lossless) {
    config.lossless = 1;
    // Keep the colour under fully transparent pixels: a lossless file gives back what it was given.
    config.exact = 1;
  }
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) throw EncodeError("WEBP encoder: version mismatch");
  pic.use_argb = 1;
  pic.width = img.cols;
  pic.height = img.rows;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const int ok_import = img.channels() == 3
                            ? WebPPictureImportRGB(&pic, img.data, static_cast<int>(img.step))
                            : WebPPictureImportRGBA(&pic, img.data, static_cast<int>(img.step));
  const int ok = ok_import && WebPEncode(&config, &pic);
  WebPPictureFree(&pic);
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!ok) throw EncodeError("WEBP encoder failed");
  return bytes;
}

std::vector<std::uint8_t> encode_bmp(const cv::Mat& img, const BmpOptions& opt) {
  require_type(img, {CV_8UC1, CV_8UC3}, "BMP");
  cv::Mat bgr;
  if (img.channels() == 3)
    cv::cvtColor(img, bgr, cv::COLOR_RGB2BGR);
  else
    bgr = img;
  std::vector<std::uint8_t> out;
  if (!cv::imencode(".bmp", bgr, out)) throw EncodeError("BMP encoder failed");
  if (opt.dpi > 0 && out.size() >= 46) {
    const auto ppm = static_cast<std::uint32_t>(opt.dpi / 0.0254 + 0.5);
    for (int k = 0; k < 2; ++k) {
      for (int i = 0; i < 4; ++i) out[38 + 4 * k + i] = static_cast<std::uint8_t>(ppm >> (8 * i));
    }
  }
  return out;
}

namespace {

heif_error heif_write_fn(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::vector<std::uint8_t> encode_heif(const cv::Mat& img, const HeifOptions& opt) {
  require_type(img, {CV_8UC3, CV_8UC4}, "HEIF");
  if (!heif_encoder_available()) throw EncodeError("HEIC encoding is not available");
  HeifCtx h;
  heif_encoder* enc = nullptr;
  heif_error e = heif_context_get_encoder_for_format(h.ctx, heif_compression_HEVC, &enc);
  if (e.code != heif_error_Ok) throw EncodeError(std::string("HEIF encoder: ") + e.message);
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> enc_guard(enc, heif_encoder_release);
  heif_encoder_set_lossy_quality(enc, std::clamp(opt.quality, 0, 100));
  const bool alpha = img.channels() == 4;
  heif_image* hi = nullptr;
  e = heif_image_create(img.cols, img.rows, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &hi);
  if (e.code != heif_error_Ok) throw EncodeError(std::string("HEIF encoder: ") + e.message);
  std::unique_ptr<heif_image, void (*)(const heif_image*)> img_guard(hi, heif_image_release);
  heif_image_add_plane(hi, heif_channel_interleaved, img.cols, img.rows, 8);
  int stride = 0;
  std::uint8_t* p = heif_image_get_plane(hi, heif_channel_interleaved, &stride);
  for (int y = 0; y < img.rows; ++y)
    std::memcpy(p + static_cast<size_t>(y) * stride, img.ptr(y), img.cols * img.elemSize());
  heif_image_handle* handle = nullptr;
  e = heif_context_encode_image(h.ctx, hi, enc, nullptr, &handle);
  if (e.code != heif_error_Ok) throw EncodeError(std::string("HEIF encoder: ") + e.message);
  heif_image_handle_release(handle);
  std::vector<std::uint8_t> out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = heif_write_fn;
  e = heif_context_write(h.ctx, &writer, &out);
  if (e.code != heif_error_Ok) throw EncodeError(std::string("HEIF encoder: ") + e.message);
  return out;
}

namespace {

std::string fmt_num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::vector<std::uint8_t> deflate_bytes(const std::uint8_t* data, size_t n) {
  uLongf cap = compressBound(static_cast<uLong>(n));
  std::vector<std::uint8_t> out(cap);
  if (compress2(out.data(), &cap, data, static_cast<uLong>(n), 6) != Z_OK)
    throw EncodeError("PDF: deflate failed");
  out.resize(cap);
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_pdf(const std::vector<cv::Mat>& pages, const PdfOptions& opt) {
  if (pages.empty()) throw EncodeError("a PDF needs at least one page");
  if (opt.dpi <= 0) throw EncodeError("PDF resolution must be positive");
  std::vector<std::uint8_t> out;
  std::vector<size_t> offsets;  // of objects 1..n
  auto put = [&](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  auto begin_obj = [&](size_t num) {
    if (offsets.size() < num) offsets.resize(num);
    offsets[num - 1] = out.size();
    put(std::to_string(num) + " 0 obj\n");
  };
  put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  // Objects: 1 catalog, 2 pages, then per page: page, image, contents.
  const size_t n = pages.size();
  std::string kids;
  for (size_t i = 0; i < n; ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
  begin_obj(1);
  put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  begin_obj(2);
  put("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(n) + " >>\nendobj\n");
  for (size_t i = 0; i < n; ++i) {
    cv::Mat pic = pages[i];
    require_type(pic, {CV_8UC1, CV_8UC3, CV_8UC4}, "PDF");
    if (pic.type() == CV_8UC4) pic = image::flatten(pic, image::colour(255, 255, 255));
    const size_t page = 3 + 3 * i, xobj = page + 1, content = page + 2;
    const double wpt = pic.cols * 72.0 / opt.dpi, hpt = pic.rows * 72.0 / opt.dpi;
    begin_obj(page);
    put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + fmt_num(wpt) + " " + fmt_num(hpt) +
        "] /Resources << /XObject << /Im0 " + std::to_string(xobj) + " 0 R >> >> /Contents " +
        std::to_string(content) + " 0 R >>\nendobj\n");
    std::vector<std::uint8_t> data;
    std::string filter;
    if (opt.lossless) {
      cv::Mat c = pic.isContinuous() ? pic : pic.clone();
      data = deflate_bytes(c.data, c.total() * c.elemSize());
      filter = "/FlateDecode";
    } else {
      JpegOptions jo;
      jo.quality = opt.jpeg_quality;
      data = encode_jpeg(pic, jo);
      filter = "/DCTDecode";
    }
    begin_obj(xobj);
    put("<< /Type /XObject /Subtype /Image /Width " + std::to_string(pic.cols) + " /Height " +
        std::to_string(pic.rows) + " /ColorSpace " +
        (pic.channels() == 1 ? "/DeviceGray" : "/DeviceRGB") + " /BitsPerComponent 8 /Filter " +
        filter + " /Length " + std::to_string(data.size()) + " >>\nstream\n");
    out.insert(out.end(), data.begin(), data.end());
    put("\nendstream\nendobj\n");
    const std::string ops = "q " + fmt_num(wpt) + " 0 0 " + fmt_num(hpt) + " 0 0 cm /Im0 Do Q\n";
    begin_obj(content);
    put("<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "endstream\nendobj\n");
  }
  const size_t xref = out.size();
  put("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    put(line);
  }
  put("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
      std::to_string(xref) + "\n%%EOF\n");
  return out;
}

std::vector<std::uint8_t> encode(const cv::Mat& img, Format format, double dpi) {
  switch (format) {
    case Format::jpeg: {
      JpegOptions o;
      o.quality = 95;
      o.dpi = dpi;
      return encode_jpeg(img, o);
    }
    case Format::png: {
      PngOptions o;
      o.dpi = dpi;
      return encode_png(img, o);
    }
    case Format::tiff: {
      TiffOptions o;
      o.dpi = dpi;
      return encode_tiff(img, o);
    }
    case Format::webp:
      return encode_webp(img, {});
    case Format::bmp: {
      BmpOptions o;
      o.dpi = dpi;
      return encode_bmp(img, o);
    }
    case Format::heif:
      return encode_heif(img, {});
    case Format::pdf: {
      PdfOptions o;
      o.dpi = dpi > 0 ? dpi : 72;
      return encode_pdf({img}, o);
    }
    default:
      throw EncodeError("no encoder for this format");
  }
}

Format verify(std::span<const std::uint8_t> bytes) {
  try {
    const Format f = sniff(bytes);
    if (f == Format::pdf) {
      // A PDF is complete when it ends with its end-of-file marker.
      const std::string tail(bytes.end() - std::min<size_t>(bytes.size(), 1024), bytes.end());
      return tail.find("%%EOF") != std::string::npos ? f : Format::unknown;
    }
    return decode(bytes).format;
  } catch (...) {
    return Format::unknown;
  }
}

}  // namespace core::codecs
