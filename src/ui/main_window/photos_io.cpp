// Photos in and sheets out: opening, drops, the batch of cut-outs, phone arrivals, export, save
// and print. All of it arrives with the photo road; the drop handlers hand on to the base for now.
#include <QDragEnterEvent>
#include <QDropEvent>

#include "ui/main_window.h"

namespace ui::main_window {

void Main::dragEnterEvent(QDragEnterEvent* e) { QWidget::dragEnterEvent(e); }
void Main::dropEvent(QDropEvent* e) { QWidget::dropEvent(e); }
void Main::open(std::optional<QStringList>) {}
void Main::remember_session() {}
void Main::reopen(const std::vector<std::pair<QString, int>>&) {}
void Main::_export_as(int) {}
void Main::_format_changed() {}
QString Main::_last_dir(const QString&, const QString&) const { return QString(); }
void Main::_remember_dir(const QString&, const QString&) {}
void Main::open_raw() {}
void Main::load(const QString&) {}
void Main::batch_running(bool) {}
void Main::stop_batch() {}
void Main::_step_photo(int) {}
void Main::clear_all() {}
void Main::close_photo() {}
QString Main::_photo_name() const { return QString(); }
std::vector<PageRender> Main::_pages_to_print(const QString&, const PrintOptions&) { return {}; }
cv::Mat Main::_decorate(const cv::Mat& sheet, int, const PrintOptions&) { return sheet; }
bool Main::_fit_to_printer(const std::array<double, 4>&, const PrintOptions&) { return true; }
bool Main::_sheet_ready() { return false; }
bool Main::_quality_ok_to_print(const QString&) { return true; }
QString Main::export_ext() const { return QString(); }
QStringList Main::_inputs() const { return {}; }
void Main::export_sheet(std::optional<QString>) {}
cv::Mat Main::printable_photo() { return {}; }
std::optional<QString> Main::_save_target(const QString&, const QString&) { return std::nullopt; }
QString Main::write_photo(const QString&) { return QString(); }
QString Main::save_ext() const { return QString(); }
void Main::save_photo(std::optional<QString>, std::optional<QString>) {}
void Main::batch(const QStringList&) {}
void Main::_batch_next() {}
void Main::_batch_cut(const QString&, const cv::Mat&) {}
void Main::_batch_failed_one(const QString&, const QString&) {}
void Main::_batch_done(bool) {}
void Main::_photo_arrived(const QString&, const QString&, const QString&) {}
QString Main::_phone_arrivals_say(const QString&) { return QString(); }
void Main::_forget_phone_burst() {}
void Main::print() {}
void Main::_count_sheet_detail(int) {}
QString Main::_send_to_printer(const std::vector<PageRender>&, const PrintOptions&) {
  return QString();
}

}  // namespace ui::main_window
