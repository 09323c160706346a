// The tool-window base driven as an operator drives it: files dropped and picked in Qt's own file
// dialog, a real run that re-encodes the set-up's photos on the job service, Stop, a failed run,
// the remembered controls, the output folder, and the drag-out preview with its drag.

#include "ui/tools/base.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/image.h"
#include "platform/paths.h"
#include "support/log_capture.h"
#include "support/tempdir.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace fs = std::filesystem;
using namespace ui::tools::base;
using testsupport::wait_until;

namespace demo {

// How the test tool's function behaves besides its real work.
struct Mode {
  std::atomic<bool> hold{false};     // after the first file, wait for Stop
  std::atomic<bool> explode{false};  // fail the whole run after the first file
};

// A real tool: re-encodes every listed photo with the codecs into the output folder, answers one
// FileAnswer per input (a file that is no photo fails with the explainer's sentence), reports
// progress and obeys Stop.
class ReencodeWindow : public ToolWindow {
  Q_OBJECT
 public:
  using ToolWindow::ToolWindow;

  QString TITLE() const override { return QStringLiteral("Re-encode photos"); }
  QString INTRO() const override {
    return QStringLiteral("Makes a copy of every photo in the list, in the format you choose.");
  }
  QString RUN_TEXT() const override { return QStringLiteral("Make the copies"); }

  void build_settings(QFormLayout* form) override {
    format = remember(new QComboBox, QStringLiteral("format"));
    format->addItems({QStringLiteral("JPEG"), QStringLiteral("PNG")});
    quality = remember(new QSpinBox, QStringLiteral("quality"));
    quality->setRange(-100, 100);
    quality->setValue(90);
    suffix = remember(new QLineEdit(QStringLiteral("_copy")), QStringLiteral("suffix"));
    keep = remember(new QCheckBox(QStringLiteral("Keep the photo's resolution")),
                    QStringLiteral("keep"));
    form->addRow(QStringLiteral("Format"), format);
    form->addRow(QStringLiteral("JPEG quality"), quality);
    form->addRow(QStringLiteral("Name ending"), suffix);
    form->addRow(QString(), keep);
  }

  void settings_restored() override { ++restored; }

  Work job(const std::vector<fs::path>& paths, const fs::path& dest) override {
    ++jobs_asked;
    if (suffix->text().contains(QLatin1Char('/'))) {
      throw core::errors::ValueError("A name ending cannot hold a slash.");
    }
    const bool png = format->currentText() == QLatin1String("PNG");
    const int q = std::clamp(quality->value(), 1, 100);
    const std::string end = suffix->text().toStdString();
    auto how = mode;
    Work work;
    work.name = "reencode";
    work.fn = [paths, dest, png, q, end, how](const ui::jobs::Extras& x) {
      std::vector<FileAnswer> answers;
      const auto n = static_cast<std::int64_t>(paths.size());
      for (std::int64_t i = 0; i < n; ++i) {
        if (x.should_stop()) break;
        const fs::path& in = paths[std::size_t(i)];
        FileAnswer a;
        a.source = in;
        try {
          const cv::Mat img = core::codecs::read_image(in);
          const cv::Mat rgb = core::image::to_rgb(img);
          const fs::path out = dest / (in.stem().string() + end + (png ? ".png" : ".jpg"));
          core::codecs::JpegOptions opt;
          opt.quality = q;
          const auto bytes =
              png ? core::codecs::encode_png(rgb) : core::codecs::encode_jpeg(rgb, opt);
          std::ofstream(out, std::ios::binary)
              .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
          a.paths = {out};
        } catch (...) {
          a.status = "fail";
          a.message = core::errors::explain(std::current_exception()).message;
        }
        answers.push_back(a);
        x.on_progress(i + 1, n);
        x.on_note("Made " + std::to_string(i + 1) + " of " + std::to_string(n) + ".");
        if (how->explode) {
          throw core::errors::OSError(ENOSPC, std::string(), in.filename().string());
        }
        if (how->hold) {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!x.should_stop() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }
      }
      return Result{answers, {}};
    };
    return work;
  }

  QString describe(const Result& result) override {
    int ok = 0, bad = 0;
    for (const auto& a : std::get<std::vector<FileAnswer>>(result.value)) {
      (a.status == "fail" ? bad : ok) += 1;
    }
    return QStringLiteral("Made %1 copies; %2 failed.").arg(ok).arg(bad);
  }

  QComboBox* format = nullptr;
  QSpinBox* quality = nullptr;
  QLineEdit* suffix = nullptr;
  QCheckBox* keep = nullptr;
  int restored = 0;
  int jobs_asked = 0;
  std::shared_ptr<Mode> mode = std::make_shared<Mode>();
};

// A tool with nothing of its own: the base's texts, no settings, and no folder.
class BareWindow : public ToolWindow {
  Q_OBJECT
 public:
  using ToolWindow::ToolWindow;
  bool NEEDS_FOLDER() const override { return needs_folder; }
  Work job(const std::vector<fs::path>&, const fs::path&) override {
    Work w;
    w.fn = [](const ui::jobs::Extras&) { return Result{}; };
    return w;
  }
  static inline bool needs_folder = false;
};

// Two tools that remember a control under the same key.
class FirstWindow : public ToolWindow {
  Q_OBJECT
 public:
  using ToolWindow::ToolWindow;
  void build_settings(QFormLayout* form) override {
    box = remember(new QSpinBox, QStringLiteral("count"));
    box->setRange(0, 99);
    form->addRow(QStringLiteral("Count"), box);
  }
  QSpinBox* box = nullptr;
};
class SecondWindow : public FirstWindow {
  Q_OBJECT
 public:
  using FirstWindow::FirstWindow;
};

// Catches what the desktop services would open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

}  // namespace demo

namespace {

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Settings of the test process start empty for each test.
class ToolWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    QApplication::setStartDragDistance(10);
    detail::set_drag_runner({});
    detail::set_documents_source({});
    ui::theme::apply(qobject_cast<QApplication*>(QApplication::instance()), "Light");
  }
  void TearDown() override {
    detail::set_drag_runner({});
    detail::set_documents_source({});
  }

  // The set-up's photos copied into a folder of their own, and a text file that is no photo.
  fs::path inbox(const testsupport::TempDir& tmp) {
    const fs::path in = tmp / "in";
    fs::create_directories(in);
    fs::copy_file(testsupport::asset("astronaut.png"), in / "astronaut.png");
    fs::copy_file(testsupport::asset("grace_hopper.jpg"), in / "grace_hopper.jpg");
    std::ofstream(in / "notes.txt") << "not a photo";
    return in;
  }

  // A window built and shown with its output folder in `out`.
  std::unique_ptr<demo::ReencodeWindow> open_tool(const fs::path& out) {
    ui::store::settings()->setValue("tools/tool_dest", q(out));
    std::unique_ptr<demo::ReencodeWindow> w(ToolWindow::make<demo::ReencodeWindow>());
    w->resize(620, 700);
    w->show();
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    return w;
  }

  static QStringList texts(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out.append(list->item(i)->text());
    return out;
  }
};

// Sends a drag over `target` and then the drop, as Qt does for a real drag; true when accepted.
bool drop_on(QWidget* target, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

QUrl file_url(const fs::path& p) { return QUrl::fromLocalFile(q(p)); }

bool run_ended(ToolWindow& w) { return w.run_btn->isEnabled(); }

}  // namespace

// ---------------------------------------------------------------------------- construction

TEST_F(ToolWindowTest, IsBuiltInTheOrderOfItsSectionsWithTheToolsFormAndTheDefaultFolder) {
  std::unique_ptr<demo::ReencodeWindow> w(ToolWindow::make<demo::ReencodeWindow>());
  EXPECT_EQ(w->windowTitle(), "Re-encode photos");
  EXPECT_EQ(w->minimumWidth(), 560);
  EXPECT_TRUE(w->acceptDrops());
  EXPECT_EQ(w->class_name(), "ReencodeWindow");

  // Intro first, then files, settings and the folder; preview, bar, status, the bottom row.
  auto* layout = qobject_cast<QVBoxLayout*>(w->layout());
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(layout->count(), 8);
  auto* intro = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
  ASSERT_NE(intro, nullptr);
  EXPECT_EQ(intro->text(), w->INTRO());
  EXPECT_TRUE(intro->wordWrap());
  QStringList titles;
  for (int i = 1; i <= 3; ++i)
    titles.append(qobject_cast<QGroupBox*>(layout->itemAt(i)->widget())->title());
  EXPECT_EQ(titles,
            (QStringList{QString::fromUtf8("1 · Files  (or drag them in)"),
                         QString::fromUtf8("2 · Settings"), QString::fromUtf8("3 · Save into")}));
  EXPECT_EQ(layout->itemAt(4)->widget(), w->preview);
  EXPECT_EQ(layout->itemAt(5)->widget(), w->bar);
  EXPECT_EQ(layout->itemAt(6)->widget(), w->status);
  EXPECT_EQ(layout->itemAt(7)->alignment(), Qt::AlignRight);
  EXPECT_EQ(w->open_btn->parentWidget(), w->run_btn->parentWidget());
  EXPECT_EQ(w->stop_btn->parentWidget(), w->run_btn->parentWidget());

  // Idle: Run shown, the rest hidden, the intro on the status line.
  EXPECT_EQ(w->run_btn->text(), "Make the copies");
  EXPECT_TRUE(w->run_btn->isEnabled());
  EXPECT_TRUE(w->stop_btn->isHidden());
  EXPECT_TRUE(w->open_btn->isHidden());
  EXPECT_TRUE(w->bar->isHidden());
  EXPECT_TRUE(w->preview->isHidden());
  EXPECT_EQ(w->status->text(), w->INTRO());
  EXPECT_EQ(w->files->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(w->files->minimumHeight(), 120);

  // Nothing stored: the default folder, made, in the sandbox's Documents.
  const fs::path docs =
      QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
  EXPECT_EQ(w->dest, docs / "Quorvel");
  EXPECT_TRUE(fs::is_directory(w->dest));
  EXPECT_EQ(w->dest_label->text(), q(w->dest));
  EXPECT_EQ(fs::path(docs).parent_path(), platform::paths::home_dir());
  EXPECT_EQ(w->restored, 1);
}

TEST_F(ToolWindowTest, ABareToolHasNoIntroNoSettingsAndNoFolderGroup) {
  testsupport::TempDir tmp("tools_bare");
  ui::store::settings()->setValue("tools/tool_dest", q(tmp / "gone"));
  demo::BareWindow::needs_folder = false;
  std::unique_ptr<demo::BareWindow> w(ToolWindow::make<demo::BareWindow>());
  EXPECT_EQ(w->windowTitle(), "Tool");
  EXPECT_EQ(w->run_btn->text(), "Make the files");
  EXPECT_EQ(w->status->text(), "");
  const auto groups = w->findChildren<QGroupBox*>();
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(groups[0]->title(), QString::fromUtf8("1 · Files  (or drag them in)"));
  for (auto* b : w->findChildren<QPushButton*>())
    EXPECT_NE(b->text(), QString::fromUtf8("Change folder…"));
  // The stored folder is read, though gone, and a run that needs no folder starts anyway.
  EXPECT_EQ(w->dest, tmp / "gone");
  w->add({q(testsupport::asset("camera.png"))});
  w->start();
  EXPECT_TRUE(wait_until([&] { return run_ended(*w); }));
  EXPECT_EQ(w->status->text(), "Finished.");
  EXPECT_TRUE(w->open_btn->isHidden());

  // The same tool needing a folder: settings group still absent, the folder group is "3".
  demo::BareWindow::needs_folder = true;
  std::unique_ptr<demo::BareWindow> v(ToolWindow::make<demo::BareWindow>());
  QStringList titles;
  for (auto* g : v->findChildren<QGroupBox*>()) titles.append(g->title());
  EXPECT_EQ(titles, (QStringList{QString::fromUtf8("1 · Files  (or drag them in)"),
                                 QString::fromUtf8("3 · Save into")}));
  EXPECT_EQ(v->dest_label->text(), q(tmp / "gone"));
  v->add({q(testsupport::asset("camera.png"))});
  v->start();
  EXPECT_EQ(v->status->text(), "Choose a folder to save into.");
  EXPECT_TRUE(v->stop_btn->isHidden());
  demo::BareWindow::needs_folder = false;
}

TEST_F(ToolWindowTest, BottomButtonsStayRightAndListButtonsLeftWhenWidened) {
  testsupport::TempDir tmp("tools_wide");
  auto w = open_tool(tmp.path());
  w->open_btn->show();
  w->stop_btn->show();
  for (int width : {620, 1200}) {
    w->resize(width, 700);
    QApplication::processEvents();
    const int right = w->run_btn->mapTo(w.get(), QPoint(w->run_btn->width(), 0)).x();
    EXPECT_GT(right, width - 40) << width;
    EXPECT_LT(w->open_btn->mapTo(w.get(), QPoint()).x(), w->stop_btn->mapTo(w.get(), QPoint()).x());
    EXPECT_LT(w->stop_btn->mapTo(w.get(), QPoint()).x(), w->run_btn->mapTo(w.get(), QPoint()).x());
    for (auto* b : w->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8("Add files…")) {
        EXPECT_LT(b->mapTo(w.get(), QPoint()).x(), 60);
      }
    }
  }
}

// ---------------------------------------------------------------------------- the default folder

TEST_F(ToolWindowTest, DefaultFolderFallsBackToHomeWhenDocumentsIsEmptyOrCannotBeMade) {
  const fs::path home = platform::paths::home_dir();
  detail::set_documents_source([] { return QString(); });
  EXPECT_EQ(default_folder(), home / "Quorvel");
  EXPECT_TRUE(fs::is_directory(home / "Quorvel"));

  // A file where the folder should be: the home folder itself, and the log says why.
  testsupport::TempDir tmp("tools_docs");
  std::ofstream(tmp / "Quorvel") << "x";
  detail::set_documents_source([&] { return q(tmp.path()); });
  testsupport::ScopedLogCapture cap("ui.tools.base");
  EXPECT_EQ(default_folder(), home);
  const auto errors = cap->errors("ui.tools.base");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "could not make the default output folder");

  // With a folder stored the window still works the default out (and logs), and shows the store.
  ui::store::settings()->setValue("tools/tool_dest", q(tmp / "stored"));
  std::unique_ptr<demo::ReencodeWindow> w(ToolWindow::make<demo::ReencodeWindow>());
  EXPECT_EQ(w->dest, tmp / "stored");
  EXPECT_EQ(cap->errors("ui.tools.base").size(), 2u);
  ui::store::settings()->remove("tools/tool_dest");
  std::unique_ptr<demo::ReencodeWindow> v(ToolWindow::make<demo::ReencodeWindow>());
  EXPECT_EQ(v->dest, home);
}

TEST_F(ToolWindowTest, ChangeFolderTakesTheChosenFolderAndACancelChangesNothing) {
  testsupport::TempDir tmp("tools_choose");
  fs::create_directories(tmp / "pick");
  auto w = open_tool(tmp.path());
  QString seen_caption, seen_dir;
  auto answer = [&](bool accept) {
    QTimer::singleShot(0, [&, accept] {
      wait_until([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); });
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      seen_caption = dlg->windowTitle();
      seen_dir = dlg->directory().absolutePath();
      if (!accept) return dlg->reject();
      dlg->setDirectory(q(tmp / "pick"));
      QMetaObject::invokeMethod(dlg, "accept", Qt::DirectConnection);
    });
  };
  answer(false);
  w->choose_folder();
  EXPECT_EQ(seen_caption, "Save into");
  EXPECT_EQ(seen_dir, q(tmp.path()));
  EXPECT_EQ(w->dest, tmp.path());
  EXPECT_EQ(ui::store::settings()->value("tools/tool_dest").toString(), q(tmp.path()));

  answer(true);
  w->choose_folder();
  EXPECT_EQ(w->dest, tmp / "pick");
  EXPECT_EQ(w->dest_label->text(), q(tmp / "pick"));
  EXPECT_EQ(ui::store::settings()->value("tools/tool_dest").toString(), q(tmp / "pick"));
}

// ---------------------------------------------------------------------------- adding files

TEST_F(ToolWindowTest, DropsAddOnlyExistingLocalFilesInDropOrder) {
  testsupport::TempDir tmp("tools_drop");
  const fs::path in = inbox(tmp);
  auto w = open_tool(tmp / "in");

  // Nothing usable: refused, nothing changes.
  const QString before = w->status->text();
  EXPECT_FALSE(drop_on(
      w->files, {file_url(in), file_url(in / "missing.jpg"), QUrl("https://example.org/a.jpg")}));
  EXPECT_EQ(w->files->count(), 0);
  EXPECT_EQ(w->status->text(), before);

  // Mixed, dropped on the list (Qt hands it to the window): only the files, in order, whatever
  // their type.
  EXPECT_TRUE(
      drop_on(w->files, {file_url(in / "notes.txt"), file_url(in),
                         QUrl("https://example.org/b.png"), file_url(in / "astronaut.png")}));
  EXPECT_EQ(texts(w->files), (QStringList{"notes.txt", "astronaut.png"}));
  EXPECT_EQ(w->files->item(1)->data(Qt::UserRole).toString(), q(in / "astronaut.png"));
  EXPECT_EQ(w->status->text(), "2 files ready.");
  // Dropped on the status line, far from the list, and a drag with no URLs is refused.
  EXPECT_TRUE(drop_on(w->status, {file_url(in / "grace_hopper.jpg")}));
  EXPECT_EQ(w->files->count(), 3);
  QMimeData text;
  text.setText("hello");
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(ToolWindowTest, AddListsEachFileOnceAsThePlatformNamesFiles) {
  testsupport::TempDir tmp("tools_add");
  auto w = open_tool(tmp.path());
  const QString a = "/shop/in/a.jpg", b = "/shop/in/b.jpg", c = "/shop/in/c.jpg",
                d = "/shop/in/d.jpg";
  struct Step {
    QStringList chosen;
    QString said;
    int rows;
  };
  for (const Step& s : std::vector<Step>{
           {{a}, "1 file ready.", 1},
           {{b}, "2 files ready.", 2},
           {{c, d, a}, "4 files ready. 1 was already in the list.", 4},
           {{c, d}, "4 files ready. 2 were already in the list.", 4},
           // Doubled separators and "." parts are the same file; letter case is not, here.
           {{"/shop//in/./a.jpg", "/shop/in/A.jpg"},
            "5 files ready. 1 was already in the list.",
            5},
           // A backslash is part of a name on this platform.
           {{"/shop/in\\a.jpg", "/shop/in\\a.jpg"}, "6 files ready. 1 was already in the list.", 6},
       }) {
    w->add(s.chosen);
    EXPECT_EQ(w->status->text(), s.said) << s.chosen.join(",").toStdString();
    EXPECT_EQ(w->files->count(), s.rows);
  }
  EXPECT_EQ(w->files->item(4)->text(), "A.jpg");
  EXPECT_EQ(w->files->item(5)->text(), "in\\a.jpg");
  // An empty batch changes nothing, not even the status line.
  w->add({});
  EXPECT_EQ(w->status->text(), "6 files ready. 1 was already in the list.");
  EXPECT_EQ(w->paths().front(), fs::path("/shop/in/a.jpg"));

  std::unique_ptr<demo::BareWindow> fresh(ToolWindow::make<demo::BareWindow>());
  fresh->add({a, a});
  EXPECT_EQ(fresh->status->text(), "1 file ready. 1 was already in the list.");
}

TEST_F(ToolWindowTest, AddFilesUsesQtsOwnDialogAndRemembersTheFolder) {
  testsupport::TempDir tmp("tools_dialog");
  const fs::path in = inbox(tmp);
  auto w = open_tool(tmp.path());
  QString caption, start_dir, filter;
  auto pick = [&](const QString& names) {
    QTimer::singleShot(0, [&, names] {
      wait_until([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); });
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      caption = dlg->windowTitle();
      start_dir = dlg->directory().absolutePath();
      filter = dlg->selectedNameFilter();
      if (names.isEmpty()) return dlg->reject();
      dlg->setDirectory(q(in));
      dlg->findChild<QLineEdit*>("fileNameEdit")->setText(names);
      QMetaObject::invokeMethod(dlg, "accept", Qt::DirectConnection);
    });
  };
  // Cancelled: nothing changes, nothing is remembered.
  pick(QString());
  w->add_files();
  EXPECT_EQ(caption, "Choose files");
  EXPECT_EQ(start_dir, q(platform::paths::home_dir()));
  EXPECT_EQ(filter, w->FILTER());
  EXPECT_EQ(w->files->count(), 0);
  EXPECT_FALSE(ui::store::settings()->contains("tools/tool_open"));

  pick("\"grace_hopper.jpg\" \"astronaut.png\"");
  w->add_files();
  EXPECT_EQ(w->files->count(), 2);
  EXPECT_EQ(w->status->text(), "2 files ready.");
  EXPECT_EQ(ui::store::settings()->value("tools/tool_open").toString(), q(in));

  // The next dialog starts where the last files came from.
  pick(QString());
  w->add_files();
  EXPECT_EQ(start_dir, q(in));
}

TEST_F(ToolWindowTest, DeleteKeyRemovesSelectedRowsOnlyWhileTheListHasFocus) {
  testsupport::TempDir tmp("tools_delete");
  auto w = open_tool(tmp.path());
  w->add({"/s/a.jpg", "/s/b.jpg", "/s/c.jpg", "/s/d.jpg"});
  w->activateWindow();
  w->files->item(0)->setSelected(true);
  w->files->item(2)->setSelected(true);

  w->run_btn->setFocus();
  QTest::keyClick(w->run_btn, Qt::Key_Delete);
  EXPECT_EQ(w->files->count(), 4);

  w->files->setFocus();
  ASSERT_TRUE(wait_until([&] { return w->files->hasFocus(); }));
  QTest::keyClick(w->files, Qt::Key_Delete);
  EXPECT_EQ(texts(w->files), (QStringList{"b.jpg", "d.jpg"}));
  EXPECT_EQ(w->status->text(), "4 files ready.");

  // Remove with nothing selected does nothing; Clear the list says so even when empty.
  w->files->clearSelection();
  w->remove_selected();
  EXPECT_EQ(w->files->count(), 2);
  w->clear_files();
  w->clear_files();
  EXPECT_EQ(w->files->count(), 0);
  EXPECT_EQ(w->status->text(), "The list is empty.");
}

// ---------------------------------------------------------------------------- runs

TEST_F(ToolWindowTest, ARunReencodesThePhotosMarksEveryFileAndShowsWhatWasMade) {
  testsupport::TempDir tmp("tools_run");
  const fs::path in = inbox(tmp);
  fs::create_directories(tmp / "out");
  auto w = open_tool(tmp / "out");
  ASSERT_TRUE(drop_on(w.get(), {file_url(in / "astronaut.png"), file_url(in / "notes.txt"),
                                file_url(in / "grace_hopper.jpg")}));
  w->quality->setValue(85);
  testsupport::save_screen(w.get(), "tool_window_before_run");

  std::vector<std::pair<qint64, qint64>> seen;
  QObject::connect(w->bar, &QProgressBar::valueChanged,
                   [&](int v) { seen.emplace_back(v, w->bar->maximum()); });
  QTest::mouseClick(w->run_btn, Qt::LeftButton);
  EXPECT_FALSE(w->run_btn->isEnabled());
  EXPECT_TRUE(w->stop_btn->isVisible());
  EXPECT_TRUE(w->bar->isVisible());
  ASSERT_TRUE(wait_until([&] { return run_ended(*w); }));

  // Marks: ticks with "Done", a cross with the explainer's sentence.
  EXPECT_EQ(texts(w->files),
            (QStringList{QString::fromUtf8("✓  astronaut.png"), QString::fromUtf8("✗  notes.txt"),
                         QString::fromUtf8("✓  grace_hopper.jpg")}));
  EXPECT_EQ(w->files->item(0)->toolTip(), "Done");
  EXPECT_NE(w->files->item(1)->toolTip().indexOf("Error code"), -1)
      << w->files->item(1)->toolTip().toStdString();
  EXPECT_EQ(w->status->text(), "Made 2 copies; 1 failed.");
  EXPECT_TRUE(w->bar->isHidden());
  EXPECT_TRUE(w->stop_btn->isHidden());
  EXPECT_TRUE(w->open_btn->isVisible());
  EXPECT_EQ(w->bar->maximum(), 0);  // back to the busy look, hidden
  EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<qint64, qint64>{3, 3}), seen.end());

  // What was made is real: two JPEGs of the photos' sizes.
  ASSERT_EQ(w->_written, (std::vector<fs::path>{tmp / "out" / "astronaut_copy.jpg",
                                                tmp / "out" / "grace_hopper_copy.jpg"}));
  EXPECT_EQ(core::codecs::read_image(w->_written[0]).cols, 512);
  EXPECT_EQ(core::codecs::read_image(w->_written[1]).rows, 600);

  // The preview shows the first picture at 220 x 220 and offers both files.
  EXPECT_TRUE(w->preview->isVisible());
  EXPECT_EQ(w->preview->pixmap().size(), QSize(220, 220));
  EXPECT_EQ(w->preview->files, w->_written);
  EXPECT_EQ(w->preview->toolTip(),
            QString::fromUtf8(DRAG_TIP.data()) + "\nastronaut_copy.jpg\ngrace_hopper_copy.jpg");
  EXPECT_EQ(w->preview->cursor().shape(), Qt::OpenHandCursor);

  // The controls were stored after the run, under the tool's bare class name.
  EXPECT_EQ(ui::store::settings()->value("tools/ReencodeWindow/quality").toInt(), 85);
  EXPECT_EQ(ui::store::settings()->value("tools/ReencodeWindow/format").toString(), "JPEG");
  testsupport::save_screen(w.get(), "tool_window_after_run");

  // A second run takes the marks away first: no row ever carries two.
  delete w->files->takeItem(1);
  QTest::mouseClick(w->run_btn, Qt::LeftButton);
  EXPECT_EQ(texts(w->files), (QStringList{"astronaut.png", "grace_hopper.jpg"}));
  EXPECT_TRUE(w->preview->isHidden());
  ASSERT_TRUE(wait_until([&] { return run_ended(*w); }));
  EXPECT_EQ(texts(w->files), (QStringList{QString::fromUtf8("✓  astronaut.png"),
                                          QString::fromUtf8("✓  grace_hopper.jpg")}));
}

TEST_F(ToolWindowTest, StopEndsTheRunAsStoppedWithoutMarks) {
  testsupport::TempDir tmp("tools_stop");
  const fs::path in = inbox(tmp);
  auto w = open_tool(tmp.path());
  w->mode->hold = true;
  w->add({q(in / "astronaut.png"), q(in / "grace_hopper.jpg")});
  w->stop();  // before any run: nothing
  EXPECT_EQ(w->status->text(), "2 files ready.");

  w->start();
  ASSERT_TRUE(wait_until([&] { return w->status->text() == "Made 1 of 2."; }));
  EXPECT_EQ(w->bar->value(), 1);
  EXPECT_EQ(w->bar->maximum(), 2);
  QTest::mouseClick(w->stop_btn, Qt::LeftButton);
  EXPECT_FALSE(w->stop_btn->isEnabled());
  EXPECT_EQ(w->status->text(), QString::fromUtf8("Stopping…"));
  ASSERT_TRUE(wait_until([&] { return run_ended(*w); }));
  EXPECT_EQ(w->status->text(), "Stopped. The files already finished are saved.");
  EXPECT_EQ(texts(w->files), (QStringList{"astronaut.png", "grace_hopper.jpg"}));
  EXPECT_TRUE(w->open_btn->isVisible());
  EXPECT_TRUE(w->_written.empty());
  EXPECT_TRUE(fs::exists(tmp / "astronaut_copy.jpg"));
  EXPECT_FALSE(fs::exists(tmp / "grace_hopper_copy.jpg"));
  EXPECT_TRUE(w->_job->cancelled());
}

TEST_F(ToolWindowTest, AFailedRunShowsTheSentenceAndNoMarks) {
  testsupport::TempDir tmp("tools_fail");
  const fs::path in = inbox(tmp);
  auto w = open_tool(tmp.path());
  // A first run that wrote a file, so that "Open the folder" was offered once.
  w->add({q(in / "astronaut.png")});
  w->start();
  ASSERT_TRUE(wait_until([&] { return run_ended(*w); }));
  ASSERT_TRUE(w->open_btn->isVisible());
  const auto first = w->_written;

  w->mode->explode = true;
  w->add({q(in / "grace_hopper.jpg")});
  w->start();
  ASSERT_TRUE(wait_until([&] { return run_ended(*w); }));
  const std::string expected =
      core::errors::explain(core::errors::OSError(ENOSPC, std::string(), "astronaut.png")).message;
  EXPECT_EQ(w->status->text().toStdString(), expected);
  EXPECT_NE(expected.find("Error code"), std::string::npos);
  EXPECT_EQ(texts(w->files), (QStringList{"astronaut.png", "grace_hopper.jpg"}));
  EXPECT_TRUE(w->open_btn->isHidden());
  EXPECT_EQ(w->_written, first);
}

TEST_F(ToolWindowTest, RunRefusesAnEmptyListAMissingFolderAndTheToolsOwnRefusal) {
  testsupport::TempDir tmp("tools_refuse");
  const fs::path in = inbox(tmp);
  auto w = open_tool(tmp / "out");
  w->start();
  EXPECT_EQ(w->status->text(), "Add a file first.");
  EXPECT_EQ(w->jobs_asked, 0);

  w->add({q(in / "astronaut.png")});
  w->start();
  EXPECT_EQ(w->status->text(), "Choose a folder to save into.");
  std::ofstream(tmp / "out") << "a file, not a folder";
  w->start();
  EXPECT_EQ(w->status->text(), "Choose a folder to save into.");
  EXPECT_EQ(w->jobs_asked, 0);

  // Marks of a run survive a refusal: they go only once the hook has answered.
  fs::remove(tmp / "out");
  fs::create_directories(tmp / "out");
  w->start();
  ASSERT_TRUE(wait_until([&] { return run_ended(*w); }));
  w->suffix->setText("a/b");
  w->start();
  EXPECT_EQ(w->status->text(), "A name ending cannot hold a slash.");
  EXPECT_TRUE(w->stop_btn->isHidden());
  EXPECT_TRUE(w->run_btn->isEnabled());
  EXPECT_EQ(w->files->item(0)->text(), QString::fromUtf8("✓  astronaut.png"));
  EXPECT_TRUE(w->preview->isVisible());

  // A tool that names no work: caught, logged, explained; nothing runs.
  testsupport::ScopedLogCapture cap("ui.tools.base");
  std::unique_ptr<ToolWindow> base(ToolWindow::make<ToolWindow>());
  base->add({q(in / "astronaut.png")});
  base->dest = tmp / "out";
  base->start();
  EXPECT_NE(base->status->text().indexOf("Error code"), -1) << base->status->text().toStdString();
  EXPECT_TRUE(base->run_btn->isEnabled());
  EXPECT_EQ(cap->count("ui.tools.base", "ToolWindow could not start its run"), 1);
}

// ---------------------------------------------------------------------------- marks and outputs

TEST_F(ToolWindowTest, BaseMarksAndOutputsReadPerFileAnswersOrAPathsRecord) {
  std::unique_ptr<demo::BareWindow> w(ToolWindow::make<demo::BareWindow>());
  std::vector<FileAnswer> answers(5);
  answers[0].source = "/in/a.jpg";
  answers[0].paths = {"/out/a.jpg", "/out/a2.jpg"};
  answers[1].source = "/in/b.jpg";
  answers[1].status = "warn";
  answers[1].message = "Soft.";
  answers[2].paths = {"/out/none.jpg"};  // no source: no mark
  answers[3].source = "/in/c.jpg";
  answers[3].status = "fail";
  answers[4].source = "/in//b.jpg";  // the same file as answer 1: the later one holds
  answers[4].status = "fail";
  answers[4].message = "Broken.";
  const Result list{answers, {}};
  const Marks m = w->marks(list);
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(*m.find("/in/a.jpg"), (Mark{true, ""}));
  EXPECT_EQ(*m.find("/in/./b.jpg"), (Mark{false, "Broken."}));
  EXPECT_EQ(*m.find("/in/c.jpg"), (Mark{false, ""}));
  EXPECT_EQ(m.find("/in/C.jpg"), nullptr);
  EXPECT_EQ(w->outputs(list), (std::vector<fs::path>{"/out/a.jpg", "/out/none.jpg"}));

  const Result record{std::vector<fs::path>{"/out/x.pdf", "/out/y.pdf"}, {}};
  EXPECT_TRUE(w->marks(record).empty());
  EXPECT_EQ(w->outputs(record), (std::vector<fs::path>{"/out/x.pdf", "/out/y.pdf"}));
  EXPECT_TRUE(w->outputs(Result{}).empty());
  EXPECT_EQ(w->describe(Result{}), "Finished.");

  // Shown against the rows: tooltips by the rules, rows without a mark untouched.
  w->add({"/in/a.jpg", "/in/b.jpg", "/in/c.jpg", "/in/d.jpg"});
  w->files->item(3)->setToolTip("kept");
  w->_show_marks(m);
  EXPECT_EQ(texts(w->files),
            (QStringList{QString::fromUtf8("✓  a.jpg"), QString::fromUtf8("✗  b.jpg"),
                         QString::fromUtf8("✗  c.jpg"), "d.jpg"}));
  EXPECT_EQ(w->files->item(0)->toolTip(), "Done");
  EXPECT_EQ(w->files->item(1)->toolTip(), "Broken.");
  EXPECT_EQ(w->files->item(2)->toolTip(), "");
  EXPECT_EQ(w->files->item(3)->toolTip(), "kept");
  // Adding files already listed still clears the marks.
  w->add({"/in/a.jpg"});
  EXPECT_EQ(texts(w->files), (QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
  EXPECT_EQ(w->files->item(3)->toolTip(), "");
}

TEST_F(ToolWindowTest, ProgressShowsDoneOfTotalOrTheBusyIndicator) {
  std::unique_ptr<demo::BareWindow> w(ToolWindow::make<demo::BareWindow>());
  w->progress(2, 5);
  EXPECT_EQ(w->bar->minimum(), 0);
  EXPECT_EQ(w->bar->maximum(), 5);
  EXPECT_EQ(w->bar->value(), 2);
  w->progress(0, 0);
  EXPECT_EQ(w->bar->maximum(), 0);
}

// ---------------------------------------------------------------------------- remembered controls

TEST_F(ToolWindowTest, StoredValuesComeBackByTheControlsRules) {
  auto store = ui::store::settings();
  store->setValue("tools/ReencodeWindow/quality", "2.7");
  store->setValue("tools/ReencodeWindow/keep", "TRUE");
  store->setValue("tools/ReencodeWindow/format", "PNG");
  store->setValue("tools/ReencodeWindow/suffix", "_small");
  store.reset();
  std::unique_ptr<demo::ReencodeWindow> w(ToolWindow::make<demo::ReencodeWindow>());
  EXPECT_EQ(w->quality->value(), 2);
  EXPECT_TRUE(w->keep->isChecked());
  EXPECT_EQ(w->format->currentText(), "PNG");
  EXPECT_EQ(w->suffix->text(), "_small");
  EXPECT_EQ(w->restored, 1);

  // "abc" for the number box: skipped with its line; the tick box after it is still restored.
  ui::store::settings()->setValue("tools/ReencodeWindow/quality", "abc");
  ui::store::settings()->setValue("tools/ReencodeWindow/keep", "1");
  testsupport::ScopedLogCapture cap("ui.tools.base");
  core::log::set_root_level(core::log::Level::DEBUG);
  std::unique_ptr<demo::ReencodeWindow> v(ToolWindow::make<demo::ReencodeWindow>());
  core::log::set_root_level(core::log::Level::INFO);
  EXPECT_EQ(v->quality->value(), 90);
  EXPECT_TRUE(v->keep->isChecked());
  EXPECT_EQ(cap->messages("ui.tools.base", core::log::Level::INFO),
            (std::vector<std::string>{"ignored a stored value for quality"}));
  EXPECT_EQ(v->restored, 1);
}

TEST_F(ToolWindowTest, ApplyFollowsPythonsNumberAndTruthRules) {
  QSpinBox spin;
  spin.setRange(-1000, 1000);
  QDoubleSpinBox dspin;
  dspin.setRange(-1000, 1000);
  QCheckBox tick;
  QComboBox combo;
  combo.addItems({"Small", "Large"});
  QLineEdit edit;

  struct Num {
    QVariant stored;
    std::optional<int> whole;  // none: refused
  };
  for (const Num& n : std::vector<Num>{
           {"2.7", 2},
           {"-2.7", -2},
           {" 12 ", 12},
           {"1_0", 10},
           {"1e2", 100},
           {"+.5", 0},
           {QVariant(true), 1},
           {QVariant(7), 7},
           {QVariant(-3.9), -3},
           {"abc", std::nullopt},
           {"", std::nullopt},
           {"nan", std::nullopt},
           {"inf", std::nullopt},
           {"-Infinity", std::nullopt},
           {"1e400", std::nullopt},
           {"3000000000", std::nullopt},
           {"1__0", std::nullopt},
           {"_1", std::nullopt},
           {"0x10", std::nullopt},
           {"1e", std::nullopt},
           {QVariant(QStringList{"a"}), std::nullopt},
       }) {
    spin.setValue(5);
    if (n.whole) {
      ToolWindow::_apply(&spin, n.stored);
      EXPECT_EQ(spin.value(), *n.whole) << n.stored.toString().toStdString();
    } else {
      EXPECT_THROW(ToolWindow::_apply(&spin, n.stored), core::errors::ValueError)
          << n.stored.toString().toStdString();
      EXPECT_EQ(spin.value(), 5);
    }
  }
  ToolWindow::_apply(&dspin, "2.75");
  EXPECT_DOUBLE_EQ(dspin.value(), 2.75);
  EXPECT_THROW(ToolWindow::_apply(&dspin, "x"), core::errors::ValueError);

  struct Truth {
    QVariant stored;
    bool ticked;
  };
  for (const Truth& t : std::vector<Truth>{{"true", true},
                                           {"True", true},
                                           {"TRUE", true},
                                           {"1", true},
                                           {QVariant(true), true},
                                           {QVariant(1), true},
                                           {"false", false},
                                           {"0", false},
                                           {"yes", false},
                                           {"", false},
                                           {QVariant(false), false}}) {
    tick.setChecked(!t.ticked);
    ToolWindow::_apply(&tick, t.stored);
    EXPECT_EQ(tick.isChecked(), t.ticked) << t.stored.toString().toStdString();
  }

  ToolWindow::_apply(&combo, "Large");
  EXPECT_EQ(combo.currentText(), "Large");
  ToolWindow::_apply(&combo, "small");  // other capitals: no match, no change
  ToolWindow::_apply(&combo, "Gone");
  EXPECT_EQ(combo.currentText(), "Large");
  ToolWindow::_apply(&edit, QVariant(true));
  EXPECT_EQ(edit.text(), "True");

  // Values as read back, each in its own type; an unknown control gives and takes nothing.
  EXPECT_EQ(ToolWindow::_value(&combo), QVariant("Large"));
  EXPECT_EQ(ToolWindow::_value(&spin).typeId(), QMetaType::Int);
  EXPECT_EQ(ToolWindow::_value(&dspin).typeId(), QMetaType::Double);
  EXPECT_EQ(ToolWindow::_value(&tick).typeId(), QMetaType::Bool);
  QLabel label;
  EXPECT_FALSE(ToolWindow::_value(&label).isValid());
  ToolWindow::_apply(&label, "x");
}

TEST_F(ToolWindowTest, ClosingSavesOnceHoweverTheWindowClosesAndCancelsTheJob) {
  testsupport::TempDir tmp("tools_close");
  const fs::path in = inbox(tmp);
  for (const std::string how : {"escape", "close", "reject"}) {
    ui::store::settings()->clear();
    auto w = open_tool(tmp.path());
    w->mode->hold = true;
    w->add({q(in / "astronaut.png"), q(in / "grace_hopper.jpg")});
    w->start();
    ASSERT_TRUE(wait_until([&] { return w->status->text() == "Made 1 of 2."; }));
    w->quality->setValue(42);
    if (how == "escape") {
      QTest::keyClick(w.get(), Qt::Key_Escape);
    } else if (how == "close") {
      w->close();
    } else {
      w->reject();
    }
    EXPECT_FALSE(w->isVisible()) << how;
    EXPECT_TRUE(w->_job->cancelled()) << how;
    EXPECT_EQ(ui::store::settings()->value("tools/ReencodeWindow/quality").toInt(), 42) << how;
    // Closed once: a further close of the hidden window stores nothing again.
    ui::store::settings()->setValue("tools/ReencodeWindow/quality", 7);
    w->close();
    w->reject();
    EXPECT_EQ(ui::store::settings()->value("tools/ReencodeWindow/quality").toInt(), 7) << how;
    // The run ends on its own thread; the window did not wait for it.
    ASSERT_TRUE(wait_until([&] { return run_ended(*w); })) << how;
    EXPECT_EQ(w->status->text(), "Stopped. The files already finished are saved.");
  }

  // Closed after its run ended: the finished job is asked to stop, which changes nothing.
  {
    ui::store::settings()->clear();
    auto w = open_tool(tmp.path());
    w->add({q(in / "astronaut.png")});
    w->start();
    ASSERT_TRUE(wait_until([&] { return run_ended(*w); }));
    const QStringList marked = texts(w->files);
    w->quality->setValue(55);
    w->close();
    EXPECT_TRUE(w->_job->cancelled());
    QApplication::processEvents();
    EXPECT_EQ(w->status->text(), "Made 1 copies; 0 failed.");
    EXPECT_EQ(texts(w->files), marked);
    EXPECT_EQ(ui::store::settings()->value("tools/ReencodeWindow/quality").toInt(), 55);
  }

  // Opened and closed without a run: the starting values are stored; a finished job is
  // "cancelled" harmlessly.
  ui::store::settings()->clear();
  auto w = open_tool(tmp.path());
  w->close();
  EXPECT_EQ(ui::store::settings()->value("tools/ReencodeWindow/quality").toInt(), 90);
  EXPECT_EQ(ui::store::settings()->value("tools/ReencodeWindow/keep").toString(), "false");
  // Shown again and closed with Esc: stored again.
  ui::store::settings()->clear();
  w->show();
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_TRUE(ui::store::settings()->contains("tools/ReencodeWindow/quality"));
}

TEST_F(ToolWindowTest, TwoToolsKeepTheirOwnValuesAndShareTheFolder) {
  testsupport::TempDir tmp("tools_two");
  ui::store::settings()->setValue("tools/tool_dest", q(tmp.path()));
  std::unique_ptr<demo::FirstWindow> a(ToolWindow::make<demo::FirstWindow>());
  std::unique_ptr<demo::SecondWindow> b(ToolWindow::make<demo::SecondWindow>());
  a->box->setValue(3);
  b->box->setValue(4);
  a->_save_settings();
  b->_save_settings();
  EXPECT_EQ(ui::store::settings()->value("tools/FirstWindow/count").toInt(), 3);
  EXPECT_EQ(ui::store::settings()->value("tools/SecondWindow/count").toInt(), 4);
  EXPECT_EQ(a->dest, b->dest);
  EXPECT_EQ(a->_remembered("nothing", "fallback"), "fallback");

  // Remembering a second control under a key replaces the first and keeps its place.
  QSpinBox other;
  a->remember(new QLineEdit(a.get()), "later");
  a->remember(&other, "count");
  ASSERT_EQ(a->_kept.size(), 2u);
  EXPECT_EQ(a->_kept[0].first, "count");
  EXPECT_EQ(a->_kept[0].second, &other);
}

TEST_F(ToolWindowTest, RowsAndGroupsHoldTheirWidgetsInOrder) {
  QWidget* empty = ToolWindow::_row({});
  ASSERT_EQ(empty->layout()->count(), 1);
  EXPECT_NE(empty->layout()->itemAt(0)->spacerItem(), nullptr);
  auto *a = new QPushButton("a"), *b = new QPushButton("b"), *c = new QPushButton("c");
  QWidget* row = ToolWindow::_row({a, b, c});
  EXPECT_EQ(row->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  ASSERT_EQ(row->layout()->count(), 4);
  EXPECT_EQ(row->layout()->itemAt(0)->widget(), a);
  EXPECT_EQ(row->layout()->itemAt(2)->widget(), c);
  QGroupBox* group = ToolWindow::_group("Title", {row});
  EXPECT_EQ(group->title(), "Title");
  EXPECT_EQ(group->layout()->itemAt(0)->widget(), row);
  delete empty;
  delete group;
}

// ---------------------------------------------------------------------------- the preview

TEST_F(ToolWindowTest, PreviewShowsAPictureOrTheNameOrTheCount) {
  testsupport::TempDir tmp("tools_preview");
  auto w = open_tool(tmp.path());
  auto write = [&](const std::string& name, int width = 0, int height = 0) {
    const fs::path p = tmp / name;
    if (width) {
      const cv::Mat img(height, width, CV_8UC3, cv::Scalar(30, 120, 200));
      const auto bytes = core::codecs::encode_png(img);
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    } else {
      std::ofstream(p) << "%PDF-1.4";
    }
    return p;
  };
  const QString doc = QString::fromUtf8("\U0001F4C4  ");

  w->_written = {write("form.pdf")};
  w->_show_preview();
  EXPECT_TRUE(w->preview->isVisible());
  EXPECT_EQ(w->preview->text(), doc + "form.pdf");
  EXPECT_TRUE(w->preview->pixmap().isNull());
  testsupport::save_screen(w.get(), "tool_window_preview_document");

  w->_written = {write("a.pdf"), write("b.pdf"), tmp / "gone.pdf", write("c.pdf")};
  w->_show_preview();
  EXPECT_EQ(w->preview->text(), doc + "3 files");
  EXPECT_EQ(w->preview->files.size(), 3u);

  // A PDF first and a picture after: the picture, no text; the tooltip names both, PDF first.
  w->_written = {tmp / "form.pdf", write("WIDE.PNG", 2000, 1000)};
  w->_show_preview();
  EXPECT_EQ(w->preview->text(), "");
  EXPECT_EQ(w->preview->pixmap().size(), QSize(220, 110));
  EXPECT_EQ(w->preview->toolTip(), QString::fromUtf8(DRAG_TIP.data()) + "\nform.pdf\nWIDE.PNG");
  w->_written = {write("small.png", 100, 50)};
  w->_show_preview();
  EXPECT_EQ(w->preview->pixmap().size(), QSize(220, 110));
  // A file with a picture's ending that holds no picture: its name.
  w->_written = {write("fake.jpg")};
  w->_show_preview();
  EXPECT_EQ(w->preview->text(), doc + "fake.jpg");

  // Twelve files: ten names in the tooltip.
  w->_written.clear();
  for (int i = 0; i < 12; ++i) w->_written.push_back(write("p" + std::to_string(i) + ".pdf"));
  w->_show_preview();
  EXPECT_EQ(w->preview->toolTip().count('\n'), 10);
  EXPECT_TRUE(w->preview->toolTip().endsWith("p9.pdf"));

  // Nothing left on disk: the preview is not touched and stays hidden.
  w->_clear_marks();
  w->_written = {tmp / "gone.pdf"};
  w->_show_preview();
  EXPECT_TRUE(w->preview->isHidden());
}

TEST_F(ToolWindowTest, OpenTheFolderPicksTheFirstFileStillThereElseOpensTheFolder) {
  testsupport::TempDir tmp("tools_open");
  auto w = open_tool(tmp.path());
  demo::UrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  std::ofstream(tmp / "b.jpg") << "x";
  w->_written = {tmp / "a.jpg", tmp / "b.jpg"};
  w->open_folder();
  // No file manager on the session bus here: its folder opens instead.
  ASSERT_TRUE(wait_until([&] { return !catcher.opened.isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(catcher.opened.front(), QUrl::fromLocalFile(q(tmp.path())));

  catcher.opened.clear();
  fs::remove(tmp / "b.jpg");
  w->dest = tmp / "dest";
  w->open_folder();
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened.front(), QUrl::fromLocalFile(q(tmp / "dest")));
  QDesktopServices::unsetUrlHandler("file");
}

// ---------------------------------------------------------------------------- DragOut

TEST_F(ToolWindowTest, DragOutKeepsExistingFilesAndStartsOneCopyDragPastTheDistance) {
  testsupport::TempDir tmp("tools_drag");
  std::ofstream(tmp / "a.jpg") << "a";
  std::ofstream(tmp / "c.jpg") << "c";
  DragOut label;
  EXPECT_EQ(label.alignment(), Qt::AlignCenter);
  EXPECT_TRUE(label.wordWrap());
  label.resize(300, 200);
  label.show();

  struct Seen {
    QList<QUrl> urls;
    QSize picture;
    Qt::DropActions actions;
    QStringList formats;
  };
  std::vector<Seen> drags;
  detail::set_drag_runner([&](QDrag& d, Qt::DropActions actions) {
    drags.push_back({d.mimeData()->urls(), d.pixmap().size(), actions, d.mimeData()->formats()});
  });

  // Nothing exists: no files, the arrow, no tooltip; a press records nothing.
  label.set_files({tmp / "x.jpg"});
  EXPECT_TRUE(label.files.empty());
  EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(label.toolTip(), "");
  QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_FALSE(label._pressed);
  QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(50, 50));

  label.set_files({tmp / "a.jpg", tmp / "b.jpg", tmp / "c.jpg"});
  EXPECT_EQ(label.files, (std::vector<fs::path>{tmp / "a.jpg", tmp / "c.jpg"}));
  EXPECT_EQ(label.cursor().shape(), Qt::OpenHandCursor);
  EXPECT_EQ(label.toolTip(), QString::fromUtf8(DRAG_TIP.data()));
  label.setPixmap(QPixmap(220, 165));

  auto move_to = [&](QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), label.mapToGlobal(QPointF(at)), Qt::NoButton,
                     buttons, Qt::NoModifier);
    QApplication::sendEvent(&label, &move);
  };
  // A right press and a long move: nothing.
  QTest::mousePress(&label, Qt::RightButton, {}, QPoint(50, 50));
  EXPECT_FALSE(label._pressed);
  move_to({150, 150}, Qt::RightButton);
  QTest::mouseRelease(&label, Qt::RightButton, {}, QPoint(150, 150));
  EXPECT_TRUE(drags.empty());

  // A left press; a move of length 9 is not enough, of length 10 starts the drag, once.
  QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(50, 50));
  ASSERT_TRUE(label._pressed);
  EXPECT_EQ(*label._pressed, QPoint(50, 50));
  move_to({56, 53}, Qt::LeftButton);
  EXPECT_TRUE(drags.empty());
  EXPECT_TRUE(label._pressed);
  move_to({56, 54}, Qt::LeftButton);
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_FALSE(label._pressed);
  move_to({90, 90}, Qt::LeftButton);
  EXPECT_EQ(drags.size(), 1u);
  QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(90, 90));

  // The payload: the two files as local-file URLs in order, nothing else, copy only, 96 x 72.
  EXPECT_EQ(drags[0].urls, (QList<QUrl>{QUrl::fromLocalFile(q(tmp / "a.jpg")),
                                        QUrl::fromLocalFile(q(tmp / "c.jpg"))}));
  EXPECT_EQ(drags[0].formats, QStringList{"text/uri-list"});
  EXPECT_EQ(drags[0].actions, Qt::CopyAction);
  EXPECT_EQ(drags[0].picture, QSize(96, 72));

  // A press and release without moving start nothing; moving after a release neither.
  QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(20, 20));
  move_to({120, 120}, Qt::NoButton);
  EXPECT_EQ(drags.size(), 1u);

  // A label showing only text drags without a picture of its own; a file deleted since
  // set_files is still carried.
  label.clear();
  label.setText("form.pdf");
  fs::remove(tmp / "c.jpg");
  QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(20, 20));
  move_to({40, 20}, Qt::LeftButton);
  ASSERT_EQ(drags.size(), 2u);
  EXPECT_TRUE(drags[1].picture.isEmpty());
  EXPECT_EQ(drags[1].urls.size(), 2);
}

TEST_F(ToolWindowTest, AFinishedRunsPreviewDragsTheMadeFiles) {
  testsupport::TempDir tmp("tools_dragrun");
  const fs::path in = inbox(tmp);
  auto w = open_tool(tmp.path());
  w->add({q(in / "grace_hopper.jpg")});
  w->start();
  ASSERT_TRUE(wait_until([&] { return run_ended(*w); }));
  ASSERT_TRUE(w->preview->isVisible());
  // 512 x 600 fits the square at 187 x 220 (Qt's sizes truncate).
  EXPECT_EQ(w->preview->pixmap().size(), QSize(187, 220));
  QList<QUrl> carried;
  QSize picture;
  detail::set_drag_runner([&](QDrag& d, Qt::DropActions) {
    carried = d.mimeData()->urls();
    picture = d.pixmap().size();
  });
  const QPoint at = w->preview->rect().center();
  QTest::mousePress(w->preview, Qt::LeftButton, {}, at);
  QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(30, 0)),
                   w->preview->mapToGlobal(QPointF(at + QPoint(30, 0))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w->preview, &move);
  EXPECT_EQ(carried, (QList<QUrl>{QUrl::fromLocalFile(q(tmp / "grace_hopper_copy.jpg"))}));
  EXPECT_EQ(picture, QSize(81, 96));
}

#include "base_test.moc"
