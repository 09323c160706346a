// The shell's colour tokens and its generated style sheet: the dark start, switching sets, the
// 89 rules with their colours, what Qt makes of them, and a sheet without its glyph files.

#include "ui/shell/style.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/tempdir.h"

namespace st = ui::shell::style;
namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a fresh folder for one test; puts the dark set back afterwards.
class ShellStyle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("TMPDIR", saved_.c_str(), 1);
    st::use(true);
  }
  fs::path glyphs() const {
    return tmp_.path() / ("quorvel-" + std::to_string(::getuid())) / "quorvel_shell_glyphs";
  }
  testsupport::TempDir tmp_{"quorvel_shell_style"};
  std::string saved_ = "/tmp";
};

// Rule n (counted from 1) of a sheet: one rule a line.
QString rule(const QString& sheet, int n) { return sheet.split('\n').at(n - 1); }

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

TEST_F(ShellStyle, StartsWithTheDarkSet) {
  // CTest runs each case in its own process: nothing has called use() yet.
  for (const auto& [name, colour] : st::DARK) EXPECT_EQ(st::token(name), qs(colour)) << name;
  const QString sheet = st::stylesheet();
  EXPECT_EQ(rule(sheet, 1),
            "QWidget { color: #d3d9e6; font-family: \"Segoe UI\", \"Noto Sans\", sans-serif; "
            "font-size: 10pt; }");
  EXPECT_EQ(rule(sheet, 2), "QMainWindow, QWidget#shellRoot { background: #0a0a0d; }");
}

TEST_F(ShellStyle, UseSwitchesEveryTokenAndBack) {
  const QString at_start = st::stylesheet();
  st::use(false);
  for (const auto& [name, colour] : st::LIGHT) EXPECT_EQ(st::token(name), qs(colour)) << name;
  EXPECT_EQ(st::TEXT, "#1c2230");
  EXPECT_EQ(st::CANVAS, "#e4e8ef");
  const QString light = st::stylesheet();
  EXPECT_EQ(rule(light, 2), "QMainWindow, QWidget#shellRoot { background: #eef1f6; }");
  EXPECT_EQ(rule(light, 43),
            "QFrame[card=\"true\"] { background: #ffffff; border: 1px solid #d3d9e3; "
            "border-radius: 10px; }");
  EXPECT_TRUE(rule(light, 45).contains("border-radius: 6px;")) << rule(light, 45).toStdString();
  st::use(false);
  EXPECT_EQ(st::stylesheet(), light);
  st::use(true);
  EXPECT_EQ(st::stylesheet(), at_start);
  EXPECT_THROW(st::token("GREEN"), std::out_of_range);
}

TEST_F(ShellStyle, BothSetsHaveTheSameKeysAndTheirOwnValues) {
  ASSERT_EQ(st::DARK.size(), 11u);
  for (std::size_t i = 0; i < st::DARK.size(); ++i) {
    EXPECT_EQ(st::DARK[i].first, st::LIGHT[i].first);
    EXPECT_TRUE(QRegularExpression("^#[0-9a-f]{6}$").match(qs(st::LIGHT[i].second)).hasMatch());
  }
  // The light accent's brighter form is the dark accent; each set keeps its own.
  st::use(false);
  EXPECT_EQ(st::ACCENT_HI, "#2f7dff");
  EXPECT_EQ(st::ACCENT, "#1f6be0");
  st::use(true);
  EXPECT_EQ(st::ACCENT, "#2f7dff");
  EXPECT_EQ(st::ACCENT_HI, "#4f92ff");
  // Section colours and sizes do not follow the set.
  EXPECT_EQ(st::section_edge("photo"), "#2a7bff");
  EXPECT_EQ(st::section_edge("print"), "#f5b50a");
  EXPECT_THROW(st::section_edge("nowhere"), std::out_of_range);
  EXPECT_EQ(st::RADIUS, 10);
  EXPECT_EQ(st::RADIUS_SMALL, 6);
  EXPECT_EQ(st::EDGE, 2);
}

TEST_F(ShellStyle, TheSheetHas89RulesThatDifferOnlyInThemeColours) {
  const QString dark = st::stylesheet();
  st::use(false);
  const QString light = st::stylesheet();
  const QStringList d = dark.split('\n', Qt::SkipEmptyParts);
  const QStringList l = light.split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(d.size(), 89);
  ASSERT_EQ(l.size(), 89);
  // Blank out every theme colour and the arrow's file: what stays is the same in both.
  const auto blank = [](QString text, const st::TokenSet& set) {
    text.replace(QRegularExpression("down_[0-9a-f]{6}\\.svg"), "down.svg");
    for (const auto& [name, colour] : set) text.replace(qs(colour), "<" + qs(name) + ">");
    return text;
  };
  // Rules 41 and 78 hold white as a fixed colour, which the light panel shares: checked below.
  for (int i = 0; i < 89; ++i) {
    if (i + 1 == 41 || i + 1 == 78) continue;
    EXPECT_EQ(blank(d[i], st::DARK), blank(l[i], st::LIGHT)) << "rule " << i + 1;
  }
  // The fixed colours are in both.
  for (const QString& sheet : {dark, light}) {
    EXPECT_TRUE(
        rule(sheet, 78).startsWith("QTabBar::tab:selected { background: #16305e; "
                                   "color: #ffffff;"));
    EXPECT_TRUE(rule(sheet, 38).contains("stop:0 #123a86, stop:1 #0e1d44"));
    EXPECT_EQ(rule(sheet, 39), "QFrame#strengthBox QLabel { color: #eef2fb; }");
    EXPECT_TRUE(rule(sheet, 41).endsWith("; color: #ffffff; }"));
    EXPECT_TRUE(rule(sheet, 74).contains("background: white;"));
    EXPECT_TRUE(rule(sheet, 69).startsWith("QRadioButton::indicator:checked { background: white;"));
    EXPECT_TRUE(rule(sheet, 68).contains("tick_ffffff.svg"));
  }
  // CANVAS belongs to the canvas's painting, not the sheet.
  EXPECT_FALSE(dark.contains("#000000"));
  EXPECT_FALSE(light.contains("#e4e8ef"));
  // The drop-down arrow follows the text colour; both files lie side by side.
  EXPECT_TRUE(rule(dark, 61).contains("/quorvel_shell_glyphs/down_d3d9e6.svg"));
  EXPECT_TRUE(rule(light, 61).contains("/quorvel_shell_glyphs/down_1c2230.svg"));
  EXPECT_TRUE(fs::exists(glyphs() / "down_d3d9e6.svg"));
  EXPECT_TRUE(fs::exists(glyphs() / "down_1c2230.svg"));
}

TEST_F(ShellStyle, QtStylesWidgetsByTheirNamesAndTrueProperties) {
  QWidget root;
  root.setObjectName("shellRoot");
  auto* layout = new QVBoxLayout(&root);
  auto* plain = new QLabel("plain");
  auto* muted = new QLabel("muted");
  muted->setProperty("muted", true);
  auto* not_muted = new QLabel("not muted");
  not_muted->setProperty("muted", false);
  auto* title = new QLabel("Title");
  title->setObjectName("appTitle");
  auto* primary = new QPushButton("Go");
  primary->setProperty("primary", true);
  for (QWidget* w : std::initializer_list<QWidget*>{plain, muted, not_muted, title, primary})
    layout->addWidget(w);
  root.setStyleSheet(st::stylesheet());
  root.ensurePolished();
  for (QWidget* w : root.findChildren<QWidget*>()) w->ensurePolished();
  EXPECT_DOUBLE_EQ(plain->font().pointSizeF(), 10.0);
  EXPECT_DOUBLE_EQ(muted->font().pointSizeF(), 9.0);
  EXPECT_DOUBLE_EQ(not_muted->font().pointSizeF(), 10.0);  // a false property gets no rule
  EXPECT_DOUBLE_EQ(title->font().pointSizeF(), 16.0);
  EXPECT_EQ(title->font().weight(), QFont::Bold);
  EXPECT_EQ(muted->palette().color(QPalette::WindowText), QColor("#8b93ab"));
  EXPECT_EQ(plain->palette().color(QPalette::WindowText), QColor("#d3d9e6"));
  EXPECT_DOUBLE_EQ(primary->font().pointSizeF(), 10.5);
}

TEST_F(ShellStyle, WithoutAWritableFolderTheSheetStandsWithoutItsPictures) {
  // The private folder's place is taken by a file: no glyph file can be written.
  std::ofstream(tmp_.path() / ("quorvel-" + std::to_string(::getuid()))) << "x";
  const QString sheet = st::stylesheet();
  ASSERT_EQ(sheet.split('\n', Qt::SkipEmptyParts).size(), 89);
  EXPECT_EQ(rule(sheet, 61), "QComboBox::down-arrow { image: url(); width: 12px; height: 12px; }");
  EXPECT_EQ(rule(sheet, 68),
            "QCheckBox::indicator:checked { background: #2f7dff; border-color: #2f7dff; "
            "image: url(); }");
  EXPECT_EQ(sheet.count("url()"), 2);
  // Qt still applies everything else.
  QLabel muted("muted");
  muted.setProperty("muted", true);
  muted.setStyleSheet(sheet);
  muted.ensurePolished();
  EXPECT_DOUBLE_EQ(muted.font().pointSizeF(), 9.0);
}

TEST_F(ShellStyle, AGlyphPathWithASpaceStaysOneUrl) {
  const fs::path spaced = tmp_.path() / "a folder";
  fs::create_directory(spaced);
  ::setenv("TMPDIR", spaced.c_str(), 1);
  const QString sheet = st::stylesheet();
  const QString expect = "url(\"" + QString::fromStdString(spaced.generic_string()) + "/quorvel-" +
                         QString::number(::getuid()) + "/quorvel_shell_glyphs/tick_ffffff.svg\")";
  EXPECT_TRUE(rule(sheet, 68).contains(expect)) << rule(sheet, 68).toStdString();
}
