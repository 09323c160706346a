#include "core/text.h"

#include <ft2build.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace core::text {

namespace fs = std::filesystem;

struct Font::Impl {
  std::mutex mu;  // a FreeType face must not be used by two threads at once
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  int size = 0;
  std::string path;
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

namespace {

constexpr const char* FONT_ROOT = "/usr/share/fonts";

// Where the names the program asks for are found on this system.
fs::path resolve(const std::string& name) {
  static const std::map<std::string, std::string> known = {
      {"arial.ttf", "truetype/liberation2/LiberationSans-Regular.ttf"},
      {"arialbd.ttf", "truetype/liberation2/LiberationSans-Bold.ttf"},
      {"DejaVuSans-Bold.ttf", "truetype/dejavu/DejaVuSans-Bold.ttf"},
      {"DejaVuSans.ttf", "truetype/dejavu/DejaVuSans.ttf"},
  };
  std::string key = name;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (lower == "arial.ttf" || lower == "arialbd.ttf") key = lower;
  if (auto it = known.find(key); it != known.end()) {
    fs::path p = fs::path(FONT_ROOT) / it->second;
    if (fs::exists(p)) return p;
    // Other layouts of the same packages.
    for (const char* alt : {"truetype/liberation", "truetype/liberation2", "truetype/dejavu"}) {
      fs::path q = fs::path(FONT_ROOT) / alt / fs::path(it->second).filename();
      if (fs::exists(q)) return q;
    }
  }
  fs::path direct(name);
  if (direct.is_absolute() || direct.has_parent_path()) return direct;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(FONT_ROOT, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == name) return it->path();
  }
  return direct;
}

std::shared_ptr<Font::Impl> open_face(const fs::path& path, int size_px) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) throw FontNotFound("cannot open resource");
  auto impl = std::make_shared<Font::Impl>();
  if (FT_Init_FreeType(&impl->lib) != 0) throw std::runtime_error("cannot start the font renderer");
  const FT_Error err = FT_New_Face(impl->lib, path.c_str(), 0, &impl->face);
  if (err == FT_Err_Cannot_Open_Resource) throw FontNotFound("cannot open resource");
  if (err != 0) throw std::runtime_error("unknown file format");
  if (FT_Set_Pixel_Sizes(impl->face, 0, static_cast<FT_UInt>(size_px)) != 0) {
    throw std::runtime_error("invalid font size");
  }
  impl->size = size_px;
  impl->path = path.string();
  return impl;
}

// UTF-8 to code points; bad bytes become U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

struct Placed {
  FT_UInt glyph;
  double x;  // pen position in pixels (fractional)
};

// Lays a line out with unhinted advances and kerning; returns the glyphs and the total advance.
double layout(Font::Impl& f, std::string_view text, std::vector<Placed>* out) {
  const auto cps = decode_utf8(text);
  double pen = 0;
  FT_UInt prev = 0;
  for (char32_t cp : cps) {
    const FT_UInt g = FT_Get_Char_Index(f.face, cp);
    if (prev && g && FT_HAS_KERNING(f.face)) {
      FT_Vector k;
      if (FT_Get_Kerning(f.face, prev, g, FT_KERNING_UNFITTED, &k) == 0) pen += k.x / 64.0;
    }
    if (out) out->push_back({g, pen});
    if (FT_Load_Glyph(f.face, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0) {
      pen += f.face->glyph->linearHoriAdvance / 65536.0;
    }
    prev = g;
  }
  return pen;
}

double ascender_px(const Font::Impl& f) { return f.face->size->metrics.ascender / 64.0; }
double descender_px(const Font::Impl& f) { return f.face->size->metrics.descender / 64.0; }

// Inked box of a laid-out line relative to the pen origin on the baseline, y downwards.
struct Ink {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
};

Ink ink_box(Font::Impl& f, const std::vector<Placed>& glyphs) {
  Ink b;
  for (const auto& g : glyphs) {
    if (FT_Load_Glyph(f.face, g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    FT_BBox bb;
    FT_Outline_Get_CBox(&f.face->glyph->outline, &bb);
    if (bb.xMax <= bb.xMin || bb.yMax <= bb.yMin) continue;
    const double x0 = g.x + bb.xMin / 64.0, x1 = g.x + bb.xMax / 64.0;
    const double y0 = -bb.yMax / 64.0, y1 = -bb.yMin / 64.0;
    if (!b.any) {
      b = {x0, y0, x1, y1, true};
    } else {
      b.x0 = std::min(b.x0, x0);
      b.x1 = std::max(b.x1, x1);
      b.y0 = std::min(b.y0, y0);
      b.y1 = std::max(b.y1, y1);
    }
  }
  return b;
}

// The anchor's offset from the pen origin (x to the right, y downwards from the baseline).
cv::Point2d anchor_offset(Font::Impl& f, std::string_view anchor, double width, const Ink& ink) {
  if (anchor.size() != 2) throw std::invalid_argument("anchor must be two letters");
  double ax = 0, ay = 0;
  switch (anchor[0]) {
    case 'l':
      ax = 0;
      break;
    case 'm':
      ax = width / 2.0;
      break;
    case 'r':
      ax = width;
      break;
    default:
      throw std::invalid_argument("unknown anchor '" + std::string(anchor) + "'");
  }
  switch (anchor[1]) {
    case 'a':
      ay = -ascender_px(f);
      break;
    case 't':
      ay = ink.any ? ink.y0 : -ascender_px(f);
      break;
    case 'm':
      ay = -(ascender_px(f) + descender_px(f)) / 2.0;
      break;
    case 's':
      ay = 0;
      break;
    case 'b':
      ay = ink.any ? ink.y1 : -descender_px(f);
      break;
    case 'd':
      ay = -descender_px(f);
      break;
    default:
      throw std::invalid_argument("unknown anchor '" + std::string(anchor) + "'");
  }
  return {ax, ay};
}

std::mutex cache_mu;
std::map<std::pair<std::string, int>, std::shared_ptr<Font::Impl>> cache;

}  // namespace

Font::Font() : impl_(default_font().impl()) {}
Font::Font(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
int Font::size() const { return impl_->size; }
double Font::ascender() const {
  std::lock_guard lock(impl_->mu);
  return ascender_px(*impl_);
}
double Font::descender() const {
  std::lock_guard lock(impl_->mu);
  return descender_px(*impl_);
}
std::string Font::path() const { return impl_->path; }

Font load_font(const std::string& name, int size_px) {
  if (size_px <= 0) throw std::invalid_argument("font size must be positive");
  const fs::path p = resolve(name);
  std::lock_guard lock(cache_mu);
  auto key = std::make_pair(p.string(), size_px);
  if (auto it = cache.find(key); it != cache.end()) return Font(it->second);
  auto impl = open_face(p, size_px);
  cache.emplace(key, impl);
  return Font(impl);
}

Font default_font() { return load_font("DejaVuSans.ttf", 10); }

double advance(const Font& font, std::string_view text) {
  std::lock_guard lock(font.impl()->mu);
  return layout(*font.impl(), text, nullptr);
}

cv::Rect bbox(const Font& font, std::string_view text, std::string_view anchor) {
  auto& f = *font.impl();
  std::lock_guard lock(f.mu);
  std::vector<Placed> glyphs;
  const double width = layout(f, text, &glyphs);
  const Ink ink = ink_box(f, glyphs);
  const cv::Point2d off = anchor_offset(f, anchor, width, ink);
  if (!ink.any) return {};
  const int x0 = static_cast<int>(std::floor(ink.x0 - off.x)),
            y0 = static_cast<int>(std::floor(ink.y0 - off.y));
  const int x1 = static_cast<int>(std::ceil(ink.x1 - off.x)),
            y1 = static_cast<int>(std::ceil(ink.y1 - off.y));
  return cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1));
}

void draw_text(cv::Mat& img, cv::Point2d at, std::string_view text, const Font& font,
               const cv::Scalar& colour, std::string_view anchor) {
  if (img.depth() != CV_8U || img.channels() == 2)
    throw std::invalid_argument("draw_text: L, RGB or RGBA only");
  auto& f = *font.impl();
  std::lock_guard lock(f.mu);
  std::vector<Placed> glyphs;
  const double width = layout(f, text, &glyphs);
  const Ink ink = ink_box(f, glyphs);
  const cv::Point2d off = anchor_offset(f, anchor, width, ink);
  const double ox = at.x - off.x, oy = at.y - off.y;  // pen origin on the baseline
  const int cn = img.channels();
  for (const auto& g : glyphs) {
    if (FT_Load_Glyph(f.face, g.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
    // Keep the fractional pen position by moving the outline before rendering.
    const double px = ox + g.x, py = oy;
    const double fx = px - std::floor(px), fy = py - std::floor(py);
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround(fx * 64)),
                         -static_cast<FT_Pos>(std::lround(fy * 64)));
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bm = slot->bitmap;
    const int left = static_cast<int>(std::floor(px)) + slot->bitmap_left;
    const int top = static_cast<int>(std::floor(py)) - slot->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const int y = top + static_cast<int>(r);
      if (y < 0 || y >= img.rows) continue;
      const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
      std::uint8_t* dst = img.ptr<std::uint8_t>(y);
      for (unsigned c = 0; c < bm.width; ++c) {
        const int x = left + static_cast<int>(c);
        if (x < 0 || x >= img.cols) continue;
        const int a = src[c];
        if (a == 0) continue;
        std::uint8_t* p = dst + x * cn;
        for (int k = 0; k < cn; ++k) {
          const int ink_v = k == 3 ? 255 : static_cast<int>(colour[k]);
          const int v = p[k] * (255 - a) + ink_v * a + 128;
          p[k] = static_cast<std::uint8_t>(((v >> 8) + v) >> 8);
        }
      }
    }
  }
}

}  // namespace core::text
