// The test main of every widget test: an offscreen QApplication in a sandbox, so that no test reads
// or writes the real user's settings, documents or application-data folder.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "support/widgets.h"

int main(int argc, char** argv) {
  // Offscreen at the counter PC's usual size unless the caller chose a platform of its own (the
  // bare "offscreen" that scripts/test.sh exports for every test is no such choice).
  if (const char* qpa = std::getenv("QT_QPA_PLATFORM");
      qpa == nullptr || std::string(qpa) == "offscreen") {
    setenv("QT_QPA_PLATFORM", testsupport::offscreen_platform(1366, 768).c_str(), 1);
  }
  // One sandbox for the whole run: settings, application data and the temporary folder.
  static testsupport::TempDir sandbox("quorvel_widgets");
  const auto home = sandbox.path();
  std::filesystem::create_directories(home / "appdata");
  std::filesystem::create_directories(home / "settings");
  std::filesystem::create_directories(home / "home");
  std::filesystem::create_directories(home / "tmp");
  setenv("LOCALAPPDATA", (home / "appdata").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "settings").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "home" / ".local" / "share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "home" / ".cache").c_str(), 1);
  // The program's own files in the temporary folder (style-sheet glyphs) stay in the sandbox too.
  setenv("TMPDIR", (home / "tmp").c_str(), 1);

  QStandardPaths::setTestModeEnabled(true);
  QSettings::setDefaultFormat(QSettings::NativeFormat);
  for (auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
    QSettings::setPath(QSettings::NativeFormat, scope,
                       QString::fromStdString((home / "settings").string()));
    QSettings::setPath(QSettings::IniFormat, scope,
                       QString::fromStdString((home / "settings").string()));
  }

  QApplication app(argc, argv);
  QApplication::setOrganizationName("Quorvel");
  QApplication::setApplicationName("Quorvel");
  // Creating the application sets the process locale from the environment; the core reads and
  // writes numbers in the C locale.
  std::setlocale(LC_NUMERIC, "C");

  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
