// The shell's line icons as pictures and as style-sheet files.

#include "ui/shell/glyphs.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "ui/icons.h"
#include "ui/shell/style.h"
#include "ui/theme.h"

namespace ui::shell::glyphs {

namespace {

core::log::Logger& logger() {
  static core::log::Logger& l = core::log::get_logger("ui.shell.glyphs");
  return l;
}

std::string_view body(std::string_view name) {
  for (const auto& [key, shapes] : GLYPHS) {
    if (key == name) return shapes;
  }
  throw std::out_of_range("no shell glyph named '" + std::string(name) + "'");
}

}  // namespace

namespace detail {

QString svg(std::string_view name, const QString& colour, int size) {
  return icons::document(body(name), colour, size, "1.8");
}

}  // namespace detail

QIcon glyph(std::string_view name, const std::optional<QString>& colour, int size) {
  return icons::from_document(detail::svg(name, colour ? *colour : style::TEXT, size));
}

QString glyph_file(std::string_view name, const QString& colour) {
  QString stem = colour;
  while (stem.startsWith('#')) stem.remove(0, 1);
  const std::string file = std::string(name) + "_" + stem.toStdString() + ".svg";
  int err = 0;
  const QString path = theme::keep_file(
      "quorvel_shell_glyphs", file,
      [&] {
        return detail::svg(name, colour, 24)
            .replace("stroke-width=\"1.8\"", "stroke-width=\"2.6\"")
            .toUtf8();
      },
      &err);
  // The failure's detail goes with the record; the message names the file, never its folder.
  if (path.isEmpty()) {
    logger().log(core::log::Level::WARNING, "could not write shell glyph " + file, {},
                 std::strerror(err));
  }
  return path;
}

}  // namespace ui::shell::glyphs
