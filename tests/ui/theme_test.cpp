// Colour schemes put in force (palette roles, the 83 style-sheet rules, the glyph files, the
// restyle hook), and the font services, with the screen heights run in child processes.

#include "ui/theme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QPalette>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/tempdir.h"
#include "support/widgets.h"

namespace th = ui::theme;
namespace fs = std::filesystem;
using th::ColorScheme;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Points TMPDIR at a fresh folder for one test and gives the desktop a preference.
class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) saved_tmp_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    system(ColorScheme::Unknown);
  }
  void TearDown() override {
    if (saved_tmp_) {
      ::setenv("TMPDIR", saved_tmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    th::detail::set_system_scheme_source({});
    th::detail::set_font_families_source({});
    qApp->setStyleSheet({});
    QApplication::setPalette(QPalette());
  }
  void system(ColorScheme s) {
    th::detail::set_system_scheme_source([s] { return s; });
  }
  fs::path glyphs() const {
    return tmp_.path() / ("quorvel-" + std::to_string(::getuid())) / "quorvel_glyphs";
  }

  testsupport::TempDir tmp_{"quorvel_theme"};
  std::optional<std::string> saved_tmp_;
};

struct Rule {
  std::string selector, body;
};

std::vector<Rule> rules_of(const QString& sheet) {
  std::vector<Rule> out;
  const std::string s = sheet.toStdString();
  std::size_t at = 0;
  while (true) {
    const auto open = s.find(" { ", at);
    if (open == std::string::npos) break;
    const auto close = s.find(" }", open);
    std::string sel = s.substr(at, open - at);
    sel.erase(0, sel.find_first_not_of(" \n"));
    out.push_back({sel, s.substr(open + 3, close - open - 3)});
    at = close + 2;
  }
  return out;
}

// A rule body with its colours and glyph paths blanked out.
std::string shape(std::string body) {
  body = std::regex_replace(body, std::regex(R"(url\("[^"]*"\))"), "url(*)");
  return std::regex_replace(body, std::regex("#[0-9a-f]{6}"), "#*");
}

class Hooked : public QWidget, public th::Restyle {
 public:
  void restyle() override {
    ++calls;
    window_at_call = QApplication::palette().color(QPalette::Window);
    sheet_at_call = qApp->styleSheet();
  }
  int calls = 0;
  QColor window_at_call;
  QString sheet_at_call;
};

}  // namespace

TEST(SchemeTable, LabelsShadesAndNavy) {
  ASSERT_EQ(th::THEMES.size(), 3u);
  EXPECT_EQ(th::THEMES[0].first, "Same as system");
  EXPECT_EQ(th::THEMES[1].first, "Light");
  EXPECT_EQ(th::THEMES[2].first, "Dark");
  EXPECT_EQ(th::THEMES[0].second, ColorScheme::Unknown);
  EXPECT_EQ(th::THEMES[2].second, ColorScheme::Dark);
  EXPECT_EQ(th::DEFAULT_THEME, "Same as system");
  EXPECT_EQ(th::SHADES[false].window, "#f3f6fc");
  EXPECT_EQ(th::SHADES[true].window, "#1e2433");
  EXPECT_EQ(th::SHADES[false].tip, th::NAVY);
  EXPECT_NE(&th::SHADES[false].tip, static_cast<const void*>(&th::NAVY));
}

TEST_F(ThemeTest, ApplySetsThePaletteRolesOfEachScheme) {
  struct Case {
    const char* name;
    ColorScheme system;
    bool dark;
  };
  for (const Case c :
       {Case{"Light", ColorScheme::Dark, false}, Case{"Dark", ColorScheme::Light, true},
        Case{"Same as system", ColorScheme::Dark, true},
        Case{"Same as system", ColorScheme::Light, false},
        Case{"Same as system", ColorScheme::Unknown, false},
        Case{"dark", ColorScheme::Unknown, false}, Case{"Dark ", ColorScheme::Light, false},
        Case{"", ColorScheme::Light, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.dark ? " -> dark" : " -> light"));
    system(c.system);
    th::apply(qApp, c.name);
    EXPECT_EQ(th::is_dark(), c.dark);
    const QPalette p = QApplication::palette();
    const auto is = [&](QPalette::ColorRole role, const char* light, const char* dark) {
      EXPECT_EQ(p.color(role), QColor(c.dark ? dark : light)) << role;
      EXPECT_EQ(p.color(QPalette::Disabled, role), QColor(c.dark ? dark : light)) << role;
    };
    is(QPalette::Window, "#f3f6fc", "#1e2433");
    is(QPalette::Base, "#ffffff", "#262d40");
    is(QPalette::Button, "#ffffff", "#2c3448");
    is(QPalette::AlternateBase, "#f7f9fe", "#242b3d");
    is(QPalette::ToolTipBase, "#14275e", "#333c54");
    is(QPalette::ToolTipText, "#ffffff", "#d5dae6");
    is(QPalette::Highlight, "#14275e", "#3d5a99");
    is(QPalette::HighlightedText, "#ffffff", "#ffffff");
    EXPECT_EQ(qApp->styleSheet(), th::stylesheet(c.dark));
    // Text the sheet does not colour (labels, tick-box texts) stays readable on the window.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
      EXPECT_GT(std::abs(p.color(role).lightness() - p.color(QPalette::Window).lightness()), 150)
          << role;
    }
  }
}

TEST_F(ThemeTest, EachApplyStartsFromAResetPalette) {
  th::apply(qApp, "Light");
  const QPalette light = QApplication::palette();
  QPalette odd = light;
  odd.setColor(QPalette::Text, Qt::magenta);
  QApplication::setPalette(odd);
  th::apply(qApp, "Dark");
  th::apply(qApp, "Light");
  for (int r = 0; r < QPalette::NColorRoles; ++r) {
    const auto role = static_cast<QPalette::ColorRole>(r);
    EXPECT_EQ(QApplication::palette().color(role), light.color(role)) << r;
  }
}

TEST_F(ThemeTest, ToggleAndCurrentFollowTheHints) {
  th::apply(qApp, "Light");
  EXPECT_EQ(th::current(qApp), "Light");
  EXPECT_EQ(th::toggle(qApp), "Dark");
  EXPECT_TRUE(th::is_dark());
  EXPECT_EQ(th::toggle(qApp), "Light");
  EXPECT_FALSE(th::is_dark());

  // Under "Same as system" on a dark desktop: current reads "Dark", toggle gives "Light" and the
  // scheme no longer follows the desktop.
  system(ColorScheme::Dark);
  th::apply(qApp, "Same as system");
  EXPECT_EQ(th::current(qApp), "Dark");
  EXPECT_EQ(th::toggle(qApp), "Light");
  system(ColorScheme::Dark);
  EXPECT_FALSE(th::is_dark());
  system(ColorScheme::Light);
  th::apply(qApp, "Same as system");
  EXPECT_EQ(th::current(qApp), "Light");
  system(ColorScheme::Unknown);
  EXPECT_EQ(th::current(qApp), "Same as system");
}

TEST_F(ThemeTest, RestyleIsCalledLastOnWindowsThatOfferIt) {
  Hooked hooked;
  QWidget plain;
  th::apply(qApp, "Dark");
  EXPECT_EQ(hooked.calls, 1);
  EXPECT_EQ(hooked.window_at_call, QColor("#1e2433"));
  EXPECT_EQ(hooked.sheet_at_call, th::stylesheet(true));
  th::apply(qApp, "Light");
  EXPECT_EQ(hooked.calls, 2);
}

TEST_F(ThemeTest, BothSheetsHoldThe83RulesInOneOrder) {
  const auto light = rules_of(th::stylesheet(false));
  const auto dark = rules_of(th::stylesheet(true));
  ASSERT_EQ(light.size(), 83u);
  ASSERT_EQ(dark.size(), 83u);
  for (std::size_t i = 0; i < 83; ++i) {
    EXPECT_EQ(light[i].selector, dark[i].selector) << i + 1;
    EXPECT_EQ(shape(light[i].body), shape(dark[i].body)) << i + 1;
    EXPECT_EQ(light[i].body.find('['), std::string::npos) << i + 1;
  }
  EXPECT_EQ(light[0].selector, R"(QPushButton, QToolButton[popupMode="1"])");
  EXPECT_EQ(light[0].body,
            "background-color: #ffffff; border: 1px solid #d5daea; border-bottom-color: #b9c2da; "
            "border-radius: 7px; padding: 6px 14px; min-height: 18px; color: #14275e; "
            "font-weight: 500;");
  // Rule 56 rounds what rule 55 makes square: it must come later.
  EXPECT_EQ(light[55].selector, "QRadioButton::indicator");
  EXPECT_EQ(light[82].selector, "QTabBar::tab:hover");
  // heading: navy on light, the dark text (not NAVY_ON_DARK) on dark; ink is NAVY_ON_DARK.
  EXPECT_EQ(light[24].body, "font-size: 15pt; font-weight: 600; color: #14275e;");
  EXPECT_EQ(dark[24].body, "font-size: 15pt; font-weight: 600; color: #d5dae6;");
  EXPECT_EQ(dark[1].body, "border-color: #8fb0ff; background-color: #333c54;");
  EXPECT_EQ(dark[34].body.substr(0, 26), "background-color: #3d5a99;");
  EXPECT_EQ(dark[11].body, "background-color: #171b26; border: none; border-radius: 8px;");
}

TEST_F(ThemeTest, GlyphFilesAreWrittenOnceIntoAPrivateFolder) {
  const QString light = th::stylesheet(false);
  const auto dir = glyphs();
  for (const char* name :
       {"down_14275e.svg", "up_14275e.svg", "down_9aa3b8.svg", "tick_ffffff.svg"}) {
    EXPECT_TRUE(light.contains(QString::fromStdString((dir / name).string()))) << name;
  }
  EXPECT_EQ(slurp(dir / "down_14275e.svg"),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
            "stroke=\"#14275e\" stroke-width=\"2.6\" stroke-linecap=\"round\" "
            "stroke-linejoin=\"round\"><path d=\"M6 9l6 6 6-6\"/></svg>");
  EXPECT_NE(slurp(dir / "tick_ffffff.svg").find("M5 12.5l4.5 4.5L19 7.5"), std::string::npos);
  const QString dark = th::stylesheet(true);
  for (const char* name : {"down_d5dae6.svg", "up_d5dae6.svg", "down_6b7690.svg"}) {
    EXPECT_TRUE(dark.contains(QString::fromStdString((dir / name).string()))) << name;
  }
  // Seven files across both schemes, nothing half-written left beside them; folders 0700.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(e.path().extension(), ".svg");
  }
  EXPECT_EQ(files, 7);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(dir.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second call writes nothing and gives the same text; a file that is there is used as it is.
  std::ofstream(dir / "up_14275e.svg", std::ios::trunc) << "mine";
  const auto before = fs::last_write_time(dir / "down_14275e.svg");
  EXPECT_EQ(th::stylesheet(false), light);
  EXPECT_EQ(fs::last_write_time(dir / "down_14275e.svg"), before);
  EXPECT_EQ(slurp(dir / "up_14275e.svg"), "mine");

  // A colour without its hash names the same file; the first writer decides its content.
  const QString a = th::detail::glyph("down", "abcdef");
  EXPECT_EQ(a, th::detail::glyph("down", "#abcdef"));
  EXPECT_NE(slurp(a.toStdString()).find("stroke=\"abcdef\""), std::string::npos);
  EXPECT_FALSE(a.contains('\\'));
}

TEST_F(ThemeTest, WithoutAWritableFolderTheSheetIsCompleteWithEmptyUrls) {
  // The private folder's place is taken by a file: nothing can be written.
  std::ofstream(tmp_.path() / ("quorvel-" + std::to_string(::getuid()))) << "x";
  const QString sheet = th::stylesheet(false);
  const auto rules = rules_of(sheet);
  ASSERT_EQ(rules.size(), 83u);
  EXPECT_EQ(sheet.count("url(\"\")"), 5);
  for (int n : {47, 48, 53, 54, 58})
    EXPECT_NE(rules[n - 1].body.find("url(\"\")"), std::string::npos) << n;
}

TEST_F(ThemeTest, APlantedLinkForTheGlyphFolderIsRefused) {
  const auto own = tmp_.path() / ("quorvel-" + std::to_string(::getuid()));
  fs::create_directory(tmp_.path() / "theirs");
  fs::create_directory_symlink(tmp_.path() / "theirs", own);
  EXPECT_TRUE(th::detail::glyph("down", "#000000").isEmpty());
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "theirs"));
}

// ---- Fonts ---------------------------------------------------------------------------------

TEST(Fonts, SecondaryShrinksToNinetyPercentWithAFloor) {
  for (auto [from, to] : {std::pair{9.0, 8.1}, {7.5, 7.0}, {7.0, 7.0}, {12.0, 10.8}}) {
    QLabel label("x");
    QFont f = label.font();
    f.setPointSizeF(from);
    label.setFont(f);
    EXPECT_EQ(th::secondary(&label), &label);
    EXPECT_NEAR(label.font().pointSizeF(), to, 1e-9) << from;
  }
  QLabel pixels("x");
  QFont f = pixels.font();
  f.setPixelSize(14);
  pixels.setFont(f);
  th::secondary(&pixels);
  EXPECT_DOUBLE_EQ(pixels.font().pointSizeF(), 7.0);
}

TEST(Fonts, IndicTakesTheFirstInstalledFamilyOnce) {
  struct Case {
    QStringList installed;
    QString chosen;
  };
  for (const auto& c :
       {Case{{"Arial", "Vrinda", "Nirmala UI"}, "Nirmala UI"}, Case{{"Vrinda"}, "Vrinda"},
        Case{{"nirmala ui", "Arial"}, ""}, Case{{}, ""}}) {
    int asked = 0;
    th::detail::set_font_families_source([&] {
      ++asked;
      return c.installed;
    });
    EXPECT_EQ(th::indic_family(), c.chosen);
    EXPECT_EQ(th::indic_family(), c.chosen);
    EXPECT_EQ(asked, 1);
    if (c.chosen.isEmpty()) EXPECT_EQ(th::indic("abc"), "abc");
  }
  th::detail::set_font_families_source([] { return QStringList{"Nirmala UI"}; });
  EXPECT_EQ(th::indic("abc"), "<span style=\"font-family:&apos;Nirmala UI&apos;\">abc</span>");
  // On this machine the set-up's Noto font is there.
  th::detail::set_font_families_source({});
  EXPECT_EQ(th::indic_family(), "Noto Sans Bengali");
}

TEST(Fonts, SegoeUiFallsBackToNotoSans) {
  th::install_font_substitutes();
  th::install_font_substitutes();
  EXPECT_EQ(QFont::substitutes("Segoe UI"), (QStringList{"noto sans", "dejavu sans"}));
  EXPECT_EQ(QFontInfo(QFont("Segoe UI")).family(), "Noto Sans");
}

// scale_to_screen in a child process with one screen of the given height: the child checks the
// factor and the font it leaves (QUORVEL_SCALE_CASE = "height factor points-after").
TEST(Fonts, ScaleToScreenChild) {
  const char* spec = std::getenv("QUORVEL_SCALE_CASE");
  if (spec == nullptr) GTEST_SKIP() << "runs in a child of ScaleToScreenFollowsTheScreenHeight";
  int height = 0;
  double factor = 0, after = 0;
  std::istringstream(spec) >> height >> factor >> after;
  ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().height(), height);
  QFont f = QApplication::font();
  f.setPointSizeF(9.0);
  QApplication::setFont(f);
  EXPECT_DOUBLE_EQ(th::scale_to_screen(qApp), factor);
  EXPECT_NEAR(QApplication::font().pointSizeF(), after, 1e-9);
}

TEST(Fonts, ScaleToScreenFollowsTheScreenHeight) {
  for (const char* spec :
       {"768 1.0 9.0", "900 1.0 9.0", "1080 1.2 10.8", "1350 1.5 13.5", "1400 1.5 13.5"}) {
    SCOPED_TRACE(spec);
    const int height = std::atoi(spec);
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM",
               QString::fromStdString(testsupport::offscreen_platform(1600, height)));
    env.insert("QUORVEL_SCALE_CASE", spec);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=Fonts.ScaleToScreenChild"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
  }
}

// ---- The desktop's preference over D-Bus ---------------------------------------------------

namespace {
// A settings portal that answers color-scheme with one value, wrapped in two variants as the
// portal's Read does.
class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  explicit FakePortal(uint value) : value_(value) {}

 public Q_SLOTS:
  QDBusVariant Read(const QString& space, const QString& key) {
    if (space != "org.freedesktop.appearance" || key != "color-scheme") return {};
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value_))));
  }

 private:
  uint value_;
};
}  // namespace

// In a child whose session bus is the test's own dbus-daemon: QUORVEL_PORTAL_CASE is "<value>
// <expected>", value "none" for no portal on the bus; expected 0 Unknown, 1 Light, 2 Dark.
TEST(SystemScheme, PortalChild) {
  const char* spec = std::getenv("QUORVEL_PORTAL_CASE");
  if (spec == nullptr) GTEST_SKIP() << "runs in a child of ReadsTheDesktopsSettingsPortal";
  std::istringstream in(spec);
  std::string value;
  int expected = 0;
  in >> value >> expected;
  QThread thread;
  std::unique_ptr<FakePortal> portal;
  if (value != "none") {
    // The portal lives on a connection and a thread of its own, so that the blocking call of the
    // code under test is answered.
    auto bus =
        QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "portal");
    ASSERT_TRUE(bus.isConnected());
    portal = std::make_unique<FakePortal>(std::stoul(value));
    portal->moveToThread(&thread);
    thread.start();
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/portal/desktop", portal.get(),
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.portal.Desktop"));
  }
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(static_cast<int>(th::system_scheme()), expected);
  EXPECT_LT(timer.elapsed(), 2000);
  // "Same as system" follows it.
  th::set_color_scheme(ColorScheme::Unknown);
  EXPECT_EQ(static_cast<int>(th::color_scheme()), expected);
  th::set_color_scheme(ColorScheme::Light);
  EXPECT_EQ(th::color_scheme(), ColorScheme::Light);
  thread.quit();
  thread.wait();
}

TEST(SystemScheme, ReadsTheDesktopsSettingsPortal) {
  QProcess daemon;
  daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  if (!daemon.waitForStarted(10000)) GTEST_SKIP() << "no dbus-daemon here";
  ASSERT_TRUE(daemon.waitForReadyRead(10000));
  const QString address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
  ASSERT_FALSE(address.isEmpty());
  struct Case {
    QString bus;
    const char* spec;
  };
  for (const Case& c : {Case{address, "1 2"}, Case{address, "2 1"}, Case{address, "0 0"},
                        Case{address, "none 0"}, Case{"unix:path=/nonexistent/bus", "none 0"}}) {
    SCOPED_TRACE(c.spec);
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", c.bus);
    env.insert("QUORVEL_PORTAL_CASE", c.spec);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SystemScheme.PortalChild"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
  }
  daemon.terminate();
  daemon.waitForFinished(5000);
}

#include "theme_test.moc"
