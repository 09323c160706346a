// Tests of the Print window: its options, the stored print settings, the printer description and
// paper check, the quiet options, and the page-range reader.

#include "ui/print_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "support/print_queue.h"
#include "support/widgets.h"
#include "ui/store.h"

namespace pd = ui::print_dialog;
namespace pr = ui::printing;

namespace {

// A printer report as the system would give it.
pr::PrinterReport report(const QString& name, std::pair<double, double> paper,
                         const QString& paper_name = "A4", bool colour = true) {
  pr::PrinterReport r;
  r.name = name;
  r.state = "ready";
  r.default_paper = paper;
  r.paper_name = paper_name;
  r.papers = {paper_name};
  r.resolution = 600;
  r.margins = {4.23, 4.23, 4.23, 4.23};
  r.colour = colour;
  r.duplex = true;
  return r;
}

// Fake printers: names listed in order, each with its report.
class FakePrinters {
 public:
  explicit FakePrinters(std::vector<pr::PrinterReport> reports) : reports_(std::move(reports)) {
    pr::detail::set_printers_source([this] {
      QStringList names;
      for (const auto& r : reports_) names << r.name;
      return names;
    });
    pr::detail::set_report_source([this](const QString& name) -> std::optional<pr::PrinterReport> {
      for (const auto& r : reports_) {
        if (r.name == name || (name.isEmpty() && &r == &reports_.front())) return r;
      }
      return std::nullopt;
    });
  }
  ~FakePrinters() {
    pr::detail::set_printers_source({});
    pr::detail::set_report_source({});
  }
  std::vector<pr::PrinterReport> reports_;
};

class PrintWindow : public ::testing::Test {
 protected:
  void SetUp() override { ui::store::settings()->remove("print"); }
  void TearDown() override { ui::store::settings()->remove("print"); }
  void store(const char* key, const QVariant& v) {
    ui::store::settings()->setValue(QString("print/") + key, v);
  }
};

}  // namespace

// ---- Options and stored settings -------------------------------------------------------------

TEST_F(PrintWindow, NothingStoredGivesTheDefaults) {
  FakePrinters fake({report("Desk", {210, 297})});
  pd::PrintOptions w(nullptr, 0);
  const auto o = w.values();
  EXPECT_EQ(o.printer, "Desk");
  EXPECT_EQ(o.copies, 1);
  EXPECT_FALSE(o.collate);
  EXPECT_EQ(o.scope, "current");
  EXPECT_EQ(o.pages, "");
  EXPECT_EQ(o.offset_x, 0.0);
  EXPECT_EQ(o.offset_y, 0.0);
  EXPECT_EQ(o.scale, 100.0);
  EXPECT_EQ(o.guides, "none");
  EXPECT_FALSE(o.greyscale);
  EXPECT_FALSE(o.fit);
  EXPECT_EQ(o.dpi, 0);
  EXPECT_FALSE(o.label);
  EXPECT_EQ(o.label_text, "");
  EXPECT_FALSE(o.preview);
  EXPECT_FALSE(o.direct);
  EXPECT_FALSE(o.paper_match);
}

TEST_F(PrintWindow, StoredSettingsAreReadAsTheirFallbacksType) {
  FakePrinters fake({report("Desk", {210, 297})});
  store("fit", "true");
  store("dpi", "600");
  store("guides", "ticks");
  store("label", 1);
  store("label_text", "  Studio  Nine  ");
  store("offset_x", "0.5");
  store("offset_y", -1.25);
  store("scale", "99.2");
  pd::PrintOptions w;
  const auto o = w.values();
  EXPECT_TRUE(o.fit);
  EXPECT_EQ(o.dpi, 600);
  EXPECT_EQ(o.guides, "ticks");
  EXPECT_TRUE(o.label);
  EXPECT_EQ(o.label_text, "Studio  Nine");
  EXPECT_DOUBLE_EQ(o.offset_x, 0.5);
  EXPECT_DOUBLE_EQ(o.offset_y, -1.25);
  EXPECT_DOUBLE_EQ(o.scale, 99.2);
}

TEST_F(PrintWindow, GreyFlagReadsOnlyTheTrueSpellings) {
  FakePrinters fake({report("Desk", {210, 297})});
  const std::pair<QVariant, bool> cases[] = {
      {"true", true}, {"True", true},   {"1", true},  {1, true},  {true, true},
      {"yes", false}, {"false", false}, {"0", false}, {2, false},
  };
  for (const auto& [stored, want] : cases) {
    store("grey", stored);
    pd::PrintOptions w;
    EXPECT_EQ(w.values().greyscale, want) << stored.toString().toStdString();
  }
}

TEST_F(PrintWindow, ASettingThatDoesNotConvertIsReadAsItsFallback) {
  FakePrinters fake({report("Desk", {210, 297})});
  store("dpi", "high");
  store("offset_x", "left a bit");
  store("scale", "");
  pd::PrintOptions w;
  const auto o = w.values();
  EXPECT_EQ(o.dpi, 0);
  EXPECT_EQ(o.offset_x, 0.0);
  EXPECT_EQ(o.scale, 100.0);
}

TEST_F(PrintWindow, BatchScopeOnlyForMoreThanOnePhotoAndAStoredBatchScope) {
  FakePrinters fake({report("Desk", {210, 297})});
  struct Case {
    int batch;
    const char* scope;
    const char* want;
    bool count_label;
  } cases[] = {{0, "batch", "current", false},
               {1, "batch", "current", false},
               {3, "batch", "batch", true},
               {3, nullptr, "current", false},
               {3, "current", "current", false}};
  for (const auto& c : cases) {
    ui::store::settings()->remove("print/scope");
    if (c.scope) store("scope", c.scope);
    pd::PrintOptions w(nullptr, c.batch);
    EXPECT_EQ(w.values().scope, c.want) << c.batch;
    bool label = false;
    for (auto* l : w.pages->findChildren<QLabel*>()) label |= l->text() == "× 3 photos";
    EXPECT_EQ(label, c.count_label) << c.batch;
  }
}

TEST_F(PrintWindow, CopiesStopAtOneAndNinetyNine) {
  FakePrinters fake({report("Desk", {210, 297})});
  pd::PrintOptions w;
  EXPECT_EQ(w.copies->objectName(), "pagesToPrint");
  w.copies->setValue(0);
  EXPECT_EQ(w.copies->value(), 1);
  w.copies->setValue(150);
  EXPECT_EQ(w.copies->value(), 99);
}

TEST_F(PrintWindow, SheetNoteWritesSizesInShortForm) {
  FakePrinters fake({report("Desk", {210, 297})});
  pd::PrintOptions a(nullptr, 0, {101.6, 152.4});
  EXPECT_EQ(a.note->text(),
            "Sheet: 101.6 × 152.4 mm at 300 dpi.\nLoad that paper size, or the edges will be "
            "clipped.");
  pd::PrintOptions b(nullptr, 0, {210.0, 297.0});
  EXPECT_TRUE(b.note->text().startsWith("Sheet: 210 × 297 mm at 300 dpi."));
}

TEST_F(PrintWindow, EnterPrintsPreviewPreviewsCancelStoresNothing) {
  FakePrinters fake({report("Desk", {210, 297}), report("Back room", {210, 297})});
  store("printer", "Back room");
  {
    pd::PrintOptions w;
    EXPECT_EQ(w.printer->currentText(), "Back room");
    w.printer->setCurrentText("Desk");
    w.show();
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_TRUE(w.values().direct);
    EXPECT_FALSE(w.values().preview);
    EXPECT_EQ(ui::store::settings()->value("print/printer").toString(), "Desk");
  }
  {
    pd::PrintOptions w;
    w.printer->setCurrentText("Back room");
    for (auto* b : w.findChildren<QPushButton*>()) {
      if (b->text() == "Preview…") b->click();
    }
    EXPECT_TRUE(w.values().preview);
    EXPECT_FALSE(w.values().direct);
    EXPECT_EQ(ui::store::settings()->value("print/printer").toString(), "Back room");
  }
  {
    QTimer::singleShot(0, [] {
      if (auto* m = QApplication::activeModalWidget()) {
        qobject_cast<QComboBox*>(m->findChild<QComboBox*>())->setCurrentText("Desk");
        QTest::keyClick(m, Qt::Key_Escape);
      }
    });
    EXPECT_FALSE(pd::ask());
    EXPECT_EQ(ui::store::settings()->value("print/printer").toString(), "Back room");
  }
}

TEST_F(PrintWindow, AskGivesTheOptionsOfAnAcceptedWindow) {
  FakePrinters fake({report("Desk", {210, 297}), report("Back room", {210, 297})});
  QTimer::singleShot(0, [] {
    auto* w = qobject_cast<pd::PrintOptions*>(QApplication::activeModalWidget());
    if (!w) return;
    w->printer->setCurrentText("Back room");
    w->copies->setValue(4);
    w->findChild<QPushButton*>("printNow")->click();
  });
  const auto o = pd::ask(nullptr, 0, {210, 297}, "photo.jpg");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->printer, "Back room");
  EXPECT_EQ(o->copies, 4);
  EXPECT_TRUE(o->direct);
  EXPECT_EQ(ui::store::settings()->value("print/printer").toString(), "Back room");
}

TEST_F(PrintWindow, AForgottenPrinterFallsBackToTheFirstListed) {
  FakePrinters fake({report("Desk", {210, 297}), report("Back room", {210, 297})});
  store("printer", "Gone");
  pd::PrintOptions w;
  EXPECT_EQ(w.printer->currentText(), "Desk");
}

// ---- Printer description and paper check ----------------------------------------------------

TEST_F(PrintWindow, DescriptionLine) {
  auto r = report("Desk", {210, 297}, "A4 Plain paper");
  r.remote = true;
  FakePrinters fake({r});
  pd::PrintOptions w;
  EXPECT_EQ(w.detail->text(),
            "ready · A4 paper · 600 dpi · cannot print within 4.2 mm of the edge · colour · "
            "duplex · network");
  EXPECT_EQ(w.paper_warning->text(), "");
  EXPECT_EQ(w.paper_warning->styleSheet(), "");
}

TEST_F(PrintWindow, PaperCheck) {
  struct Case {
    std::pair<double, double> paper;
    const char* choice;  // print/paper_mismatch, null when unset
    std::optional<QString> match;
    QString warning;
  } cases[] = {
      {{210.4, 296.8}, nullptr, std::nullopt, ""},
      {{101.6, 152.4},
       nullptr,
       "4x6",
       "This printer is loaded with 4x6 paper. The sheet will be made to 4x6 for this print, so "
       "nothing is cut off."},
      {{101.6, 152.4},
       "printer",
       "4x6",
       "This printer is loaded with 4x6 paper. The sheet will be made to 4x6 for this print, so "
       "nothing is cut off."},
      {{101.6, 152.4},
       "sheet",
       std::nullopt,
       "⚠ This printer is set to 102 × 152 mm, but the sheet is 210 × 297 mm. Match them, or "
       "the edges will be cut off."},
      {{297, 210},
       "printer",
       std::nullopt,
       "⚠ This printer is set to 297 × 210 mm, but the sheet is 210 × 297 mm. Match them, or "
       "the edges will be cut off."},
      {{215.3, 279.9},
       "printer",
       "Letter",
       "This printer is loaded with Letter paper. The sheet will be made to Letter for this "
       "print, so nothing is cut off."},
      {{100, 148},
       "printer",
       std::nullopt,
       "⚠ This printer is set to 100 × 148 mm, but the sheet is 210 × 297 mm. Match them, or "
       "the edges will be cut off."},
  };
  for (const auto& c : cases) {
    ui::store::settings()->remove("print/paper_mismatch");
    if (c.choice) store("paper_mismatch", c.choice);
    FakePrinters fake({report("Desk", c.paper)});
    pd::PrintOptions w;
    EXPECT_EQ(w.values().paper_match, c.match) << c.paper.first;
    EXPECT_EQ(w.paper_warning->text(), c.warning) << c.paper.first;
    EXPECT_EQ(w.paper_warning->styleSheet(), c.warning.isEmpty() ? "" : "color:#c0392b");
  }
}

TEST_F(PrintWindow, PrinterWithoutColourPrintsGrey) {
  FakePrinters fake({report("Mono", {210, 297}, "A4", false),
                     report("Mono small", {101.6, 152.4}, "4x6", false)});
  store("paper_mismatch", "sheet");
  pd::PrintOptions w;
  EXPECT_TRUE(w.detail->text().endsWith("black and white only · duplex"));
  EXPECT_EQ(w.paper_warning->text(), QString::fromUtf8(pd::MONO_NOTE.data()));
  EXPECT_TRUE(w.values().greyscale);
  w.printer->setCurrentText("Mono small");
  const auto lines = w.paper_warning->text().split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("⚠ This printer is set to 102 × 152 mm"));
  EXPECT_EQ(lines[1], QString::fromUtf8(pd::MONO_NOTE.data()));
}

TEST_F(PrintWindow, APrinterThatLeftKeepsTheColourOfTheOneBefore) {
  FakePrinters fake({report("Mono", {210, 297}, "A4", false), report("Gone", {210, 297})});
  pd::PrintOptions w;
  fake.reports_.pop_back();  // "Gone" leaves the system while the window is open
  w.printer->setCurrentText("Gone");
  EXPECT_EQ(w.detail->text(), "Not available");
  EXPECT_EQ(w.paper_warning->text(), "");
  EXPECT_TRUE(w.values().greyscale);
  EXPECT_FALSE(w.values().paper_match);
}

TEST_F(PrintWindow, NoPrinterAtAll) {
  FakePrinters fake({});
  pd::PrintOptions w;
  EXPECT_EQ(w.values().printer, "");
  EXPECT_EQ(w.detail->text(), "Not available");
}

TEST_F(PrintWindow, QuietChoosesAPaperPrinterOverAFileWriter) {
  FakePrinters fake({report("Microsoft Print to PDF", {210, 297}), report("Desk", {210, 297})});
  store("printer", "Microsoft Print to PDF");
  store("scope", "batch");
  const auto o = pd::quiet(nullptr, 3);
  EXPECT_EQ(o.printer, "Desk");
  EXPECT_EQ(o.scope, "current");
  EXPECT_TRUE(o.direct);
  EXPECT_FALSE(o.preview);
}

TEST(ChoiceTables, ValuesTheSettingsStoreHolds) {
  EXPECT_EQ(pd::SCALING[0].value, false);
  EXPECT_EQ(pd::QUALITY[0].value, pd::AUTO_DPI);
  EXPECT_EQ(pd::QUALITY[3].value, 1200);
  EXPECT_EQ(pd::GUIDES[1].value, "ticks");
  EXPECT_EQ(pd::PAPER_MISMATCH[1].value, "sheet");
}

// ---- Screenshot on the real queue ------------------------------------------------------------

TEST_F(PrintWindow, ScreenOnTheRealQueue) {
  if (auto why = testsupport::print_queues_ready(); !why.empty()) {
    GTEST_SKIP() << "no CUPS print queue on this machine: " << why;
  }
  store("printer", testsupport::INSET_QUEUE);
  // A 4x6 sheet for an A4 queue: the window says it will remake the sheet.
  pd::PrintOptions w(nullptr, 0, {101.6, 152.4}, "grace_hopper.jpg");
  EXPECT_EQ(w.printer->currentText(), testsupport::INSET_QUEUE);
  EXPECT_TRUE(w.detail->text().contains("cannot print within 4.2 mm of the edge"))
      << w.detail->text().toStdString();
  EXPECT_EQ(w.values().paper_match, QString("A4"));
  w.show();
  QApplication::processEvents();
  testsupport::save_screen(&w, "print_window");
}

// ---- Page ranges -----------------------------------------------------------------------------

TEST(ParsePages, Table) {
  const std::vector<int> all4{0, 1, 2, 3}, all6{0, 1, 2, 3, 4, 5};
  struct Case {
    const char* text;
    int count;
    std::vector<int> want;
  } cases[] = {
      {"1-3, 5", 6, {0, 1, 2, 4}},
      {"", 4, all4},
      {"2,2,1", 4, {0, 1}},
      {"5-3", 6, all6},
      {"5-3,2", 6, {1}},
      {"1-100", 4, all4},
      {"7", 4, all4},
      {"0-2", 4, {0, 1}},
      {"-3", 4, all4},
      {"3-", 4, all4},
      {"1-2-3", 4, all4},
      {"-1-3", 4, all4},
      {"1,x", 4, all4},
      {"1.5", 4, all4},
      {"1,,3", 4, {0, 2}},
      {"1 - 3", 4, {0, 1, 2}},
      {"1-1000000000", 4, all4},
      {"2-99999999999999999999999999", 4, {1, 2, 3}},
      {"+2", 4, {1}},
      {"1_0", 12, {9}},
      {" , 2 , ", 4, {1}},
      {"1-3", 0, {}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pd::parse_pages(c.text, c.count), c.want) << '"' << c.text << "\" of " << c.count;
  }
}
