// The Print window, its printer description and paper check, and the page-range reader.

#include "ui/print_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/config.h"
#include "core/layout.h"
#include "core/log.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace ui::print_dialog {

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("ui.print_dialog");
  return l;
}

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString general(double v) { return QString::fromStdString(core::layout::detail::general(v)); }

// A stored print setting read as its fallback's type. A value that does not convert (letters in
// a number) is read as the fallback, and logged, so that one bad setting never stops printing.
class Stored {
 public:
  explicit Stored(QSettings& s) : s_(s) {}

  bool flag(const char* key, bool fallback) const {
    const QVariant v = s_.value(QString("print/") + key, fallback);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
      return v.toLongLong() == 1;
    const QString t = v.toString();
    return t == "true" || t == "True" || t == "1";
  }

  QString text(const char* key, const QString& fallback) const {
    return s_.value(QString("print/") + key, fallback).toString();
  }

  int integer(const char* key, int fallback) const {
    const QVariant v = s_.value(QString("print/") + key, fallback);
    if (v.typeId() == QMetaType::Double) return static_cast<int>(v.toDouble());
    bool ok = false;
    const int out = v.toString().trimmed().toInt(&ok);
    if (ok) return out;
    log().warning("the stored print setting %s is not a whole number; using %d", key, fallback);
    return fallback;
  }

  double real(const char* key, double fallback) const {
    const QVariant v = s_.value(QString("print/") + key, fallback);
    bool ok = false;
    const double out = v.toString().trimmed().toDouble(&ok);
    if (ok) return out;
    log().warning("the stored print setting %s is not a number; using %s", key,
                  core::layout::detail::general(fallback));
    return fallback;
  }

 private:
  QSettings& s_;
};

}  // namespace

// ---- The window ------------------------------------------------------------------------------

PrintOptions::PrintOptions(QWidget* parent, int batch_count, std::pair<double, double> sheet_mm,
                           const QString& /*name*/)
    : QDialog(parent), settings(store::settings()), _sheet_mm(sheet_mm) {
  setWindowTitle("Print");

  printer = new QComboBox;
  printer->addItems(printing::printers());
  const QString remembered = settings->value("print/printer", QString()).toString();
  if (!remembered.isEmpty()) {
    const int at = printer->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0) printer->setCurrentIndex(at);
  }
  connect(printer, &QComboBox::currentTextChanged, this, &PrintOptions::describe_printer);

  detail = new QLabel;
  detail->setWordWrap(true);
  paper_warning = new QLabel;
  paper_warning->setWordWrap(true);

  auto* driver = new QPushButton("Windows printer settings…");
  // Enter prints, wherever the focus stands.
  driver->setAutoDefault(false);
  driver->setToolTip(
      "The driver's own preferences — tray, paper type, quality. Everything past the geometry "
      "lives there.");
  connect(driver, &QPushButton::clicked, this,
          [this] { printing::open_windows_printer_settings(printer->currentText()); });

  auto* printer_box = new QGroupBox("Printer");
  auto* pv = new QVBoxLayout(printer_box);
  pv->addWidget(printer);
  pv->addWidget(detail);
  pv->addWidget(paper_warning);
  pv->addWidget(driver);

  const Stored stored(*settings);
  _batch_scope = batch_count > 1 && stored.text("scope", qs(CURRENT)) == qs(BATCH);

  copies = new QSpinBox;
  copies->setRange(1, 99);
  copies->setValue(1);
  copies->setObjectName("pagesToPrint");
  copies->setToolTip("How many sheets come out of the printer");

  pages = new QWidget;
  auto* row = new QHBoxLayout(pages);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel("Pages to print"));
  row->addWidget(copies);
  if (_batch_scope) row->addWidget(new QLabel("× " + QString::number(batch_count) + " photos"));
  row->addStretch(1);

  _fit = stored.flag("fit", false);
  _dpi = stored.integer("dpi", AUTO_DPI);
  _guides = stored.text("guides", qs(NO_GUIDES));
  _grey = stored.flag("grey", false);
  _label = stored.flag("label", false);
  _label_text = stored.text("label_text", QString());
  _offset = {stored.real("offset_x", 0.0), stored.real("offset_y", 0.0)};
  _scale = stored.real("scale", 100.0);
  _mono = false;

  auto* what_box = new QGroupBox("What to print");
  auto* wv = new QVBoxLayout(what_box);
  wv->addWidget(pages);

  note = new QLabel("Sheet: " + general(sheet_mm.first) + " × " + general(sheet_mm.second) +
                    " mm at 300 dpi.\nLoad that paper size, or the edges will be clipped.");
  theme::secondary(note);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
  preview_wanted = direct_wanted = test_wanted = false;
  auto* preview_btn = buttons->addButton("Preview…", QDialogButtonBox::ActionRole);
  preview_btn->setAutoDefault(false);
  connect(preview_btn, &QPushButton::clicked, this, &PrintOptions::preview);
  auto* print_btn = buttons->addButton("Print", QDialogButtonBox::AcceptRole);
  print_btn->setObjectName("printNow");
  print_btn->setToolTip(
      "Send to the printer above. Tray and paper type: Windows printer settings…");
  print_btn->setDefault(true);
  connect(print_btn, &QPushButton::clicked, this, &PrintOptions::direct);
  connect(buttons, &QDialogButtonBox::rejected, this, &PrintOptions::reject);
  // A focused button would otherwise take Enter for itself: Enter always means Print.
  for (auto* b : buttons->buttons()) {
    if (auto* pb = qobject_cast<QPushButton*>(b)) pb->setAutoDefault(false);
  }
  print_btn->setDefault(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(printer_box);
  layout->addWidget(what_box);
  layout->addWidget(note);
  layout->addWidget(buttons);

  describe_printer();
}

PrintOptions::~PrintOptions() = default;

Options PrintOptions::values() const {
  Options o;
  o.printer = printer->currentText();
  o.copies = copies->value();
  o.collate = false;
  o.scope = test_wanted ? qs(TEST) : _batch_scope ? qs(BATCH) : qs(CURRENT);
  o.pages = QString();
  o.offset_x = _offset.first;
  o.offset_y = _offset.second;
  o.scale = _scale;
  o.guides = _guides;
  o.greyscale = _grey || _mono;
  o.fit = _fit;
  o.dpi = _dpi;
  o.label = _label;
  o.label_text = _label_text.trimmed();
  o.preview = preview_wanted;
  o.direct = direct_wanted;
  o.paper_match = _match;
  return o;
}

void PrintOptions::accept() {
  settings->setValue("print/printer", printer->currentText());
  QDialog::accept();
}

void PrintOptions::direct() {
  direct_wanted = true;
  accept();
}

void PrintOptions::preview() {
  preview_wanted = true;
  accept();
}

void PrintOptions::test_page() {
  test_wanted = true;
  accept();
}

void PrintOptions::describe_printer() {
  const auto report = printing::printer_report(printer->currentText());
  _match.reset();
  if (!report) {
    detail->setText("Not available");
    paper_warning->setText(QString());
    paper_warning->setStyleSheet(QString());
    return;
  }
  const QString first_word = report->paper_name.section(' ', 0, 0);
  detail->setText(report->state + " · " + first_word + " paper · " +
                  QString::number(report->resolution) + " dpi · cannot print within " +
                  QString::asprintf("%.1f", report->margins.largest()) + " mm of the edge · " +
                  (report->colour ? "colour" : "black and white only") +
                  (report->duplex ? " · duplex" : "") + (report->remote ? " · network" : ""));
  const auto [pw, ph] = report->default_paper;
  const bool differs =
      std::abs(pw - _sheet_mm.first) > 1.0 || std::abs(ph - _sheet_mm.second) > 1.0;
  _mono = !report->colour;
  QStringList warnings;
  if (differs) {
    const core::config::NamedSize* row = nullptr;
    for (const auto& p : core::config::PAPER_SIZES) {
      if (std::abs(p.width_mm - pw) <= 1.0 && std::abs(p.height_mm - ph) <= 1.0) {
        row = &p;
        break;
      }
    }
    const QString choice = settings->value("print/paper_mismatch", "printer").toString();
    if (row && choice == "printer") {
      const QString name = qs(row->name);
      _match = name;
      warnings << "This printer is loaded with " + name + " paper. The sheet will be made to " +
                      name + " for this print, so nothing is cut off.";
    } else {
      auto whole = [](double v) {
        return QString::number(static_cast<long long>(std::nearbyint(v)));
      };
      warnings << "⚠ This printer is set to " + whole(pw) + " × " + whole(ph) +
                      " mm, but the sheet is " + general(_sheet_mm.first) + " × " +
                      general(_sheet_mm.second) + " mm. Match them, or the edges will be cut off.";
    }
  }
  if (_mono) warnings << qs(MONO_NOTE);
  paper_warning->setText(warnings.join("\n"));
  paper_warning->setStyleSheet(warnings.isEmpty() ? QString() : QString("color:#c0392b"));
}

std::optional<Options> ask(QWidget* parent, int batch_count, std::pair<double, double> sheet_mm,
                           const QString& name) {
  PrintOptions window(parent, batch_count, sheet_mm, name);
  if (window.exec() != QDialog::Accepted) return std::nullopt;
  return window.values();
}

Options quiet(QWidget* parent, int batch_count, std::pair<double, double> sheet_mm,
              const QString& name) {
  auto* window = new PrintOptions(parent, batch_count, sheet_mm, name);
  if (printing::prints_to_file(window->printer->currentText())) {
    const QStringList all = printing::printers();
    const auto paper = std::find_if(all.begin(), all.end(),
                                    [](const QString& n) { return !printing::prints_to_file(n); });
    if (paper != all.end()) window->printer->setCurrentText(*paper);
  }
  window->_batch_scope = false;
  window->describe_printer();
  Options o = window->values();
  o.preview = false;
  o.direct = true;
  window->deleteLater();
  return o;
}

// ---- Page ranges -----------------------------------------------------------------------------

namespace {

// A decimal integer with an optional sign, read as Python's int() reads it (underscores between
// digits allowed), saturating far beyond any batch; none when it is not one.
std::optional<long long> read_int(const QString& s) {
  constexpr long long cap = 1'000'000'000'000'000LL;
  qsizetype i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size()) return std::nullopt;
  long long v = 0;
  bool digit_before = false;
  for (; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == '_') {
      if (!digit_before || i + 1 >= s.size() || !s[i + 1].isDigit()) return std::nullopt;
      digit_before = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    v = std::min(cap, v * 10 + (c.unicode() - '0'));
    digit_before = true;
  }
  return negative ? -v : v;
}

}  // namespace

std::vector<int> parse_pages(const QString& text, int count) {
  std::vector<int> every(static_cast<size_t>(std::max(0, count)));
  for (int i = 0; i < count; ++i) every[static_cast<size_t>(i)] = i;
  QString bare = text;
  bare.remove(' ');
  std::set<long long> chosen;
  for (const QString& part : bare.split(',', Qt::SkipEmptyParts)) {
    // Only a minus after the first character makes a range; it splits at its first minus.
    if (part.indexOf('-', 1) > 0) {
      const qsizetype dash = part.indexOf('-');
      const auto first = read_int(part.left(dash));
      const auto last = read_int(part.mid(dash + 1));
      if (!first || !last) return every;
      for (long long p = std::max(*first, 1LL); p <= std::min<long long>(*last, count); ++p) {
        chosen.insert(p - 1);
      }
    } else {
      const auto page = read_int(part);
      if (!page) return every;
      if (*page >= 1 && *page <= count) chosen.insert(*page - 1);
    }
  }
  if (chosen.empty()) return every;
  return {chosen.begin(), chosen.end()};
}

}  // namespace ui::print_dialog
