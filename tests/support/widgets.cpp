// Widget-test helpers: see widgets.h.

#include "support/widgets.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPixmap>
#include <QThread>
#include <QWidget>

namespace testsupport {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout.count());
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QThread::msleep(1);
  }
  return true;
}

std::string save_screen(QWidget* widget, const std::string& name) {
  std::filesystem::path dir;
  if (const char* env = std::getenv("QUORVEL_SCREENS"); env != nullptr && *env != '\0') {
    dir = env;
  } else {
    dir = std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()).parent_path() /
          "screens";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto path = dir / (name + ".png");
  if (!widget->grab().save(QString::fromStdString(path.string()), "PNG")) return {};
  return path.string();
}

std::string offscreen_platform(int width, int height, double dpr) {
  return offscreen_platform(std::vector<std::pair<int, int>>{{width, height}}, dpr);
}

std::string offscreen_platform(const std::vector<std::pair<int, int>>& screens, double dpr) {
  std::string json = "{\"synchronousWindowSystemEvents\": false, \"windowFrameMargins\": false, "
                     "\"screens\": [";
  int x = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (i) json += ", ";
    json += "{\"name\": \"screen" + std::to_string(i) + "\", \"x\": " + std::to_string(x) +
            ", \"y\": 0, \"width\": " + std::to_string(screens[i].first) +
            ", \"height\": " + std::to_string(screens[i].second) +
            ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": " + std::to_string(dpr) + "}";
    x += screens[i].first;
  }
  json += "]}";
  const auto path = std::filesystem::temp_directory_path() /
                    ("quorvel_offscreen_" + std::to_string(::getpid()) + "_" +
                     std::to_string(screens.size()) + (dpr == 1.0 ? "" : "_hidpi") + ".json");
  std::ofstream(path) << json;
  return "offscreen:configfile=" + path.string();
}

}  // namespace testsupport
