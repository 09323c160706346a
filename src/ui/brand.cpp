// The logo tile and the brand block of the top bar.

#include "ui/brand.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>

#include "core/config.h"
#include "ui/theme.h"

namespace ui::brand {

namespace {
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

namespace detail {
QString site_of(const QString& address) {
  const auto at = address.indexOf("//");
  return at < 0 ? address : address.mid(at + 2);
}
}  // namespace detail

QPixmap logo(int size, double ratio) {
  // "Segoe UI" falls back to the Noto and DejaVu families where it is not installed.
  theme::install_font_substitutes();
  const int side = static_cast<int>(std::nearbyint(size * ratio));
  QPixmap pix(side, side);
  pix.setDevicePixelRatio(ratio);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(qs(theme::NAVY)));
  p.drawRoundedRect(QRectF(0, 0, size, size), 0.22 * size, 0.22 * size);
  QFont font("Segoe UI");
  font.setBold(true);
  font.setPixelSize(static_cast<int>(std::nearbyint(0.42 * size)));
  p.setFont(font);
  p.setPen(QColor("#ffffff"));
  p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, "OV");
  p.end();
  return pix;
}

QWidget* brand_block() {
  auto* block = new QWidget;
  block->setObjectName("brandBlock");
  auto* row = new QHBoxLayout(block);
  row->setContentsMargins(4, 0, 8, 0);
  row->setSpacing(8);

  auto* tile = new QLabel;
  tile->setPixmap(logo(34, block->devicePixelRatioF()));
  tile->setAccessibleName("Olvenar logo");
  row->addWidget(tile);

  auto* words = new QVBoxLayout;
  words->setSpacing(0);
  auto* name = new QLabel(qs(core::config::APP_TITLE));
  name->setObjectName("brandName");
  words->addWidget(name);
  auto* line = new QLabel;
  line->setObjectName("brandLine");
  const QString site = qs(core::config::WEBSITE);
  line->setText("v" + qs(core::config::VERSION) + QString::fromUtf8(" · Built by ") + "<a href=\"" +
                site + "\">" + qs(MAKER) + "</a>");
  line->setTextFormat(Qt::RichText);
  line->setOpenExternalLinks(true);
  line->setToolTip("Open " + detail::site_of(site) + " in your browser");
  words->addWidget(line);
  row->addLayout(words);
  return block;
}

}  // namespace ui::brand
