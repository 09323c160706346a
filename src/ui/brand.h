// The maker's logo tile, painted at run time, and the brand block at the left of the classic
// window's top bar: the tile, the product's name and a version line with a link to the maker.
#pragma once

#include <QPixmap>
#include <string_view>

class QWidget;

namespace ui::brand {

// The maker's name: the brand line's link text and the shell's top bar.
inline constexpr std::string_view MAKER = "Olvenar";

// The logo tile: a navy rounded square of `size` logical pixels with the monogram "OV" in white,
// painted at device pixel ratio `ratio` (size x ratio device pixels, half to even). Not cached.
QPixmap logo(int size = 40, double ratio = 1.0);

// A new parentless brand block ("brandBlock"): the 34-pixel tile beside the product's name
// ("brandName") over the line "v<version> · Built by <maker link>" ("brandLine").
QWidget* brand_block();

namespace detail {
// The part of an address after its first "//", or the whole address when it has none.
QString site_of(const QString& address);
}  // namespace detail

}  // namespace ui::brand
