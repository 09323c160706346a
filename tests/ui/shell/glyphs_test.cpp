// The shell's line icons: every drawing renders inside its grid, in the colour asked or the text
// colour of the moment, and the style-sheet files are kept once in the private folder.

#include "ui/shell/glyphs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/widgets.h"
#include "ui/shell/style.h"

namespace gl = ui::shell::glyphs;
namespace st = ui::shell::style;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ShellGlyphs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    ::setenv("TMPDIR", saved_.c_str(), 1);
    st::use(true);
  }
  fs::path own() const { return tmp_.path() / ("quorvel-" + std::to_string(::getuid())); }
  fs::path folder() const { return own() / "quorvel_shell_glyphs"; }
  testsupport::TempDir tmp_{"quorvel_shell_glyphs"};
  std::string saved_ = "/tmp";
};

// The colour of the most opaque pixel of an icon drawn at `size`.
QColor ink(const QIcon& icon, int size) {
  const QImage img = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
  QColor best(0, 0, 0, 0);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (c.alpha() > best.alpha()) best = c;
    }
  best.setAlpha(255);
  return best;
}

QString body(std::string_view name) {
  for (const auto& [key, shapes] : gl::GLYPHS)
    if (key == name) return QString::fromUtf8(shapes.data(), static_cast<int>(shapes.size()));
  return {};
}

}  // namespace

TEST_F(ShellGlyphs, EveryDrawingRendersInsideItsGrid) {
  ASSERT_EQ(gl::GLYPHS.size(), 39u);
  std::set<std::string_view> names;
  for (const auto& [name, shapes] : gl::GLYPHS) {
    names.insert(name);
    EXPECT_FALSE(QString::fromUtf8(shapes.data()).contains(QRegularExpression("fill=|stroke")))
        << name;
    // At 24 px one unit is one pixel: the strokes stay off the outermost pixel ring.
    const QImage img = gl::glyph(name, QString("#000000"), 24).pixmap(24, 24).toImage();
    ASSERT_EQ(img.size(), QSize(24, 24)) << name;
    int inked = 0, outside = 0;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x) {
        if (qAlpha(img.pixel(x, y)) < 40) continue;
        ++inked;
        if (x == 0 || y == 0 || x == 23 || y == 23) ++outside;
      }
    EXPECT_GT(inked, 20) << name;
    EXPECT_EQ(outside, 0) << name;
  }
  EXPECT_EQ(names.size(), 39u);
}

TEST_F(ShellGlyphs, RelatedGlyphsShareTheirDrawing) {
  EXPECT_TRUE(body("autofit").startsWith(body("fit")));
  EXPECT_EQ(body("autofit").size(),
            body("fit").size() + QString("<circle cx=\"12\" cy=\"12\" r=\"2.5\"/>").size());
  EXPECT_TRUE(body("settings").startsWith(body("cog")));
  EXPECT_TRUE(body("settings").endsWith("<circle cx=\"12\" cy=\"12\" r=\"7\"/>"));
  EXPECT_TRUE(body("sparkle").startsWith(body("retouch")));
  EXPECT_TRUE(body("blur").startsWith(body("colour")));
  EXPECT_EQ(QString(body("zoom_in")).remove("<path d=\"M10.5 8v5\"/>"), body("zoom_out"));
}

TEST_F(ShellGlyphs, TheDocumentWrapsTheBodyInOneStrokedSvg) {
  EXPECT_EQ(gl::detail::svg("down", "#123456", 18),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"18\" "
            "height=\"18\" fill=\"none\" stroke=\"#123456\" stroke-width=\"1.8\" "
            "stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M6 9l6 6 6-6\"/></svg>");
}

TEST_F(ShellGlyphs, WithoutAColourTheTextTokenOfTheMomentIsUsed) {
  const QIcon before = gl::glyph("tick");
  EXPECT_EQ(ink(before, 40), QColor("#d3d9e6"));
  st::use(false);
  EXPECT_EQ(ink(gl::glyph("tick"), 40), QColor("#1c2230"));
  EXPECT_EQ(ink(before, 40), QColor("#d3d9e6"));  // made before the switch: keeps its colour
  EXPECT_EQ(ink(gl::glyph("tick", QString("#ff0000")), 40), QColor("#ff0000"));
  // Sizes: the picture is as large as asked, 40 by default.
  EXPECT_EQ(gl::glyph("tick", std::nullopt, 18).availableSizes().value(0), QSize(18, 18));
  EXPECT_EQ(gl::glyph("tick").availableSizes().value(0), QSize(40, 40));
  // An unreadable colour gives an icon all the same (Qt's SVG reader decides what it draws).
  EXPECT_NO_THROW(gl::glyph("tick", QString()));
}

TEST_F(ShellGlyphs, AnUnknownNameIsALookupFailure) {
  EXPECT_THROW(gl::glyph("kettle"), std::out_of_range);
  EXPECT_THROW(gl::glyph_file("kettle", "#ffffff"), std::out_of_range);
  EXPECT_FALSE(fs::exists(folder() / "kettle_ffffff.svg"));
  // ... unless a file of that name is already kept: the kept file is the answer.
  std::ofstream(folder() / "kettle_ffffff.svg") << "<svg/>";
  EXPECT_EQ(gl::glyph_file("kettle", "#ffffff"),
            QString::fromStdString((folder() / "kettle_ffffff.svg").generic_string()));
}

TEST_F(ShellGlyphs, FilesAreWrittenOnceWithHeavierLines) {
  const QString path = gl::glyph_file("tick", "#ffffff");
  EXPECT_TRUE(path.endsWith("/quorvel_shell_glyphs/tick_ffffff.svg")) << path.toStdString();
  EXPECT_FALSE(path.contains('\\'));
  const std::string text = slurp(path.toStdString());
  EXPECT_NE(text.find("width=\"24\" height=\"24\""), std::string::npos);
  EXPECT_NE(text.find("stroke=\"#ffffff\" stroke-width=\"2.6\""), std::string::npos);
  EXPECT_EQ(text.find("1.8"), std::string::npos);
  // The folders are this account's alone.
  struct stat sb {};
  ASSERT_EQ(::lstat(folder().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(own().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);

  // The kept file is the answer from now on, whatever it holds.
  std::ofstream(path.toStdString(), std::ios::trunc) << "changed";
  EXPECT_EQ(gl::glyph_file("tick", "#ffffff"), path);
  EXPECT_EQ(slurp(path.toStdString()), "changed");

  // Leading hashes leave the name, not the stroke; a colour word is used as it is.
  const QString twice = gl::glyph_file("down", "##abcdef");
  EXPECT_TRUE(twice.endsWith("/down_abcdef.svg"));
  EXPECT_NE(slurp(twice.toStdString()).find("stroke=\"##abcdef\""), std::string::npos);
  const QString word = gl::glyph_file("down", "red");
  EXPECT_TRUE(word.endsWith("/down_red.svg"));
  EXPECT_NE(slurp(word.toStdString()).find("stroke=\"red\""), std::string::npos);

  // The dark and the light arrow lie side by side; nothing half-written beside them.
  gl::glyph_file("down", "#d3d9e6");
  gl::glyph_file("down", "#1c2230");
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(folder())) files.insert(e.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"tick_ffffff.svg", "down_abcdef.svg", "down_red.svg",
                                          "down_d3d9e6.svg", "down_1c2230.svg"}));
  // The file form reads back as a picture.
  EXPECT_FALSE(QPixmap(QString::fromStdString((folder() / "down_d3d9e6.svg").string())).isNull());
}

TEST_F(ShellGlyphs, AFolderThatCannotBeWrittenGivesEmptyTextAndAWarningPerCall) {
  std::ofstream(own()) << "not a folder";
  testsupport::ScopedLogCapture log("ui.shell.glyphs");
  EXPECT_EQ(gl::glyph_file("tick", "#ffffff"), QString());
  EXPECT_EQ(gl::glyph_file("tick", "#ffffff"), QString());
  const auto warnings = log->messages("ui.shell.glyphs", core::log::Level::WARNING);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "could not write shell glyph tick_ffffff.svg");
  // Icons do not touch the disk.
  EXPECT_FALSE(gl::glyph("tick").isNull());
}

TEST_F(ShellGlyphs, APlantedLinkOrAForeignFolderIsNeverWrittenThrough) {
  fs::create_directory(tmp_.path() / "theirs");
  fs::create_directory_symlink(tmp_.path() / "theirs", own());
  EXPECT_EQ(gl::glyph_file("tick", "#ffffff"), QString());
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "theirs"));
  // A link planted in place of the glyph folder itself is refused as well.
  fs::remove(own());
  fs::create_directory(own(), tmp_.path());
  fs::permissions(own(), fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(tmp_.path() / "theirs", folder());
  EXPECT_EQ(gl::glyph_file("tick", "#ffffff"), QString());
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "theirs"));
}

// Every glyph at the sizes the shell shows them and large, named, for people to judge the
// drawings.
TEST_F(ShellGlyphs, TheWholeSetSavedForTheEye) {
  QWidget sheet;
  sheet.setObjectName("shellRoot");
  sheet.setStyleSheet("QWidget#shellRoot { background: " + st::PANEL +
                      "; } QLabel { color: " + st::TEXT + "; font-size: 9pt; }");
  auto* grid = new QGridLayout(&sheet);
  int at = 0;
  for (const auto& [name, shapes] : gl::GLYPHS) {
    auto* cell = new QVBoxLayout;
    auto* pictures = new QHBoxLayout;
    for (int size : {18, 48}) {
      auto* pic = new QLabel;
      pic->setPixmap(gl::glyph(name).pixmap(size, size));
      pictures->addWidget(pic, 0, Qt::AlignBottom);
    }
    pictures->addStretch(1);
    cell->addLayout(pictures);
    cell->addWidget(new QLabel(QString::fromUtf8(name.data(), static_cast<int>(name.size()))));
    grid->addLayout(cell, at / 8, at % 8);
    ++at;
  }
  sheet.resize(1366, 768);
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  EXPECT_FALSE(testsupport::save_screen(&sheet, "shell_glyphs").empty());
}
