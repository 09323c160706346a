#include "ui/converter.h"

#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/codecs.h"
#include "core/convert.h"
#include "core/image.h"
#include "core/pdf_pages.h"
#include "support/pdf_make.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace fs = std::filesystem;
using ui::converter::ConverterWindow;
using ui::tools::base::FileAnswer;
using ui::tools::base::Result;

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

std::string page_text(const fs::path& pdf, int index) {
  std::unique_ptr<poppler::document> d(poppler::document::load_from_file(pdf.string()));
  if (!d) return "";
  std::unique_ptr<poppler::page> p(d->create_page(index));
  const auto t = p->text().to_utf8();
  return std::string(t.begin(), t.end());
}

// A three-page e-ticket: text on every page and the set-up's portrait on it.
fs::path ticket(const fs::path& path) {
  testsupport::PdfMaker m;
  const cv::Mat portrait = core::image::resize(
      core::codecs::read_image(testsupport::asset("astronaut.png")), cv::Size(1200, 1200),
      core::image::Filter::lanczos);
  const std::string pic = m.raw_picture(portrait);
  for (int i = 1; i <= 3; ++i) {
    std::vector<std::string> lines{"E-TICKET page " + std::to_string(i),
                                   "Passenger: DOE JOHN   Train 1234   Coach 5 Seat 42"};
    for (int k = 0; k < 25; ++k) lines.push_back("Condition " + std::to_string(k) + " of carriage.");
    m.page(595, 842, lines, {{pic, 300, 80, 250, 250}});
  }
  return m.save(path);
}

// Clicks a check box on its box, as the operator does.
void tick(QCheckBox* box) {
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

class ConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    ui::theme::apply(qobject_cast<QApplication*>(QApplication::instance()), "Light");
  }

  std::unique_ptr<ConverterWindow> open(const fs::path& out) {
    ui::store::settings()->setValue("tools/tool_dest", q(out));
    std::unique_ptr<ConverterWindow> w(ConverterWindow::open());
    w->resize(1100, 640);
    w->show();
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    return w;
  }

  fs::path inbox() {
    const fs::path in = tmp.path() / "in";
    fs::create_directories(in);
    fs::copy_file(testsupport::asset("grace_hopper.jpg"), in / "grace_hopper.jpg");
    ticket(in / "ticket.pdf");
    std::ofstream(in / "damaged.pdf") << "%PDF-1.4\nthis file was cut off";
    return in;
  }

  QPushButton* tile(ConverterWindow& w, const QString& name) {
    return qobject_cast<QPushButton*>(w.tiles->button(w.target->findText(name)));
  }
  QPushButton* preset(ConverterWindow& w, int kb) {
    return qobject_cast<QPushButton*>(w.presets->button(kb));
  }
  void run(ConverterWindow& w) {
    QTest::mouseClick(w.run_btn, Qt::LeftButton);
    ASSERT_TRUE(testsupport::wait_until([&] { return w.run_btn->isEnabled(); },
                                        std::chrono::seconds(120)));
  }

  testsupport::TempDir tmp;
};

}  // namespace

TEST_F(ConverterTest, OpensLaidOutWideWithTheFirstChoicesPressed) {
  auto w = open(tmp.path() / "out");
  EXPECT_EQ(w->windowTitle(), "File Converter");
  EXPECT_EQ(w->minimumWidth(), 880);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(w->run_btn->text(), QString::fromUtf8("Convert  \u2192"));
  EXPECT_EQ(w->full_btn->text(), QString::fromUtf8("\u26f6  Full screen"));
  const auto groups = w->findChildren<QGroupBox*>();
  QStringList titles;
  for (auto* g : groups) titles << g->title();
  EXPECT_TRUE(titles.contains(QString::fromUtf8("Input  \u00b7  your files (or drag them in)")));
  EXPECT_TRUE(titles.contains(QString::fromUtf8("Output  \u00b7  convert and size in one go")));
  EXPECT_TRUE(titles.contains("Save into"));
  EXPECT_FALSE(w->preview->isVisible());
  EXPECT_TRUE(tile(*w, "JPG")->isChecked());
  EXPECT_TRUE(preset(*w, 0)->isChecked());
  EXPECT_EQ(w->max_kb->text(), "no limit");
  EXPECT_FALSE(w->together->isVisible());
  EXPECT_EQ(w->tiles->buttons().size(), core::convert::TARGETS().size());
  EXPECT_EQ(w->summary->text(), QString::fromUtf8("\u2192 JPG"));
}

TEST_F(ConverterTest, SummaryFollowsTilesPresetsTypingAndTheList) {
  auto w = open(tmp.path() / "out");
  const fs::path in = inbox();
  QTest::mouseClick(tile(*w, "PNG"), Qt::LeftButton);
  QTest::mouseClick(preset(*w, 200), Qt::LeftButton);
  EXPECT_EQ(w->summary->text(), QString::fromUtf8("\u2192 PNG, under 200 KB"));
  w->add({q(in / "grace_hopper.jpg")});
  EXPECT_EQ(w->summary->text(), QString::fromUtf8("1 in  \u2192  1 file out, as PNG, under 200 KB"));
  // Typing a size of one's own lights no preset.
  w->max_kb->setFocus();
  w->max_kb->selectAll();
  QTest::keyClicks(w->max_kb, "150");
  QTest::keyClick(w->max_kb, Qt::Key_Tab);
  EXPECT_EQ(w->max_kb->value(), 150);
  for (auto* b : w->presets->buttons()) EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
  QTest::mouseClick(preset(*w, 50), Qt::LeftButton);
  EXPECT_EQ(w->max_kb->value(), 50);
  EXPECT_TRUE(preset(*w, 50)->isChecked());
  w->add({q(in / "ticket.pdf"), q(in / "damaged.pdf")});
  QTest::mouseClick(tile(*w, "PDF"), Qt::LeftButton);
  EXPECT_TRUE(w->together->isVisible());
  tick(w->together);
  QTest::mouseClick(preset(*w, 0), Qt::LeftButton);
  EXPECT_EQ(w->summary->text(), QString::fromUtf8("3 in  \u2192  1 file out, as PDF"));
  // Another type hides the box without unticking it, and it no longer joins.
  QTest::mouseClick(tile(*w, "JPG"), Qt::LeftButton);
  EXPECT_FALSE(w->together->isVisible());
  EXPECT_TRUE(w->together->isChecked());
  EXPECT_EQ(w->summary->text(), QString::fromUtf8("3 in  \u2192  3 files out, as JPG"));
  // "Clear the list" empties the list in one step; the line follows it too.
  w->clear_files();
  EXPECT_EQ(w->summary->text(), QString::fromUtf8("\u2192 JPG"));
}

TEST_F(ConverterTest, APhotoATicketAndADamagedPdfToPng) {
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  auto w = open(out);
  const fs::path in = inbox();
  w->add({q(in / "grace_hopper.jpg"), q(in / "ticket.pdf"), q(in / "damaged.pdf")});
  QTest::mouseClick(tile(*w, "PNG"), Qt::LeftButton);
  testsupport::save_screen(w.get(), "converter_listed");
  run(*w);
  EXPECT_EQ(w->status->text(), "Saved 4 files. 1 could not be converted.");
  EXPECT_TRUE(w->open_btn->isVisible());
  EXPECT_FALSE(w->preview->isVisible());
  EXPECT_TRUE(w->files->item(0)->text().startsWith(QString::fromUtf8("\u2713")));
  EXPECT_TRUE(w->files->item(2)->text().startsWith(QString::fromUtf8("\u2717")));
  EXPECT_EQ(w->files->item(2)->toolTip().toStdString(), core::convert::OPEN_FAILED);
  for (const char* name : {"grace_hopper.png", "ticket_page1.png", "ticket_page2.png",
                           "ticket_page3.png"}) {
    EXPECT_NE(core::codecs::verify(core::codecs::read_file(out / name)),
              core::codecs::Format::unknown)
        << name;
  }
  testsupport::save_screen(w.get(), "converter_after_run");
}

TEST_F(ConverterTest, AllIntoOnePdfUnderALimitAndAPdfKeepsItsText) {
  const fs::path out = tmp.path() / "out";
  fs::create_directories(out);
  auto w = open(out);
  const fs::path in = inbox();
  w->add({q(in / "grace_hopper.jpg"), q(in / "ticket.pdf"), q(in / "damaged.pdf")});
  QTest::mouseClick(tile(*w, "PDF"), Qt::LeftButton);
  tick(w->together);
  QTest::mouseClick(preset(*w, 300), Qt::LeftButton);
  run(*w);
  EXPECT_EQ(w->status->text(), "Saved 1 file. 1 could not be converted.");
  const fs::path all = out / "grace_hopper_all.pdf";
  ASSERT_TRUE(fs::exists(all));
  EXPECT_LE(fs::file_size(all), 300u * 1024);
  core::pdf_pages::Document doc(all);
  ASSERT_EQ(doc.pages(), 4);
  EXPECT_NEAR(doc.page_size(0).width / doc.page_size(0).height, 512.0 / 600, 0.01);
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(doc.page_size(i).width, 595, 1);

  // The ticket alone to PDF under 50 KB: squeezed, its text still text.
  w->clear_files();
  w->add({q(in / "ticket.pdf")});
  tick(w->together);
  QTest::mouseClick(preset(*w, 50), Qt::LeftButton);
  run(*w);
  EXPECT_EQ(w->status->text(), "Saved 1 file.");
  ASSERT_EQ(w->_written.size(), 1u);
  EXPECT_LE(fs::file_size(w->_written[0]), 50u * 1024);
  EXPECT_NE(page_text(w->_written[0], 2).find("E-TICKET page 3"), std::string::npos);
}

TEST_F(ConverterTest, ChoicesComeBackAndFullScreenFollowsF11AndEsc) {
  {
    auto w = open(tmp.path() / "out");
    QTest::mouseClick(tile(*w, "PDF"), Qt::LeftButton);
    tick(w->together);
    QTest::mouseClick(preset(*w, 100), Qt::LeftButton);
    w->close();
  }
  auto w = open(tmp.path() / "out");
  EXPECT_EQ(w->target->currentText(), "PDF");
  EXPECT_TRUE(tile(*w, "PDF")->isChecked());
  EXPECT_TRUE(preset(*w, 100)->isChecked());
  EXPECT_TRUE(w->together->isChecked());
  EXPECT_TRUE(w->together->isVisible());
  EXPECT_EQ(ui::store::settings()->value("tools/ConverterWindow/convert_to").toString(), "PDF");

  QTest::keyClick(w.get(), Qt::Key_F11);
  ASSERT_TRUE(testsupport::wait_until([&] { return w->isFullScreen(); }));
  EXPECT_EQ(w->full_btn->text(), QString::fromUtf8("\u26f6  Exit full screen"));
  QTest::keyClick(w.get(), Qt::Key_Escape);
  ASSERT_TRUE(testsupport::wait_until([&] { return !w->isFullScreen(); }));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->full_btn->text(), QString::fromUtf8("\u26f6  Full screen"));
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(w->isVisible());
}

TEST(ConverterReport, DescribeAndOutputsReadEveryRecord) {
  std::unique_ptr<ConverterWindow> w(ConverterWindow::open());
  const auto result = [](std::vector<FileAnswer> list) {
    Result r;
    r.value = std::move(list);
    return r;
  };
  struct Case {
    std::vector<FileAnswer> list;
    const char* line;
  };
  const Case cases[] = {
      {{}, "Nothing to do."},
      {{{fs::path("a"), {"a1", "a2", "a3"}, "ok", ""}}, "Saved 3 files."},
      {{{fs::path("a"), {"a1"}, "ok", ""}, {fs::path("b"), {}, "fail", "Bad b."}},
       "Saved 1 file. 1 could not be converted."},
      {{{fs::path("a"), {}, "fail", "Bad a."}, {fs::path("b"), {}, "fail", "Bad b."}}, "Bad a."},
      {{{fs::path("a"), {"a1"}, "ok", "Note a."}, {fs::path("b"), {"b1"}, "ok", "Note b."}},
       "Saved 2 files. Note a."},
      {{{fs::path("a"), {"a1"}, "fail", "Too big."}}, "Too big."},
  };
  for (const Case& c : cases) EXPECT_EQ(w->describe(result(c.list)).toStdString(), c.line);
  const auto outs = w->outputs(result({{fs::path("a"), {"a1"}, "fail", "x"},
                                       {fs::path("b"), {"b1", "b2"}, "ok", ""}}));
  EXPECT_EQ(outs, (std::vector<fs::path>{"a1", "b1", "b2"}));
}
