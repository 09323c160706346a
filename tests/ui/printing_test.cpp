// Tests of the printing module: the printer list and report, the render resolution, true-size
// placement and the job engine, on PDF printers and on the real CUPS queues.

#include "ui/printing.h"

#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/layout.h"
#include "support/print_queue.h"
#include "support/synthetic.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/preview.h"
#include "ui/store.h"

namespace pr = ui::printing;
using namespace std::chrono_literals;

namespace {

// A PDF printer of A-size paper at `res` dpi with the given margins, writing `file`.
std::unique_ptr<QPrinter> pdf_printer(const std::filesystem::path& file, int res,
                                      pr::MarginsMm m = {},
                                      QPageSize::PageSizeId size = QPageSize::A4) {
  auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
  p->setOutputFormat(QPrinter::PdfFormat);
  p->setOutputFileName(QString::fromStdString(file.string()));
  p->setResolution(res);
  p->setPageSize(QPageSize(size));
  p->setPageMargins(QMarginsF(m.left, m.top, m.right, m.bottom), QPageLayout::Millimeter);
  return p;
}

// A solid sheet of w x h mm at dpi.
cv::Mat solid_sheet(double w_mm, double h_mm, int dpi, cv::Scalar rgb) {
  return cv::Mat(core::config::mm2px(h_mm, dpi), core::config::mm2px(w_mm, dpi), CV_8UC3, rgb);
}

// Answers the next modal window with `act` once it shows (polled, bounded).
void answer_next_modal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  auto started =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      act(w);
    } else if (std::chrono::steady_clock::now() - *started > 20s) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

void click(QMessageBox* box, QMessageBox::StandardButton which) {
  ASSERT_NE(box, nullptr);
  box->button(which)->click();
}

// The colour at the centre of every page of a PDF, rendered small.
std::vector<cv::Vec3b> page_colours(const std::filesystem::path& pdf) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  std::vector<cv::Vec3b> out;
  if (!doc) return out;
  poppler::page_renderer r;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    poppler::image img = r.render_page(page.get(), 20, 20);
    const int x = img.width() / 2, y = img.height() / 2;
    const auto* row =
        reinterpret_cast<const unsigned char*>(img.const_data()) + y * img.bytes_per_row();
    const unsigned char* px = row + x * 4;  // BGRA
    out.push_back({px[2], px[1], px[0]});
  }
  return out;
}

int page_count(const std::filesystem::path& pdf) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  return doc ? doc->pages() : -1;
}

class Printing : public ::testing::Test {
 protected:
  void SetUp() override { ui::store::settings()->remove("print"); }
  void TearDown() override {
    pr::detail::set_printer_factory({});
    ui::store::settings()->remove("print");
  }
  testsupport::TempDir dir{"quorvel_print"};
};

}  // namespace

// ---- Printer list and report -----------------------------------------------------------------

TEST(PrintsToFile, FindsMarksAnywhereInAnyCase) {
  struct Case {
    const char* name;
    bool file;
  } cases[] = {
      {"Microsoft Print to PDF", true},
      {"MY ONENOTE 2016", true},
      {"Telefaxmachine", true},
      {"PDF24", true},
      {"Adobe PDF", true},
      {"HP LaserJet", false},
      {"Quorvel_PDF", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pr::prints_to_file(c.name), c.file) << c.name;
}

TEST(PrinterList, DefaultFirstThenPaperBeforeFileWriters) {
  EXPECT_EQ(pr::detail::order_printers({"P1", "W print TO PDF", "P2"}, "W print TO PDF"),
            QStringList({"P1", "P2", "W print TO PDF"}));
  EXPECT_EQ(pr::detail::order_printers({"F Fax", "P1", "P2"}, "P2"),
            QStringList({"P2", "P1", "F Fax"}));
  EXPECT_EQ(pr::detail::order_printers({"Print to PDF", "OneNote"}, ""),
            QStringList({"Print to PDF", "OneNote"}));
  EXPECT_EQ(pr::detail::order_printers({"P1", "P2"}, "Gone"), QStringList({"P1", "P2"}));
}

TEST(PrinterReport, StateNames) {
  EXPECT_EQ(pr::detail::state_name(QPrinter::Idle), "ready");
  EXPECT_EQ(pr::detail::state_name(QPrinter::Active), "busy");
  EXPECT_EQ(pr::detail::state_name(QPrinter::Aborted), "aborted");
  EXPECT_EQ(pr::detail::state_name(QPrinter::Error), "error");
  EXPECT_EQ(pr::detail::state_name(17), "unknown");
}

TEST(PrinterReport, UnknownNameIsEmptyButPrinterFallsBackToDefault) {
  EXPECT_FALSE(pr::printer_report("No such printer 42").has_value());
  auto printer = pr::detail::printer_for("No such printer 42");
  ASSERT_NE(printer, nullptr);
  EXPECT_NE(printer->printerName(), "No such printer 42");
}

// Catches the URLs the settings command opens.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> urls;
 public Q_SLOTS:
  void open(const QUrl& url) { urls << url; }
};

TEST(PrinterSettings, OpensThePrintersCupsPageWithItsNameAsOnePart) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("http", &catcher, "open");
  EXPECT_TRUE(pr::open_windows_printer_settings("Front desk #2"));
  EXPECT_TRUE(pr::open_windows_printer_settings(""));
  QDesktopServices::unsetUrlHandler("http");
  ASSERT_GE(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0].toString(QUrl::FullyEncoded),
            "http://localhost:631/printers/Front%20desk%20%232");
  EXPECT_EQ(catcher.urls[0].path(), "/printers/Front desk #2");
  if (catcher.urls.size() == 2) {  // system-config-printer is not installed
    EXPECT_EQ(catcher.urls[1].toString(), "http://localhost:631/printers/");
  }
}

// ---- Resolution ------------------------------------------------------------------------------

TEST_F(Printing, PrintDpiStepsDownWithMemory) {
  struct Case {
    int printer_dpi;
    std::optional<int> ceiling;
    std::uint64_t free;
    int want;
  } cases[] = {
      {1200, 1200, 2'000'000'000, 900},  // 1200 needs more than 2,784,202,368
      {1200, 1200, 2'784'202'369, 1200},
      {1200, std::nullopt, 100'000'000'000, 600},  // automatic never above 600
      {1200, 0, 100'000'000'000, 600},
      {600, std::nullopt, 500'000'000, 400},
      {360, std::nullopt, 4'000'000'000, 360},
      {360, std::nullopt, 180'000'000, 300},
      {1200, 1200, 100'000'000, 300},        // nothing fits: DPI
      {150, std::nullopt, 10'000'000, 300},  // above the printer's own, as DPI
      {1200, 300, 100'000'000'000, 300},
      {600, std::nullopt, 696'050'592, 400},  // exactly half does not fit
  };
  for (const auto& c : cases) {
    auto p = pdf_printer(dir / "x.pdf", c.printer_dpi);
    p->setFullPage(true);
    EXPECT_EQ(pr::print_dpi(*p, c.free, c.ceiling), c.want)
        << c.printer_dpi << " dpi, " << c.free << " bytes";
  }
}

// ---- Placement -------------------------------------------------------------------------------

TEST_F(Printing, TargetRectIsTrueSizeWhateverTheRenderResolution) {
  auto p = pdf_printer(dir / "x.pdf", 1200);
  p->setFullPage(true);
  const QRectF page = p->pageRect(QPrinter::DevicePixel);
  const QRectF at600 = pr::target_rect(*p, {600, 900}, 600);
  EXPECT_DOUBLE_EQ(at600.width(), 1200);
  EXPECT_DOUBLE_EQ(at600.height(), 1800);
  EXPECT_DOUBLE_EQ(at600.center().x(), page.center().x());
  EXPECT_DOUBLE_EQ(at600.center().y(), page.center().y());
  EXPECT_EQ(pr::target_rect(*p, {300, 450}, 300), at600);
}

TEST_F(Printing, PlacementKeepsTrueSizeWithinTheSlack) {
  auto p = pdf_printer(dir / "x.pdf", 300);
  p->setFullPage(true);
  const QRectF page = p->pageRect(QPrinter::DevicePixel);
  const double slack = pr::SAME_PAPER_MM / 25.4 * 300;
  ui::store::settings()->setValue("print/paper_mismatch", "ask");
  // Exactly slack wider: not oversized, no question, true size overhanging both sides.
  const QSize just(static_cast<int>(std::floor(page.width() + slack)),
                   static_cast<int>(page.height()));
  const auto r = pr::detail::placement(*p, just, 300, true, nullptr, true);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->width(), just.width());
  // A small sheet with fit on is never enlarged.
  const auto small = pr::detail::placement(*p, {1200, 1800}, 300, true, nullptr, true);
  EXPECT_DOUBLE_EQ(small->width(), 1200);
}

TEST_F(Printing, OversizedSheetFollowsTheStoredChoice) {
  auto p = pdf_printer(dir / "x.pdf", 300);
  p->setFullPage(true);
  const QRectF page = p->pageRect(QPrinter::DevicePixel);
  // An A3 sheet on A4 (297 x 420 mm at 300 dpi).
  const QSize a3(3508, 4961);
  for (const char* choice : {"", "printer"}) {
    if (*choice) ui::store::settings()->setValue("print/paper_mismatch", choice);
    const auto r = pr::detail::placement(*p, a3, 300, false, nullptr, true);
    ASSERT_TRUE(r);
    const double scale = std::min(page.width() / 3508, page.height() / 4961);
    EXPECT_NEAR(r->width(), 3508 * scale, 1e-9);
    EXPECT_NEAR(r->center().x(), page.center().x(), 1e-9);
    EXPECT_NEAR(r->center().y(), page.center().y(), 1e-9);
  }
  ui::store::settings()->setValue("print/paper_mismatch", "sheet");
  const auto kept = pr::detail::placement(*p, a3, 300, false, nullptr, true);
  EXPECT_EQ(*kept, pr::target_rect(*p, a3, 300));
  // Any other value asks; the preview (ask false) keeps true size without asking.
  ui::store::settings()->setValue("print/paper_mismatch", "Printer");
  EXPECT_EQ(*pr::detail::placement(*p, a3, 300, false, nullptr, false),
            pr::target_rect(*p, a3, 300));
}

TEST_F(Printing, PaperQuestionAnswersDecide) {
  auto p = pdf_printer(dir / "x.pdf", 300);
  p->setFullPage(true);
  ui::store::settings()->setValue("print/paper_mismatch", "ask");
  // Too tall but narrower than the page: oversized, shrink factor from the height.
  const QSize tall(2000, 4961);
  QString asked;
  answer_next_modal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    asked = box ? box->text() : QString();
    testsupport::save_screen(w, "print_paper_mismatch_question");
    click(box, QMessageBox::No);
  });
  const auto shrunk = pr::detail::placement(*p, tall, 300, false, nullptr, true);
  ASSERT_TRUE(shrunk);
  const QRectF page = p->pageRect(QPrinter::DevicePixel);
  EXPECT_NEAR(shrunk->height(), page.height(), 1e-9);
  EXPECT_TRUE(asked.startsWith("The sheet is 169×420 mm but the printer page is 210×297 mm."))
      << asked.toStdString();

  answer_next_modal([](QWidget* w) { click(qobject_cast<QMessageBox*>(w), QMessageBox::Yes); });
  EXPECT_EQ(*pr::detail::placement(*p, tall, 300, false, nullptr, true),
            pr::target_rect(*p, tall, 300));

  answer_next_modal([](QWidget* w) { click(qobject_cast<QMessageBox*>(w), QMessageBox::Cancel); });
  EXPECT_FALSE(pr::detail::placement(*p, tall, 300, false, nullptr, true));
}

TEST(PaperQuestion, TextRoundsHalfToEven) {
  EXPECT_EQ(pr::detail::mismatch_text(210, 297, 215.9, 279.4),
            "The sheet is 210×297 mm but the printer page is 216×279 mm.\n\nYes: print at true "
            "size (edges will be cut off).\nNo: shrink to fit (photos will be smaller than the "
            "size you chose).");
  EXPECT_TRUE(pr::detail::mismatch_text(210.5, 296.5, 1, 1).startsWith("The sheet is 210×296"));
}

TEST_F(Printing, ZeroSizedSheetIsAValueFailure) {
  auto p = pdf_printer(dir / "x.pdf", 300);
  EXPECT_THROW(pr::detail::placement(*p, {0, 100}, 300, false, nullptr, true),
               core::errors::ValueError);
}

TEST(KeepInside, WorkedExamples) {
  const double res = 600, mm = res / 25.4;
  const QRectF a4(100, 200, 210 * mm, 297 * mm);
  auto [r1, m1] = pr::keep_inside(a4, {2, 2, 150, 100}, {3, 5, 3, 12}, res);
  EXPECT_NEAR(m1.x, 1.0, 1e-9);
  EXPECT_NEAR(m1.y, 3.0, 1e-9);
  EXPECT_NEAR(r1.x() - a4.x(), 23.622, 1e-3);
  EXPECT_EQ(r1.size(), a4.size());

  auto [r2, m2] = pr::keep_inside(a4, {0, 0, 208, 100}, {5, 5, 5, 5}, res);
  EXPECT_NEAR(m2.x, 1.0, 1e-9);  // centred: wider than the reach
  EXPECT_NEAR(m2.y, 5.0, 1e-9);

  // Under a device pixel both ways: unchanged.
  auto [r3, m3] = pr::keep_inside(a4, {4.99, 5, 10, 10}, {5, 5, 5, 5}, res);
  EXPECT_EQ(r3, a4);
  EXPECT_EQ(m3, (pr::OffsetMm{0, 0}));

  // Overhanging the right edge only: moves left by the overhang.
  auto [r4, m4] = pr::keep_inside(a4, {60, 10, 148, 10}, {5, 5, 5, 5}, res);
  EXPECT_NEAR(m4.x, -3.0, 1e-9);

  // Larger than the reach both ways: centred both ways, same size.
  auto [r5, m5] = pr::keep_inside(a4, {0, 0, 210, 297}, {4, 6, 2, 2}, res);
  EXPECT_NEAR(m5.x, 1.0, 1e-9);
  EXPECT_NEAR(m5.y, 2.0, 1e-9);
  EXPECT_EQ(r5.size(), a4.size());

  // All margins zero: a block inside the sheet stays.
  EXPECT_EQ(pr::keep_inside(a4, {1, 1, 50, 50}, {}, res).first, a4);
}

TEST(KeepInside, ShrunkSheetShrinksTheBlockNotTheMargins) {
  const double res = 300, mm = res / 25.4;
  // A sheet shrunk to half its size: its block at 2 mm true size sits 1 mm from the edge.
  const QRectF shrunk(0, 0, 105 * mm, 148.5 * mm);
  auto [r, moved] = pr::keep_inside(shrunk, {2, 2, 100, 100}, {3, 3, 3, 3}, res, 0.5);
  EXPECT_NEAR(moved.x, 2.0, 1e-9);
  EXPECT_NEAR(moved.y, 2.0, 1e-9);
}

TEST(Calibrate, OffsetThenTrimAboutTheCentre) {
  const double res = 600, mm = res / 25.4;
  const QRectF r(1000, 1000, 2000, 3000);
  EXPECT_EQ(pr::calibrate(r), pr::calibrate(r, {}, 100.0, 300));
  const QRectF moved = pr::calibrate(r, {1.5, -0.5}, 100.0, res);
  EXPECT_NEAR(moved.x() - r.x(), 35.43, 0.01);
  EXPECT_NEAR(moved.y() - r.y(), -11.81, 0.01);
  const QRectF trimmed = pr::calibrate(r, {1.5, -0.5}, 99.2, res);
  EXPECT_NEAR(trimmed.width(), 2000 * 0.992, 1e-9);
  EXPECT_NEAR(trimmed.center().x(), moved.center().x(), 1e-9);
  EXPECT_NEAR(trimmed.center().y(), moved.center().y(), 1e-9);
  EXPECT_EQ(pr::calibrate(r, {}, 99.995, res), r);
  EXPECT_EQ(pr::calibrate(r, {}, 100.005, res), r);
  EXPECT_NE(pr::calibrate(r, {}, 99.99, res), r);
  (void)mm;
}

TEST_F(Printing, MarginsAreThePageLayoutsInMillimetres) {
  auto p = pdf_printer(dir / "x.pdf", 300, {3, 4, 5, 6});
  EXPECT_EQ(pr::printable_margins_mm(*p), (pr::MarginsMm{3, 4, 5, 6}));
}

// ---- The job engine on PDF printers ----------------------------------------------------------

namespace {

// Two solid A6 sheets, red and blue, counting their renders.
struct TwoSheets {
  int a = 0, b = 0;
  std::vector<pr::Renderer> pages() {
    return {[this](int dpi) {
              ++a;
              return solid_sheet(105, 148, dpi, {220, 30, 30});
            },
            [this](int dpi) {
              ++b;
              return solid_sheet(105, 148, dpi, {30, 30, 220});
            }};
  }
};

bool is_red(const cv::Vec3b& c) { return c[0] > 150 && c[2] < 100; }

}  // namespace

TEST_F(Printing, CopiesRepeatEachSheetInPlaceOrCollated) {
  for (bool collate : {false, true}) {
    const auto out = dir / (collate ? "collated.pdf" : "in_place.pdf");
    pr::detail::set_printer_factory(
        [&](const QString&) { return pdf_printer(out, 100, {}, QPageSize::A6); });
    TwoSheets sheets;
    pr::PrintJob job;
    job.copies = 3;
    job.collate = collate;
    job.ask_system = false;
    ASSERT_TRUE(pr::print_pages(sheets.pages(), job));
    const auto colours = page_colours(out);
    ASSERT_EQ(colours.size(), 6u);
    std::string seq;
    for (const auto& c : colours) seq += is_red(c) ? 'A' : 'B';
    EXPECT_EQ(seq, collate ? "ABABAB" : "AAABBB");
    EXPECT_EQ(sheets.a, collate ? 3 : 1);
    EXPECT_EQ(sheets.b, collate ? 3 : 1);
  }
}

TEST_F(Printing, NotesTellTheResolutionAndAZeroCeilingIsAutomatic) {
  QStringList notes_none, notes_zero;
  for (auto* notes : {&notes_none, &notes_zero}) {
    pr::detail::set_printer_factory(
        [&](const QString&) { return pdf_printer(dir / "n.pdf", 300, {}, QPageSize::A6); });
    pr::PrintJob job;
    job.ask_system = false;
    job.dpi = notes == &notes_zero ? std::optional<int>(0) : std::nullopt;
    job.on_note = [notes](const QString& s) { *notes << s; };
    TwoSheets sheets;
    ASSERT_TRUE(pr::print_pages(sheets.pages(), job));
  }
  EXPECT_EQ(notes_none, QStringList({"Rendering at 300 dpi for a 300 dpi printer"}));
  EXPECT_EQ(notes_zero, notes_none);
}

TEST_F(Printing, ShiftNoteOnlyFromTwentiethsOfAMillimetre) {
  struct Case {
    double block_x;
    pr::MarginsMm margins;
    bool note;
  } cases[] = {{4.96, {5, 5, 5, 5}, false},
               {4.94, {5, 5, 5, 5}, true},
               {1.0, {}, false}};  // no margin: nothing is moved
  for (const auto& c : cases) {
    QStringList notes;
    pr::detail::set_printer_factory([&](const QString&) {
      return pdf_printer(dir / "s.pdf", 1200, c.margins);
    });
    pr::PrintJob job;
    job.ask_system = false;
    job.dpi = 100;  // small renders; the printer's own resolution still places them
    job.content_mm = pr::RectMm{c.block_x, 20, 100, 100};
    job.on_note = [&](const QString& s) { notes << s; };
    ASSERT_TRUE(pr::print_pages({[](int dpi) {
                                  return solid_sheet(210, 297, dpi, {255, 255, 255});
                                }},
                                job));
    EXPECT_EQ(notes.size(), c.note ? 2 : 1) << c.block_x;
    if (c.note) {
      EXPECT_EQ(notes[1],
                "Moved the photos 0.1mm across and 0.0mm down to stay inside what this printer "
                "can reach (5.0mm edge)");
    }
  }
}

TEST_F(Printing, MarginAnswerFalseCallsThePrintOffBeforeAnyRender) {
  const auto out = dir / "off.pdf";
  pr::detail::set_printer_factory([&](const QString&) {
    return pdf_printer(out, 100, {4, 4, 4, 4});
  });
  TwoSheets sheets;
  pr::PrintJob job;
  job.ask_system = false;
  pr::MarginsMm seen;
  job.on_margins = [&](const pr::MarginsMm& m) {
    seen = m;
    return std::optional<bool>(false);
  };
  EXPECT_FALSE(pr::print_pages(sheets.pages(), job));
  EXPECT_EQ(seen, (pr::MarginsMm{4, 4, 4, 4}));
  EXPECT_EQ(sheets.a + sheets.b, 0);
  EXPECT_FALSE(std::filesystem::exists(out));

  job.on_margins = [](const pr::MarginsMm&) { return std::optional<bool>(); };
  EXPECT_TRUE(pr::print_pages(sheets.pages(), job));
  EXPECT_EQ(page_count(out), 2);
}

TEST_F(Printing, GreyscaleHoldsAfterTheSystemDialog) {
  QPrinter* made = nullptr;
  pr::detail::set_printer_factory([&](const QString&) {
    auto p = pdf_printer(dir / "g.pdf", 100, {}, QPageSize::A6);
    made = p.get();
    return p;
  });
  pr::PrintJob job;
  job.greyscale = true;
  bool grey_in_dialog = false, grey_when_painting = false;
  job.on_note = [&](const QString&) {
    grey_when_painting = made->colorMode() == QPrinter::GrayScale;
  };
  answer_next_modal([&](QWidget* w) {
    auto* d = qobject_cast<QPrintDialog*>(w);
    ASSERT_NE(d, nullptr);
    grey_in_dialog = d->printer()->colorMode() == QPrinter::GrayScale;
    // The operator picks colour in the dialog and confirms it.
    d->printer()->setColorMode(QPrinter::Color);
    d->done(QDialog::Accepted);
  });
  TwoSheets sheets;
  EXPECT_TRUE(pr::print_pages(sheets.pages(), job));
  EXPECT_TRUE(grey_in_dialog);
  EXPECT_TRUE(grey_when_painting);
  const auto colours = page_colours(dir / "g.pdf");
  ASSERT_EQ(colours.size(), 2u);
  EXPECT_EQ(colours[0][0], colours[0][2]);  // printed grey
}

TEST_F(Printing, CancelledSystemDialogPrintsNothing) {
  const auto out = dir / "c.pdf";
  pr::detail::set_printer_factory([&](const QString&) { return pdf_printer(out, 100); });
  answer_next_modal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  TwoSheets sheets;
  EXPECT_FALSE(pr::print_pages(sheets.pages(), {}));
  EXPECT_EQ(sheets.a + sheets.b, 0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Printing, CancelInThePaperQuestionOnTheFirstSheetOpensNoJob) {
  const auto out = dir / "q.pdf";
  ui::store::settings()->setValue("print/paper_mismatch", "ask");
  pr::detail::set_printer_factory(
      [&](const QString&) { return pdf_printer(out, 100, {}, QPageSize::A6); });
  answer_next_modal([](QWidget* w) { click(qobject_cast<QMessageBox*>(w), QMessageBox::Cancel); });
  pr::PrintJob job;
  job.ask_system = false;
  EXPECT_FALSE(pr::print_pages({[](int dpi) {
                                 return solid_sheet(210, 297, dpi, {0, 0, 0});
                               }},
                               job));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Printing, FailureWhileRenderingReachesTheCaller) {
  pr::detail::set_printer_factory(
      [&](const QString&) { return pdf_printer(dir / "f.pdf", 100, {}, QPageSize::A6); });
  pr::PrintJob job;
  job.ask_system = false;
  std::vector<pr::Renderer> pages{[](int dpi) {
                                    return solid_sheet(105, 148, dpi, {0, 0, 0});
                                  },
                                  [](int) -> cv::Mat { throw std::bad_alloc(); }};
  EXPECT_THROW(pr::print_pages(pages, job), std::bad_alloc);
}

TEST_F(Printing, AJobThePrinterRefusesIsAPrintFailure) {
  pr::detail::set_printer_factory(
      [&](const QString&) { return pdf_printer(dir / "no" / "such" / "folder.pdf", 100); });
  pr::PrintJob job;
  job.ask_system = false;
  try {
    pr::print_pages({[](int dpi) { return solid_sheet(50, 50, dpi, {0, 0, 0}); }}, job);
    FAIL() << "a refused job read as printed";
  } catch (const core::errors::Error& e) {
    const auto shown = core::errors::explain(e, "print");
    EXPECT_EQ(core::errors::code_in(shown.message), 1008) << shown.message;
  }
}

TEST_F(Printing, PreviewPaintsWithoutQuestionsOrMarginCall) {
  ui::store::settings()->setValue("print/paper_mismatch", "ask");
  pr::detail::set_printer_factory([&](const QString&) { return pdf_printer(dir / "p.pdf", 100); });
  pr::PrintJob job;
  job.preview = true;
  bool margins_called = false;
  job.on_margins = [&](const pr::MarginsMm&) {
    margins_called = true;
    return std::optional<bool>(true);
  };
  int renders = 0;
  // An oversized sheet: the preview never asks, it shows true size.
  std::vector<pr::Renderer> pages{[&](int dpi) {
    ++renders;
    cv::Mat sheet(core::config::mm2px(297, dpi), core::config::mm2px(210, dpi), CV_8UC3,
                  cv::Scalar(255, 255, 255));
    auto b = testsupport::portrait_a4_block(dpi);
    cv::Mat rgb = core::image::to_rgb(b.image);
    rgb.copyTo(sheet(cv::Rect(core::config::mm2px(b.at.x, dpi), core::config::mm2px(b.at.y, dpi),
                              rgb.cols, rgb.rows)));
    return sheet;
  }};
  answer_next_modal([&](QWidget* w) {
    ASSERT_TRUE(testsupport::wait_until([&] { return renders > 0; }, 20s));
    w->resize(1366, 768);
    QApplication::processEvents();
    testsupport::save_screen(w, "print_preview");
    qobject_cast<QDialog*>(w)->accept();
  });
  EXPECT_TRUE(pr::print_pages(pages, job));
  EXPECT_FALSE(margins_called);
  EXPECT_GE(renders, 1);
}

// ---- On the real CUPS queues -----------------------------------------------------------------

namespace {

// The real portrait as a 35 x 45 mm photo framed by a thin black border, one copy on A4.
cv::Mat portrait_sheet(int dpi, core::layout::SizeMm paper = {210, 297}) {
  const auto d = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
  const cv::Mat head = core::image::to_rgb(d.pixels)(cv::Rect(76, 40, 378, 486)).clone();
  core::layout::SheetOptions opts;
  opts.dpi = dpi;
  opts.copies = 1;
  opts.border_mm = 0.3;
  return core::layout::layout(head, {35, 45}, paper, opts);
}

// The place of the photo: (x, y, w, h) in mm of the dark-framed box on the page, measured on
// the PDF rendered at 1200 dpi around where it should be.
struct Found {
  double x = 0, y = 0, w = 0, h = 0, page_w = 0, page_h = 0;
};

std::optional<Found> measure_photo(const std::filesystem::path& pdf, double near_x_mm,
                                   double near_y_mm) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  if (!doc || doc->pages() < 1) return std::nullopt;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  const auto box = page->page_rect();
  const double res = 1200, px_mm = res / 25.4;
  // A window of 60 x 70 mm around the expected top-left corner.
  const int x0 = static_cast<int>((near_x_mm - 10) * px_mm);
  const int y0 = static_cast<int>((near_y_mm - 10) * px_mm);
  const int w = static_cast<int>(60 * px_mm), h = static_cast<int>(70 * px_mm);
  poppler::page_renderer r;
  poppler::image img = r.render_page(page.get(), res, res, x0, y0, w, h);
  if (!img.is_valid()) return std::nullopt;
  int minx = w, miny = h, maxx = -1, maxy = -1;
  for (int y = 0; y < img.height(); ++y) {
    const auto* row =
        reinterpret_cast<const unsigned char*>(img.const_data()) + y * img.bytes_per_row();
    for (int x = 0; x < img.width(); ++x) {
      const unsigned char* p = row + x * 4;
      if (p[0] < 128 && p[1] < 128 && p[2] < 128) {
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
      }
    }
  }
  if (maxx < 0) return std::nullopt;
  Found f;
  f.x = (x0 + minx) / px_mm;
  f.y = (y0 + miny) / px_mm;
  f.w = (maxx - minx + 1) / px_mm;
  f.h = (maxy - miny + 1) / px_mm;
  f.page_w = box.width() / 72 * 25.4;
  f.page_h = box.height() / 72 * 25.4;
  return f;
}

#define SKIP_WITHOUT_QUEUES()                                         \
  do {                                                                \
    if (auto why = testsupport::print_queues_ready(); !why.empty()) { \
      GTEST_SKIP() << "no CUPS print queue on this machine: " << why; \
    }                                                                 \
  } while (0)

// The engine's printer on a real queue, named so that its PDF can be found.
void name_jobs(const std::string& doc) {
  pr::detail::set_printer_factory([doc](const QString& name) {
    auto p = pr::detail::printer_for(name);
    p->setDocName(QString::fromStdString(doc));
    return p;
  });
}

}  // namespace

TEST_F(Printing, RealQueueReportsWhatItIs) {
  SKIP_WITHOUT_QUEUES();
  const auto plain = pr::printer_report(testsupport::PDF_QUEUE);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, testsupport::PDF_QUEUE);
  EXPECT_EQ(plain->paper_name.section(' ', 0, 0), "A4");
  EXPECT_NEAR(plain->default_paper.first, 210, 0.5);
  EXPECT_NEAR(plain->default_paper.second, 297, 0.5);
  EXPECT_GT(plain->resolution, 0);
  EXPECT_EQ(plain->margins, (pr::MarginsMm{}));
  EXPECT_TRUE(plain->colour);
  EXPECT_FALSE(plain->remote);
  EXPECT_FALSE(plain->papers.isEmpty());
  const auto inset = pr::printer_report(testsupport::INSET_QUEUE);
  ASSERT_TRUE(inset);
  EXPECT_NEAR(inset->margins.left, 4.23, 0.01);
  EXPECT_NEAR(inset->margins.bottom, 4.23, 0.01);
  EXPECT_TRUE(pr::printers().contains(testsupport::PDF_QUEUE));
}

TEST_F(Printing, RealSheetPrintsAtTrueSizeOnTheQueue) {
  SKIP_WITHOUT_QUEUES();
  const std::string doc = testsupport::unique_doc_name("true_size");
  name_jobs(doc);
  pr::PrintJob job;
  job.ask_system = false;
  job.printer_name = testsupport::PDF_QUEUE;
  job.to_pixmap = &ui::preview::pil2pix;
  QStringList notes;
  job.on_note = [&](const QString& s) { notes << s; };
  // Where layout puts the single photo (centred on A4).
  const auto at = core::layout::position(35, 45, {210, 297});
  job.content_mm = pr::RectMm{at.x, at.y, 35, 45};
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(pr::print_pages({[](int dpi) { return portrait_sheet(dpi); }}, job));
  const auto took = std::chrono::steady_clock::now() - t0;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  std::cout << "[ figures  ] A4 sheet at " << notes.value(0).toStdString() << ": print_pages took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms; peak resident " << after.ru_maxrss / 1024 << " MB (was "
            << before.ru_maxrss / 1024 << " MB)\n";
  const auto pdf = testsupport::wait_for_pdf(doc);
  ASSERT_FALSE(pdf.empty()) << "no PDF landed in " << testsupport::pdf_folder();
  const auto f = measure_photo(pdf, at.x, at.y);
  std::filesystem::remove(pdf);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->w, 35.0, 0.1);
  EXPECT_NEAR(f->h, 45.0, 0.1);
  EXPECT_NEAR(f->x, at.x, 0.2);
  EXPECT_NEAR(f->y, at.y, 0.2);
  EXPECT_NEAR(f->page_w, 210, 0.5);
  EXPECT_NEAR(f->page_h, 297, 0.5);
}

TEST_F(Printing, EdgeBlockMovesInsideTheInsetQueuesReach) {
  SKIP_WITHOUT_QUEUES();
  const std::string doc = testsupport::unique_doc_name("inset");
  name_jobs(doc);
  pr::PrintJob job;
  job.ask_system = false;
  job.printer_name = testsupport::INSET_QUEUE;
  job.dpi = 300;
  QStringList notes;
  job.on_note = [&](const QString& s) { notes << s; };
  pr::MarginsMm told;
  job.on_margins = [&](const pr::MarginsMm& m) {
    told = m;
    return std::optional<bool>(true);
  };
  // The photo in the top-left corner, 2 mm from both edges: inside the sheet, outside the reach.
  core::layout::SheetOptions opts;
  opts.copies = 1;
  opts.border_mm = 0.3;
  opts.margin_mm = 2;
  opts.align = "Top left";
  const auto d = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
  const cv::Mat head = core::image::to_rgb(d.pixels)(cv::Rect(76, 40, 378, 486)).clone();
  job.content_mm = pr::RectMm{2, 2, 35, 45};
  ASSERT_TRUE(pr::print_pages({[&](int dpi) {
                                auto o = opts;
                                o.dpi = dpi;
                                return core::layout::layout(head, {35, 45}, {210, 297}, o);
                              }},
                              job));
  EXPECT_NEAR(told.left, 4.23, 0.01);
  ASSERT_EQ(notes.size(), 2);
  EXPECT_EQ(notes[1],
            "Moved the photos 2.2mm across and 2.2mm down to stay inside what this printer can "
            "reach (4.2mm edge)");
  const auto pdf = testsupport::wait_for_pdf(doc);
  ASSERT_FALSE(pdf.empty());
  const auto f = measure_photo(pdf, 4.2, 4.2);
  std::filesystem::remove(pdf);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->x, 4.23, 0.1);
  EXPECT_NEAR(f->y, 4.23, 0.1);
  EXPECT_NEAR(f->w, 35.0, 0.1);
  EXPECT_NEAR(f->h, 45.0, 0.1);
}

TEST_F(Printing, SmallSheetPrintsCentredAtTrueSizeOnTheQueuesA4) {
  SKIP_WITHOUT_QUEUES();
  const std::string doc = testsupport::unique_doc_name("four_by_six");
  name_jobs(doc);
  pr::PrintJob job;
  job.ask_system = false;
  job.printer_name = testsupport::PDF_QUEUE;
  job.dpi = 300;
  ASSERT_TRUE(pr::print_pages({[](int dpi) { return portrait_sheet(dpi, {101.6, 152.4}); }}, job));
  const auto pdf = testsupport::wait_for_pdf(doc);
  ASSERT_FALSE(pdf.empty());
  // The 4x6 sheet sits centred on A4; the photo centred on the sheet, so on the page.
  const auto at = core::layout::position(35, 45, {101.6, 152.4});
  const double sx = (210 - 101.6) / 2, sy = (297 - 152.4) / 2;
  const auto f = measure_photo(pdf, sx + at.x, sy + at.y);
  std::filesystem::remove(pdf);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->w, 35.0, 0.1);
  EXPECT_NEAR(f->h, 45.0, 0.1);
  EXPECT_NEAR(f->x, sx + at.x, 0.2);
  EXPECT_NEAR(f->y, sy + at.y, 0.2);
}

TEST_F(Printing, CancelInThePaperQuestionLeavesNoFileOnTheQueue) {
  SKIP_WITHOUT_QUEUES();
  ui::store::settings()->setValue("print/paper_mismatch", "ask");
  const std::string doc = testsupport::unique_doc_name("cancel");
  name_jobs(doc);
  pr::PrintJob job;
  job.ask_system = false;
  job.printer_name = testsupport::PDF_QUEUE;
  job.dpi = 100;
  answer_next_modal([](QWidget* w) { click(qobject_cast<QMessageBox*>(w), QMessageBox::Cancel); });
  EXPECT_FALSE(pr::print_pages({[](int dpi) { return portrait_sheet(dpi, {297, 420}); }}, job));
  EXPECT_TRUE(testsupport::no_pdf_lands(doc, 3s));
}

TEST_F(Printing, SheetsLandAsOneJobInOrderAndAFailurePartWayLeavesNothing) {
  SKIP_WITHOUT_QUEUES();
  const cv::Scalar colours[] = {{220, 30, 30}, {30, 200, 30}, {30, 30, 220}};
  std::vector<pr::Renderer> pages;
  for (const auto& c : colours) {
    pages.push_back([c](int dpi) { return solid_sheet(210, 297, dpi, c); });
  }
  pr::PrintJob job;
  job.ask_system = false;
  job.printer_name = testsupport::PDF_QUEUE;
  job.dpi = 100;
  const std::string doc = testsupport::unique_doc_name("three");
  name_jobs(doc);
  ASSERT_TRUE(pr::print_pages(pages, job));
  const auto pdf = testsupport::wait_for_pdf(doc);
  ASSERT_FALSE(pdf.empty());
  const auto seen = page_colours(pdf);
  std::filesystem::remove(pdf);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_GT(seen[0][0], 150);
  EXPECT_GT(seen[1][1], 150);
  EXPECT_GT(seen[2][2], 150);

  // The third sheet fails after two pages were drawn: the job never reaches the queue.
  const std::string failed = testsupport::unique_doc_name("part_way");
  name_jobs(failed);
  pages[2] = [](int) -> cv::Mat { throw core::errors::MemoryError("out of memory"); };
  EXPECT_THROW(pr::print_pages(pages, job), core::errors::MemoryError);
  // Cancel in the paper question on the second sheet: nothing reaches the queue either.
  const std::string cancelled = testsupport::unique_doc_name("second_cancelled");
  name_jobs(cancelled);
  ui::store::settings()->setValue("print/paper_mismatch", "ask");
  pages[1] = [](int dpi) { return solid_sheet(297, 420, dpi, {0, 0, 0}); };
  answer_next_modal([](QWidget* w) { click(qobject_cast<QMessageBox*>(w), QMessageBox::Cancel); });
  EXPECT_FALSE(pr::print_pages(pages, job));
  EXPECT_TRUE(testsupport::no_pdf_lands(failed, 3s));
  EXPECT_TRUE(testsupport::no_pdf_lands(cancelled, 1s));
}

#include "printing_test.moc"
