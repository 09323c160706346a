// The start-up order and the orderly end; see startup.h. The shell is not built yet: the classic
// window serves either way.

#include "ui/startup.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/incidents.h"
#include "core/log.h"
#include "core/recovery.h"
#include "core/server.h"
#include "core/startup.h"
#include "core/usage.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "ui/click_count.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui/shutdown.h"
#include "ui/splash.h"
#include "ui/store.h"
#include "ui/theme.h"
#include "ui/updates.h"
#include "ui/wheel_guard.h"

namespace fs = std::filesystem;

namespace ui::startup {

namespace {

double monotonic() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A part of the program's own installation that is not there.
class MissingPart : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

std::optional<fs::path> crash_log_path() {
  const auto dir = platform::paths::private_temp_dir();
  if (!dir) return std::nullopt;
  return *dir / CRASH_LOG;
}

bool classic_wanted(const QStringList& args) { return args.mid(1).contains("--classic"); }

fs::path icon_file() { return platform::paths::program_dir() / "assets" / "app_icon.ico"; }

QString recovery_text(int n) {
  return QString("Quorvel closed unexpectedly.\n\nOpen the %1 photo%2 you were working on?")
      .arg(n)
      .arg(n > 1 ? "s" : "");
}

void offer_recovery(ui::main_window::Main& w, bool crashed) {
  if (!crashed) return;  // the list file is not read after a clean end
  std::vector<std::pair<QString, int>> lost;
  for (const auto& [path, copies] : core::recovery::load())
    lost.emplace_back(QFile::decodeName(QByteArray::fromStdString(path)),
                      static_cast<int>(std::min<long long>(copies, 1 << 30)));
  if (lost.empty()) return;
  const auto answer = QMessageBox::question(&w, "Open your photos again?",
                                            recovery_text(static_cast<int>(lost.size())),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  if (answer == QMessageBox::Yes) w.reopen(lost);
}

int run(int argc, char** argv, const std::function<void(ui::main_window::Main&)>& settled) {
  // 1. Standard error goes to the crash log for the whole run. The fixed name sits in the
  // account's own 0700 folder, opened without following links, so another account can neither
  // hold the name nor point it at someone else's file. (No application user model id here.)
  platform::console::keep_original_stderr();
  const auto crash_log = crash_log_path();
  if (!crash_log || !platform::console::redirect_stderr(*crash_log)) return 1;

  const double launched = monotonic();  // 2
  core::log::setup_logging();           // 3
  core::startup::check_or_exit();       // 4

  // 5-11, guarded: a missing part of the installation or a file or system failure here is a
  // broken installation.
  std::unique_ptr<QApplication> app;
  ui::splash::Splash* splash = nullptr;
  try {
    app = std::make_unique<QApplication>(argc, argv);  // 5
    std::setlocale(LC_NUMERIC, "C");    // numbers in the core stay "35.5" under any locale
    const fs::path icon = icon_file();  // 6
    std::error_code ec;
    const bool have_icon = fs::is_regular_file(icon, ec);
    if (have_icon) app->setWindowIcon(QIcon(QString::fromStdString(icon.string())));
    ui::wheel_guard::install(app.get());    // 7
    ui::theme::scale_to_screen(app.get());  // 8
    ui::theme::apply(
        app.get(), ui::store::settings()
                       ->value("default/theme",
                               QString::fromUtf8(ui::theme::DEFAULT_THEME.data(),
                                                 static_cast<int>(ui::theme::DEFAULT_THEME.size())))
                       .toString());  // 9
    splash = new ui::splash::Splash(have_icon ? QString::fromStdString(icon.string()) : QString());
    splash->show();  // 10
    splash->spin();
    // 11. The window's own parts: the style sheet's glyphs need the SVG image plugin, and the
    // Settings dialog's table of stored defaults is read once.
    if (!QImageReader::supportedImageFormats().contains("svg"))
      throw MissingPart("the SVG image plugin is missing");
    (void)ui::settings_dialog::load(*ui::store::settings());
  } catch (const MissingPart&) {
    core::startup::log().exception("the app's own files could not be loaded");
  } catch (const core::errors::OSError&) {
    core::startup::log().exception("the app's own files could not be loaded");
  } catch (const std::system_error&) {  // filesystem_error included
    core::startup::log().exception("the app's own files could not be loaded");
  }
  if (!splash) {
    core::startup::say(core::startup::BROKEN_INSTALL);
    core::log::shutdown();
    return 1;
  }

  // 12. The scheme once more, as the Settings dialog reads it.
  ui::theme::apply(app.get(),
                   ui::settings_dialog::load(*ui::store::settings())["theme"].toString());

  // 13-15. The shell is not built yet: the classic window serves either way.
  const bool classic = classic_wanted(app->arguments());
  (void)classic;
  auto w = ui::main_window::Main::create();
  w->prepare_in_background = true;  // 14
  w->show();                        // 15

  QEventLoop painted;  // 16
  QTimer::singleShot(0, &painted, &QEventLoop::quit);
  painted.exec();
  splash->finish();  // 17
  core::startup::log().info("first paint %d ms after start",
                            static_cast<int>((monotonic() - launched) * 1000));

  // 18-19. The latest record, asked once; a waiting installer that starts ends the run here.
  const std::optional<core::server::Record> latest = core::server::current();
  auto* updates = new ui::updates::Updates(*w);  // 22: the offer's run state, empty
  if (updates->install_waiting(latest)) {
    core::log::shutdown();
    return 0;
  }
  // 20. Half to even, as the counts have always rounded.
  core::usage::add("start_seconds", std::nearbyint(monotonic() - launched));
  w->set_shop_record(latest);
  w->listen_if_paired();            // 21
  updates->pass_on_record(latest);  // 23
  ui::main_window::Main* window = w.get();
  QTimer::singleShot(1500, window, [window] { window->first_download(); });  // 24
  QTimer::singleShot(3000, window, [window] { window->suggest_model(); });   // 25
  updates->start_daily();                                                    // 26
  QPointer<ui::updates::Updates> offer(updates);
  w->check_for_update = [offer] {  // 27
    if (offer) offer->check_for_update();
  };
  const bool crashed = core::usage::started();  // 28
  offer_recovery(*w, crashed);                  // 29-30
  core::incidents::install();                   // 31
  core::usage::add("app_open");                 // 32
  ui::click_count::install(app.get());          // 33
  if (ui::theme::color_scheme() == ui::theme::ColorScheme::Dark)
    core::usage::add("theme_dark");  // 34
  if (!ui::updates::auto_update()) core::usage::add("auto_update_off");

  if (settled) settled(*w);
  const double opened = monotonic();                                              // 35
  const int code = app->exec();                                                   // 36
  core::usage::add("minutes_open", std::nearbyint((monotonic() - opened) / 60));  // 37
  core::usage::stopped();                                                         // 38
  core::recovery::clear();                                                        // 39
  core::incidents::stopped();                                                     // 40
  ui::shutdown::leave(code, *w->settings);  // 41
}

}  // namespace ui::startup
