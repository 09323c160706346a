// The batch filmstrip: rows and tiles, switching the working photo, the remove badge, copies,
// removal and reordering, and saving or exporting the whole batch.
#include "ui/batch.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QCheckBox>
#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <filesystem>
#include <new>
#include <opencv2/imgproc.hpp>
#include <string>

#include "core/background_passes.h"
#include "core/errors.h"
#include "core/export.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/photo.h"
#include "core/usage.h"
#include "ui/mask_edit.h"
#include "ui/preview.h"

namespace ui::batch {

namespace {

namespace fs = std::filesystem;
using core::pipeline::ImagePtr;

core::log::Logger& logger() { return core::log::get_logger("ui.batch"); }

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string text(const QString& s) { return s.toStdString(); }
fs::path fs_path(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }
QString from_fs(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }
std::vector<fs::path> fs_paths(const QStringList& paths) {
  std::vector<fs::path> out;
  for (const QString& p : paths) out.push_back(fs_path(p));
  return out;
}

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// The first `n` code points of `s`.
QString first_chars(const QString& s, int n) {
  const auto points = s.toUcs4();
  return QString::fromUcs4(points.constData(), std::min<qsizetype>(points.size(), n));
}

QString folder_name(const QString& folder) { return q(core::file_io::folder_name(fs_path(folder))); }


constexpr const char* TILE_STYLE =
    "QListWidget { background: transparent; }"
    "QListWidget::item { border: 2px solid transparent; border-radius: 8px; padding: 4px;"
    " color: palette(text); }"
    "QListWidget::item:hover { background: rgba(128, 128, 128, 0.12); }"
    "QListWidget::item:selected { border-color: palette(highlight);"
    " background: rgba(128, 128, 128, 0.18); color: palette(text); font-weight: 600; }";

}  // namespace

bool is_file_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::errors::OSError&) {
    return true;
  } catch (const core::errors::BadPhotoError&) {
    return true;
  } catch (const std::system_error&) {
    return true;  // a file the system would not open or read
  } catch (...) {
    return false;
  }
}

Filmstrip::Filmstrip(ui::main_window::Main* main) : main_(main) {
  setViewMode(QListView::IconMode);
  setFlow(QListView::LeftToRight);
  setIconSize(QSize(TILE_W, FILM_THUMB));
  setMaximumHeight(FILM_THUMB + 44);
  setMinimumHeight(FILM_THUMB / 2);
  setWrapping(false);
  setMovement(QListView::Static);
  setSpacing(6);
  setFrameShape(QFrame::NoFrame);
  setStyleSheet(TILE_STYLE);
  connect(this, &QListWidget::currentRowChanged, this, [this](int row) { select(row); });
  viewport()->installEventFilter(this);
  viewport()->setMouseTracking(true);
  hide();
  auto* drop = new QAction("Remove from batch", this);
  drop->setShortcut(QKeySequence::Delete);
  drop->setShortcutContext(Qt::WidgetShortcut);
  connect(drop, &QAction::triggered, this, [this] { remove(); });
  addAction(drop);
}

// ---------------------------------------------------------------------------- rows and tiles

int Filmstrip::add(const QString& path, ImagePtr cutout, ImagePtr source, bool fresh) {
  items.push_back(Row{path, cutout, main_->copies->value()});
  const ui::main_window::Look look = fresh ? main_->default_look() : main_->look();
  looks.try_emplace(path, look);
  const ImagePtr& shown = cutout ? cutout : source;
  tile(path, shown ? shown->mat() : cv::Mat());
  return static_cast<int>(items.size()) - 1;
}

void Filmstrip::tile(const QString& path, const cv::Mat& image) {
  auto* item = new QListWidgetItem();
  if (!image.empty()) item->setIcon(QIcon(_tile_pixmap(image)));
  const QString name = file_name(path);
  item->setText(first_chars(name, 14));
  item->setToolTip(name + QString::fromUtf8("\n\nClick the \u2715 to drop this photo"));
  addItem(item);
}

void Filmstrip::relabel() {
  for (std::size_t r = 0; r < items.size(); ++r) {
    QListWidgetItem* t = item(static_cast<int>(r));
    if (!t) continue;
    t->setText(first_chars(file_name(items[r].path), 12) + QString::fromUtf8("  \u00d7") +
               QString::number(items[r].copies));
  }
}

void Filmstrip::retile(int row) {
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  const auto& cut = items[static_cast<std::size_t>(row)].cutout;
  QListWidgetItem* t = item(row);
  if (!t || !cut) return;
  t->setIcon(QIcon(_tile_pixmap(cut->mat())));
}

void Filmstrip::refresh() {
  const int rows = static_cast<int>(items.size());
  setVisible(rows >= 1);
  main_->mixed->setVisible(rows >= 2);
  if (rows >= 2 && main_->_mixed_auto_off) {
    main_->_mixed_auto_off = false;
    main_->mixed->setChecked(true);
  }
  main_->_mixed_key.reset();
  relabel();
  show_actions(rows >= 1);
  main_->remember_session();
}

void Filmstrip::clear_all() {
  items.clear();
  kept.clear();
  shapes.clear();
  looks.clear();
  healed.clear();
  _opened.clear();
  clear();
  hide();
  main_->mixed->hide();
  show_actions(false);
}

void Filmstrip::show_actions(bool shown) {
  for (QAction* action : main_->batch_actions)
    if (action) action->setVisible(shown);
}

// ---------------------------------------------------------------- switching the working photo

void Filmstrip::select(int row, bool cut) {
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  ui::main_window::Main& m = *main_;
  const int count = items[static_cast<std::size_t>(row)].copies;
  auto* editor = qobject_cast<ui::mask_edit::MaskEditor*>(m._editor.data());
  const bool editing = m._editor && m._editor->isVisible() && editor;
  if (editing) editor->_accept();
  try {
    load_photo(row);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!is_file_failure(failure) || raise_file_failure_) throw;
    const auto shown = core::errors::explain(failure);
    QMessageBox::warning(&m, q(shown.title), q(shown.message));
    return;
  }
  for (QWidget* w : {static_cast<QWidget*>(m.adv_btn), static_cast<QWidget*>(m.edit_btn),
                     static_cast<QWidget*>(m.crop_btn)})
    if (w) w->show();
  m._history.clear();
  m._hindex = -1;
  {
    const QSignalBlocker hold(m.copies);
    m.copies->setValue(count);
  }
  const bool saved = m.prepare_in_background;
  if (!cut) m.prepare_in_background = false;
  try {
    m.rebuild();
  } catch (...) {
    m.prepare_in_background = saved;
    throw;
  }
  m.prepare_in_background = saved;
  if (cut) cut_if_needed(row);
  if (editing) m.edit_cutout();
}

void Filmstrip::select_or_raise(int row, bool cut) {
  const bool before = raise_file_failure_;
  raise_file_failure_ = true;
  try {
    select(row, cut);
  } catch (...) {
    raise_file_failure_ = before;
    throw;
  }
  raise_file_failure_ = before;
}

void Filmstrip::load_photo(int row) {
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  ui::main_window::Main& m = *main_;
  const Row here = items[static_cast<std::size_t>(row)];
  if (!m._loaded_path || *m._loaded_path != here.path) {
    const auto h = healed.find(here.path);
    ImagePtr source = h != healed.end() ? h->second : _source(here.path);
    if (m._loaded_path) {
      const QString& leaving = *m._loaded_path;
      kept[leaving] = Kept{m._caption, m.manual_crop, m.slider_values(), m.turn};
      if (const auto own = m.own_shape())
        shapes[leaving] = *own;
      else
        shapes.erase(leaving);
      looks[leaving] = m.look();
    }
    const auto inherited = m._keep_crop ? m.manual_crop : std::nullopt;
    const auto k = kept.find(here.path);
    const bool inherits = k == kept.end() && inherited.has_value();
    const Kept state = k != kept.end() ? k->second : Kept{std::nullopt, inherited, NEUTRAL_SLIDERS, 0};
    m._caption = state.caption;
    m.manual_crop = state.crop;
    m.turn = state.turn;
    if (!m.apply_all) m.set_sliders(state.sliders);
    m.original = std::move(source);
    m._loaded_path = here.path;
    if (!m.apply_all)
      if (const auto l = looks.find(here.path); l != looks.end()) m.set_look(l->second);
    const auto s = shapes.find(here.path);
    if (s != shapes.end() && s->second.first > 0 && s->second.second > 0)
      m._apply_shape(s->second);
    else if (!inherits)
      m._restore_size_after_crop();
  }
  m.cutout = m.keep_bg->isChecked() ? nullptr : here.cutout;
}

void Filmstrip::cut_if_needed(int row) {
  const auto& claimed = main_->_batch_queue;
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  if (items[static_cast<std::size_t>(row)].cutout) return;
  if (claimed && !claimed->isEmpty()) return;
  main_->strip_bg();
}

void Filmstrip::back_to(int row) {
  if (items.empty()) return;
  row = std::clamp(row, 0, static_cast<int>(items.size()) - 1);
  {
    const QSignalBlocker hold(this);
    setCurrentRow(row);
  }
  select(row, true);
}

ImagePtr Filmstrip::held(const QString& path) const {
  for (const auto& [p, image] : _opened)
    if (p == path) return image;
  return nullptr;
}

void Filmstrip::remember(const QString& path, ImagePtr image) {
  std::erase_if(_opened, [&](const auto& pair) { return pair.first == path; });
  _opened.insert(_opened.begin(), {path, std::move(image)});
  const auto bound = static_cast<std::size_t>(std::max(1, core::pipeline::CACHE_SIZE()));
  if (_opened.size() > bound) _opened.resize(bound);
}

ImagePtr Filmstrip::_source(const QString& path) {
  if (ImagePtr image = held(path)) return image;
  ImagePtr image = core::pipeline::Image::make(core::photo::open_photo(fs_path(path)));
  remember(path, image);
  return image;
}

// ------------------------------------------------------------ tile picture and remove badge

QPixmap Filmstrip::_tile_pixmap(const cv::Mat& cutout) const {
  cv::Mat thumb = cutout;
  const int w = cutout.cols, h = cutout.rows;
  if (w > FILM_THUMB || h > FILM_THUMB) {
    const double scale = static_cast<double>(FILM_THUMB) / std::max(w, h);
    const int tw = std::max(1, static_cast<int>(std::lround(w * scale)));
    const int th = std::max(1, static_cast<int>(std::lround(h * scale)));
    cv::resize(cutout, thumb, cv::Size(std::min(tw, FILM_THUMB), std::min(th, FILM_THUMB)), 0, 0,
               cv::INTER_LINEAR);
  }
  const cv::Mat flat = core::background::flatten(thumb, core::background::Rgb{255, 255, 255});
  QPixmap picture(TILE_W, FILM_THUMB);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.drawPixmap((FILM_THUMB - flat.cols) / 2, (FILM_THUMB - flat.rows) / 2,
                     ui::preview::pil2pix(flat));
  const QRect box = _cross_box();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(60, 60, 60, 210));
  painter.drawEllipse(box);
  painter.setPen(QPen(Qt::white, 2));
  const QRect inner = box.adjusted(5, 5, -5, -5);
  painter.drawLine(inner.topLeft(), inner.bottomRight());
  painter.drawLine(inner.topRight(), inner.bottomLeft());
  painter.end();
  return picture;
}

QRect Filmstrip::_cross_box() { return QRect(TILE_W - CROSS, 0, CROSS, CROSS); }

bool Filmstrip::_on_cross(QListWidgetItem* item, const QPoint& point) const {
  const QRect cell = visualItemRect(item);
  const int left = cell.center().x() - TILE_W / 2;
  const QRect badge = _cross_box().translated(left, cell.top() + 1).adjusted(-3, -3, 3, 3);
  return badge.contains(point);
}

bool Filmstrip::eventFilter(QObject* obj, QEvent* event) {
  const bool press = event->type() == QEvent::MouseButtonPress;
  if (obj != viewport() || (!press && event->type() != QEvent::MouseMove))
    return QListWidget::eventFilter(obj, event);
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint point = mouse->position().toPoint();
  QListWidgetItem* under = itemAt(point);
  const bool on_cross = under && _on_cross(under, point);
  if (!press) {
    viewport()->setCursor(on_cross ? Qt::PointingHandCursor : Qt::ArrowCursor);
    return QListWidget::eventFilter(obj, event);
  }
  if (on_cross && mouse->button() == Qt::LeftButton) {
    setCurrentRow(row(under));
    remove();
    return true;
  }
  return QListWidget::eventFilter(obj, event);
}

// ----------------------------------------------------------- copies, removing and reordering

void Filmstrip::contextMenuEvent(QContextMenuEvent* event) {
  QListWidgetItem* under = itemAt(event->pos());
  if (!under) return;
  const int r = row(under);
  QMenu menu(this);
  std::vector<std::pair<QAction*, int>> counts;
  for (int n : QUICK_COPIES)
    counts.emplace_back(menu.addAction(n == 1 ? QString("1 copy") : QString("%1 copies").arg(n)),
                        n);
  menu.addSeparator();
  QAction* drop = menu.addAction("Remove this photo");
  QAction* chosen = menu.exec(event->globalPos());
  if (!chosen) return;
  setCurrentRow(r);
  if (chosen == drop) {
    remove();
    return;
  }
  for (const auto& [action, n] : counts)
    if (action == chosen) main_->copies->setValue(n);
}

void Filmstrip::remove() {
  int r = currentRow();
  if (r < 0 || r >= static_cast<int>(items.size())) return;
  const QString gone = items[static_cast<std::size_t>(r)].path;
  items.erase(items.begin() + r);
  {
    const QSignalBlocker hold(this);
    delete takeItem(r);
  }
  refresh();
  if (items.size() < 2 && main_->mixed->isChecked()) {
    main_->_mixed_auto_off = true;
    main_->mixed->setChecked(false);
  }
  if (items.empty()) {
    main_->set_status("Batch cleared");
    return;
  }
  r = std::min(r, static_cast<int>(items.size()) - 1);
  setCurrentRow(r);
  select(r);
  const bool still_there =
      std::any_of(items.begin(), items.end(), [&](const Row& row) { return row.path == gone; });
  if (!still_there) {
    kept.erase(gone);
    shapes.erase(gone);
    looks.erase(gone);
    healed.erase(gone);
    std::erase_if(_opened, [&](const auto& pair) { return pair.first == gone; });
  }
  main_->set_status(QString("Batch: %1 photo(s)").arg(items.size()));
}

void Filmstrip::reorder(const QStringList& paths) {
  std::map<QString, int> where;
  for (int i = 0; i < paths.size(); ++i) where[paths[i]] = i;
  const int n = static_cast<int>(items.size());
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  const auto key = [&](int r) {
    const auto it = where.find(items[static_cast<std::size_t>(r)].path);
    return it != where.end() ? it->second : static_cast<int>(where.size()) + r;
  };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
  bool same = true;
  for (int i = 0; i < n; ++i) same = same && order[static_cast<std::size_t>(i)] == i;
  if (same) return;
  const int current = currentRow();
  {
    const QSignalBlocker hold(this);
    std::vector<QListWidgetItem*> tiles;
    const int count = this->count();
    for (int i = 0; i < count; ++i) tiles.push_back(takeItem(0));
    std::vector<Row> rows;
    for (int old : order) {
      if (old < static_cast<int>(tiles.size())) addItem(tiles[static_cast<std::size_t>(old)]);
      rows.push_back(items[static_cast<std::size_t>(old)]);
    }
    items = std::move(rows);
    if (current >= 0) {
      const auto at = std::find(order.begin(), order.end(), current);
      setCurrentRow(static_cast<int>(at - order.begin()));
    }
  }
  main_->_mixed_key.reset();
  main_->rebuild();
}

void Filmstrip::copies_changed() {
  const int r = currentRow();
  if (r >= 0 && r < static_cast<int>(items.size())) {
    items[static_cast<std::size_t>(r)].copies = main_->copies->value();
    relabel();
    main_->remember_session();
  }
  main_->redraw_soon();
}

// ----------------------------------------------------------------- batch save and export

void Filmstrip::save_all_photos() {
  if (items.empty()) return;
  ui::main_window::Main& m = *main_;
  QString folder = m.settings->value("default/save_dir", QString()).toString();
  if (folder.isEmpty()) {
    folder = QFileDialog::getExistingDirectory(&m, "Save the photos in",
                                               m.settings->value("dir/save", QString()).toString());
    if (folder.isEmpty()) return;
  }
  const QString ext = m.save_ext();
  const int keep = currentRow();
  int done = 0, missed = 0;
  std::exception_ptr leaving;  // a failure of a kind the run does not handle
  try {
    for (int r = 0; r < static_cast<int>(items.size()); ++r) {
      load_photo(r);
      const QString name = m._photo_name();
      const fs::path target =
          core::file_io::output_path(fs_path(folder) / fs_path(name + ext), fs_paths(m._inputs()));
      if (!m.write_photo(from_fs(target)).isEmpty()) ++missed;
      ++done;
    }
  } catch (const core::errors::OSError&) {
    const auto shown = core::errors::explain(std::current_exception());
    QMessageBox::warning(&m, q(shown.title), q(shown.message));
  } catch (const core::errors::BadPhotoError&) {
    const auto shown = core::errors::explain(std::current_exception());
    QMessageBox::warning(&m, q(shown.title), q(shown.message));
  } catch (const std::system_error&) {
    const auto shown = core::errors::explain(std::current_exception());
    QMessageBox::warning(&m, q(shown.title), q(shown.message));
  } catch (const core::errors::ValueError&) {
    const auto shown = core::errors::explain(std::current_exception());
    QMessageBox::warning(&m, q(shown.title), q(shown.message));
  } catch (const std::bad_alloc&) {
    const auto shown = core::errors::explain(std::current_exception());
    QMessageBox::warning(&m, q(shown.title), q(shown.message));
  } catch (const core::errors::MemoryError&) {
    const auto shown = core::errors::explain(std::current_exception());
    QMessageBox::warning(&m, q(shown.title), q(shown.message));
  } catch (...) {
    leaving = std::current_exception();
  }
  try {
    load_photo(keep >= 0 ? keep : 0);
  } catch (...) {
    if (!is_file_failure(std::current_exception())) throw;
    logger().exception("could not put the selected photo back after saving");
  }
  if (leaving) std::rethrow_exception(leaving);
  m.settings->setValue("dir/save", folder);
  if (done > 0) core::usage::add("photo_save", done);
  QString said = QString("Saved %1 photo%2 in %3")
                     .arg(done)
                     .arg(done == 1 ? "" : "s")
                     .arg(folder_name(folder));
  if (missed > 0)
    said += QString::fromUtf8(" \u2014 %1 could not meet the file size set in Settings \u2192 Save")
                .arg(missed);
  m.set_status(said);
}

void Filmstrip::export_all() {
  if (items.empty()) return;
  ui::main_window::Main& m = *main_;
  const QString out_dir =
      QFileDialog::getExistingDirectory(&m, "Save the sheets in", m._last_dir("export"));
  if (out_dir.isEmpty()) return;
  m.settings->setValue("dir/export", out_dir);
  const QString ext = m.export_ext();
  if (m.mixed->isChecked() && items.size() > 1) {
    _export_mixed(out_dir, ext);
    return;
  }
  const int current = currentRow();
  const int n = static_cast<int>(items.size());
  int saved = 0;
  std::vector<std::pair<QString, QString>> failed;
  QProgressDialog progress("Starting\u2026", "Cancel", 0, n, &m);
  progress.setWindowTitle("Exporting sheets");
  progress.setWindowModality(Qt::WindowModal);
  for (int i = 0; i < n && i < static_cast<int>(items.size()); ++i) {
    if (progress.wasCanceled()) break;
    const QString name = file_name(items[static_cast<std::size_t>(i)].path);
    progress.setValue(i);
    progress.setLabelText(QString("%1  (%2 of %3)").arg(name).arg(i + 1).arg(n));
    QApplication::processEvents();
    if (progress.wasCanceled()) break;
    try {
      select_or_raise(i, false);
      const QString stem = QFileInfo(name).completeBaseName();
      const fs::path target = core::file_io::output_path(
          fs_path(out_dir) / fs_path(stem + "_sheet" + ext), fs_paths(m._inputs()));
      const cv::Mat sheet = m.sheet_image();
      if (sheet.empty()) throw core::errors::ValueError("There is no sheet to export.");
      core::export_::export_(sheet, target, 95, false);
      ++saved;
    } catch (...) {
      logger().exception(core::log::stage("export", text(name)), "exporting a batch sheet failed");
      failed.emplace_back(name, q(core::errors::explain(std::current_exception()).title));
    }
  }
  progress.setValue(n);
  back_to(current);
  if (saved > 0) core::usage::add("sheet_export", saved);
  QString report = QString("Saved %1 sheet(s) in %2.").arg(saved).arg(folder_name(out_dir));
  if (!failed.empty()) {
    QStringList lines;
    for (const auto& [name, why] : failed)
      lines << QString::fromUtf8("\u2022 %1 \u2014 %2").arg(name, why);
    report += "\n\nSkipped:\n" + lines.join("\n");
  }
  m.set_status(QString("Exported %1 sheet(s), %2 skipped").arg(saved).arg(failed.size()));
  QMessageBox::information(&m, "Batch export finished", report);
}

void Filmstrip::_export_mixed(const QString& out_dir, const QString& ext) {
  ui::main_window::Main& m = *main_;
  try {
    const fs::path target = core::file_io::output_path(fs_path(out_dir) / fs_path("batch_sheet" + ext),
                                                       fs_paths(m._inputs()));
    const cv::Mat sheet = m.sheet_image();
    if (sheet.empty()) throw core::errors::ValueError("There is no sheet to export.");
    core::export_::export_(sheet, target, 95, false);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    logger().exception(core::log::stage("export", text(QFileInfo(out_dir).fileName())),
                       "exporting the mixed sheet failed");
    const auto shown = core::errors::explain(failure);
    m.set_status(q(shown.title));
    QMessageBox::warning(&m, q(shown.title), q(shown.message));
    return;
  }
  const int n = static_cast<int>(items.size());
  m.set_status(QString("Exported one sheet with all %1 photos").arg(n));
  QMessageBox::information(
      &m, "Batch export finished",
      QString("Saved one sheet with all %1 photos in %2.").arg(n).arg(folder_name(out_dir)));
}

}  // namespace ui::batch
