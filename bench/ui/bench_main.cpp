// The main of every window benchmark: an offscreen application at the counter's screen size, with
// numbers in the C locale and the settings and application-data folder in a temporary folder.

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

#include "support/tempdir.h"
#include "support/widgets.h"

int main(int argc, char** argv) {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if (qpa == nullptr || std::string(qpa) == "offscreen")
    setenv("QT_QPA_PLATFORM", testsupport::offscreen_platform(1366, 768).c_str(), 1);
  testsupport::TempDir home("quorvel_bench");
  std::filesystem::create_directories(home / "settings");
  std::filesystem::create_directories(home / "appdata");
  setenv("XDG_CONFIG_HOME", (home / "settings").c_str(), 1);
  setenv("LOCALAPPDATA", (home / "appdata").c_str(), 1);
  QStandardPaths::setTestModeEnabled(true);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString((home / "settings").string()));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
