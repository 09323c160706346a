#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

// A PNG file built chunk by chunk, for layouts our encoder does not write (palettes, colour keys,
// huge declared sizes). raw_rows are the filtered scanlines (a filter byte before each row); extra
// chunks go between IHDR and IDAT in the order given.
std::vector<std::uint8_t> png_file(
    std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t ctype,
    const std::vector<std::uint8_t>& raw_rows,
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>>& extra);

}  // namespace testsupport
