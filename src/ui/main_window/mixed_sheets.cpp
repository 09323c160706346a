// Mixed batch sheets: every batch photo on one sheet, each by its own copies and composed from
// its own inputs. Each row has a key made of everything its picture depends on; composed rows
// are kept under their keys, and only rows whose key is new are composed: in place, or as one
// job on the job service that composes a few photos side by side on a small pool of its own.
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/background.h"
#include "core/log.h"
#include "core/photo.h"
#include "ui/batch.h"
#include "ui/jobs.h"
#include "ui/main_window.h"

namespace ui::main_window {

namespace {

core::log::Logger& logger() { return core::log::get_logger("ui.main_window"); }

std::string fs_text(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Writes every field of what a row's picture depends on, so that equal inputs give equal text.
class KeyWriter {
 public:
  KeyWriter() { out_ << std::setprecision(17); }
  template <class T>
  KeyWriter& operator<<(const T& v) {
    out_ << v << '|';
    return *this;
  }
  KeyWriter& text(const std::string& s) {
    out_ << s.size() << ':' << s << '|';
    return *this;
  }
  template <class T>
  KeyWriter& maybe(const std::optional<T>& v) {
    if (!v) return *this << "-";
    return put(*v);
  }
  KeyWriter& put(const std::array<double, 4>& a) { return *this << a[0] << a[1] << a[2] << a[3]; }
  KeyWriter& put(const core::pipeline::Rgb& c) { return *this << c[0] << c[1] << c[2]; }
  KeyWriter& put(const core::config::Rgb& c) { return *this << c.r << c.g << c.b; }
  KeyWriter& put(const std::string& s) { return text(s); }
  KeyWriter& put(const core::pipeline::Caption& c) {
    *this << c.share << c.lines.size();
    for (const auto& line : c.lines) text(line);
    return *this;
  }
  KeyWriter& job(const core::pipeline::PhotoJob& j) {
    *this << j.photo_mm.first << j.photo_mm.second << j.head_fraction;
    maybe(j.manual_crop).maybe(j.document_id).maybe(j.bg);
    *this << j.cutout << j.harden_mask << j.smooth_px << j.auto_level;
    text(j.beauty) << j.adapt_tone << j.sliders.size();
    for (double v : j.sliders) *this << v;
    *this << j.curve.size();
    for (const auto& [a, b] : j.curve) *this << a << b;
    maybe(j.caption);
    return *this << j.whole_frame_size << j.skin_smooth << j.sharpen_small << j.turn;
  }
  std::string str() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// A failure of one work of a batch composition, with the work's place in the list.
struct WorkFailed {
  std::size_t index;
  std::exception_ptr failure;
};

}  // namespace

// ---------------------------------------------------------------------- composing the rows

int compose_at_once() {
  try {
    return compose_width(core::background::available_ram());
  } catch (...) {
    logger().exception("could not read the free memory; composing two at a time");
    return COMPOSE_AT_ONCE;
  }
}

CellResult _composed_cell(const RowWork& work) {
  core::pipeline::ImagePtr source = work.source;
  core::pipeline::ImagePtr opened;
  if (!source) {
    source = core::pipeline::Image::make(
        core::photo::open_photo(std::filesystem::path(fs_text(work.path))));
    opened = source;
  }
  const core::pipeline::ImagePtr& given = work.cutout ? work.cutout : source;
  const auto result = work.live ? core::pipeline::compose_draft(given, source->width(), work.job)
                                : core::pipeline::compose(given, source->width(), work.job);
  return {result->image->mat(), opened};
}

namespace {

// _compose_all's pool, reporting which work failed first in list order.
std::vector<CellResult> compose_on_pool(const std::vector<RowWork>& works, int threads) {
  std::vector<CellResult> results(works.size());
  if (works.size() < 2) {
    for (std::size_t i = 0; i < works.size(); ++i) {
      try {
        results[i] = _composed_cell(works[i]);
      } catch (...) {
        throw WorkFailed{i, std::current_exception()};
      }
    }
    return results;
  }
  const int count = std::max(1, std::min<int>(threads, static_cast<int>(works.size())));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failing{false};
  std::mutex lock;
  std::optional<WorkFailed> first;
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < count; ++t)
      pool.emplace_back([&] {
        for (;;) {
          if (failing) return;  // works not yet begun are not started
          const std::size_t i = next++;
          if (i >= works.size()) return;
          try {
            results[i] = _composed_cell(works[i]);
          } catch (...) {
            const std::lock_guard<std::mutex> hold(lock);
            if (!first || i < first->index) first = WorkFailed{i, std::current_exception()};
            failing = true;
          }
        }
      });
  }  // the pool is closed here, waiting for every thread
  if (first) throw *first;
  return results;
}

}  // namespace

std::vector<CellResult> _compose_all(const std::vector<RowWork>& works,
                                     std::optional<int> threads) {
  const int count = works.size() < 2 ? 1 : threads.value_or(compose_at_once());
  try {
    return compose_on_pool(works, count);
  } catch (const WorkFailed& failed) {
    std::rethrow_exception(failed.failure);
  }
}

bool Main::_compose_rows(const std::vector<MixedRow>& todo, std::map<std::string, cv::Mat>& done) {
  if (!prepare_in_background) {
    for (const MixedRow& row : todo) {
      CellResult cell = _composed_cell(row.work);
      done[row.key] = cell.image;
      if (cell.opened) filmstrip->remember(row.work.path, cell.opened);
    }
    return true;
  }
  _sheet_args.reset();
  sheet = cv::Mat();
  set_status("Preparing the photos\u2026");
  if (_composing) return false;
  std::vector<RowWork> works;
  std::vector<std::string> keys;
  QStringList paths;
  for (const MixedRow& row : todo) {
    works.push_back(row.work);
    keys.push_back(row.key);
    paths << row.work.path;
  }
  const int epoch = _mixed_epoch;
  _composing = ui::jobs::run(
      this, "compose rows",
      [](const std::vector<RowWork>& w) {
        try {
          return compose_on_pool(w, compose_at_once());
        } catch (const WorkFailed& failed) {
          // The job service logs and counts the failure; the row it came from is named.
          try {
            std::rethrow_exception(failed.failure);
          } catch (const std::exception& e) {
            throw std::runtime_error("row " + std::to_string(failed.index) + ": " + e.what());
          }
        }
      },
      std::tuple(works),
      {.on_done =
           [this, keys, paths, epoch](std::vector<CellResult> cells) {
             if (epoch != _mixed_epoch) {
               // Composed before the cache was last emptied: from older inputs.
               _rows_composed({}, {}, _mixed_rows, {});
               return;
             }
             _rows_composed(keys, cells, _mixed_rows, paths);
           },
       .on_fail =
           [this, keys](const QString& why) {
             // The failing row is held back until its inputs change, instead of failing again
             // and again while the mixed sheet is on screen.
             bool ok = false;
             const int index = why.section(':', 0, 0).section(' ', 1, 1).toInt(&ok);
             if (ok && index >= 0 && index < static_cast<int>(keys.size()))
               _mixed_failed[keys[static_cast<std::size_t>(index)]] = why;
             else
               for (const auto& key : keys) _mixed_failed[key] = why;
             _rows_composed({}, {}, _mixed_rows, {});
           }});
  return false;
}

// ------------------------------------------------------------------------------ rows and cells

RowWork Main::_row_work(MmSize photo_mm, const QString& path,
                        const core::pipeline::ImagePtr& cutout,
                        const std::optional<core::pipeline::Caption>& caption,
                        const std::optional<std::array<double, 4>>& crop,
                        const SliderValues& sliders, int turn) {
  RowWork work;
  work.path = path;
  const auto healed = filmstrip->healed.find(path);
  work.source = healed != filmstrip->healed.end() ? healed->second : filmstrip->held(path);
  work.cutout = keep_bg->isChecked() ? nullptr : cutout;
  core::pipeline::PhotoJob job = _job(photo_mm);
  const auto look = filmstrip->looks.find(path);
  if (look != filmstrip->looks.end() && !apply_all && path != _loaded_path.value_or(QString())) {
    const Look& l = look->second;
    if (l.colour)
      job.bg = core::pipeline::Rgb{l.colour->r, l.colour->g, l.colour->b};
    else
      job.bg.reset();
    job.beauty = l.beauty.toStdString();
    job.head_fraction = l.face_pct / 100.0;
  }
  job.cutout = work.cutout != nullptr;
  job.caption = caption;
  job.manual_crop = crop;
  job.turn = turn;
  job.sliders.clear();
  for (int i = 0; i < 5; ++i) job.sliders.push_back(sliders[static_cast<std::size_t>(i)] / 100.0);
  job.skin_smooth = sliders[5] / 100.0;
  work.job = job;
  if (work.source) work.width_px = work.source->width();
  return work;
}

std::vector<MixedRow> Main::_mixed_rows_wanted(MmSize photo_mm) {
  core::pipeline::PhotoJob shared = _job(photo_mm);
  shared.cutout = false;
  shared.caption.reset();
  shared.manual_crop.reset();
  shared.sliders.clear();
  shared.skin_smooth = 1.0;
  KeyWriter shared_key;
  shared_key.job(shared);
  const std::string shared_text = shared_key.str();
  const auto inherited = _keep_crop ? manual_crop : std::nullopt;
  const MmSize shop = shop_mm();
  const QString loaded = _loaded_path.value_or(QString());
  std::vector<MixedRow> rows;
  for (const auto& entry : filmstrip->items) {
    MixedRow row;
    row.copies = entry.copies;
    row.cutout = entry.cutout;
    const bool here = !loaded.isEmpty() && entry.path == loaded;
    if (here) {
      row.caption = _caption;
      row.crop = manual_crop;
      row.sliders = slider_values();
      row.turn = turn;
      row.live = _live;
      row.own = photo_mm;
    } else {
      const auto k = filmstrip->kept.find(entry.path);
      if (k != filmstrip->kept.end()) {
        row.caption = k->second.caption;
        row.crop = k->second.crop;
        row.sliders = k->second.sliders;
        row.turn = k->second.turn;
      } else {
        row.crop = inherited;
        row.sliders = ui::batch::NEUTRAL_SLIDERS;
      }
      if (apply_all) row.sliders = slider_values();
      const auto s = filmstrip->shapes.find(entry.path);
      if (s != filmstrip->shapes.end())
        row.own = s->second;
      else if (k != filmstrip->kept.end())
        row.own = shop;
      else if (inherited)
        row.own = photo_mm;
      else
        row.own = shop;
    }
    std::optional<Look> look;
    if (!apply_all && !here)
      if (const auto l = filmstrip->looks.find(entry.path); l != filmstrip->looks.end())
        look = l->second;
    KeyWriter key;
    key.text(shared_text).text(fs_text(entry.path)) << (entry.cutout ? entry.cutout->id() : 0);
    key.maybe(row.caption).maybe(row.crop);
    for (int v : row.sliders) key << v;
    key << row.turn << row.live << row.own.first << row.own.second;
    if (look) {
      key.text(look->bg_name.toStdString()).maybe(look->custom_bg).maybe(look->colour);
      key.text(look->beauty.toStdString()) << look->face_pct;
    } else {
      key << "-";
    }
    row.key = key.str();
    row.work.path = entry.path;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::vector<cv::Mat>> Main::_mixed_cells(MmSize photo_mm) {
  std::vector<MixedRow> rows = _mixed_rows_wanted(photo_mm);
  KeyWriter stamp;
  for (const MixedRow& row : rows) stamp.text(row.key) << row.copies;
  const std::string key = stamp.str();
  if (!_mixed_key) {
    _mixed_rows.clear();
    _mixed_failed.clear();
    ++_mixed_epoch;
    // One reset counts once: until the sheet is assembled the stamp matches no sheet.
    _mixed_key = std::string("\x01");
  }
  if (_mixed_key != key) {
    std::map<std::string, cv::Mat>& done = _mixed_rows;
    std::vector<MixedRow> todo;
    QStringList held_back;
    for (MixedRow& row : rows) {
      if (done.count(row.key)) continue;
      if (_mixed_failed.count(row.key)) {
        held_back << QFileInfo(row.work.path).fileName();
        continue;
      }
      if (std::any_of(todo.begin(), todo.end(), [&](const MixedRow& t) { return t.key == row.key; }))
        continue;
      MixedRow work = row;
      work.work = _row_work(row.own, row.work.path, row.cutout, row.caption, row.crop,
                            row.sliders, row.turn);
      work.work.live = row.live;
      todo.push_back(std::move(work));
    }
    if (!todo.empty() && !_compose_rows(todo, done)) return std::nullopt;
    if (!held_back.isEmpty()) {
      // A row that failed keeps the sheet dropped until its inputs change.
      _sheet_args.reset();
      sheet = cv::Mat();
      set_status("Could not prepare " + held_back.join(", ") +
                 " for the sheet \u2014 change its settings or remove it from the batch");
      return std::nullopt;
    }
    std::map<std::string, cv::Mat> kept;
    for (const MixedRow& row : rows)
      if (const auto it = done.find(row.key); it != done.end()) kept[row.key] = it->second;
    _mixed_rows = std::move(kept);
    _mixed.clear();
    _mixed_sizes.clear();
    for (const MixedRow& row : rows) {
      const cv::Mat& cell = _mixed_rows.at(row.key);
      for (int n = 0; n < row.copies; ++n) {
        _mixed.push_back(cell);
        _mixed_sizes.push_back(row.own);
      }
    }
    _mixed_key = key;
  }
  _mixed_here = cv::Mat();
  if (_loaded_path)
    for (const MixedRow& row : rows)
      if (row.work.path == *_loaded_path) {
        if (const auto it = _mixed_rows.find(row.key); it != _mixed_rows.end())
          _mixed_here = it->second;
        break;
      }
  return _mixed;
}

void Main::_rows_composed(const std::vector<std::string>& keys,
                          const std::vector<CellResult>& cells,
                          const std::map<std::string, cv::Mat>& done, const QStringList& paths) {
  _composing.reset();
  std::map<std::string, cv::Mat> into = done;
  const std::size_t n = std::min({keys.size(), cells.size(), static_cast<std::size_t>(paths.size())});
  for (std::size_t i = 0; i < n; ++i) {
    into[keys[i]] = cells[i].image;
    if (cells[i].opened) filmstrip->remember(paths[static_cast<qsizetype>(i)], cells[i].opened);
  }
  _mixed_rows = std::move(into);
  // A reset since the job started stays a reset; otherwise the next sheet assembles again.
  if (_mixed_key) _mixed_key = std::string();
  if (original) rebuild();
}

}  // namespace ui::main_window
