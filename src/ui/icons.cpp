// Line glyphs drawn from SVG data held in the program.

#include "ui/icons.h"

#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace ui::icons {

QString document(std::string_view body, const QString& colour, int size,
                 std::string_view stroke_width) {
  return QString(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"%1\" "
             "height=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"%3\" "
             "stroke-linecap=\"round\" stroke-linejoin=\"round\">%4</svg>")
      .arg(QString::number(size), colour,
           QString::fromUtf8(stroke_width.data(), static_cast<int>(stroke_width.size())),
           QString::fromUtf8(body.data(), static_cast<int>(body.size())));
}

QIcon from_document(const QString& doc) {
  QPixmap pix;
  pix.loadFromData(doc.toUtf8());
  return QIcon(pix);
}

QString svg(std::string_view name, const QString& colour, int size) {
  for (const auto& [key, body] : GLYPHS) {
    if (key == name) return document(body, colour, size, "1.7");
  }
  throw std::out_of_range("no line glyph named '" + std::string(name) + "'");
}

QIcon icon(std::string_view name, const QString& colour, int size) {
  return from_document(svg(name, colour, size));
}

void demo() {
  if (QApplication::instance() == nullptr) {
    static int argc = 0;
    static char* argv[] = {nullptr};
    new QApplication(argc, argv);
  }
  for (const auto& [name, body] : GLYPHS) {
    if (icon(name, "#000").isNull())
      throw std::runtime_error(std::string(name) + " did not render");
  }
  std::puts("icons: ok");
  std::fflush(stdout);
}

}  // namespace ui::icons
