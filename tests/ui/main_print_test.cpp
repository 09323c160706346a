// Printing from the classic window: the Print command's gates, the pages it builds and decorates,
// the wider-margin question, and the hand-over to the print engine with the print finish and the
// usage counts; on PDF printers and, through the real Print window, on the real CUPS queues.

#include <gtest/gtest.h>
#include <malloc.h>
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "core/background.h"
#include "core/background_passes.h"
#include "core/codecs.h"
#include "core/enhance.h"
#include "core/errors.h"
#include "core/layout.h"
#include "core/usage.h"
#include "support/print_queue.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/main_window/print_command.h"
#include "ui/preview.h"
#include "ui/print_dialog.h"
#include "ui/printing.h"
#include "ui/store.h"

namespace fs = std::filesystem;
namespace mw = ui::main_window;
namespace pd = ui::print_dialog;
namespace pr = ui::printing;
using namespace std::chrono_literals;

namespace {

QString portrait() {
  return QString::fromStdString(testsupport::asset("grace_hopper.jpg").string());
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Today's usage count of one event.
std::int64_t count_of(const std::string& event) {
  const auto all = core::usage::report();
  const auto day = all.find(core::usage::detail::day_text(core::usage::detail::local_today()));
  if (day == all.end()) return 0;
  const auto it = day->second.find(event);
  return it == day->second.end() ? 0 : it->second;
}

// Runs `handle` on every modal window that shows (each once) until it answers true, polled from
// the event loop and bounded.
void on_modals(std::function<bool(QWidget*)> handle, std::chrono::seconds limit = 120s) {
  auto* poll = new QTimer();
  // Held weakly: a later window may be made where a closed one was.
  auto seen = std::make_shared<QList<QPointer<QWidget>>>();
  const auto until = std::chrono::steady_clock::now() + limit;
  QObject::connect(poll, &QTimer::timeout, poll, [poll, seen, handle, until] {
    if (std::chrono::steady_clock::now() > until) {
      poll->deleteLater();
      return;
    }
    QWidget* w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() ||
        std::any_of(seen->begin(), seen->end(), [w](const QPointer<QWidget>& p) { return p == w; }))
      return;
    seen->append(w);
    if (handle(w)) {
      poll->stop();
      poll->deleteLater();
    }
  });
  poll->start(20);
}

// What one message box said.
struct Box {
  QString title, text;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  QMessageBox::StandardButtons buttons;
  bool seen = false;
};

// Answers the next message box with `button`, saving its picture as `screen` when given.
std::shared_ptr<Box> answer_box(QMessageBox::StandardButton button, std::string screen = {}) {
  auto box = std::make_shared<Box>();
  on_modals([box, button, screen](QWidget* w) {
    auto* m = qobject_cast<QMessageBox*>(w);
    if (!m) return false;
    box->title = m->windowTitle();
    box->text = m->text();
    box->buttons = m->standardButtons();
    box->default_button = m->standardButton(m->defaultButton());
    box->seen = true;
    if (!screen.empty()) testsupport::save_screen(m, screen);
    m->button(button)->click();
    return true;
  });
  return box;
}

// Printers the system would list, each with its report.
class FakePrinters {
 public:
  explicit FakePrinters(QStringList names, std::pair<double, double> paper = {210, 297}) {
    pr::detail::set_printers_source([names] { return names; });
    pr::detail::set_report_source([names, paper](const QString& name) {
      std::optional<pr::PrinterReport> r;
      if (!names.contains(name)) return r;
      r.emplace();
      r->name = name;
      r->state = "ready";
      r->default_paper = paper;
      r->paper_name = "A4";
      r->resolution = 600;
      r->colour = true;
      return r;
    });
  }
  ~FakePrinters() {
    pr::detail::set_printers_source({});
    pr::detail::set_report_source({});
  }
};

// A PDF printer of A4 paper at `res` dpi writing `file`.
std::unique_ptr<QPrinter> pdf_printer(const fs::path& file, int res) {
  auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
  p->setOutputFormat(QPrinter::PdfFormat);
  p->setOutputFileName(QString::fromStdString(file.string()));
  p->setResolution(res);
  p->setPageSize(QPageSize(QPageSize::A4));
  p->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
  return p;
}

// The colour at the centre of every page of a PDF.
std::vector<cv::Vec3b> page_colours(const fs::path& pdf) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  std::vector<cv::Vec3b> out;
  if (!doc) return out;
  poppler::page_renderer r;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    poppler::image img = r.render_page(page.get(), 20, 20);
    const auto* row = reinterpret_cast<const unsigned char*>(img.const_data()) +
                      img.height() / 2 * img.bytes_per_row();
    const unsigned char* px = row + img.width() / 2 * 4;  // BGRA
    out.push_back({px[2], px[1], px[0]});
  }
  return out;
}

// What a page holds that is not paper: the bounding box (x, y, w, h in mm) of the pixels with
// any channel below 230, found at 50 dpi and measured at 1200 dpi, and the page size in mm.
struct Found {
  double x = 0, y = 0, w = 0, h = 0, page_w = 0, page_h = 0;
};

std::optional<cv::Rect> ink_box(const poppler::image& img) {
  int minx = img.width(), miny = img.height(), maxx = -1, maxy = -1;
  for (int y = 0; y < img.height(); ++y) {
    const auto* row =
        reinterpret_cast<const unsigned char*>(img.const_data()) + y * img.bytes_per_row();
    for (int x = 0; x < img.width(); ++x) {
      const unsigned char* p = row + x * 4;
      if (p[0] < 230 || p[1] < 230 || p[2] < 230) {
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
      }
    }
  }
  if (maxx < 0) return std::nullopt;
  return cv::Rect(minx, miny, maxx - minx + 1, maxy - miny + 1);
}

std::optional<Found> measure_ink(const fs::path& pdf) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf.string()));
  if (!doc || doc->pages() < 1) return std::nullopt;
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  poppler::page_renderer r;
  const auto rough = ink_box(r.render_page(page.get(), 50, 50));
  if (!rough) return std::nullopt;
  const double res = 1200, px_mm = res / 25.4, rough_mm = 25.4 / 50;
  const int x0 = std::max(0, static_cast<int>((rough->x * rough_mm - 2) * px_mm));
  const int y0 = std::max(0, static_cast<int>((rough->y * rough_mm - 2) * px_mm));
  const int w = static_cast<int>((rough->width * rough_mm + 4) * px_mm);
  const int h = static_cast<int>((rough->height * rough_mm + 4) * px_mm);
  const auto fine = ink_box(r.render_page(page.get(), res, res, x0, y0, w, h));
  if (!fine) return std::nullopt;
  Found f;
  f.x = (x0 + fine->x) / px_mm;
  f.y = (y0 + fine->y) / px_mm;
  f.w = fine->width / px_mm;
  f.h = fine->height / px_mm;
  f.page_w = page->page_rect().width() / 72 * 25.4;
  f.page_h = page->page_rect().height() / 72 * 25.4;
  return f;
}

// The real portrait cut out by the set-up's model (once per run).
const cv::Mat& real_cutout() {
  static const cv::Mat cut = [] {
    core::background::set_custom_model(testsupport::asset("dis_medium.onnx").string());
    const cv::Mat photo = core::codecs::read_image(testsupport::asset("grace_hopper.jpg"));
    cv::Mat out = core::background::remove_bg(photo, false, core::background::CUSTOM);
    core::background::set_custom_model(std::nullopt);
    return out;
  }();
  return cut;
}

// A window whose sheet can be made to fail while it is laid out again.
class Probe : public mw::Main {
 public:
  std::function<void()> on_rebuild;
  QStringList said;  // every status line written
  void rebuild() override {
    if (on_rebuild) on_rebuild();
    Main::rebuild();
  }
  void set_status(const QString& text, const QString& detail = QString()) override {
    said << text;
    Main::set_status(text, detail);
  }
};

class MainPrint : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    w = mw::Main::create<Probe>();
    w->auto_remove = false;
    w->resize(1366, 768);
    w->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    w.reset();
    pr::detail::set_printer_factory({});
    ui::store::settings()->clear();
  }
  // The portrait open as Passport 35x45, one copy, on the paper `paper`.
  void open_portrait(const QString& paper = "A4") {
    w->load(portrait());
    w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 35x45"));
    w->fill->setChecked(false);
    w->paper_box->setCurrentText(paper);
    w->copies->setValue(1);
    w->rebuild();
    ASSERT_TRUE(w->_sheet_args);
  }
  // Options as the Print window gives them for the sheet on screen.
  static pd::Options options(const QString& scope = "current") {
    pd::Options o;
    o.printer = "Desk";
    o.scope = scope;
    o.guides = "none";
    o.direct = true;
    return o;
  }
  std::unique_ptr<Probe> w;
  testsupport::TempDir dir{"quorvel_main_print"};
};

// The printed label's ink in the bottom-left corner of a page: (left, top, height) in mm.
std::array<double, 3> label_ink(const cv::Mat& page, const cv::Mat& bare, int dpi) {
  cv::Mat diff;
  cv::absdiff(page, bare, diff);
  cv::Mat grey;
  cv::cvtColor(diff, grey, cv::COLOR_RGB2GRAY);
  const int band = core::config::mm2px(15, dpi);
  const cv::Rect corner(0, page.rows - band, core::config::mm2px(120, dpi), band);
  const cv::Rect box = cv::boundingRect(grey(corner) > 0);
  const double mm = 25.4 / dpi;
  return {box.x * mm, (page.rows - band + box.y) * mm, box.height * mm};
}

}  // namespace

// ---- Window-free pieces ----------------------------------------------------------------------

TEST(PrintLabel, NameSizeAndEnglishDate) {
  EXPECT_EQ(mw::detail::default_label("IMG_2041", {35, 45}, QDate(2026, 10, 5)),
            "IMG_2041  \u00b7  35\u00d745mm  \u00b7  05 Oct 2026");
  EXPECT_EQ(mw::detail::default_label("", {101.6, 152.4}, QDate(2027, 1, 31)),
            "  \u00b7  101.6\u00d7152.4mm  \u00b7  31 Jan 2027");
}

TEST(PrinterReach, WhenTheWiderMarginIsOffered) {
  using M = std::array<double, 4>;
  struct Case {
    const char* what;
    std::optional<mw::RectMm> block;
    M margins;
    double laid;
    std::optional<int> offer;
  } cases[] = {
      {"no unreachable edge", mw::RectMm{2, 2, 206, 293}, {0, 0, 0, 0}, 2, std::nullopt},
      {"nothing laid out", std::nullopt, {5, 5, 5, 5}, 2, std::nullopt},
      {"fits inside 201.6 x 288.6",
       mw::RectMm{10, 10, 190, 277},
       {4.2, 4.2, 4.2, 4.2},
       10,
       std::nullopt},
      {"too big, margin below 5.5", mw::RectMm{2, 2, 206, 293}, {3, 3, 3, 5.5}, 2, 6},
      {"4.3 rounds up to 5", mw::RectMm{2, 2, 206, 293}, {4.3, 0, 0, 0}, 2, 5},
      {"an exact 5.0 stays 5", mw::RectMm{2, 2, 206, 293}, {5.0, 5.0, 5.0, 5.0}, 2, 5},
      {"laid with 6 mm already", mw::RectMm{2, 2, 206, 293}, {5.5, 5.5, 5.5, 5.5}, 6, std::nullopt},
      {"ticks make it 8 mm larger",
       mw::RectMm{2, 2, 198 + 8, 285 + 8},
       {4.23, 4.23, 4.23, 4.23},
       2,
       5},
      {"the same block without ticks fits",
       mw::RectMm{6, 6, 198, 285},
       {4.23, 4.23, 4.23, 4.23},
       2,
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mw::detail::wider_margin(c.block, {210, 297}, c.margins, c.laid), c.offer) << c.what;
}

TEST(PrinterReach, QuestionText) {
  EXPECT_EQ(mw::detail::margin_question(5.5, 6),
            "This printer cannot print within 5.5 mm of the paper edge, but the photos need more "
            "room than that leaves.\n\nRaise the page margin to 6 mm? The photos stay their exact "
            "size; the sheet may hold one row fewer.\n\nNo prints as it is, and the outer edges "
            "will be cut off.");
  EXPECT_TRUE(
      mw::detail::margin_question(4.23, 5).startsWith("This printer cannot print within 4.2 mm"));
  EXPECT_TRUE(
      mw::detail::margin_question(4.0, 4).startsWith("This printer cannot print within 4.0 mm"));
}

// ---- Gates -----------------------------------------------------------------------------------

TEST_F(MainPrint, QualityGateAsksOnlyAboutBadFindings) {
  w->issues = {{"warn", "The photo is a little soft"}};
  EXPECT_TRUE(w->_quality_ok_to_print("Print"));  // no question: a modal would hold this call

  w->issues = {{"bad", "No face detected \u2014 the crop is a guess"},
               {"warn", "The photo is a little soft"},
               {"bad", "The head is too small"}};
  struct Case {
    QString action;
    QMessageBox::StandardButton answer;
    bool result;
  } cases[] = {{"Print", QMessageBox::No, false},
               {"Print", QMessageBox::Yes, true},
               {"Export", QMessageBox::No, false}};
  for (const auto& c : cases) {
    const auto box = answer_box(
        c.answer, c.action == "Print" && c.result ? "main_print_quality" : std::string());
    EXPECT_EQ(w->_quality_ok_to_print(c.action), c.result);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->title, c.action + " anyway?");
    EXPECT_EQ(box->text,
              "This photo has quality problems:\n\n"
              "\u2022 No face detected \u2014 the crop is a guess\n"
              "\u2022 The head is too small\n\n" +
                  c.action + " regardless?");
    EXPECT_EQ(box->buttons, QMessageBox::Yes | QMessageBox::No);
  }
}

TEST_F(MainPrint, APhotoWithoutAFaceIsAskedAboutBeforeThePrintWindow) {
  FakePrinters fake({"Desk"});
  cv::Mat plain(1000, 800, CV_8UC3);
  for (int y = 0; y < plain.rows; ++y) plain.row(y).setTo(cv::Scalar(60 + y / 8, 120, 180));
  const fs::path file = dir / "no_face.png";
  ASSERT_TRUE(cv::imwrite(file.string(), plain));
  w->load(QString::fromStdString(file.string()));
  ASSERT_TRUE(w->_sheet_args);
  w->set_status("before");
  bool window = false;
  auto box = std::make_shared<Box>();
  on_modals([&, box](QWidget* m) {
    if (qobject_cast<pd::PrintOptions*>(m)) {
      window = true;
      qobject_cast<QDialog*>(m)->reject();
      return true;
    }
    auto* msg = qobject_cast<QMessageBox*>(m);
    if (!msg) return false;
    box->seen = true;
    box->title = msg->windowTitle();
    box->text = msg->text();
    msg->button(QMessageBox::No)->click();
    return true;
  });
  w->print();
  ASSERT_TRUE(box->seen);
  EXPECT_EQ(box->title, "Print anyway?");
  EXPECT_TRUE(box->text.contains("\u2022 No face detected \u2014 the crop is a guess\n"));
  EXPECT_FALSE(window);
  EXPECT_EQ(w->status->toolTip(), "before");
}

TEST_F(MainPrint, NoPhotoNoSheetAndNothingSaid) {
  w->set_status("before");
  EXPECT_FALSE(w->_sheet_ready());
  w->print();
  EXPECT_EQ(w->status->toolTip(), "before");
}

TEST_F(MainPrint, SheetStillPreparingIsSaid) {
  w->prepare_in_background = true;
  w->load(portrait());
  ASSERT_FALSE(w->_sheet_args);
  EXPECT_FALSE(w->_sheet_ready());
  EXPECT_EQ(w->status->toolTip(),
            "The sheet is still being prepared \u2014 press it again in a moment");
  ASSERT_TRUE(testsupport::wait_until([&] { return bool(w->_sheet_args); }, 180s));
  EXPECT_TRUE(w->_sheet_ready());
}

TEST_F(MainPrint, WithoutAPaperPrinterThePrintWindowStaysShut) {
  open_portrait();
  for (const QStringList& names : {QStringList{}, QStringList{"Microsoft Print to PDF", "Fax"}}) {
    FakePrinters fake(names);
    bool window = false;
    on_modals(
        [&](QWidget* m) {
          window = true;
          qobject_cast<QDialog*>(m)->reject();
          return true;
        },
        2s);
    w->print();
    EXPECT_EQ(w->status->toolTip(),
              "No printer found. Connect or install a printer, then try again.");
    QApplication::processEvents();
    EXPECT_FALSE(window);
  }
}

TEST_F(MainPrint, SheetDetailCountsEveryBucketNTimes) {
  open_portrait();
  w->bg_box->setCurrentText("Sky Blue");
  w->beauty->addItem("Glamour");  // a profile the beauty table does not know
  w->beauty->setCurrentText("Glamour");
  struct Case {
    bool auto_level;
    int n;
  } cases[] = {{true, 6}, {false, 2}};
  for (const auto& c : cases) {
    w->auto_level->setChecked(c.auto_level);
    // The chooser reads "By size — Passport 35x45": its visible text is what is counted.
    const std::vector<std::string> events{"size_other",   "paper_a4",    "colour_blue",
                                          "beauty_other", "doc_by_size", "autolevel_off",
                                          "doc_rule"};
    std::map<std::string, std::int64_t> before;
    for (const auto& e : events) before[e] = count_of(e);
    w->_count_sheet_detail(c.n);
    for (const auto& e : {"size_other", "paper_a4", "colour_blue", "beauty_other", "doc_by_size"})
      EXPECT_EQ(count_of(e) - before[e], c.n) << e;
    EXPECT_EQ(count_of("autolevel_off") - before["autolevel_off"], c.auto_level ? 0 : c.n);
    EXPECT_EQ(count_of("doc_rule"), before["doc_rule"]);
  }
}

// ---- Pages and decoration --------------------------------------------------------------------

TEST_F(MainPrint, AnUndecoratedPageIsTheSheetItself) {
  open_portrait();
  const auto pages = w->_pages_to_print("current", options());
  ASSERT_EQ(pages.size(), 1u);
  const cv::Mat kept = w->sheet_image();
  const cv::Mat at300 = pages[0](300);
  EXPECT_EQ(at300.data, kept.data);
  const cv::Mat at600 = pages[0](600);
  EXPECT_EQ(at600.cols, core::config::mm2px(210, 600));
  EXPECT_EQ(at600.rows, core::config::mm2px(297, 600));
  EXPECT_EQ(at600.type(), CV_8UC3);
  // A batch scope with no batch is the sheet on screen, and selects nothing.
  const auto batch = w->_pages_to_print("batch", options("batch"));
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0](300).data, kept.data);
}

TEST_F(MainPrint, LabelSitsInTheBottomMarginAtTheSameSizeInMm) {
  open_portrait();
  auto o = options();
  o.label = true;
  const int margin = w->margin_mm->value();
  const cv::Mat kept = w->sheet_image().clone();
  struct Case {
    int margin, dpi;
    double left;
  } cases[] = {{6, 300, 3.0}, {6, 600, 3.0}, {1, 300, 1.0}};
  std::vector<double> heights;
  for (const auto& c : cases) {
    w->margin_mm->setValue(c.margin);
    w->rebuild();
    const cv::Mat bare = w->sheet_image(c.dpi).clone();
    const cv::Mat page = w->_pages_to_print("current", o)[0](c.dpi);
    ASSERT_EQ(page.size(), bare.size());
    const auto [left, top, height] = label_ink(page, bare, c.dpi);
    EXPECT_NEAR(left, c.left, 0.35) << c.margin << " mm at " << c.dpi;
    EXPECT_GT(top, 297 - c.left - 4.0);
    heights.push_back(height);
  }
  EXPECT_NEAR(heights[0], heights[1], 0.3);  // 300 and 600 dpi
  // The kept sheet never carries what only paper gets.
  w->margin_mm->setValue(margin);
  w->rebuild();
  EXPECT_EQ(cv::norm(w->sheet_image(), kept, cv::NORM_INF), 0);

  // The operator's own text is printed instead of the default.
  o.label_text = "Order 5521";
  const cv::Mat bare = w->sheet_image().clone();
  const cv::Mat own = w->_pages_to_print("current", o)[0](300);
  o.label_text.clear();
  const cv::Mat standard = w->_pages_to_print("current", o)[0](300);
  EXPECT_GT(cv::norm(own, bare, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(own, standard, cv::NORM_INF), 0);
}

TEST_F(MainPrint, GuidesFollowTheGridAndNeverMarkTheKeptSheet) {
  open_portrait();
  const cv::Mat kept = w->sheet_image();
  const cv::Mat before = kept.clone();
  const mw::GridNow grid = w->_grid_now();
  for (const char* style : {"ticks", "lines"}) {
    auto o = options();
    o.guides = style;
    const cv::Mat page = w->_pages_to_print("current", o)[0](300);
    EXPECT_NE(page.data, kept.data) << style;  // drawn on a copy
    // Guides exist only where a grid is laid out.
    EXPECT_EQ(cv::norm(page, kept, cv::NORM_INF) > 0, grid.cols > 0) << style;
    EXPECT_EQ(cv::norm(w->sheet_image(), before, cv::NORM_INF), 0) << style;
  }
}

TEST_F(MainPrint, TestPageIsTheBareCalibrationPage) {
  open_portrait();
  w->margin_mm->setValue(5);
  w->rebuild();
  auto o = options("test");
  o.guides = "ticks";
  o.label = true;
  const auto pages = w->_pages_to_print("test", o);
  ASSERT_EQ(pages.size(), 1u);
  const cv::Mat page = pages[0](150);
  const cv::Mat want = core::layout::test_page({210, 297}, {35, 45}, 150, 5);
  ASSERT_EQ(page.size(), want.size());
  EXPECT_EQ(cv::norm(page, want, cv::NORM_INF), 0);
}

TEST_F(MainPrint, BatchPagesFollowTheRowsAndNeverPrintAnotherPhotosSheet) {
  open_portrait();
  const QString gone = QString::fromStdString((dir / "gone.jpg").string());
  w->filmstrip->items = {{portrait()}, {gone}, {portrait()}};
  w->mixed->setChecked(false);
  auto o = options("batch");
  struct Case {
    QString pages;
    bool mixed;
    std::size_t count;
  } cases[] = {{"", false, 3}, {"3", false, 1}, {"1-2", false, 2}, {"", true, 1}};
  for (const auto& c : cases) {
    w->mixed->setChecked(c.mixed);
    o.pages = c.pages;
    EXPECT_EQ(w->_pages_to_print("batch", o).size(), c.count) << c.pages.toStdString();
  }
  w->mixed->setChecked(false);
  o.pages.clear();
  const auto pages = w->_pages_to_print("batch", o);
  ASSERT_EQ(pages.size(), 3u);
  // A row whose photo is the one on screen prints its sheet; a row whose photo did not come up
  // on screen fails rather than printing the photo that stayed there.
  const cv::Mat first = pages[0](300);
  const cv::Mat shown = w->sheet_image();
  ASSERT_EQ(first.size(), shown.size());
  EXPECT_EQ(cv::norm(first, shown, cv::NORM_INF), 0.0);
  EXPECT_THROW(pages[1](300), core::errors::OSError);
  w->filmstrip->items.clear();
}

TEST_F(MainPrint, MarginQuestionAnswers) {
  open_portrait();
  // Five 38.1 mm photos across with their gaps: 202.5 mm, more than a 4.23 mm edge leaves.
  w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 1.5x2in"));
  w->max_cols->setValue(6);
  w->margin_mm->setValue(2);
  w->fill->setChecked(true);
  w->rebuild();
  const std::array<double, 4> inset{4.23, 4.23, 4.23, 4.23};
  EXPECT_TRUE(w->_fit_to_printer({0, 0, 0, 0}, options()));  // nothing unreachable: no question
  struct Case {
    const char* what;
    std::function<void(QMessageBox*)> answer;
    bool result;
    int margin;
  } cases[] = {
      {"Cancel", [](QMessageBox* m) { m->button(QMessageBox::Cancel)->click(); }, false, 2},
      {"Escape", [](QMessageBox* m) { QTest::keyClick(m, Qt::Key_Escape); }, false, 2},
      {"No", [](QMessageBox* m) { m->button(QMessageBox::No)->click(); }, true, 2},
      {"Yes", [](QMessageBox* m) { m->button(QMessageBox::Yes)->click(); }, true, 5},
  };
  for (const auto& c : cases) {
    bool asked = false;
    on_modals([&](QWidget* m) {
      auto* box = qobject_cast<QMessageBox*>(m);
      if (!box) return false;
      asked = true;
      EXPECT_EQ(box->windowTitle(), "Printer cannot reach the edges");
      c.answer(box);
      return true;
    });
    EXPECT_EQ(w->_fit_to_printer(inset, options()), c.result) << c.what;
    EXPECT_TRUE(asked) << c.what;
    EXPECT_EQ(w->margin_mm->value(), c.margin) << c.what;
    EXPECT_EQ((*w->_laid)["margin_mm"].toInt(), c.margin) << c.what;
  }
  // Laid out with 5 mm, the same printer asks nothing more.
  EXPECT_TRUE(w->_fit_to_printer(inset, options()));
}

// ---- Sending ---------------------------------------------------------------------------------

TEST_F(MainPrint, PrintFinishOnlyOnPaperAndNeverOnTheTestPage) {
  const cv::Scalar grey(128, 128, 128);
  const int lifted =
      core::enhance::print_lift(cv::Mat(4, 4, CV_8UC3, grey), 10).at<cv::Vec3b>(0, 0)[0];
  ASSERT_GT(lifted, 131);
  struct Case {
    const char* what;
    int lift, sharpen;
    const char* scope;
    bool lighter;
  } cases[] = {{"finish off", 0, 0, "current", false},
               {"lift on", 10, 0, "current", true},
               {"lift and sharpen", 10, 50, "current", true},
               {"test page", 30, 50, "test", false}};
  for (const auto& c : cases) {
    w->settings->setValue("print/lift", c.lift);
    w->settings->setValue("print/sharpen", c.sharpen);
    const fs::path out = dir / (std::string(c.what) + ".pdf");
    pr::detail::set_printer_factory([&](const QString&) { return pdf_printer(out, 100); });
    int first = 0, second = 0;
    std::vector<mw::PageRender> pages{
        [&](int dpi) {
          ++first;
          return cv::Mat(core::config::mm2px(297, dpi), core::config::mm2px(210, dpi), CV_8UC3,
                         grey);
        },
        [&](int dpi) {
          ++second;
          return cv::Mat(core::config::mm2px(297, dpi), core::config::mm2px(210, dpi), CV_8UC3,
                         cv::Scalar(0, 0, 0));
        }};
    EXPECT_EQ(w->_send_to_printer(pages, options(c.scope)), "Sent 2 sheet(s) to the printer");
    EXPECT_EQ(first, 1) << c.what;
    EXPECT_EQ(second, 1) << c.what;
    const auto colours = page_colours(out);
    ASSERT_EQ(colours.size(), 2u) << c.what;
    EXPECT_LE(colours[1][0], 3) << c.what;  // each page its own sheet; black stays black
    EXPECT_NEAR(colours[0][0], c.lighter ? lifted : 128, 3) << c.what;
  }
  // A damaged setting is read as its default rather than stopping the print.
  w->settings->setValue("print/lift", "lots");
  w->settings->setValue("print/sharpen", 0);
  const fs::path out = dir / "damaged.pdf";
  pr::detail::set_printer_factory([&](const QString&) { return pdf_printer(out, 100); });
  EXPECT_EQ(w->_send_to_printer({[&](int dpi) {
                                  return cv::Mat(core::config::mm2px(297, dpi),
                                                 core::config::mm2px(210, dpi), CV_8UC3, grey);
                                }},
                                options()),
            "Sent 1 sheet(s) to the printer");
  EXPECT_NEAR(page_colours(out).at(0)[0], lifted, 3);
}

TEST_F(MainPrint, SentSheetsAreCountedOnceAndTheFirstPrintAfterOpening) {
  open_portrait();
  w->settings->setValue("print/lift", 0);
  w->settings->setValue("print/sharpen", 0);
  pr::detail::set_printer_factory([&](const QString&) { return pdf_printer(dir / "n.pdf", 50); });
  const auto a4 = [](int dpi) {
    return cv::Mat(core::config::mm2px(297, dpi), core::config::mm2px(210, dpi), CV_8UC3,
                   cv::Scalar(200, 200, 200));
  };
  auto o = options();
  o.copies = 2;
  const auto sheets = count_of("sheet_print"), sized = count_of("paper_a4"),
             first = count_of("open_to_print_seconds"), seconds = count_of("print_seconds");
  w->_opened_at = now_seconds() - 2.4;
  EXPECT_EQ(w->_send_to_printer({a4, a4, a4}, o), "Sent 6 sheet(s) to the printer");
  EXPECT_EQ(count_of("sheet_print") - sheets, 6);
  EXPECT_EQ(count_of("paper_a4") - sized, 6);
  EXPECT_EQ(count_of("open_to_print_seconds") - first, 2);
  EXPECT_GE(count_of("print_seconds"), seconds);
  EXPECT_FALSE(w->_opened_at);

  // The second print of the same photo counts no time from opening; nor a print an hour on.
  w->_send_to_printer({a4}, options());
  EXPECT_EQ(count_of("open_to_print_seconds") - first, 2);
  w->_opened_at = now_seconds() - 3600.5;
  w->_send_to_printer({a4}, options());
  EXPECT_EQ(count_of("open_to_print_seconds") - first, 2);
  EXPECT_TRUE(w->_opened_at);
  EXPECT_EQ(count_of("sheet_print") - sheets, 8);
}

TEST_F(MainPrint, CancelledPrintDialogSaysAndCountsNothing) {
  pr::detail::set_printer_factory([&](const QString&) { return pdf_printer(dir / "c.pdf", 50); });
  w->_opened_at = now_seconds();
  const auto sheets = count_of("sheet_print");
  on_modals([](QWidget* m) {
    qobject_cast<QDialog*>(m)->reject();
    return true;
  });
  auto o = options();
  o.direct = false;  // the system print dialog first
  int renders = 0;
  EXPECT_EQ(w->_send_to_printer({[&](int) {
                                  ++renders;
                                  return cv::Mat(10, 10, CV_8UC3);
                                }},
                                o),
            "");
  EXPECT_EQ(renders, 0);
  EXPECT_EQ(count_of("sheet_print"), sheets);
  EXPECT_TRUE(w->_opened_at);
  EXPECT_FALSE(fs::exists(dir / "c.pdf"));
}

TEST_F(MainPrint, AFailureWhileSendingIsExplainedAndNothingCounted) {
  pr::detail::set_printer_factory([&](const QString&) { return pdf_printer(dir / "f.pdf", 50); });
  const auto sheets = count_of("sheet_print");
  const auto box = answer_box(QMessageBox::Ok);
  const QString said = w->_send_to_printer(
      {[](int) -> cv::Mat { throw core::errors::OSError("the spooler stopped answering"); }},
      options());
  ASSERT_TRUE(box->seen);
  EXPECT_EQ(said, "The printer did not take it");
  EXPECT_EQ(box->title, said);
  EXPECT_TRUE(box->text.startsWith("Check that the printer is switched on and has paper"));
  EXPECT_TRUE(box->text.endsWith("Error code 1008"));
  EXPECT_EQ(w->status->toolTip(), said);
  EXPECT_EQ(count_of("sheet_print"), sheets);
}

// ---- The Print command -----------------------------------------------------------------------

TEST_F(MainPrint, PaperThatFailsToLayOutIsReportedAndPutBack) {
  open_portrait();
  FakePrinters fake({"Desk"}, {101.6, 152.4});  // loaded with 4x6
  w->on_rebuild = [this] {
    if (w->paper_box->currentText() == "4x6")
      throw core::errors::OSError("the layout service went away");
  };
  const auto box = std::make_shared<Box>();
  on_modals([box](QWidget* m) {
    if (auto* window = qobject_cast<pd::PrintOptions*>(m)) {
      EXPECT_EQ(window->_match, "4x6");
      window->direct();
      return false;
    }
    auto* msg = qobject_cast<QMessageBox*>(m);
    if (!msg) return false;
    box->seen = true;
    box->title = msg->windowTitle();
    box->text = msg->text();
    msg->button(QMessageBox::Ok)->click();
    return true;
  });
  w->print();
  ASSERT_TRUE(box->seen);
  EXPECT_EQ(box->title, "The printer did not take it");
  EXPECT_TRUE(box->text.endsWith("Error code 1008"));
  EXPECT_EQ(w->paper_box->currentText(), "A4");
  EXPECT_EQ(w->_paper_mm, std::make_pair(210.0, 297.0));
  EXPECT_EQ(w->status->toolTip(), "The printer did not take it");

  // A failure of another kind leaves the command, with the paper put back all the same.
  w->on_rebuild = [this] {
    if (w->paper_box->currentText() == "4x6") throw std::logic_error("a fault in the program");
  };
  on_modals([](QWidget* m) {
    if (auto* window = qobject_cast<pd::PrintOptions*>(m)) {
      window->direct();
      return true;
    }
    return false;
  });
  EXPECT_THROW(w->print(), std::logic_error);
  EXPECT_EQ(w->paper_box->currentText(), "A4");
  EXPECT_EQ(w->_paper_mm, std::make_pair(210.0, 297.0));
}

TEST_F(MainPrint, CancelledPrintWindowChangesNothing) {
  open_portrait();
  FakePrinters fake({"Desk"}, {101.6, 152.4});
  w->set_status("before");
  int rebuilds = 0;
  w->on_rebuild = [&] { ++rebuilds; };
  on_modals([](QWidget* m) {
    if (!qobject_cast<pd::PrintOptions*>(m)) return false;
    qobject_cast<QDialog*>(m)->reject();
    return true;
  });
  w->print();
  EXPECT_EQ(w->status->toolTip(), "before");
  EXPECT_EQ(rebuilds, 0);
  EXPECT_EQ(w->paper_box->currentText(), "A4");
}

// ---- On the real CUPS queues -----------------------------------------------------------------

namespace {

#define SKIP_WITHOUT_QUEUES()                                         \
  do {                                                                \
    if (auto why = testsupport::print_queues_ready(); !why.empty()) { \
      GTEST_SKIP() << "no CUPS print queue on this machine: " << why; \
    }                                                                 \
  } while (0)

// The engine's printer on a real queue, named so that its PDF can be found; `started` is noted
// when the engine asks for it.
void name_jobs(const std::string& doc, std::function<void()> started = {}) {
  pr::detail::set_printer_factory([doc, started](const QString& name) {
    if (started) started();
    auto p = pr::detail::printer_for(name);
    p->setDocName(QString::fromStdString(doc));
    return p;
  });
}

// Goes past the quality question (a photo this small for its size prints soft) with Yes.
bool past_quality(QWidget* m) {
  auto* msg = qobject_cast<QMessageBox*>(m);
  if (!msg || msg->windowTitle() != "Print anyway?") return false;
  msg->button(QMessageBox::Yes)->click();
  return true;
}

// A figure of /proc/self/status in MB ("VmRSS", "VmHWM").
double proc_mb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return 0;
}

}  // namespace

TEST_F(MainPrint, RealPortraitPrintsAtTrueSizeThroughThePrintWindow) {
  SKIP_WITHOUT_QUEUES();
  open_portrait();
  w->cutout = core::pipeline::Image::make(real_cutout());
  w->bg_box->setCurrentText("Sky Blue");
  w->rebuild();
  ASSERT_TRUE(w->_sheet_args);
  ui::store::settings()->setValue("print/printer", testsupport::PDF_QUEUE);
  ui::store::settings()->setValue("print/dpi", 600);
  const std::string doc = testsupport::unique_doc_name("main_true_size");
  double engine_from = 0, rss_before = 0;
  name_jobs(doc, [&] {
    engine_from = now_seconds();
    malloc_trim(0);  // memory freed earlier (the cut-out run) would hide the job's own
    rss_before = proc_mb("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  });
  const auto sheets = count_of("sheet_print");
  double clicked = 0;
  on_modals([&](QWidget* m) {
    if (past_quality(m)) return false;
    auto* window = qobject_cast<pd::PrintOptions*>(m);
    if (!window) return false;
    EXPECT_EQ(window->printer->currentText(), testsupport::PDF_QUEUE);
    EXPECT_FALSE(window->_match);
    testsupport::save_screen(window, "main_print_window");
    clicked = now_seconds();
    window->findChild<QPushButton*>("printNow")->click();
    return true;
  });
  const double t0 = now_seconds();
  w->print_btn->click();
  const double done = now_seconds();
  ASSERT_GT(clicked, 0);
  EXPECT_EQ(w->status->toolTip(), "Sent 1 sheet(s) to the printer");
  EXPECT_EQ(count_of("sheet_print") - sheets, 1);
  const double peak = proc_mb("VmHWM");
  const double plan_mb = core::config::mm2px(210, 600) * 1.0 * core::config::mm2px(297, 600) *
                         pr::PRINT_BYTES_PER_PIXEL / (1024.0 * 1024.0);
  std::printf(
      "[ figures  ] Print button to print() returning: %.0f ms (Print window answered after "
      "%.0f ms; print_pages from its printer to its return: %.0f ms); peak resident during the "
      "job %.0f MB over %.0f MB before it; print_dpi plans %.0f MB for A4 at 600 dpi\n",
      (done - t0) * 1000, (clicked - t0) * 1000, (done - engine_from) * 1000, peak - rss_before,
      rss_before, plan_mb);
  RecordProperty("print_ms", static_cast<int>((done - engine_from) * 1000));

  const auto pdf = testsupport::wait_for_pdf(doc);
  ASSERT_FALSE(pdf.empty()) << "no PDF landed in " << testsupport::pdf_folder();
  const auto f = measure_ink(pdf);
  fs::remove(pdf);
  ASSERT_TRUE(f);
  const mw::RectMm block = w->block_rect_mm("none");
  std::printf(
      "[ figures  ] the printed photo: %.3f x %.3f mm at (%.2f, %.2f) mm; laid out at "
      "(%.2f, %.2f) mm\n",
      f->w, f->h, f->x, f->y, block.x, block.y);
  EXPECT_NEAR(f->x, block.x, 0.2);
  EXPECT_NEAR(f->y, block.y, 0.2);
  EXPECT_NEAR(f->w, 35.0, 0.1);
  EXPECT_NEAR(f->h, 45.0, 0.1);
  EXPECT_NEAR(f->page_w, 210, 0.5);
  EXPECT_NEAR(f->page_h, 297, 0.5);
  EXPECT_GE(f->x, 0);
  EXPECT_GE(f->y, 0);
  EXPECT_LE(f->x + f->w, 210);
  EXPECT_LE(f->y + f->h, 297);
}

TEST_F(MainPrint, FourBySixSheetPrintsOnTheQueuesA4AndComesBack) {
  SKIP_WITHOUT_QUEUES();
  open_portrait("4x6");
  ASSERT_EQ(w->_paper_mm, std::make_pair(101.6, 152.4));
  ui::store::settings()->setValue("print/printer", testsupport::PDF_QUEUE);
  ui::store::settings()->setValue("print/dpi", 300);
  const std::string doc = testsupport::unique_doc_name("main_4x6");
  std::pair<double, double> paper_while_printing;
  name_jobs(doc, [&] { paper_while_printing = w->_paper_mm; });
  on_modals([&](QWidget* m) {
    if (past_quality(m)) return false;
    auto* window = qobject_cast<pd::PrintOptions*>(m);
    if (!window) return false;
    EXPECT_EQ(window->_match, "A4");
    window->findChild<QPushButton*>("printNow")->click();
    return true;
  });
  w->print();
  EXPECT_EQ(paper_while_printing, std::make_pair(210.0, 297.0));
  EXPECT_EQ(w->paper_box->currentText(), "4x6");
  EXPECT_EQ(w->_paper_mm, std::make_pair(101.6, 152.4));
  EXPECT_EQ(w->status->toolTip(), "Sent 1 sheet(s) to the printer");
  const auto pdf = testsupport::wait_for_pdf(doc);
  ASSERT_FALSE(pdf.empty());
  const auto f = measure_ink(pdf);
  fs::remove(pdf);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->page_w, 210, 0.5);
  EXPECT_NEAR(f->w, 35.0, 0.1);
  EXPECT_NEAR(f->h, 45.0, 0.1);
}

TEST_F(MainPrint, CancelInThePaperQuestionLeavesNoFileAndNoCount) {
  SKIP_WITHOUT_QUEUES();
  open_portrait("A3");
  ui::store::settings()->setValue("print/printer", testsupport::PDF_QUEUE);
  ui::store::settings()->setValue("print/paper_mismatch", "ask");
  ui::store::settings()->setValue("print/dpi", 300);
  const std::string doc = testsupport::unique_doc_name("main_cancel");
  name_jobs(doc);
  w->set_status("before");
  const auto sheets = count_of("sheet_print");
  bool asked = false;
  on_modals([&](QWidget* m) {
    if (past_quality(m)) return false;
    if (auto* window = qobject_cast<pd::PrintOptions*>(m)) {
      EXPECT_FALSE(window->_match);
      window->findChild<QPushButton*>("printNow")->click();
      return false;
    }
    auto* box = qobject_cast<QMessageBox*>(m);
    if (!box) return false;
    asked = true;
    testsupport::save_screen(box, "main_print_paper_question");
    box->button(QMessageBox::Cancel)->click();
    return true;
  });
  w->print();
  EXPECT_TRUE(asked);
  EXPECT_TRUE(testsupport::no_pdf_lands(doc));
  EXPECT_EQ(count_of("sheet_print"), sheets);
  EXPECT_EQ(w->paper_box->currentText(), "A3");
  EXPECT_FALSE(w->status->toolTip().startsWith("Sent"));
}

TEST_F(MainPrint, PreviewShowsTheRealSheetAndClosingItPrintsNothing) {
  SKIP_WITHOUT_QUEUES();
  open_portrait();
  w->cutout = core::pipeline::Image::make(real_cutout());
  w->bg_box->setCurrentText("Sky Blue");
  w->rebuild();
  ui::store::settings()->setValue("print/printer", testsupport::PDF_QUEUE);
  ui::store::settings()->setValue("print/dpi", 300);
  const std::string doc = testsupport::unique_doc_name("main_preview");
  name_jobs(doc);
  const auto sheets = count_of("sheet_print");
  bool shown = false;
  on_modals([&](QWidget* m) {
    if (past_quality(m)) return false;
    if (auto* window = qobject_cast<pd::PrintOptions*>(m)) {
      window->preview();
      return false;
    }
    auto* preview = qobject_cast<QPrintPreviewDialog*>(m);
    if (!preview) return false;
    shown = true;
    QApplication::processEvents();
    testsupport::save_screen(preview, "main_print_preview");
    preview->reject();
    return true;
  });
  w->set_status("before");
  w->print();
  EXPECT_TRUE(shown);
  EXPECT_EQ(count_of("sheet_print"), sheets);
  EXPECT_TRUE(testsupport::no_pdf_lands(doc, 1s));
}

TEST_F(MainPrint, InsetQueueMovesAnEdgePhotoInAndYesWidensTheMargin) {
  SKIP_WITHOUT_QUEUES();
  open_portrait();
  w->margin_mm->setValue(2);
  w->align->setCurrentText("Top left");
  w->rebuild();
  if (w->block_rect_mm("none").w <= 0)
    GTEST_SKIP() << "the sheet view reports no printed block yet";
  ui::store::settings()->setValue("print/printer", testsupport::INSET_QUEUE);
  ui::store::settings()->setValue("print/dpi", 300);
  const double edge = testsupport::INSET_PT * 25.4 / 72;
  const auto print_now = [](QWidget* m) {
    if (auto* window = qobject_cast<pd::PrintOptions*>(m)) {
      window->findChild<QPushButton*>("printNow")->click();
      return true;
    }
    return false;
  };

  // One photo 2 mm from the corner fits the reach by size: no question, the engine moves it in.
  std::string doc = testsupport::unique_doc_name("main_inset_edge");
  name_jobs(doc);
  on_modals(print_now);
  w->said.clear();
  w->print();
  EXPECT_TRUE(
      w->said.contains("Moved the photos 2.2mm across and 2.2mm down to stay inside what "
                       "this printer can reach (4.2mm edge)"))
      << w->said.join(" | ").toStdString();
  EXPECT_EQ(w->margin_mm->value(), 2);
  auto pdf = testsupport::wait_for_pdf(doc);
  ASSERT_FALSE(pdf.empty());
  auto f = measure_ink(pdf);
  fs::remove(pdf);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->x, edge, 0.1);
  EXPECT_NEAR(f->y, edge, 0.1);
  EXPECT_NEAR(f->w, 35.0, 0.1);
  EXPECT_NEAR(f->h, 45.0, 0.1);

  // Five 38.1 mm photos across with their gaps (202.5 mm) are wider than the reach (201.5 mm):
  // no shift can save them, so the question, and Yes.
  w->size_box->setCurrentIndex(w->size_box->findData("size:Passport 1.5x2in"));
  w->max_cols->setValue(6);
  w->fill->setChecked(true);
  w->rebuild();
  ASSERT_NEAR(w->block_rect_mm("none").w, 5 * 38.1 + 4 * 3, 0.01);
  doc = testsupport::unique_doc_name("main_inset_full");
  name_jobs(doc);
  auto box = std::make_shared<Box>();
  on_modals([box, print_now](QWidget* m) {
    if (print_now(m) || past_quality(m)) return false;
    auto* msg = qobject_cast<QMessageBox*>(m);
    if (!msg) return false;
    box->seen = true;
    box->title = msg->windowTitle();
    box->text = msg->text();
    box->buttons = msg->standardButtons();
    box->default_button = msg->standardButton(msg->defaultButton());
    testsupport::save_screen(msg, "main_print_margin_question");
    msg->button(QMessageBox::Yes)->click();
    return true;
  });
  w->print();
  ASSERT_TRUE(box->seen);
  EXPECT_EQ(box->title, "Printer cannot reach the edges");
  EXPECT_EQ(box->text, mw::detail::margin_question(edge, 5));
  EXPECT_EQ(box->buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(box->default_button, QMessageBox::Yes);
  EXPECT_EQ(w->margin_mm->value(), 5);
  EXPECT_EQ((*w->_laid)["margin_mm"].toInt(), 5);
  pdf = testsupport::wait_for_pdf(doc);
  ASSERT_FALSE(pdf.empty());
  f = measure_ink(pdf);
  fs::remove(pdf);
  ASSERT_TRUE(f);
  EXPECT_GE(f->x, edge - 0.1);
  EXPECT_GE(f->y, edge - 0.1);
  EXPECT_LE(f->x + f->w, 210 - edge + 0.1);
  EXPECT_LE(f->y + f->h, 297 - edge + 0.1);
}
