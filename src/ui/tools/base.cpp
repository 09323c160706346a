// The tool-window base: construction and hooks, the file list, the run and its endings, the
// per-file marks, the remembered controls, the output folder and the drag-out preview.

#include "ui/tools/base.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/log.h"
#include "platform/paths.h"
#include "ui/desktop.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace fs = std::filesystem;

namespace ui::tools::base {

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.tools.base");
  return logger;
}

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
fs::path path_of(const QString& text) { return fs::path(text.toStdString()); }

std::function<void(QDrag&, Qt::DropActions)>& drag_runner() {
  static std::function<void(QDrag&, Qt::DropActions)> runner;
  return runner;
}

std::function<QString()>& documents_source() {
  static std::function<QString()> source;
  return source;
}

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A stored value as a real number, as Python's float() reads it; ValueError when it reads as none.
double as_float(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QString:
    case QMetaType::QByteArray:
      if (auto number = detail::py_float(value.toString())) return *number;
      throw core::errors::ValueError("could not convert the text to a number");
    default:
      throw core::errors::ValueError("the stored value has no number form");
  }
}

}  // namespace

// ------------------------------------------------------------------------------ detail

namespace detail {

std::optional<double> py_float(const QString& text) {
  const std::string s = text.trimmed().toStdString();
  if (s.empty()) return std::nullopt;
  std::string_view body(s);
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string lower(body);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");
  // digits [. digits] [e [+-] digits], an underscore only between two digits.
  std::string clean;
  std::size_t i = 0, mantissa_digits = 0;
  auto digits = [&](std::size_t& count) {
    while (i < body.size()) {
      const char c = body[i];
      if (c >= '0' && c <= '9') {
        clean += c;
        ++count;
        ++i;
      } else if (c == '_' && count > 0 && i + 1 < body.size() && body[i - 1] >= '0' &&
                 body[i - 1] <= '9' && body[i + 1] >= '0' && body[i + 1] <= '9') {
        ++i;
      } else {
        break;
      }
    }
  };
  digits(mantissa_digits);
  if (i < body.size() && body[i] == '.') {
    clean += '.';
    ++i;
    std::size_t fraction = 0;
    digits(fraction);
    mantissa_digits += fraction;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    clean += 'e';
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) clean += body[i++];
    std::size_t exponent = 0;
    digits(exponent);
    if (exponent == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // strtod in the C locale (the program keeps LC_NUMERIC at "C"); a number past the largest
  // double becomes infinite, as in Python.
  const double v = std::strtod(clean.c_str(), nullptr);
  return negative ? -v : v;
}

QString text_form(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16) {
        return QString::number(d, 'f', 0) + QStringLiteral(".0");
      }
      char buf[64];
      const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
      return QString::fromLatin1(buf, end - buf);
    }
    default:
      return value.toString();
  }
}

void set_drag_runner(std::function<void(QDrag&, Qt::DropActions)> runner) {
  drag_runner() = std::move(runner);
}

void set_documents_source(std::function<QString()> source) {
  documents_source() = std::move(source);
}

QImage preview_image(const fs::path& path, int px) {
  QImageReader reader(q(path));
  // Only the pixels that will be shown are decoded: a JPEG is scaled down inside its decoder,
  // which keeps a camera's 24-megapixel file from holding the window up. A format that cannot
  // tell its size before reading is read whole.
  const QSize size = reader.size();
  if (size.isValid()) {
    const QSize fit = size.scaled(px, px, Qt::KeepAspectRatio);
    if (fit.width() < size.width()) reader.setScaledSize(fit);
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.size() != image.size().scaled(px, px, Qt::KeepAspectRatio)) {
    image = image.scaled(px, px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace detail

// ------------------------------------------------------------------------------ the folder

fs::path default_folder() {
  const QString docs = documents_source()
                           ? documents_source()()
                           : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const fs::path home = platform::paths::home_dir();
  const fs::path folder = (docs.isEmpty() ? home : path_of(docs)) / "Quorvel";
  try {
    fs::create_directories(folder);
  } catch (const std::exception&) {
    log().exception("could not make the default output folder");
    return home;
  }
  return folder;
}

// ------------------------------------------------------------------------------ marks

void Marks::set(const fs::path& path, Mark mark) {
  by_key_[platform::paths::compare_key(path.string())] = std::move(mark);
}

const Mark* Marks::find(const fs::path& path) const {
  const auto it = by_key_.find(platform::paths::compare_key(path.string()));
  return it == by_key_.end() ? nullptr : &it->second;
}

// ------------------------------------------------------------------------------ DragOut

DragOut::DragOut(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
}

void DragOut::set_files(const std::vector<fs::path>& paths) {
  files.clear();
  for (const auto& p : paths) {
    if (present(p)) files.push_back(p);
  }
  setCursor(files.empty() ? Qt::ArrowCursor : Qt::OpenHandCursor);
  setToolTip(files.empty() ? QString() : q(DRAG_TIP));
}

QMimeData* DragOut::mime() const {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const auto& p : files) urls.append(QUrl::fromLocalFile(q(p)));
  data->setUrls(urls);
  return data;
}

void DragOut::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !files.empty()) _pressed = event->position().toPoint();
  QLabel::mousePressEvent(event);
}

void DragOut::mouseMoveEvent(QMouseEvent* event) {
  if (!_pressed || files.empty()) {
    QLabel::mouseMoveEvent(event);
    return;
  }
  if ((event->position().toPoint() - *_pressed).manhattanLength() <
      QApplication::startDragDistance()) {
    return;
  }
  _pressed.reset();
  QPointer<QDrag> drag = new QDrag(this);
  drag->setMimeData(mime());
  const QPixmap shown = pixmap();
  if (!shown.isNull()) {
    drag->setPixmap(shown.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  if (drag_runner()) {
    drag_runner()(*drag, Qt::CopyAction);
  } else {
    drag->exec(Qt::CopyAction);
  }
  if (drag) drag->deleteLater();
}

void DragOut::mouseReleaseEvent(QMouseEvent* event) {
  _pressed.reset();
  QLabel::mouseReleaseEvent(event);
}

// ------------------------------------------------------------------------------ ToolWindow

ToolWindow::ToolWindow(QWidget* parent) : QDialog(parent) {}

ToolWindow::~ToolWindow() {
  // The preview may still be outside the layout (a tool that took it out): it has no parent then.
  if (preview && !preview->parent()) delete preview;
}

QString ToolWindow::TITLE() const { return QStringLiteral("Tool"); }
QString ToolWindow::INTRO() const { return {}; }
QString ToolWindow::FILTER() const {
  return QStringLiteral("Pictures (*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp *.heic)");
}
QString ToolWindow::RUN_TEXT() const { return QStringLiteral("Make the files"); }
bool ToolWindow::NEEDS_FOLDER() const { return true; }

QString ToolWindow::class_name() const {
  const QString full = QString::fromLatin1(metaObject()->className());
  const qsizetype cut = full.lastIndexOf(QStringLiteral("::"));
  return cut < 0 ? full : full.mid(cut + 2);
}

void ToolWindow::build_settings(QFormLayout*) {}

Work ToolWindow::job(const std::vector<fs::path>&, const fs::path&) {
  throw std::logic_error(class_name().toStdString() + " does not name its work (job)");
}

QString ToolWindow::describe(const Result&) { return QStringLiteral("Finished."); }

void ToolWindow::settings_restored() {}

Marks ToolWindow::marks(const Result& result) {
  Marks out;
  if (const auto* answers = std::get_if<std::vector<FileAnswer>>(&result.value)) {
    for (const auto& a : *answers) {
      if (!a.source) continue;
      out.set(*a.source, Mark{a.status != "fail", a.message});
    }
  }
  return out;
}

std::vector<fs::path> ToolWindow::outputs(const Result& result) {
  std::vector<fs::path> out;
  if (const auto* answers = std::get_if<std::vector<FileAnswer>>(&result.value)) {
    for (const auto& a : *answers) {
      if (const fs::path p = a.path(); !p.empty()) out.push_back(p);
    }
  } else if (const auto* paths = std::get_if<std::vector<fs::path>>(&result.value)) {
    out = *paths;
  }
  return out;
}

void ToolWindow::build() {
  setWindowTitle(TITLE());
  setMinimumWidth(560);
  setAcceptDrops(true);

  _job.reset();
  _kept.clear();
  _written.clear();
  const fs::path fallback = default_folder();
  dest = path_of(_remembered(QStringLiteral("tool_dest"), q(fallback)));

  files = new QListWidget;
  files->setSelectionMode(QAbstractItemView::ExtendedSelection);
  files->setMinimumHeight(120);

  dest_label = new QLabel(QDir::toNativeSeparators(q(dest)), this);
  dest_label->setWordWrap(true);
  status = new QLabel(INTRO());
  status->setWordWrap(true);
  bar = new QProgressBar;
  bar->hide();
  preview = new DragOut;
  preview->hide();

  run_btn = new QPushButton(RUN_TEXT());
  run_btn->setProperty("primary", true);
  connect(run_btn, &QPushButton::clicked, this, &ToolWindow::start);
  stop_btn = new QPushButton(QStringLiteral("Stop"));
  connect(stop_btn, &QPushButton::clicked, this, &ToolWindow::stop);
  stop_btn->hide();
  open_btn = new QPushButton(QStringLiteral("Open the folder"));
  connect(open_btn, &QPushButton::clicked, this, &ToolWindow::open_folder);
  open_btn->hide();

  auto* add_btn = new QPushButton(QString::fromUtf8("Add files\u2026"));
  connect(add_btn, &QPushButton::clicked, this, &ToolWindow::add_files);
  auto* remove_btn = new QPushButton(QStringLiteral("Remove"));
  connect(remove_btn, &QPushButton::clicked, this, &ToolWindow::remove_selected);
  auto* clear_btn = new QPushButton(QStringLiteral("Clear the list"));
  connect(clear_btn, &QPushButton::clicked, this, &ToolWindow::clear_files);

  auto* del = new QShortcut(QKeySequence(QKeySequence::Delete), files);
  del->setContext(Qt::WidgetShortcut);
  connect(del, &QShortcut::activated, this, &ToolWindow::remove_selected);

  auto* folder_btn = new QPushButton(QString::fromUtf8("Change folder\u2026"));
  connect(folder_btn, &QPushButton::clicked, this, &ToolWindow::choose_folder);

  auto* layout = new QVBoxLayout(this);
  if (const QString intro = INTRO(); !intro.isEmpty()) {
    auto* label = new QLabel(intro);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  layout->addWidget(_group(QString::fromUtf8("1 \u00b7 Files  (or drag them in)"),
                           {files, _row({add_btn, remove_btn, clear_btn})}));

  auto* form = new QFormLayout;
  build_settings(form);
  if (form->rowCount() > 0) {
    auto* holder = new QWidget;
    holder->setLayout(form);
    layout->addWidget(_group(QString::fromUtf8("2 \u00b7 Settings"), {holder}));
  } else {
    delete form;
  }

  if (NEEDS_FOLDER()) {
    layout->addWidget(
        _group(QString::fromUtf8("3 \u00b7 Save into"), {dest_label, _row({folder_btn})}));
  } else {
    dest_label->hide();
    delete folder_btn;
  }
  layout->addWidget(preview);
  layout->addWidget(bar);
  layout->addWidget(status);
  layout->addWidget(_row({open_btn, stop_btn, run_btn}), 0, Qt::AlignRight);

  ui::theme::secondary(dest_label);
  _restore_settings();
}

void ToolWindow::remember_widget(QWidget* widget, const QString& key) {
  for (auto& [k, w] : _kept) {
    if (k == key) {
      w = widget;
      return;
    }
  }
  _kept.emplace_back(key, widget);
}

// ------------------------------------------------------------------------------ settings memory

QVariant ToolWindow::_value(QWidget* widget) {
  if (auto* box = qobject_cast<QComboBox*>(widget)) return box->currentText();
  if (auto* spin = qobject_cast<QSpinBox*>(widget)) return spin->value();
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) return spin->value();
  if (auto* tick = qobject_cast<QCheckBox*>(widget)) return tick->isChecked();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  return {};
}

void ToolWindow::_apply(QWidget* widget, const QVariant& value) {
  if (auto* box = qobject_cast<QComboBox*>(widget)) {
    const int index = box->findText(detail::text_form(value));
    if (index >= 0) box->setCurrentIndex(index);
  } else if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    // float() then int(): the fraction goes toward zero. What has no whole number (NaN, an
    // infinity) or lies past the box's int is refused rather than cast.
    const double whole = std::trunc(as_float(value));
    if (!std::isfinite(whole) || whole < double(INT_MIN) || whole > double(INT_MAX)) {
      throw core::errors::ValueError("the stored number has no whole-number form");
    }
    spin->setValue(static_cast<int>(whole));
  } else if (auto* dspin = qobject_cast<QDoubleSpinBox*>(widget)) {
    const double number = as_float(value);
    if (std::isnan(number)) throw core::errors::ValueError("the stored number is not a number");
    dspin->setValue(number);
  } else if (auto* tick = qobject_cast<QCheckBox*>(widget)) {
    const QString text = detail::text_form(value).toLower();
    tick->setChecked(text == QLatin1String("true") || text == QLatin1String("1"));
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(detail::text_form(value));
  }
}

void ToolWindow::_save_settings() {
  auto store = ui::store::settings();
  const QString prefix = QStringLiteral("tools/") + class_name() + QLatin1Char('/');
  for (const auto& [key, widget] : _kept) {
    const QVariant value = _value(widget);
    if (!value.isValid()) continue;
    store->setValue(prefix + key, value);
  }
}

void ToolWindow::_restore_settings() {
  auto store = ui::store::settings();
  const QString prefix = QStringLiteral("tools/") + class_name() + QLatin1Char('/');
  for (const auto& [key, widget] : _kept) {
    if (!store->contains(prefix + key)) continue;
    try {
      _apply(widget, store->value(prefix + key));
    } catch (const core::errors::ValueError&) {
      log().info("ignored a stored value for %s", key.toStdString());
    }
  }
  settings_restored();
}

QString ToolWindow::_remembered(const QString& key, const QString& fallback) const {
  auto store = ui::store::settings();
  const QString full = QStringLiteral("tools/") + key;
  if (!store->contains(full)) return fallback;
  return detail::text_form(store->value(full));
}

void ToolWindow::_remember(const QString& key, const QString& value) {
  ui::store::settings()->setValue(QStringLiteral("tools/") + key, value);
}

QGroupBox* ToolWindow::_group(const QString& title, std::initializer_list<QWidget*> widgets) {
  auto* box = new QGroupBox(title);
  auto* layout = new QVBoxLayout(box);
  for (QWidget* w : widgets) layout->addWidget(w);
  return box;
}

QWidget* ToolWindow::_row(std::initializer_list<QWidget*> widgets) {
  auto* holder = new QWidget;
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  for (QWidget* w : widgets) layout->addWidget(w);
  layout->addStretch();
  return holder;
}

// ------------------------------------------------------------------------------ the file list

std::vector<fs::path> ToolWindow::paths() const {
  std::vector<fs::path> out;
  out.reserve(std::size_t(files->count()));
  for (int i = 0; i < files->count(); ++i) {
    out.push_back(path_of(files->item(i)->data(Qt::UserRole).toString()));
  }
  return out;
}

void ToolWindow::add(const QStringList& chosen) {
  // One row per file, as the platform compares file names: here "Photo.jpg" and "photo.jpg" are
  // two files, while "a//b.jpg" and "a/./b.jpg" are one.
  std::set<std::string> keys;
  for (const auto& p : paths()) keys.insert(platform::paths::compare_key(p.string()));
  int repeated = 0;
  for (const QString& entry : chosen) {
    if (!keys.insert(platform::paths::compare_key(entry.toStdString())).second) {
      ++repeated;
      continue;
    }
    auto* item = new QListWidgetItem(q(path_of(entry).filename()));
    item->setData(Qt::UserRole, entry);
    files->addItem(item);
  }
  if (chosen.isEmpty()) return;
  _clear_marks();
  const int count = files->count();
  QString line = QString::number(count) + QStringLiteral(" file") +
                 (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" ready.");
  if (repeated > 0) {
    line += QLatin1Char(' ') + QString::number(repeated) + QLatin1Char(' ') +
            (repeated == 1 ? QStringLiteral("was") : QStringLiteral("were")) +
            QStringLiteral(" already in the list.");
  }
  status->setText(line);
}

void ToolWindow::add_files() {
  const QString start_in = _remembered(QStringLiteral("tool_open"), q(platform::paths::home_dir()));
  const QStringList chosen =
      QFileDialog::getOpenFileNames(this, QStringLiteral("Choose files"), start_in, FILTER());
  if (chosen.isEmpty()) return;
  _remember(QStringLiteral("tool_open"), q(path_of(chosen.front()).parent_path()));
  add(chosen);
}

void ToolWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ToolWindow::dropEvent(QDropEvent* event) {
  QStringList found;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (!url.isLocalFile()) continue;
    const QString local = url.toLocalFile();
    if (QFileInfo(local).isFile()) found.append(local);
  }
  if (found.isEmpty()) return;
  add(found);
  event->acceptProposedAction();
}

void ToolWindow::remove_selected() {
  for (QListWidgetItem* item : files->selectedItems()) delete files->takeItem(files->row(item));
}

void ToolWindow::clear_files() {
  files->clear();
  _clear_marks();
  status->setText(QStringLiteral("The list is empty."));
}

// ------------------------------------------------------------------------------ the folder

void ToolWindow::choose_folder() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, QStringLiteral("Save into"), q(dest));
  if (chosen.isEmpty()) return;
  dest = path_of(chosen);
  dest_label->setText(chosen);
  _remember(QStringLiteral("tool_dest"), chosen);
}

void ToolWindow::open_folder() {
  for (const auto& made : _written) {
    if (present(made)) {
      ui::desktop::show_in_folder(made);
      return;
    }
  }
  ui::desktop::open_folder(dest);
}

// ------------------------------------------------------------------------------ the run

void ToolWindow::start() {
  const std::vector<fs::path> listed = paths();
  if (listed.empty()) {
    status->setText(QStringLiteral("Add a file first."));
    return;
  }
  std::error_code ec;
  if (NEEDS_FOLDER() && !fs::is_directory(dest, ec)) {
    status->setText(QStringLiteral("Choose a folder to save into."));
    return;
  }
  Work work;
  try {
    work = job(listed, dest);
  } catch (const core::errors::ValueError& refused) {
    status->setText(QString::fromStdString(refused.what()));
    return;
  } catch (...) {
    // A slot is no place for an exception: the tool's fault is logged and explained here.
    log().exception("%s could not start its run", class_name().toStdString());
    status->setText(
        QString::fromStdString(core::errors::explain(std::current_exception()).message));
    return;
  }
  _clear_marks();
  busy(true);
  // Only the answers of the run started last reach the window.
  const quint64 run = ++runs_;
  ui::jobs::Handlers<Result> handlers;
  handlers.on_done = [this, run](Result result) {
    if (run == runs_) job_done(result);
  };
  handlers.on_fail = [this, run](const QString& message) {
    if (run == runs_) job_failed(message);
  };
  handlers.on_stop = [this, run] {
    if (run == runs_) job_stopped();
  };
  handlers.on_progress = [this, run](std::int64_t done, std::int64_t total) {
    if (run == runs_) progress(done, total);
  };
  handlers.on_note = [this, run](const QString& text) {
    if (run == runs_) status->setText(text);
  };
  _job = ui::jobs::run(this, work.name, std::move(work.fn), std::move(handlers));
}

void ToolWindow::stop() {
  if (!_job) return;
  _job->cancel();
  stop_btn->setEnabled(false);
  status->setText(QString::fromUtf8("Stopping\u2026"));
}

void ToolWindow::busy(bool on) {
  run_btn->setEnabled(!on);
  stop_btn->setVisible(on);
  stop_btn->setEnabled(on);
  bar->setVisible(on);
  bar->setRange(0, 0);
  if (on) {
    open_btn->hide();
    status->setText(QString::fromUtf8("Working\u2026"));
  }
}

void ToolWindow::progress(std::int64_t done, std::int64_t total) {
  const auto clamp = [](std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX));
  };
  bar->setRange(0, clamp(total));
  bar->setValue(clamp(done));
}

void ToolWindow::job_done(const Result& result) {
  busy(false);
  try {
    _show_marks(marks(result));
    _written = outputs(result);
    _show_preview();
    open_btn->setVisible(!_written.empty());
    status->setText(describe(result));
    _save_settings();
  } catch (...) {
    log().exception("%s could not show its run", class_name().toStdString());
    status->setText(
        QString::fromStdString(core::errors::explain(std::current_exception()).message));
  }
}

void ToolWindow::job_failed(const QString& message) {
  busy(false);
  status->setText(message);
}

void ToolWindow::job_stopped() {
  busy(false);
  status->setText(QStringLiteral("Stopped. The files already finished are saved."));
  open_btn->show();
}

// ------------------------------------------------------------------------------ marks and preview

void ToolWindow::_clear_marks() {
  const QString ok = q(OK_MARK), bad = q(BAD_MARK);
  for (int i = 0; i < files->count(); ++i) {
    QListWidgetItem* item = files->item(i);
    QString text = item->text();
    if (text.startsWith(ok)) text.remove(0, ok.size());
    if (text.startsWith(bad)) text.remove(0, bad.size());
    item->setText(text);
    item->setToolTip(QString());
  }
  preview->hide();
}

void ToolWindow::_show_marks(const Marks& marks) {
  for (int i = 0; i < files->count(); ++i) {
    QListWidgetItem* item = files->item(i);
    const Mark* mark = marks.find(path_of(item->data(Qt::UserRole).toString()));
    if (!mark) continue;
    item->setText(q(mark->worked ? OK_MARK : BAD_MARK) + item->text());
    if (!mark->message.empty()) {
      item->setToolTip(QString::fromStdString(mark->message));
    } else {
      item->setToolTip(mark->worked ? QStringLiteral("Done") : QString());
    }
  }
}

void ToolWindow::_show_preview() {
  std::vector<fs::path> made;
  for (const auto& p : _written) {
    if (present(p)) made.push_back(p);
  }
  if (made.empty()) return;
  preview->set_files(made);
  QPixmap picture;
  for (const auto& p : made) {
    std::string suffix = p.extension().string();
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(PREVIEWABLE.begin(), PREVIEWABLE.end(), suffix) == PREVIEWABLE.end()) continue;
    picture = QPixmap::fromImage(detail::preview_image(p, PREVIEW_PX));
    break;
  }
  if (!picture.isNull()) {
    preview->setPixmap(
        picture.scaled(PREVIEW_PX, PREVIEW_PX, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  } else {
    preview->clear();
    const QString what = made.size() == 1 ? q(made.front().filename())
                                          : QString::number(made.size()) + QStringLiteral(" files");
    preview->setText(QString::fromUtf8("\U0001F4C4  ") + what);
  }
  QStringList names;
  for (std::size_t i = 0; i < made.size() && i < 10; ++i) names.append(q(made[i].filename()));
  preview->setToolTip(preview->toolTip() + QLatin1Char('\n') + names.join(QLatin1Char('\n')));
  preview->show();
}

// ------------------------------------------------------------------------------ closing

void ToolWindow::closing() {
  if (closed_) return;
  closed_ = true;
  if (_job) _job->cancel();
  _save_settings();
}

void ToolWindow::closeEvent(QCloseEvent* event) {
  closing();
  QDialog::closeEvent(event);
}

void ToolWindow::done(int result) {
  closing();
  QDialog::done(result);
}

void ToolWindow::showEvent(QShowEvent* event) {
  closed_ = false;
  QDialog::showEvent(event);
}

}  // namespace ui::tools::base
