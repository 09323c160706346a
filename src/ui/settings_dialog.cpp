// The table of stored defaults and its readers and writers; the Settings window builds on these.
#include "ui/settings_dialog.h"

#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/ascii_json.h"
#include "core/beauty.h"
#include "core/config.h"
#include "core/curves.h"
#include "core/documents.h"
#include "core/enhance.h"
#include "core/errors.h"
#include "core/export.h"
#include "core/face.h"
#include "core/log.h"
#include "ui/curve_edit.h"
#include "ui/main_window.h"
#include "ui/print_dialog.h"
#include "ui/printing.h"
#include "ui/shortcuts.h"
#include "ui/theme.h"

namespace ui::settings_dialog {

namespace {

core::log::Logger& log() { return core::log::get_logger("ui.settings_dialog"); }

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

template <class Table>
std::vector<QString> names_of(const Table& table) {
  std::vector<QString> out;
  for (const auto& row : table) {
    if constexpr (requires { row.name; }) {
      out.push_back(q(row.name));
    } else {
      out.push_back(q(row.first));
    }
  }
  return out;
}

template <class Table>
std::vector<std::pair<QString, QVariant>> pairs_of(const Table& table) {
  std::vector<std::pair<QString, QVariant>> out;
  for (const auto& [words, v] : table) {
    if constexpr (std::is_convertible_v<decltype(v), std::string_view>) {
      out.emplace_back(q(words), QVariant(q(v)));
    } else {
      out.emplace_back(q(words), QVariant(v));
    }
  }
  return out;
}

QWidget* check_box() { return new QCheckBox(); }

Field row(std::string key, const char* label, std::function<QWidget*()> factory, QVariant fallback,
          Kind kind) {
  return Field{std::move(key), QString::fromUtf8(label), std::move(factory), std::move(fallback),
               kind};
}

auto spin(int lo, int hi, const char* suffix) {
  return [=] { return static_cast<QWidget*>(_spin(lo, hi, QString::fromUtf8(suffix))); };
}
auto dspin(double lo, double hi, double step, const char* suffix, int decimals = 1) {
  return [=] {
    return static_cast<QWidget*>(_dspin(lo, hi, step, QString::fromUtf8(suffix), decimals));
  };
}
template <class Table>
auto combo(const Table& table) {
  return [&table] { return static_cast<QWidget*>(_combo(names_of(table))); };
}
template <class Table>
auto pairs(const Table& table) {
  return [&table] { return static_cast<QWidget*>(_pairs(pairs_of(table))); };
}

// An integer from a stored value as Python's int() reads it: a whole number, a number cut toward
// zero, or a text holding a whole number (blanks around it allowed).
std::optional<int> to_int(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toInt();
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      if (!std::isfinite(d)) return std::nullopt;
      return static_cast<int>(std::trunc(d));
    }
    default:
      break;
  }
  if (!v.canConvert<QString>()) return std::nullopt;
  bool ok = false;
  const int n = v.toString().trimmed().toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return n;
}

// A decimal from a stored value, as Python's float() reads it.
std::optional<double> to_double(const QVariant& v) {
  if (v.typeId() == QMetaType::Bool) return v.toBool() ? 1.0 : 0.0;
  if (!v.canConvert<QString>() && !v.canConvert<double>()) return std::nullopt;
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int ||
      v.typeId() == QMetaType::LongLong)
    return v.toDouble();
  bool ok = false;
  const double d = v.toString().trimmed().toDouble(&ok);
  if (!ok) return std::nullopt;
  return d;
}

// A curve given as a list of (input, output) pairs rather than as curve text; none otherwise.
std::optional<std::vector<core::curves::Point>> curve_points(const QVariant& v) {
  if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
  std::vector<core::curves::Point> points;
  for (const QVariant& item : v.toList()) {
    const QVariantList pair = item.toList();
    if (pair.size() != 2) return std::nullopt;
    const auto x = to_double(pair[0]);
    const auto y = to_double(pair[1]);
    if (!x || !y) return std::nullopt;
    points.emplace_back(*x, *y);
  }
  return points;
}

}  // namespace

QString Field::path() const { return _where(key); }

// ---- The table ------------------------------------------------------------------------------

const std::vector<Field> FIELDS = {
    row(
        "document", "Document", [] { return static_cast<QWidget*>(_doc_combo()); },
        q(core::documents::NO_RULE), Kind::Text),
    row("foreign_docs", "Show other countries' documents", check_box, true, Kind::Bool),
    row("photo_size", "Photo size", combo(core::config::PHOTO_SIZES),
        q(core::config::PHOTO_SIZES.front().name), Kind::Text),
    row("paper", "Paper", combo(core::config::PAPER_SIZES),
        q(core::config::PAPER_SIZES.front().name), Kind::Text),
    row("background", "Background", combo(core::config::BG_COLORS),
        q(core::config::BG_COLORS.front().name), Kind::Text),
    row("margin", "Page margin", spin(0, 25, " mm"), static_cast<int>(core::config::MARGIN_MM),
        Kind::Int),
    row("gap", "Gap", spin(0, 25, " mm"), static_cast<int>(core::config::GAP_MM), Kind::Int),
    row("cols", "Photos per row (max)", spin(1, 12, ""), 3, Kind::Int),
    row("border", "Border width", dspin(0, 5, 0.1, " mm"), 0.3, Kind::Double),
    row("face", "Face size", spin(25, 70, " %"),
        static_cast<int>(std::trunc(core::face::FACE_FRACTION * 100)), Kind::Int),
    row("auto_level", "Auto-level tilted heads", check_box, true, Kind::Bool),
    row("harden", "Harden mask edges", check_box, true, Kind::Bool),
    row("smooth", "Smooth mask edge", spin(0, 30, " \u00d70.1px"), 15, Kind::Int),
    row("matting", "Better hair edges (about twice as slow)", check_box, false, Kind::Bool),
    row("auto_remove", "Auto-remove on open", check_box, true, Kind::Bool),
    row(
        "curve", "Tone curve", [] { return static_cast<QWidget*>(new curve_edit::CurveCanvas()); },
        q(core::curves::format(core::curves::FLAT)), Kind::Text),
};

const std::vector<Field> BEAUTY_FIELDS = {
    row("beauty", "Style", combo(core::beauty::PROFILES), q(core::beauty::DEFAULT_PROFILE),
        Kind::Text),
    row("beauty_adapt", "Adapt to skin tone", check_box, true, Kind::Bool),
};

const std::vector<Field> SAVE_FIELDS = {
    row(
        "save_dir", "Folder", [] { return static_cast<QWidget*>(_folder()); }, QString(""),
        Kind::Text),
    row("save_format", "Format", combo(core::export_::EXTENSIONS), QString("PNG"), Kind::Text),
    row("save_ask", "Ask for the name every time", check_box, true, Kind::Bool),
    row("save_quality", "JPEG quality", spin(20, 100, ""), 95, Kind::Int),
    row(
        "save_min_kb", "JPEG at least", [] { return static_cast<QWidget*>(_kb()); }, 0, Kind::Int),
    row(
        "save_max_kb", "JPEG at most", [] { return static_cast<QWidget*>(_kb()); }, 0, Kind::Int),
};

const std::vector<Field> PRINT_FIELDS = {
    row("print/paper_mismatch", "If the printer's paper is different",
        pairs(print_dialog::PAPER_MISMATCH), QString("printer"), Kind::Text),
    row("print/copies_a4", "Copies on A4", spin(1, 99, ""), 3, Kind::Int),
    row("print/copies_4x6", "Copies on 4x6", spin(1, 99, ""), 4, Kind::Int),
    row("print/fit", "Size", pairs(print_dialog::SCALING), false, Kind::Bool),
    row("print/dpi", "Quality", pairs(print_dialog::QUALITY), 0, Kind::Int),
    row("print/guides", "Cut guides", pairs(print_dialog::GUIDES), q(print_dialog::NO_GUIDES),
        Kind::Text),
    row("print/grey", "Print in black and white", check_box, false, Kind::Bool),
    row("print/lift", "Print lighter", spin(0, 30, " %"), core::enhance::PRINT_LIFT, Kind::Int),
    row("print/sharpen", "Sharpen for print", spin(0, 150, " %"), core::enhance::PRINT_SHARPEN,
        Kind::Int),
    row("print/label", "Label each sheet in the margin", check_box, false, Kind::Bool),
    row(
        "print/label_text", "Label text",
        [] {
          auto* edit = new QLineEdit();
          edit->setMaximumWidth(260);
          edit->setPlaceholderText("file name and date");
          return static_cast<QWidget*>(edit);
        },
        QString(""), Kind::Text),
    row("print/offset_x", "Shift across", dspin(-20, 20, 0.5, " mm"), 0.0, Kind::Double),
    row("print/offset_y", "Shift down", dspin(-20, 20, 0.5, " mm"), 0.0, Kind::Double),
    row("print/scale", "Size correction", dspin(95, 105, 0.05, " %", 2), 100.0, Kind::Double),
};

const std::vector<Field> LOOK_FIELDS = {
    row("theme", "Theme", combo(theme::THEMES), q(theme::DEFAULT_THEME), Kind::Text),
};

const std::vector<Field> UPDATE_FIELDS = {
    row("auto_update", "Update by itself at start", check_box, true, Kind::Bool),
};

const std::vector<Field> ALL_FIELDS = [] {
  std::vector<Field> all;
  for (const auto* group :
       {&FIELDS, &BEAUTY_FIELDS, &SAVE_FIELDS, &PRINT_FIELDS, &LOOK_FIELDS, &UPDATE_FIELDS})
    all.insert(all.end(), group->begin(), group->end());
  return all;
}();

const Field* field(std::string_view key) {
  for (const Field& f : ALL_FIELDS)
    if (f.key == key) return &f;
  return nullptr;
}

const std::vector<Page> PAGES = {
    {"Photo",
     "What the next photo starts as",
     {"photo_size", "paper", "background", "auto_remove"}},
    {"Colour", "How the photo's colour ends up", {"beauty", "beauty_adapt", "curve"}},
    {"Print",
     "Set once, used by every print job",
     {"print/paper_mismatch", "print/copies_a4", "print/copies_4x6", "print/fit", "print/dpi",
      "print/guides", "print/grey", "print/lift", "print/sharpen", "print/label",
      "print/label_text", "print/offset_x", "print/offset_y", "print/scale"}},
    {"Save",
     "Where one finished photo goes, on its own",
     {"save_dir", "save_format", "save_ask", "save_quality", "save_min_kb", "save_max_kb"}},
    {"Appearance", "How the window looks", {"theme"}},
    {"Updates", "Which version this is, and whether a newer one is out", {"auto_update"}},
    {"Shortcuts", "Change the key for any action: click its box, press the new key", {}},
};

const std::vector<Section> SECTIONS = {
    {"Photo", {"Photo", "Quick Presets"}},
    {"Cut-out", {"Advanced", "Models"}},
    {"Colour", {"Colour"}},
    {"Output", {"Print", "Save"}},
    {"Appearance", {"Appearance"}},
    {"Updates", {"Updates"}},
    {"Shortcuts", {"Shortcuts"}},
    {"Help", {"Feedback"}},
};

// ---- Control makers -------------------------------------------------------------------------

QComboBox* _doc_combo(int width) {
  auto* box = new QComboBox();
  box->setMaximumWidth(width);
  for (const auto& doc : core::documents::DOCUMENTS)
    box->addItem(QString::fromStdString(doc.label), QString::fromStdString(doc.id));
  box->addItem(QString::fromUtf8("By size \u2014 no document rule"), q(core::documents::NO_RULE));
  return box;
}

QLineEdit* _folder(int width) {
  auto* edit = new QLineEdit();
  edit->setMaximumWidth(width);
  edit->setPlaceholderText("Ask every time");
  QAction* pick = edit->addAction(QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon),
                                  QLineEdit::TrailingPosition);
  pick->setToolTip("Choose a folder");
  QObject::connect(pick, &QAction::triggered, edit, [edit] { _pick_folder(edit); });
  return edit;
}

void _pick_folder(QLineEdit* edit) {
  const QString folder = QFileDialog::getExistingDirectory(edit, "Save photos in", edit->text());
  if (!folder.isEmpty()) edit->setText(folder);
}

QComboBox* _combo(const std::vector<QString>& names, int width) {
  auto* box = new QComboBox();
  box->setMaximumWidth(width);
  for (const QString& name : names) box->addItem(name);
  return box;
}

QComboBox* _pairs(const std::vector<std::pair<QString, QVariant>>& table, int width) {
  auto* box = new QComboBox();
  box->setMaximumWidth(width);
  for (const auto& [words, v] : table) box->addItem(words, v);
  return box;
}

QSpinBox* _spin(int lo, int hi, const QString& suffix) {
  auto* box = new QSpinBox();
  box->setRange(lo, hi);
  box->setSuffix(suffix);
  box->setMaximumWidth(100);
  return box;
}

QSpinBox* _kb() {
  QSpinBox* box = _spin(0, 5000, " KB");
  box->setSpecialValueText("No limit");
  return box;
}

QDoubleSpinBox* _dspin(double lo, double hi, double step, const QString& suffix, int decimals) {
  auto* box = new QDoubleSpinBox();
  box->setDecimals(decimals);
  box->setRange(lo, hi);
  box->setSingleStep(step);
  box->setSuffix(suffix);
  box->setMaximumWidth(100);
  return box;
}

// ---- Values ----------------------------------------------------------------------------------

bool truthy(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::QString: {
      const QString s = v.toString();
      return s == "true" || s == "True" || s == "1";
    }
    case QMetaType::QByteArray: {
      const QByteArray s = v.toByteArray();
      return s == "true" || s == "True" || s == "1";
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toLongLong() == 1;
    case QMetaType::Double:
    case QMetaType::Float:
      return v.toDouble() == 1.0;  // Python: 1.0 == 1
    default:
      return false;
  }
}

QString _where(std::string_view key) {
  const QString k = q(key);
  return k.contains('/') ? k : "default/" + k;
}

QVariant Defaults::operator[](std::string_view key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return v;
  return {};
}

void Defaults::set(const std::string& key, QVariant v) {
  for (auto& [k, old] : items_)
    if (k == key) {
      old = std::move(v);
      return;
    }
  items_.emplace_back(key, std::move(v));
}

Defaults load(QSettings& settings) {
  Defaults out;
  for (const Field& f : ALL_FIELDS) {
    QVariant v = settings.value(f.path(), f.fallback);
    if (f.kind == Kind::Text && v.typeId() == QMetaType::QStringList) {
      // A hand-written INI line with bare commas ("curve=0,0;255,255") comes back as a list.
      v = v.toStringList().join(',');
    } else if (f.kind == Kind::Bool) {
      v = truthy(v);
    } else if (f.kind == Kind::Int) {
      if (const auto n = to_int(v)) {
        v = *n;
      } else {
        // A hand-edited or damaged value would stop the program at every start and every photo.
        log().warning("stored %s is not a whole number; using the shipped %d",
                      f.path().toStdString(), f.fallback.toInt());
        v = f.fallback;
      }
    }
    out.set(f.key, std::move(v));
  }
  out.set("curve", _stored_curve(settings, out["curve"].toString()));
  return out;
}

QString _stored_curve(QSettings& settings, const QString& text) {
  if (settings.contains("default/curve")) return text;
  std::array<int, 3> shifts{};
  const std::array<const char*, 3> keys{"default/curve_shadows", "default/curve_midtones",
                                        "default/curve_highlights"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const QVariant v = settings.value(keys[i], 0);
    if (const auto n = to_int(v)) {
      shifts[i] = *n;
    } else {
      if (!v.toString().isEmpty() && v.toString() != "false")
        log().warning("stored %s is not a whole number; counted as 0", std::string(keys[i]));
      shifts[i] = 0;
    }
  }
  if (shifts == std::array<int, 3>{0, 0, 0}) return text;
  return q(core::curves::format(core::curves::from_handles(shifts[0], shifts[1], shifts[2])));
}

QVariant value(QWidget* widget) {
  if (auto* canvas = qobject_cast<curve_edit::CurveCanvas*>(widget)) return canvas->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().trimmed();
  if (auto* list = qobject_cast<QListWidget*>(widget)) {
    QListWidgetItem* item = list->currentItem();
    return item ? item->data(Qt::UserRole) : QVariant();
  }
  if (auto* box = qobject_cast<QComboBox*>(widget)) {
    const QVariant data = box->currentData();
    return data.isValid() ? data : QVariant(box->currentText());
  }
  if (auto* check = qobject_cast<QCheckBox*>(widget)) return check->isChecked();
  if (auto* dspin = qobject_cast<QDoubleSpinBox*>(widget)) return dspin->value();
  if (auto* spin = qobject_cast<QSpinBox*>(widget)) return spin->value();
  if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) return slider->value();
  return {};
}

void set_value(QWidget* widget, const QVariant& v) {
  if (auto* canvas = qobject_cast<curve_edit::CurveCanvas*>(widget)) {
    if (const auto points = curve_points(v)) {
      canvas->set_points(*points);
    } else {
      canvas->set_points(detail::py_str(v));  // text it cannot read is the flat curve
    }
    return;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(detail::py_str(v));
    return;
  }
  if (auto* list = qobject_cast<QListWidget*>(widget)) {
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->data(Qt::UserRole) == v) {
        list->setCurrentRow(i);
        return;
      }
    return;
  }
  if (auto* box = qobject_cast<QComboBox*>(widget)) {
    const int at = box->findData(v);
    if (at >= 0) {
      box->setCurrentIndex(at);
    } else {
      box->setCurrentText(detail::py_str(v));
    }
    return;
  }
  if (auto* check = qobject_cast<QCheckBox*>(widget)) {
    check->setChecked(truthy(v));
    return;
  }
  if (auto* dspin = qobject_cast<QDoubleSpinBox*>(widget)) {
    if (const auto d = to_double(v)) {
      dspin->setValue(*d);
    } else {
      log().warning("a decimal box was offered %s; left as it was",
                    detail::py_str(v).toStdString());
    }
    return;
  }
  if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    if (const auto n = to_int(v)) {
      spin->setValue(*n);
    } else {
      log().warning("a number box was offered %s; left as it was", detail::py_str(v).toStdString());
    }
    return;
  }
  if (auto* slider = qobject_cast<QAbstractSlider*>(widget)) {
    if (const auto n = to_int(v)) slider->setValue(*n);
    return;
  }
}

// ---- The Settings window ---------------------------------------------------------------------

namespace {

std::function<QString()> g_default_printer;
std::function<bool(const QString&)> g_printer_opener;

// Runs a command the host lent: a failure is logged with its stage and told in a box, never let
// out into the event loop.
void run_lent(QWidget* parent, std::string_view stage, const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& e) {
    log().error("%s failed: %s", std::string(stage), core::errors::text(e));
    const core::errors::Shown shown = core::errors::explain(e);
    QMessageBox::warning(parent, QString::fromStdString(shown.title),
                         QString::fromStdString(shown.message));
  } catch (...) {
    log().error("%s failed with an unknown failure", std::string(stage));
  }
}

// A button that keeps its own size in a form row.
QPushButton* fixed_button(const QString& text) {
  auto* b = new QPushButton(text);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

// The remembered side-list row as stored: a whole number or text holding one; anything else 0.
int remembered_row(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return v.toInt();
    case QMetaType::QString:
    case QMetaType::QByteArray: {
      bool ok = false;
      const int n = v.toString().trimmed().toInt(&ok, 10);
      return ok ? n : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

std::pair<QScrollArea*, QFrame*> _page(const QString& title, const QString& blurb) {
  auto* page = new QScrollArea();
  page->setWidgetResizable(true);
  page->setFrameShape(QFrame::NoFrame);
  page->setObjectName("settingsPage");
  auto* inner = new QWidget();
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(12, 4, 4, 4);
  column->setSpacing(4);
  auto* heading = new QLabel(title);
  heading->setObjectName("settingsTitle");
  auto* line = new QLabel(blurb);
  line->setObjectName("settingsBlurb");
  auto* card = new QFrame();
  card->setObjectName("settingsCard");
  column->addWidget(heading);
  column->addWidget(line);
  column->addSpacing(8);
  column->addWidget(card);
  column->addStretch(1);
  page->setWidget(inner);
  return {page, card};
}

SettingsDialog::SettingsDialog(QSettings& settings_, QWidget* parent, QWidget* advanced,
                               QWidget* models, std::function<void()> check_updates,
                               QWidget* presets, std::function<void()> feedback)
    : QDialog(parent),
      settings(settings_),
      check_updates_(std::move(check_updates)),
      feedback_(std::move(feedback)) {
  setWindowTitle("Settings");
  const Defaults stored = load(settings);

  // The three buttons that act at once.
  theme_btn = fixed_button(QString());
  theme_btn->setToolTip("Switch between the light and the dark look");
  connect(theme_btn, &QPushButton::clicked, this, [this] { flip_theme(); });
  _name_theme_btn();

  update_btn = fixed_button("Check for updates");
  update_btn->setProperty("primary", true);
  if (check_updates_) {
    update_btn->setToolTip("Ask the Quorvel server for a newer version");
    connect(update_btn, &QPushButton::clicked, this,
            [this] { run_lent(this, "the update check", check_updates_); });
  } else {
    // Nothing to run: the start-up attached no update check.
    update_btn->setEnabled(false);
  }

  printer_btn = fixed_button("Open Windows print settings");
  printer_btn->setObjectName("windowsPrintSettings");
  printer_btn->setToolTip("The printer's own settings: paper, tray and quality");
  connect(printer_btn, &QPushButton::clicked, this, [this] { open_printer_settings(); });

  pages = new QListWidget();
  pages->setMaximumWidth(180);
  pages->setObjectName("settingsNav");
  // The style sheet gives the rows their height; the list must take it before it lays out its
  // rows, or they keep the plain text height.
  pages->ensurePolished();
  stack = new QStackedWidget();

  struct Built {
    QScrollArea* page;
    std::vector<std::string> keys;
  };
  std::map<std::string, Built, std::less<>> built;

  for (const Page& row : PAGES) {
    auto [page, card] = _page(q(row.title), q(row.blurb));
    auto* form = new QFormLayout(card);
    form->setContentsMargins(16, 14, 16, 14);
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    std::vector<std::string> keys;
    for (std::string_view key : row.keys) {
      keys.emplace_back(key);
      const Field* f = field(key);
      if (f == nullptr || !f->factory) {
        // A row whose control comes from elsewhere (the tone curve) is left out until it has one.
        log().info("no control for %s; its row is left out", std::string(key));
        continue;
      }
      QWidget* control = f->factory();
      set_value(control, stored[key]);
      widgets.emplace_back(std::string(key), control);
      form->addRow(f->label, control);
    }
    if (row.title == "Print") {
      form->addRow(QString(), printer_btn);
    } else if (row.title == "Appearance") {
      form->addRow(QString(), theme_btn);
    } else if (row.title == "Updates") {
      form->addRow("This is", new QLabel(q(core::config::RELEASE_NAME)));
      form->addRow(QString(), update_btn);
      QPushButton* site = fixed_button("Open download page");
      site->setToolTip(q(SITE_URL));
      connect(site, &QPushButton::clicked, this,
              [] { QDesktopServices::openUrl(QUrl(q(SITE_URL))); });
      form->addRow(QString(), site);
    } else if (row.title == "Shortcuts") {
      form->addRow(_shortcut_editor());
    }
    built[std::string(row.title)] = {page, std::move(keys)};
  }

  // The pages the host lends.
  const auto lend = [&](std::string_view title, std::string_view blurb, QWidget* panel) {
    auto [page, card] = _page(q(title), q(blurb));
    auto* box = new QVBoxLayout(card);
    box->addWidget(panel);
    panel->show();
    built[std::string(title)] = {page, {}};
  };
  if (advanced != nullptr) lend("Advanced", ADVANCED_BLURB, advanced);
  if (models != nullptr) lend("Models", MODELS_BLURB, models);
  if (presets != nullptr) lend("Quick Presets", PRESETS_BLURB, presets);
  if (feedback_) {
    auto [page, card] = _page("Feedback", q(FEEDBACK_BLURB));
    QPushButton* write = fixed_button("Write feedback");
    write->setProperty("primary", true);
    connect(write, &QPushButton::clicked, this,
            [this] { run_lent(this, "the feedback window", feedback_); });
    auto* box = new QVBoxLayout(card);
    box->addWidget(write);
    built["Feedback"] = {page, {}};
  }

  // The side list and the stack, section by section.
  for (const Section& section : SECTIONS) {
    std::vector<std::string_view> here;
    for (std::string_view t : section.titles)
      if (built.count(std::string(t)) != 0) here.push_back(t);
    if (here.empty()) continue;
    const bool grouped = here.size() > 1;
    if (grouped) {
      auto* heading = new QListWidgetItem(q(section.heading).toUpper());
      heading->setFlags(Qt::NoItemFlags);
      QFont font = heading->font();
      font.setBold(true);
      font.setPointSizeF(std::max(7.0, 0.8 * font.pointSizeF()));
      font.setLetterSpacing(QFont::PercentageSpacing, 110);
      heading->setFont(font);
      pages->addItem(heading);
    }
    for (std::string_view t : here) {
      Built& b = built.find(std::string(t))->second;
      const int n = stack->count();
      _keys[n] = b.keys;
      auto* item = new QListWidgetItem(grouped ? "   " + q(t) : q(t));
      item->setData(Qt::UserRole, n);
      pages->addItem(item);
      stack->addWidget(b.page);
    }
  }

  // The starting row: the one the window was on when it last closed.
  connect(
      pages, &QListWidget::currentItemChanged, this,
      [this](QListWidgetItem* item, QListWidgetItem* previous) { _page_chosen(item, previous); });
  const int remembered = remembered_row(settings.value(PAGE_KEY, 0));
  pages->setCurrentRow(std::max(0, std::min(remembered, pages->count() - 1)));
  if (pages->currentItem() == nullptr) pages->setCurrentRow(1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel |
                                       QDialogButtonBox::RestoreDefaults);
  buttons->button(QDialogButtonBox::Save)->setProperty("primary", true);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
          [this] { restore(); });

  auto* body = new QHBoxLayout();
  body->setSpacing(12);
  body->addWidget(pages, 0);
  body->addWidget(stack, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(14, 14, 14, 12);
  outer->addLayout(body, 1);
  outer->addSpacing(4);
  auto* rule = new QFrame();
  rule->setObjectName("settingsRule");
  outer->addWidget(rule);
  outer->addSpacing(4);
  outer->addWidget(buttons);
  resize(860, 620);
}

QWidget* SettingsDialog::widget(std::string_view key) const {
  for (const auto& [k, w] : widgets)
    if (k == key) return w;
  return nullptr;
}

QWidget* SettingsDialog::_shortcut_editor() {
  key_boxes.clear();
  fixed_keys.clear();
  auto* host = dynamic_cast<ShortcutTableHost*>(parentWidget());
  if (host == nullptr) return new QLabel("Open Settings from the main window to change the keys.");
  const shortcuts::Overrides mine = shortcuts::overrides(settings);

  auto* inner = new QWidget();
  auto* form = new QFormLayout(inner);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QString group;
  QString listed_as;  // the words of the group's last row that only explains keys
  for (const main_window::ShortcutRow& row : host->_shortcut_table()) {
    if (row.group != group) {
      group = row.group;
      listed_as.clear();
    }
    if (!row.action) {
      if (!row.label.isEmpty()) listed_as = row.label;
      continue;
    }
    if (row.label.isEmpty()) {
      fixed_keys.emplace_back(row.key, listed_as.isEmpty() ? row.group : listed_as);
      continue;
    }
    const bool boxed = std::any_of(key_boxes.begin(), key_boxes.end(),
                                   [&](const KeyBox& kb) { return kb.standard == row.key; });
    if (boxed) continue;  // the first row with a standard key has its box
    QString shown = row.key;
    for (const auto& [standard, chosen] : mine)  // a name stored twice: the later one holds
      if (standard == row.key) shown = chosen;
    auto* box = new OneKeyEdit(QKeySequence(shown, QKeySequence::PortableText));
    box->setToolTip("Standard key: " + row.key);
    form->addRow(row.group + " \u00b7 " + row.label, box);
    key_boxes.push_back({row.key, row.label, box});
  }
  auto* standard = new QPushButton("Back to the standard keys");
  connect(standard, &QPushButton::clicked, this, [this] {
    for (const KeyBox& kb : key_boxes)
      kb.box->setKeySequence(QKeySequence(kb.standard, QKeySequence::PortableText));
  });
  form->addRow(standard);

  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMinimumHeight(300);
  scroll->setWidget(inner);
  // The boxes sit on the page's card, not on a panel of their own.
  scroll->viewport()->setAutoFillBackground(false);
  inner->setAutoFillBackground(false);
  return scroll;
}

void OneKeyEdit::keyPressEvent(QKeyEvent* e) {
  QKeySequenceEdit::keyPressEvent(e);
  // Setting the sequence also ends the recording, so the next key starts a new one.
  const QKeySequence held = keySequence();
  if (held.count() > 0) setKeySequence(QKeySequence(held[0]));
}

// ---- Page navigation and the page memory ------------------------------------------------------

void SettingsDialog::_page_chosen(QListWidgetItem* item, QListWidgetItem*) {
  if (item == nullptr) return;
  const QVariant n = item->data(Qt::UserRole);
  if (!n.isValid()) return;
  stack->setCurrentIndex(n.toInt());
}

void SettingsDialog::open_on(const QString& title) {
  for (int row = 0; row < pages->count(); ++row) {
    if (pages->item(row)->text().trimmed() == title) {
      pages->setCurrentRow(row);
      return;
    }
  }
}

void SettingsDialog::done(int code) {
  settings.setValue(PAGE_KEY, pages->currentRow());
  QDialog::done(code);
}

// ---- Saving and restoring ---------------------------------------------------------------------

std::pair<std::vector<std::pair<QString, QString>>, QString> SettingsDialog::_shortcut_choice()
    const {
  // Keys are compared as key combinations, not as text: the toolkit writes the table's
  // "Page Down" back as "PgDown".
  std::vector<std::pair<QKeySequence, QString>> used;
  std::vector<std::pair<QString, QString>> changes;
  for (const KeyBox& kb : key_boxes) {
    const QKeySequence standard(kb.standard, QKeySequence::PortableText);
    QKeySequence key = kb.box != nullptr ? kb.box->keySequence() : QKeySequence();
    if (key.isEmpty()) key = standard;
    const QString text = key.toString(QKeySequence::PortableText);
    for (const auto& [taken, label] : used) {
      if (taken == key)
        return {
            {},
            label + " and " + kb.label + " both use " + text + ". Give one of them another key."};
    }
    used.emplace_back(key, kb.label);
    if (key != standard) changes.emplace_back(kb.standard, text);
  }
  // Two shortcuts on one key both stay silent, so a box may not take a key the host keeps.
  for (const auto& [keys, words] : fixed_keys) {
    const QKeySequence key(keys, QKeySequence::PortableText);
    for (const auto& [taken, label] : used) {
      if (taken == key)
        return {{},
                label + " and " + words + " both use " + key.toString(QKeySequence::PortableText) +
                    ". Give one of them another key."};
    }
  }
  return {changes, QString()};
}

void SettingsDialog::save() {
  const auto [changes, problem] = _shortcut_choice();
  if (!problem.isEmpty()) {
    QMessageBox::warning(this, "Shortcuts", problem);
    return;
  }
  if (!key_boxes.empty()) {
    core::ascii_json::Members members;
    for (const auto& [standard, chosen] : changes)
      members.emplace_back(standard.toStdString(), chosen.toStdString());
    settings.setValue(SHORTCUTS_KEY, QString::fromStdString(core::ascii_json::object(members)));
  }
  for (const auto& [key, control] : widgets) settings.setValue(_where(key), value(control));

  // A store that cannot be written is no save: say so and keep the window open with every edit.
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    const bool access = settings.status() == QSettings::AccessError;
    const std::string failure = (access ? "PermissionError: [Errno 13] Permission denied: '"
                                        : "OSError: the settings file could not be written: '") +
                                QFileInfo(settings.fileName()).fileName().toStdString() + "'";
    log().error("saving the settings failed: %s", failure);
    const core::errors::Shown shown = core::errors::explain(failure);
    QMessageBox::warning(this, QString::fromStdString(shown.title),
                         QString::fromStdString(shown.message));
    return;
  }

  if (!key_boxes.empty()) {
    if (auto* host = dynamic_cast<ShortcutRebindHost*>(parentWidget())) host->rebind_shortcuts();
  }
  if (QWidget* look = widget("theme"))
    theme::apply(qobject_cast<QApplication*>(QCoreApplication::instance()), value(look).toString());
  QMessageBox::information(this, "Settings", "Saved. The rest apply to the next photo you open.");
  accept();
}

void SettingsDialog::restore() {
  const auto it = _keys.find(stack->currentIndex());
  if (it == _keys.end() || it->second.empty()) {
    QMessageBox::information(this, "Nothing to restore", "This page has no stored defaults.");
    return;
  }
  for (const std::string& key : it->second) {
    QWidget* control = widget(key);
    const Field* f = field(key);
    if (control != nullptr && f != nullptr) set_value(control, f->fallback);
  }
}

// ---- Theme switch and printer settings --------------------------------------------------------

void SettingsDialog::flip_theme() {
  const QString name = theme::toggle(qobject_cast<QApplication*>(QCoreApplication::instance()));
  settings.setValue(_where("theme"), name);
  if (QWidget* look = widget("theme")) set_value(look, name);
  _name_theme_btn();
}

void SettingsDialog::_name_theme_btn() {
  theme_btn->setText(theme::is_dark() ? "Light mode" : "Dark mode");
}

void SettingsDialog::open_printer_settings() {
  const QString name = g_default_printer ? g_default_printer() : QPrinterInfo::defaultPrinterName();
  const bool started =
      g_printer_opener ? g_printer_opener(name) : printing::open_windows_printer_settings(name);
  if (!started) {
    log().warning("the printer settings of '%s' could not be opened", name.toStdString());
    QMessageBox::warning(this, "Printer settings",
                         name.isEmpty()
                             ? QString("The list of printers could not be opened on this computer.")
                             : "The settings of the printer \u201c" + name +
                                   "\u201d could not be opened on this computer.");
  }
}

namespace detail {

QString py_str(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return {};
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool() ? "True" : "False";
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      std::string s(buf, end);
      if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
      return QString::fromStdString(s);
    }
    default:
      return v.toString();
  }
}

void set_default_printer_source(std::function<QString()> source) {
  g_default_printer = std::move(source);
}

void set_printer_settings_opener(std::function<bool(const QString& name)> opener) {
  g_printer_opener = std::move(opener);
}

}  // namespace detail

}  // namespace ui::settings_dialog
