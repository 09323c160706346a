// The top bar's server texts: the news strip, whose slides are the maker's announcements, and the
// button with the shop's name, both fed from the shop record the start-up hands over.
#include <QDesktopServices>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <string>

#include "core/pyjson.h"
#include "core/server.h"
#include "ui/main_window.h"
#include "ui/notice.h"

namespace ui::main_window {

namespace {

// A shop name longer than this many characters (code points) is cut, with an ellipsis.
constexpr std::size_t SHOP_NAME_CHARS = 28;

}  // namespace

std::optional<core::server::Record> Main::shop_record() const {
  if (!_shop_record) return std::nullopt;
  return *_shop_record;
}

void Main::set_shop_record(const std::optional<core::server::Record>& record) {
  _shop_record = record ? std::make_shared<const core::server::Record>(*record) : nullptr;
  _show_shop_name();
}

void Main::_show_shop_name() {
  if (!user_btn) return;  // the record is first written before the top bar exists
  std::u32string name;
  if (_shop_record && core::pyjson::truthy(_shop_record->shop))
    name =
        QString::fromStdString(core::server::detail::text_of(_shop_record->shop)).toStdU32String();
  if (name.size() > SHOP_NAME_CHARS) {
    name.resize(SHOP_NAME_CHARS - 1);
    name += U'\u2026';
  }
  // "&" would mark a mnemonic on a button: doubled, it shows as itself.
  user_btn->setText(QString::fromStdU32String(name).replace("&", "&&"));
}

void Main::show_announcement(const std::optional<core::server::Record>& answer) {
  _slides = ui::notice::strip_texts(answer);
  _slide = -1;
  _next_slide();
  news->setVisible(!_slides.empty());
  if (_slides.size() >= 2) {
    _slide_timer->start();  // a running timer starts over: the first slide stays its full time
  } else {
    _slide_timer->stop();
  }
}

void Main::_next_slide() {
  if (_slides.empty()) return;
  _slide = (_slide + 1) % static_cast<int>(_slides.size());
  const auto& [rich, tip] = _slides[static_cast<std::size_t>(_slide)];
  news->setText(rich);
  // The tooltip is the server's own words: shown as written, never read as markup.
  news->setToolTip(Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal));
}

void Main::_news_link(const QString& link) {
  if (link == ui::notice::NEXT_LINK) {
    _next_slide();
    _slide_timer->start();  // the slide stepped to stays its full time
    return;
  }
  QDesktopServices::openUrl(QUrl(link));
}

}  // namespace ui::main_window
