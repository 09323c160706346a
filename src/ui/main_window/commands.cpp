// The window's commands around the photo work: Settings (with the panels the window lends it),
// About, and the help file for the support desk, made on the job service.
#include <QLayout>
#include <QMessageBox>
#include <filesystem>
#include <tuple>

#include "core/config.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/support.h"
#include "core/usage.h"
#include "ui/jobs.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"

namespace ui::main_window {

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Whether two readings of a stored default hold the same value. A decimal reads back from the
// file as text before it was saved and as a number after, so values are compared by the row's
// kind, not by their stored form.
bool same_value(std::string_view key, const QVariant& a, const QVariant& b) {
  const settings_dialog::Field* f = settings_dialog::field(key);
  const settings_dialog::Kind kind = f != nullptr ? f->kind : settings_dialog::Kind::Text;
  switch (kind) {
    case settings_dialog::Kind::Bool:
      return settings_dialog::truthy(a) == settings_dialog::truthy(b);
    case settings_dialog::Kind::Int:
    case settings_dialog::Kind::Double: {
      bool ok_a = false;
      bool ok_b = false;
      const double x = a.toDouble(&ok_a);
      const double y = b.toDouble(&ok_b);
      if (ok_a && ok_b) return x == y;
      return a.toString() == b.toString();
    }
    case settings_dialog::Kind::Text:
      break;
  }
  return a.toString() == b.toString();
}

}  // namespace

void Main::_take_back_panels() {
  for (QWidget* panel : {models_box, adv_box, static_cast<QWidget*>(presets_card.data())}) {
    if (panel == nullptr) continue;
    panel->setParent(this);
    panel->hide();
  }
  // The Advanced panel's own window gets its panel back; it shows it when it opens again.
  if (adv_box != nullptr && _adv_dialog && _adv_dialog->layout() != nullptr)
    _adv_dialog->layout()->addWidget(adv_box);
  if (adv_box != nullptr) adv_box->hide();
}

void Main::show_settings(std::optional<QString> page) {
  core::usage::add("settings_open");
  _refresh_model_labels();
  _sync_model_ui();
  _show_curve_histogram();
  const settings_dialog::Defaults before = settings_dialog::load(*settings);

  int result = QDialog::Rejected;
  {
    settings_dialog::SettingsDialog dialog(*settings, this, adv_box, models_box, check_for_update,
                                           presets_card.data(), [this] { show_feedback(); });
    // Declared after the dialog, so it runs first on every way out: the lent panels must leave
    // the dialog before it deletes its children.
    struct TakeBack {
      Main* w;
      ~TakeBack() { w->_take_back_panels(); }
    } take_back{this};
    if (page) dialog.open_on(*page);
    result = dialog.exec();
  }
  if (result != QDialog::Accepted) return;

  apply_defaults(_changed_defaults(before, settings_dialog::load(*settings)));
  if (original) rebuild();
}

QStringList Main::_changed_defaults(const settings_dialog::Defaults& before,
                                    const settings_dialog::Defaults& after) {
  QStringList changed;
  for (const auto& [key, value] : after.items())
    if (!same_value(key, before[key], value)) changed << QString::fromStdString(key);
  return changed;
}

void Main::show_about() {
  QMessageBox::about(this, "About " + q(core::config::APP_TITLE),
                     QString::fromStdString(core::config::about_text()));
}

void Main::support_file() {
  set_status("Making the help file…");
  core::usage::add("help_file");
  const std::filesystem::path folder = core::support::desktop();
  ui::jobs::Handlers<std::filesystem::path> handlers;
  handlers.on_done = [this](std::filesystem::path zip) {
    const std::string contact = core::config::support_contact();
    const QString name = QString::fromStdString(zip.filename().string());
    QString text = name + " is on your " +
                   QString::fromStdString(core::file_io::folder_name(zip.parent_path())) +
                   ".\n\nGive it to the support desk when they ask for it";
    if (!contact.empty()) text += " (" + QString::fromStdString(contact) + ")";
    text += ".\nIt holds no photos and no customer details.";
    QMessageBox::information(this, "Help file ready", text);
    set_status("Help file saved: " + name);
  };
  handlers.on_fail = [this](const QString& failure) {
    QString message = failure;
    const std::string said = failure.toStdString();
    if (core::errors::code_in(said) == core::errors::CODES.at("other")) {
      const core::errors::Context& here = core::errors::CONTEXTS.at("help_file");
      message = QString::fromStdString(
          core::errors::coded("help_file", here.title, here.sentence).message);
    }
    set_status("Could not make the help file");
    QMessageBox::warning(this, "Could not make the help file", message);
  };
  ui::jobs::run(
      this, "help file",
      [](const std::filesystem::path& where) { return core::support::pack(where); },
      std::tuple{folder}, std::move(handlers));
}

}  // namespace ui::main_window
