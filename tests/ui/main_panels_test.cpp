// The window's panels, full screen and the sheet that fills the screen, its show and close
// handling, and the Tools drop-down, the File Converter button and the tool windows they open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>

#include "core/codecs.h"
#include "core/discover.h"
#include "core/image.h"
#include "core/layout.h"
#include "core/usage.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/phone.h"
#include "ui/preview.h"
#include "ui/store.h"
#include "ui/theme.h"
#include "ui/tools.h"

namespace mw = ui::main_window;
using mw::Main;
using testsupport::wait_until;

namespace {

QString tool(std::size_t i) { return QString::fromUtf8(mw::TOOLS[i].data(), mw::TOOLS[i].size()); }

// Today's count of one usage event.
long long counted(const std::string& event) {
  const auto all = core::usage::report();
  const auto day = all.find(core::usage::detail::day_text(core::usage::detail::local_today()));
  if (day == all.end()) return 0;
  const auto it = day->second.find(event);
  return it == day->second.end() ? 0 : it->second;
}

// The real portrait on a laid-out A4 sheet in the page view, and its head in the photo view.
void show_portrait(Main& w) {
  const auto decoded = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
  const cv::Mat head = core::image::to_rgb(decoded.pixels)(cv::Rect(76, 40, 378, 486)).clone();
  w._thumb_pix = ui::preview::pil2pix(head);
  w._fit_thumb();
  w.preview->set_pixmap(ui::preview::pil2pix(core::layout::layout(head, {35, 45}, {210, 297})));
}

// Whether the page view comes to show the whole page fitted to a viewport whose width `wanted`
// accepts: a fresh fit then changes nothing.
bool fitted_at(ui::preview::Preview& view, const std::function<bool(int)>& wanted) {
  const bool settled = wait_until([&] {
    const int p = view.zoom_percent();
    return wanted(view.viewport()->width()) && p >= 97 && p <= 100;
  });
  const double scale = view.transform().m11();
  view.fit();
  return settled && view.transform().m11() == scale;
}

class Panels : public ::testing::Test {
 protected:
  void SetUp() override { ui::store::settings()->clear(); }
  void TearDown() override { ui::store::settings()->clear(); }

  // A window shown as the operator first sees it: maximised.
  static std::unique_ptr<Main> shown() {
    auto w = Main::create();
    w->show();
    EXPECT_TRUE(wait_until([&] { return w->isMaximized(); }));
    return w;
  }
};

}  // namespace

TEST_F(Panels, SidebarToggleFlipsThePanelAndStoresTheLastState) {
  auto w = shown();
  const auto hidden = [] { return ui::store::settings()->value("sidebar_hidden").toBool(); };
  w->toggle_sidebar();
  EXPECT_TRUE(w->sidebar_btn->isChecked());
  EXPECT_FALSE(w->splitter->widget(0)->isVisible());
  EXPECT_TRUE(hidden());
  w->toggle_sidebar();
  EXPECT_FALSE(w->sidebar_btn->isChecked());
  EXPECT_TRUE(w->splitter->widget(0)->isVisible());
  EXPECT_FALSE(hidden());
  // The photo column and the preview were never touched.
  EXPECT_TRUE(w->splitter->widget(1)->isVisible());
  EXPECT_TRUE(w->splitter->widget(2)->isVisible());
}

TEST_F(Panels, FullScreenTurnsOnAndOff) {
  auto w = shown();
  w->toggle_full_screen();
  ASSERT_TRUE(wait_until([&] { return w->isFullScreen(); }));
  w->toggle_full_screen();
  ASSERT_TRUE(wait_until([&] { return !w->isFullScreen(); }));
  EXPECT_FALSE(w->isMaximized());  // back to normal, as showNormal leaves it
}

// The sheet takes the window and gives it back, from every starting presentation, and a side
// panel the operator hid stays hidden.
TEST_F(Panels, MaximisedSheetTakesTheWindowAndGivesItBack) {
  struct Case {
    const char* name;
    bool side_hidden;
    bool full_screen;
  } cases[] = {{"plain", false, false}, {"side hidden", true, false}, {"from F11", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::store::settings()->clear();
    ui::theme::apply(qApp, "Light");
    auto w = shown();
    show_portrait(*w);
    if (c.side_hidden) QTest::mouseClick(w->sidebar_btn, Qt::LeftButton);
    if (c.full_screen) {
      w->toggle_full_screen();
      ASSERT_TRUE(wait_until([&] { return w->isFullScreen(); }));
    }
    const QString first_tip = w->preview->max_btn->toolTip();
    w->preview->zoom_by(3.0);
    ASSERT_GT(w->preview->zoom_percent(), 100);

    QTest::mouseClick(w->preview->max_btn, Qt::LeftButton);
    ASSERT_TRUE(w->preview->max_btn->isChecked());
    ASSERT_TRUE(wait_until([&] { return w->isFullScreen(); }));
    EXPECT_FALSE(w->splitter->widget(0)->isVisible());
    EXPECT_FALSE(w->splitter->widget(1)->isVisible());
    EXPECT_TRUE(w->splitter->widget(2)->isVisible());
    EXPECT_FALSE(w->sidebar_btn->isEnabled());
    EXPECT_FALSE(w->page_btn->isEnabled());
    EXPECT_EQ(w->preview->max_btn->toolTip(), "Back to the normal view (Esc)");
    EXPECT_NE(first_tip, w->preview->max_btn->toolTip());
    EXPECT_TRUE(fitted_at(*w->preview, [](int width) { return width > 1200; }));
    if (!c.side_hidden && !c.full_screen) {
      QApplication::processEvents();
      EXPECT_FALSE(testsupport::save_screen(w.get(), "main_sheet_maximised").empty());
    }

    QTest::mouseClick(w->preview->max_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return w->isMaximized() && !w->isFullScreen(); }));
    EXPECT_TRUE(w->splitter->widget(1)->isVisible());
    EXPECT_EQ(w->splitter->widget(0)->isVisible(), !c.side_hidden);
    EXPECT_EQ(w->sidebar_btn->isChecked(), c.side_hidden);
    EXPECT_TRUE(w->sidebar_btn->isEnabled());
    EXPECT_TRUE(w->page_btn->isEnabled());
    EXPECT_EQ(w->preview->max_btn->toolTip(), "Show the print preview full screen");
    EXPECT_TRUE(fitted_at(*w->preview, [](int width) { return width < 800; }));
  }
}

// The stored geometry is written on every close and never read back: the first show maximises.
TEST_F(Panels, CloseStoresTheGeometryThatTheNextWindowIgnores) {
  auto w = shown();
  w->showNormal();
  w->setGeometry(40, 50, 700, 500);
  ASSERT_TRUE(wait_until([&] { return !w->isMaximized(); }));
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(w->isVisible());
  const QByteArray stored = ui::store::settings()->value("geometry").toByteArray();
  ASSERT_FALSE(stored.isEmpty());
  EXPECT_EQ(stored, w->saveGeometry());

  auto again = Main::create();
  again->show();
  ASSERT_TRUE(wait_until([&] { return again->isMaximized(); }));
  again->close();
  EXPECT_NE(ui::store::settings()->value("geometry").toByteArray(), stored);
}

TEST_F(Panels, CloseStopsTheRunningPhoneListener) {
  ui::phone::PhoneServer::bind_host() = "127.0.0.1";
  ui::phone::PhoneServer::firewall_check() = [] { return std::string(); };
  ui::phone::PhoneServer::announcer() = [](int, const std::string&,
                                           const core::discover::StopEvent& stop,
                                           const std::string&) { stop.wait(30); };
  ui::phone::secrets::set_keyring_enabled(false);
  auto w = shown();
  ASSERT_TRUE(w->_listen_for_phone());
  auto* server = qobject_cast<ui::phone::PhoneServer*>(w->_phone.data());
  ASSERT_TRUE(server);
  ASSERT_TRUE(wait_until([&] { return server->isRunning(); }));
  EXPECT_TRUE(w->close());
  EXPECT_TRUE(server->isFinished());
}

// ---- Tools ------------------------------------------------------------------------------------

TEST_F(Panels, ToolsDropDownListsTheToolsAndNamesEachByItsData) {
  auto w = Main::create();
  ASSERT_EQ(w->tool_box->count(), static_cast<int>(mw::TOOLS.size()));
  for (int i = 0; i < w->tool_box->count(); ++i) {
    EXPECT_EQ(w->tool_box->itemText(i), tool(i));
    EXPECT_EQ(w->tool_box->itemData(i).toString(), tool(i));
    EXPECT_EQ(w->tool_box->itemData(i, Qt::ToolTipRole).toString(),
              i == 0 ? "The tool this window is" : "Opens in its own window");
  }
  EXPECT_EQ(w->convert_btn->text(), "File Converter");
  EXPECT_EQ(w->convert_btn->toolTip(), "Change a photo or a PDF into JPG, PNG, PDF or HEIC");
  EXPECT_EQ(w->convert_btn->isHidden(), !core::config::DORAVIK_LIVE);
}

// While the document-tools line is not live no tool has a window: each says so and counts its
// use, and the drop-down goes back to this window.
TEST_F(Panels, ToolWithoutAWindowSaysItIsNotInThisVersion) {
  ASSERT_FALSE(core::config::DORAVIK_LIVE);
  auto w = Main::create();
  ASSERT_TRUE(Main::_tools());
  EXPECT_TRUE(Main::_tools()->windows.empty());
  for (const auto& [name, event] : mw::TOOL_EVENTS) {
    const QString label = QString::fromUtf8(name.data(), name.size());
    SCOPED_TRACE(label.toStdString());
    const long long before = counted(std::string(event));
    w->tool_box->setCurrentIndex(w->tool_box->findText(label));
    EXPECT_EQ(w->tool_box->currentIndex(), 0);
    // The status line's hover holds its whole text.
    EXPECT_EQ(w->status->toolTip(), label + " is not in this version yet.");
    EXPECT_EQ(counted(std::string(event)), before + 1);
    EXPECT_TRUE(w->_tool_windows.empty());
  }
  // The first entry is this window: choosing it does nothing.
  w->set_status("unchanged");
  w->_tool_chosen(0);
  EXPECT_EQ(w->status->toolTip(), "unchanged");
}

// A tool with a window: opened once, brought forward (restored from the taskbar) when asked
// again, and made afresh after it was closed.
TEST_F(Panels, ToolWindowOpensOnceAndComesForward) {
  const QString name = tool(2);
  int made = 0;
  ui::tools::registry().windows[name] = [&made](QWidget* parent) -> QWidget* {
    ++made;
    auto* window = new QDialog(parent);
    window->setWindowTitle("A plain tool");
    new QLabel("A plain tool window", window);
    return window;
  };
  auto w = shown();
  const int index = w->tool_box->findText(name);
  const long long before = counted("tool_docsize");

  w->tool_box->setCurrentIndex(index);
  EXPECT_EQ(w->tool_box->currentIndex(), 0);
  ASSERT_EQ(w->_tool_windows.size(), 1u);
  QPointer<QWidget> first = w->_tool_windows[0];
  ASSERT_TRUE(first);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(first->property("tool_name").toString(), name);
  EXPECT_EQ(first->parentWidget(), w.get());  // owned: above the window, closed with it
  EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(first->isModal());
  ASSERT_TRUE(first->windowHandle());
  EXPECT_EQ(first->windowHandle()->transientParent(), nullptr);  // its own taskbar button

  first->showMinimized();
  ASSERT_TRUE(wait_until([&] { return first->isMinimized(); }));
  w->tool_box->setCurrentIndex(index);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(w->_tool_windows.size(), 1u);
  EXPECT_FALSE(first->isMinimized());
  EXPECT_EQ(counted("tool_docsize"), before + 2);
  // Still a window of its own after coming back, and after being hidden and shown again.
  EXPECT_EQ(first->windowHandle()->transientParent(), nullptr);
  first->hide();
  w->tool_box->setCurrentIndex(index);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowHandle()->transientParent(), nullptr);

  first->close();
  ASSERT_TRUE(wait_until([&] { return !first; }));
  EXPECT_TRUE(w->_tool_windows.empty());
  w->tool_box->setCurrentIndex(index);
  ASSERT_EQ(w->_tool_windows.size(), 1u);
  EXPECT_EQ(made, 2);
  w->_tool_windows[0]->close();
  ui::tools::registry().windows.erase(name);
}

TEST_F(Panels, ConverterOpensOnceAndCountsOnce) {
  auto w = shown();
  const long long before = counted("tool_converter");
  w->_open_converter();
  w->_open_converter();
  ASSERT_EQ(w->_tool_windows.size(), 1u);
  QPointer<QWidget> converter = w->_tool_windows[0];
  EXPECT_EQ(converter->property("tool_name").toString(), "convert");
  EXPECT_EQ(converter->windowTitle(), "File Converter");
  EXPECT_TRUE(converter->isVisible());
  EXPECT_EQ(counted("tool_converter"), before + 1);
  converter->close();
  ASSERT_TRUE(wait_until([&] { return !converter; }));
  EXPECT_TRUE(w->_tool_windows.empty());
}

TEST_F(Panels, TaskbarEntryLeavesWidgetsInsideAWindowAlone) {
  auto w = shown();
  auto* inside = new QLabel("inside", w.get());
  w->_taskbar_entry(inside);
  EXPECT_FALSE(inside->isWindow());
  EXPECT_EQ(inside->windowHandle(), nullptr);  // no native window was made for it
  EXPECT_EQ(inside->parentWidget(), w.get());

  auto* owned = new QDialog(w.get());
  owned->show();
  ASSERT_TRUE(owned->windowHandle());
  ASSERT_EQ(owned->windowHandle()->transientParent(), w->windowHandle());
  w->_taskbar_entry(owned);
  EXPECT_EQ(owned->windowHandle()->transientParent(), nullptr);
  EXPECT_EQ(owned->parentWidget(), w.get());
  owned->close();
}
