// Photos in and sheets out: opening, drops, loading one photo, the crash-recovery list, the batch
// of cut-outs, phone arrivals, export, save and print.
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSpinBox>
#include <QUrl>
#include <chrono>
#include <exception>

#include "core/config.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/photo.h"
#include "core/recovery.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

namespace ui::main_window {

namespace {

const QString FILTER = "Images (*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp)";

QString q(const std::string& s) { return QString::fromStdString(s); }

// The path as the file system spells it, and back.
std::string fs_text(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The folder part of a path as Python's dirname gives it on this platform.
QString dir_name(const QString& path) {
  const qsizetype cut = path.lastIndexOf('/');
  if (cut < 0) return QString();
  QString head = path.left(cut + 1);
  if (head.count('/') == head.size()) return head;  // the root itself
  while (head.endsWith('/')) head.chop(1);
  return head;
}

}  // namespace

void Main::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls())
    e->acceptProposedAction();
  else
    e->ignore();
}

void Main::dropEvent(QDropEvent* e) {
  e->acceptProposedAction();
  QStringList paths;
  for (const QUrl& url : e->mimeData()->urls()) paths << url.toLocalFile();
  open(paths);
}

void Main::open(std::optional<QStringList> path) {
  QStringList files = path.value_or(QStringList());
  if (files.isEmpty())
    files = QFileDialog::getOpenFileNames(this, "Open photo \u2014 or several", _last_dir("open"),
                                          FILTER);
  if (files.isEmpty()) return;
  if (files.size() > MAX_PHOTOS) {
    const auto shown = core::errors::coded(
        "too_many_photos", "Too many photos",
        "Up to " + std::to_string(MAX_PHOTOS) + " photos can be open at once. The first " +
            std::to_string(MAX_PHOTOS) + " of the " + std::to_string(files.size()) +
            " selected will open.");
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    files = files.mid(0, MAX_PHOTOS);
  }
  _remember_dir("open", files.front());
  if (files.size() == 1)
    load(files.front());
  else
    batch(files);
}

void Main::remember_session() {
  std::vector<core::recovery::Entry> photos;
  for (const auto& row : filmstrip->items) photos.emplace_back(fs_text(row.path), row.copies);
  if (photos.empty() && _loaded_path && !_loaded_path->isEmpty())
    photos.emplace_back(fs_text(*_loaded_path), copies->value());
  core::recovery::save(photos);
}

void Main::reopen(const std::vector<std::pair<QString, int>>& photos) {
  if (photos.empty()) return;
  QStringList paths;
  for (const auto& [p, n] : photos) paths << p;
  open(paths);
  if (photos.size() == 1) {
    copies->setValue(photos.front().second);
    return;
  }
  auto& rows = filmstrip->items;
  for (std::size_t i = 0; i < photos.size() && i < rows.size(); ++i)
    if (rows[i].path == photos[i].first) rows[i].copies = photos[i].second;
  filmstrip->relabel();
  const int current = filmstrip->currentRow();
  if (current >= 0 && current < static_cast<int>(rows.size()))
    copies->setValue(rows[static_cast<std::size_t>(current)].copies);
  else if (rows.empty())
    copies->setValue(photos.front().second);
}

QString Main::_last_dir(const QString& key, const QString& filename) const {
  const QString folder = settings->value("dir/" + key, QString()).toString();
  if (folder.isEmpty()) return filename;
  return folder.endsWith('/') ? folder + filename : folder + "/" + filename;
}

void Main::_remember_dir(const QString& key, const QString& path) {
  settings->setValue("dir/" + key, dir_name(path));
}

void Main::open_raw() {
  const QString path =
      QFileDialog::getOpenFileName(this, "Open photo as-is", _last_dir("open"), FILTER);
  if (path.isEmpty()) return;
  _remember_dir("open", path);
  keep_bg->setChecked(true);
  load(path);
}

void Main::load(const QString& path) {
  if (filmstrip->count() >= MAX_PHOTOS) {
    set_status(
        QString("Up to %1 photos can be open at once \u2014 remove one before adding another.")
            .arg(MAX_PHOTOS));
    return;
  }
  cv::Mat opened;
  try {
    opened = core::photo::open_photo(std::filesystem::path(fs_text(path)));
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    core::log::get_logger("ui.main_window")
        .exception(core::log::stage("open", fs_text(path)), "opening a photo failed");
    const auto shown = core::errors::explain(failure);
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    return;
  }
  original = core::pipeline::Image::make(std::move(opened));
  _sync_photo_buttons();
  // Counting "photo_open" arrives with the usage counts.
  _opened_at =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  if (!filmstrip->items.empty()) {
    // The photo joins the open batch; selecting its row puts it on screen. Its opened pixels are
    // held so that the selection does not read the file again.
    filmstrip->remember(path, original);
    const int row = filmstrip->add(path, nullptr, original, true);
    const QString size_name = ui::settings_dialog::load(*settings)["photo_size"].toString();
    for (const auto& named : core::config::PHOTO_SIZES) {
      if (QString::fromUtf8(named.name.data(), static_cast<qsizetype>(named.name.size())) !=
          size_name)
        continue;
      const MmSize own{named.width_mm, named.height_mm};
      if (own != shop_mm()) filmstrip->shapes[path] = own;
      break;
    }
    filmstrip->refresh();
    filmstrip->setCurrentRow(row);
    return;
  }
  cutout.reset();
  _loaded_path = path;
  remember_session();
  _beauty.clear();
  _caption.reset();
  if (!_keep_crop) {
    manual_crop.reset();
    _restore_size_after_crop();
  }
  set_sliders({100, 100, 100, 100, 100, 100});
  reset_look();
  _invalidate();
  _history.clear();
  _hindex = -1;
  rebuild();
  if (auto_remove && !keep_bg->isChecked()) strip_bg();
}
QString Main::_photo_name() const {
  if (!_loaded_path || _loaded_path->isEmpty()) return QString();
  const QString name = _loaded_path->mid(_loaded_path->lastIndexOf('/') + 1);
  const qsizetype dot = name.lastIndexOf('.');
  return dot > 0 ? name.left(dot) : name;
}
void Main::_photo_arrived(const QString&, const QString&, const QString&) {}
QString Main::_phone_arrivals_say(const QString&) { return QString(); }
void Main::_forget_phone_burst() {}

}  // namespace ui::main_window
