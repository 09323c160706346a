// The maker's notices: the one-time pop-up and the news strip's slides.
#include "ui/notice.h"

#include <QMessageBox>
#include <QSettings>
#include <string>

namespace ui::notice {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The notices the strip may show: the record's list, else its single notice; tips left out.
std::vector<core::server::Notice> news_of(const core::server::Record& record) {
  std::vector<core::server::Notice> all = record.notices;
  if (all.empty() && record.notice) all.push_back(*record.notice);
  std::vector<core::server::Notice> out;
  for (const core::server::Notice& n : all)
    if (!core::server::is_tip(n)) out.push_back(n);
  return out;
}

// The text on one line, cut to STRIP_CHARS characters with an ellipsis when longer.
QString shortened(const std::string& text) {
  std::u32string flat = qs(core::server::detail::single_spaced(text)).toStdU32String();
  if (flat.size() > static_cast<std::size_t>(STRIP_CHARS)) {
    flat.resize(STRIP_CHARS - 1);
    // After flattening the only white space is the single blank between words.
    while (!flat.empty() && flat.back() == U' ') flat.pop_back();
    flat += U'\u2026';
  }
  return QString::fromStdU32String(flat);
}

}  // namespace

QString escape(const QString& text) {
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#x27;"));
}

bool show_notice(QWidget* parent, const std::optional<core::server::Record>& record,
                 QSettings& settings) {
  const std::string seen = settings.value(SEEN_KEY, QString()).toString().toStdString();
  const std::optional<core::server::Notice> notice = core::server::notice_to_show(record, seen);
  if (!notice) return false;
  // Stored before the box exists: a box that fails to open still counts as shown.
  settings.setValue(SEEN_KEY, qs(notice->id));
  QString body = escape(qs(notice->text)).replace(QLatin1Char('\n'), QLatin1String("<br>"));
  if (!notice->link.empty()) {
    const QString link = escape(qs(notice->link));
    body += "<br><br><a href=\"" + link + "\">" + link + "</a>";
  }
  auto* box = new QMessageBox(QMessageBox::Information, qs(notice->title), body,
                              QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::RichText);
  box->setTextInteractionFlags(Qt::TextBrowserInteraction);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return true;
}

std::vector<Slide> strip_texts(const std::optional<core::server::Record>& record) {
  std::vector<Slide> slides;
  if (!record) return slides;
  const std::vector<core::server::Notice> news = news_of(*record);
  const int n = static_cast<int>(news.size());
  for (int i = 0; i < n; ++i) {
    const core::server::Notice& item = news[static_cast<std::size_t>(i)];
    QString rich = "<b>" + escape(qs(item.title)) + "</b> &nbsp;" + escape(shortened(item.text));
    if (!item.link.empty())
      rich += " &nbsp;<a href=\"" + escape(qs(item.link)) + "\">Open \u203a</a>";
    if (n > 1)
      rich +=
          QString(" &nbsp;&nbsp;<a href=\"%1\">%2/%3 \u203a</a>").arg(NEXT_LINK).arg(i + 1).arg(n);
    slides.emplace_back(rich, qs(item.title) + "\n\n" + qs(item.text));
  }
  return slides;
}

}  // namespace ui::notice
