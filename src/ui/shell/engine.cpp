// The hidden engine's overrides, which announce the classic window's events to the shell and make
// added and phone photos join the open ones; the tables' computed entry; and the bridge's frame,
// whose commands arrive with the shell's wiring.

#include "ui/shell/engine.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "core/config.h"
#include "ui/batch.h"

namespace ui::shell::engine {

const std::vector<std::pair<QString, QString>>& OPTION_KEY() {
  static const std::vector<std::pair<QString, QString>> table = [] {
    std::vector<std::pair<QString, QString>> out;
    for (const char* key :
         {"size", "strength", "softness", "opacity", "hardness", "flow", "exposure", "diffusion",
          "spacing", "angle", "roundness", "dynamics", "pressure"}) {
      const QString k(key);
      out.emplace_back(k.left(1).toUpper() + k.mid(1).toLower(), k);
    }
    return out;
  }();
  return table;
}

// ===================================================================================== Engine

std::unique_ptr<Engine> Engine::make() {
  auto engine = Main::create<Engine>();
  engine->prepare_in_background = true;
  engine->status->setFixedWidth(STATUS_WIDTH_PX);
  return engine;
}

void Engine::rebuild() {
  Main::rebuild();
  Q_EMIT rebuilt();
}

void Engine::_join_open_photo() {
  filmstrip->add(*_loaded_path, cutout, original, false);
  // The strip's own row change would open the photo again and start its history afresh; its
  // model still reports the new row.
  const QSignalBlocker hold(filmstrip);
  filmstrip->setCurrentRow(0);
}

void Engine::load(const QString& path) {
  if (filmstrip->count() == 0 && original && _loaded_path && !_loaded_path->isEmpty() &&
      *_loaded_path != path)
    _join_open_photo();
  Main::load(path);
}

void Engine::batch(const QStringList& paths) {
  if (filmstrip->count() == 0 && !original) {
    Main::batch(paths);
    return;
  }
  const int room = std::max(0, core::config::MAX_PHOTOS - std::max(1, filmstrip->count()));
  for (const QString& path : paths.mid(0, room)) load(path);
}

int Engine::_zoom_dpi() { return core::config::DRAFT_DPI; }

void Engine::_photo_arrived(const QString& path, const QString& name, const QString& device) {
  if (filmstrip->count() == 0 && original && _loaded_path && !_loaded_path->isEmpty())
    _join_open_photo();
  const int rows = filmstrip->count();
  Main::_photo_arrived(path, name, device);
  if (filmstrip->count() > rows) Q_EMIT phonePhoto(path);
}

void Engine::show_announcement(const std::optional<core::server::Record>& answer) {
  Main::show_announcement(answer);
  Q_EMIT topBarChanged();
}

void Engine::_next_slide() {
  Main::_next_slide();
  Q_EMIT topBarChanged();
}

void Engine::_start_progress(const QString& model) {
  Main::_start_progress(model);
  Q_EMIT workRunning(true);
}

void Engine::_stop_progress() {
  Main::_stop_progress();
  Q_EMIT workRunning(false);
}

void Engine::_progress_tick() {
  Main::_progress_tick();
  Q_EMIT workProgress(busy->value());
}

void Engine::_bg_done(const cv::Mat& img) {
  Main::_bg_done(img);
  if (cutout) Q_EMIT cutoutReady();
}

void Engine::batch_running(bool on) {
  Main::batch_running(on);
  Q_EMIT batchRunning(on);
}

void Engine::set_status(const QString& text, const QString& detail) {
  Main::set_status(text, detail);
  Q_EMIT statusChanged(_status_text());
}

void Engine::_update_status() {
  Main::_update_status();
  Q_EMIT statusChanged(_status_text());
}

QString Engine::_status_text() const { return status->text(); }

// ===================================================================================== Bridge

Bridge::Bridge(QWidget* window_, Engine* engine_) : QObject(window_), window(window_) {
  if (!engine_) {
    own_engine_ = Engine::make();
    engine_ = own_engine_.get();
  }
  engine = engine_;
  _live_edit = new QTimer(window);
  _live_edit->setSingleShot(true);
  _live_edit->setInterval(LIVE_EDIT_MS);
  connect(_live_edit, &QTimer::timeout, this, [this] { _live_edit_now(); });
  busy = engine->busy;
}

Bridge::~Bridge() = default;

// The link's commands: each arrives with the shell's wiring of the part it serves.
void Bridge::_wire_engine() {}
void Bridge::_work_tips(bool) {}
void Bridge::_show_tip() {}
void Bridge::_tools_coming_soon() {}
void Bridge::_top_bar() {}
void Bridge::_rebuilt() {}
void Bridge::_display() {}
void Bridge::_ensure_thumbnail(const std::filesystem::path&) {}
void Bridge::_show_sheet() {}
void Bridge::_bg_progress(int) {}
void Bridge::_bg_idle(bool) {}
void Bridge::_mark_eraser() {}
void Bridge::_cutout_ready() {}
void Bridge::_offer_pro() {}
void Bridge::_status(const QString&) {}
QString Bridge::_space_note() { return {}; }
void Bridge::pull() {}
void Bridge::_sync_photo_sizes() {}
void Bridge::_lock_while_batch(bool) {}
void Bridge::_clear_batch() {}
void Bridge::_drop_from_batch(int) {}
void Bridge::_recut(int) {}
void Bridge::_on_photo(int, std::function<void()>) {}
void Bridge::_keep_own_bg(int) {}
void Bridge::_show_in_folder(int) {}
void Bridge::_save_one(int) {}
void Bridge::_another_size(int) {}
void Bridge::_wire_centre() {}
void Bridge::open(const workspace::Paths&, bool) {}
void Bridge::_auto_strip(const QString&) {}
void Bridge::_select(const workspace::PhotoPtr&) {}
void Bridge::_sync_editor_backdrop(const QString&) {}
void Bridge::edit(const QString&) {}
void Bridge::_editor_touched() {}
void Bridge::_live_edit_now() {}
void Bridge::_editor_done() {}
void Bridge::_tool_picked(const QString&) {}
void Bridge::_tool_settings(const QString&, const QVariantMap&) {}
void Bridge::_use_suggested(const QString&) {}
void Bridge::_select_tool_for(QWidget*) {}
void Bridge::_pull_options() {}
void Bridge::_wire_left() {}
void Bridge::_choose_bg(const QString&) {}
void Bridge::_match_original_bg() {}
void Bridge::_work_state(bool) {}
void Bridge::_set_and_rebuild(const std::function<void(const QVariant&)>&, const QVariant&) {}
void Bridge::_custom_bg() {}
void Bridge::_auto_retouch() {}
void Bridge::_auto_fit() {}
void Bridge::_wire_right() {}
void Bridge::_head_moved(int) {}
bool Bridge::_own_size(MmSize) { return false; }
void Bridge::_size_picked(int) {}
void Bridge::_photo_size_mm(MmSize) {}
void Bridge::_paper() {}
int Bridge::_default_copies() { return 1; }
void Bridge::_border() {}
void Bridge::_store(const QString&, const QVariant&) {}

}  // namespace ui::shell::engine
