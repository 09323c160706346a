// Background removal runs and model management: the cut-out runs with their progress, the Models
// panel, downloads and the model in use. The stored model's check is needed at construction; the
// rest arrives with the cut-out runs.
#include <QSettings>
#include <QVBoxLayout>

#include "core/background.h"
#include "ui/main_window.h"

namespace ui::main_window {

void Main::_keep_bg_changed(bool) {}
void Main::_start_again() {}
void Main::strip_bg() {}
void Main::_end_run() {}
void Main::_cancel_bg() {}
QString Main::_ram_note(const QString&) const { return QString(); }
void Main::_start_progress(const QString&) {}
void Main::_progress_tick() {}
void Main::_stop_progress() {}
RunFor Main::_run_for() const { return {}; }
cv::Mat Main::_for_ai(std::optional<cv::Mat>) const { return {}; }
void Main::_stage_changed(const QString&) {}
void Main::_bg_done(const cv::Mat&) {}
void Main::_run_if_wanted() {}
void Main::_landed_elsewhere(const cv::Mat&, int) {}
void Main::_store_cutout(const cv::Mat&, std::optional<int>) {}
void Main::_bg_failed(const QString&) {}

QWidget* Main::_models_panel() {
  auto* panel = new QWidget();
  new QVBoxLayout(panel);
  return panel;
}

void Main::_refresh_matting_row() {}
QComboBox* Main::_hair_combo() { return nullptr; }
void Main::_hair_model_chosen(QComboBox*) {}
void Main::_matting_model_clicked() {}
QString Main::_model_dir_text() { return QString(); }
void Main::_open_model_dir() {}
void Main::_delete_model() {}
void Main::_choose_model_dir() {}
void Main::_model_changed(int) {}
bool Main::suggest_model() { return false; }
void Main::_use_model() {}
void Main::switch_model(const QString&) {}
void Main::_sync_model_ui(std::optional<QString>) {}
void Main::_choose_custom_model() {}
bool Main::first_download() { return false; }
void Main::_download_model() {}
void Main::_start_download(const QString&) {}
void Main::_download_progress(qint64, qint64) {}
QString Main::_downloading_name() const { return QString(); }
void Main::_next_tip() {}
void Main::_download_done(const QString&) {}
void Main::_download_failed(const QString&) {}
void Main::_escape() {}

QString Main::_stored_model() {
  const std::string id = settings->value("default/model", QString()).toString().toStdString();
  if (!id.empty() && core::background::known_model(id) && core::background::model_downloaded(id))
    return QString::fromStdString(id);
  return QString::fromStdString(core::background::default_model());
}

QString Main::current_model() const { return _active_model; }
QString Main::selected_model() const { return _active_model; }
void Main::_refresh_model_labels() {}

}  // namespace ui::main_window
