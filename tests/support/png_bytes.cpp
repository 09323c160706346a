#include "support/png_bytes.h"

#include <zlib.h>

namespace testsupport {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  Bytes td(type, type + 4);
  td.insert(td.end(), data.begin(), data.end());
  png.insert(png.end(), td.begin(), td.end());
  put32(png, static_cast<std::uint32_t>(crc32(0, td.data(), static_cast<uInt>(td.size()))));
}

}  // namespace

Bytes png_file(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t ctype,
               const Bytes& raw_rows, const std::vector<std::pair<const char*, Bytes>>& extra) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, ctype, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  for (auto& [t, d] : extra) chunk(png, t, d);
  uLongf cap = compressBound(static_cast<uLong>(raw_rows.size()));
  Bytes z(cap);
  compress(z.data(), &cap, raw_rows.data(), static_cast<uLong>(raw_rows.size()));
  z.resize(cap);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

}  // namespace testsupport
