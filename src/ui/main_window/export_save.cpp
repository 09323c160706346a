// Sheets and photos out to files: the sheet exported at 300 dpi, the format drop-down and its menu,
// and the finished photo saved on its own, optionally fitted into a KB window.
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSettings>
#include <QToolButton>
#include <cmath>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "core/config.h"
#include "core/errors.h"
#include "core/export.h"
#include "core/file_io.h"
#include "core/incidents.h"
#include "core/layout.h"
#include "core/log.h"
#include "core/usage.h"
#include "ui/batch.h"
#include "ui/main_window.h"

namespace ui::main_window {

namespace {

namespace fs = std::filesystem;

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The path as the file system spells it, and back.
fs::path fs_path(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }
QString from_fs(const fs::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}
std::vector<fs::path> fs_paths(const QStringList& paths) {
  std::vector<fs::path> out;
  for (const QString& p : paths) out.push_back(fs_path(p));
  return out;
}

// Whether the file name has an extension as os.path.splitext sees one: a dot after the name's
// leading dots.
bool has_extension(const QString& path) {
  QString name = path.mid(path.lastIndexOf('/') + 1);
  while (name.startsWith('.')) name.remove(0, 1);
  return name.contains('.');
}

// The extension of the format a Save dialog filter names by its first word, else `fallback`.
QString ext_of_filter(const QString& filter, const QString& fallback) {
  const QString word = filter.section(' ', 0, 0);
  for (const auto& [name, ext] : core::export_::EXTENSIONS)
    if (q(name) == word) return q(ext);
  return fallback;
}

QString joined(const QString& folder, const QString& name) {
  return folder.endsWith('/') ? folder + name : folder + "/" + name;
}

// "Saved <file> in <folder>": the file's name and its folder's last part, never a whole path.
QString saved_line(const fs::path& written) {
  return "Saved " + from_fs(written.filename()) + " in " +
         from_fs(core::file_io::folder_name(written.parent_path()));
}

// A stored whole number as int() reads it: a number is truncated toward zero, a text must spell
// a whole number; anything else is a value failure.
int whole_number(QSettings& settings, const QString& key, int fallback) {
  const QVariant v = settings.value(key, fallback);
  bool ok = false;
  if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
    const double d = v.toDouble(&ok);
    if (ok && std::isfinite(d)) return static_cast<int>(d);
  } else {
    const int n = v.toString().trimmed().toInt(&ok);
    if (ok) return n;
  }
  throw core::errors::ValueError("the setting " + key.toStdString() + " is not a whole number");
}

// Shows a failure that stopped a write in a warning box when the operator can act on it: one of
// the operating system (where the file was going among them), a refused value or lack of memory.
// False for any other kind, which the caller passes on.
bool shown_in_box(QWidget* parent, std::exception_ptr failure, const char* stage) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::errors::OSError&) {
  } catch (const core::errors::ValueError&) {
  } catch (const core::errors::MemoryError&) {
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  } catch (...) {
    return false;
  }
  logger().warning(core::log::stage(stage), "%s", core::log::describe(failure));
  const auto shown = core::errors::explain(failure);
  QMessageBox::warning(parent, QString::fromStdString(shown.title),
                       QString::fromStdString(shown.message));
  return true;
}

// Runs a command reached from a control, a key or the shell: a failure the command leaves
// unhandled goes to the program's handler for uncaught failures instead of unwinding through
// Qt's event delivery.
template <class F>
void as_command(F&& command) {
  try {
    command();
  } catch (...) {
    core::incidents::uncaught(std::current_exception());
  }
}

}  // namespace

QString Main::export_ext() const {
  const QString ext =
      format_box->currentIndex() < 0 ? QString() : format_box->currentData().toString();
  return ext.isEmpty() ? QStringLiteral(".pdf") : ext;
}

QStringList Main::_inputs() const {
  QStringList inputs{_loaded_path.value_or(QString())};
  for (const auto& row : filmstrip->items) inputs << row.path;
  return inputs;
}

void Main::_export_as(int index) {
  format_box->setCurrentIndex(index);
  export_();
}

void Main::_format_changed() {
  settings->setValue("export_format", export_ext());
  for (QAction* action : format_actions->actions())
    action->setChecked(action->data().toInt() == format_box->currentIndex());
  save_btn->setToolTip("Save the photo on its own \u2014 the arrow has the sheet as " +
                       format_box->currentText().section(' ', 0, 0));
}

void Main::export_(std::optional<QString> path) {
  as_command([&] {
    if (!_sheet_ready() || !_quality_ok_to_print("Export")) return;
    const QString ext = export_ext();
    QString target;
    bool replace_ok = false;
    if (!path || path->isEmpty()) {
      QString filter;
      for (const QString& part : q(core::export_::FILTERS).split(";;"))
        if (part.contains(ext)) {
          filter = part;
          break;
        }
      target =
          QFileDialog::getSaveFileName(this, "Export sheet", _last_dir("export", "sheet" + ext),
                                       q(core::export_::FILTERS), &filter);
      if (target.isEmpty()) return;
      // Only the very path the dialog asked about may replace a file.
      replace_ok = true;
      if (!has_extension(target)) {
        target += ext_of_filter(filter, ext);
        replace_ok = false;
      }
    } else {
      target = *path;
    }
    const fs::path out =
        core::file_io::output_path(fs_path(target), fs_paths(_inputs()), replace_ok);
    try {
      core::export_::export_(sheet_image(), out, 95, replace_ok);
    } catch (...) {
      if (!shown_in_box(this, std::current_exception(), "export")) throw;
      return;
    }
    _remember_dir("export", from_fs(out));
    core::usage::add("sheet_export");
    _count_sheet_detail(1);
    set_status(saved_line(out));
  });
}

cv::Mat Main::printable_photo() {
  if (!original) return {};
  _full_now();
  const MmSize photo_mm = _mm(size_box, core::config::PHOTO_SIZES);
  const cv::Mat photo = _composed_photo(photo_mm).photo->image->mat();
  return core::layout::one(photo, photo_mm.first, photo_mm.second);
}

std::optional<OutputTarget> Main::_save_target(const QString& name, const QString& ext) {
  const std::vector<fs::path> inputs = fs_paths(_inputs());
  const QString folder = settings->value("default/save_dir", QString()).toString();
  if (!folder.isEmpty() && !stored_flag(*settings, "default/save_ask", true))
    return OutputTarget{
        from_fs(core::file_io::output_path(fs_path(joined(folder, name + ext)), inputs, false)),
        false};
  const QString base =
      folder.isEmpty() ? settings->value("dir/save", QString()).toString() : folder;
  const QString start = base.isEmpty() ? name + ext : joined(base, name + ext);
  QString filter;
  QString chosen =
      QFileDialog::getSaveFileName(this, "Save photo", start, q(core::export_::FILTERS), &filter);
  bool replace_ok = true;
  if (!chosen.isEmpty() && !has_extension(chosen)) {
    chosen += ext_of_filter(filter, ext);
    replace_ok = false;
  }
  if (chosen.isEmpty()) return std::nullopt;
  return OutputTarget{from_fs(core::file_io::output_path(fs_path(chosen), inputs, replace_ok)),
                      replace_ok};
}

QString Main::write_photo(const QString& path, bool replace) {
  const int quality = whole_number(*settings, "default/save_quality", 95);
  const int min_kb = whole_number(*settings, "default/save_min_kb", 0);
  const int max_kb = whole_number(*settings, "default/save_max_kb", 0);
  return QString::fromStdString(core::export_::export_photo(printable_photo(), fs_path(path),
                                                            quality, min_kb, max_kb, replace));
}

QString Main::save_ext() const {
  const QString name = settings->value("default/save_format", "PNG").toString();
  for (const auto& [format, ext] : core::export_::EXTENSIONS)
    if (q(format) == name) return q(ext);
  return ".png";
}

void Main::save_photo(std::optional<QString> path, std::optional<QString> ext) {
  as_command([&] {
    if (!original) {
      set_status("Open a photo first");
      return;
    }
    OutputTarget target;
    if (path && !path->isEmpty()) {
      target.path = from_fs(core::file_io::output_path(fs_path(*path), fs_paths(_inputs()), false));
    } else {
      const QString name = _photo_name();
      const auto chosen = _save_target(name.isEmpty() ? QStringLiteral("photo") : name,
                                       ext && !ext->isEmpty() ? *ext : save_ext());
      if (!chosen) return;
      target = *chosen;
    }
    QString note;
    try {
      note = write_photo(target.path, target.replace);
    } catch (...) {
      if (!shown_in_box(this, std::current_exception(), "save")) throw;
      return;
    }
    _remember_dir("save", target.path);
    core::usage::add("photo_save");
    const QString line = saved_line(fs_path(target.path));
    set_status(note.isEmpty() ? line : line + ". " + note);
  });
}

}  // namespace ui::main_window
