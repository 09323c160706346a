// Panels, full screen and the window's own show, resize and close handling; the Tools drop-down,
// the File Converter button and the tool windows they open, one per tool, each with its own
// taskbar button.
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/config.h"
#include "core/errors.h"
#include "core/incidents.h"
#include "core/log.h"
#include "core/usage.h"
#include "ui/converter.h"
#include "ui/main_window.h"
#include "ui/phone.h"
#include "ui/preview.h"
#include "ui/tools.h"

namespace ui::main_window {

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.main_window");
  return logger;
}

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The converter's window among the tool windows.
const char* const CONVERTER = "convert";

// Brings the open window of the tool `name` forward; false when none is open.
bool bring_forward(const std::vector<QPointer<QWidget>>& windows, const QString& name) {
  for (const QPointer<QWidget>& w : windows) {
    if (!w || w->property("tool_name").toString() != name) continue;
    w->showNormal();  // also back from the taskbar when it was minimised
    w->raise();
    w->activateWindow();
    return true;
  }
  return false;
}

// Lists a new tool window under `name` until it is gone, and shows it modeless with its own
// taskbar button.
void keep_open(Main& main, QWidget* window, const QString& name) {
  window->setProperty("tool_name", name);
  main._tool_windows.emplace_back(window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(window, &QObject::destroyed, &main,
                   [&main, gone = static_cast<QObject*>(window)] {
                     std::erase_if(main._tool_windows,
                                   [gone](const QPointer<QWidget>& w) { return !w || w == gone; });
                   });
  window->show();
  main._taskbar_entry(window);
}

// For a moment after the sheet takes the window or gives it back, the page view fits the page
// again at each change of its size: the window system and the layouts hand out the new sizes
// only after the command has returned.
class RefitWhileSettling : public QObject {
 public:
  static constexpr int SETTLE_MS = 1000;
  static constexpr const char* NAME = "refitWhileSettling";

  explicit RefitWhileSettling(ui::preview::Preview* view) : QObject(view), view_(view) {
    // One watcher at a time: the newest change decides. (Found by name: the class has no
    // meta-object of its own to be found by.)
    for (QObject* older : view->findChildren<QObject*>(NAME, Qt::FindDirectChildrenOnly))
      older->deleteLater();
    setObjectName(NAME);
    view->viewport()->installEventFilter(this);
    QTimer::singleShot(SETTLE_MS, this, [this] { deleteLater(); });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Deferred: the view lays out its scroll bars after its viewport has its size.
    if (watched == view_->viewport() && event->type() == QEvent::Resize)
      QTimer::singleShot(0, view_, [view = view_] { view->fit(); });
    return false;
  }

 private:
  ui::preview::Preview* view_;
};

}  // namespace

// ---- Panels and full screen ---------------------------------------------------------------------

void Main::toggle_sidebar() { sidebar_btn->toggle(); }

void Main::toggle_full_screen() {
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}

void Main::_maximise_sheet(bool on) {
  splitter->widget(1)->setVisible(!on);
  // A side panel the operator hid stays hidden when the sheet gives the room back.
  splitter->widget(0)->setVisible(!on && !sidebar_btn->isChecked());
  sidebar_btn->setEnabled(!on);
  page_btn->setEnabled(!on);
  if (on) {
    showFullScreen();
  } else {
    showMaximized();
  }
  preview->max_btn->setToolTip(on ? "Back to the normal view (Esc)"
                                  : "Show the print preview full screen");
  preview->fit();
  new RefitWhileSettling(preview);
}

// ---- Window events ------------------------------------------------------------------------------

void Main::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!_started) {
    _started = true;
    showMaximized();
  }
  _fit_thumb();
}

void Main::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  _fit_thumb();
}

void Main::closeEvent(QCloseEvent* e) {
  // Kept for the record only: the window always opens maximised.
  settings->setValue("geometry", saveGeometry());
  if (auto* phone = qobject_cast<ui::phone::PhoneServer*>(_phone.data())) phone->stop();
  QWidget::closeEvent(e);
}

// ---- Tools --------------------------------------------------------------------------------------

QGroupBox* Main::_tools_panel() {
  auto* box = new QGroupBox("Tools");
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(8, 6, 8, 6);
  col->setSpacing(4);
  tool_box = new QComboBox();
  for (std::size_t i = 0; i < TOOLS.size(); ++i) {
    const QString name = qs(TOOLS[i]);
    tool_box->addItem(name, name);
    tool_box->setItemData(static_cast<int>(i),
                          i == 0 ? "The tool this window is" : "Opens in its own window",
                          Qt::ToolTipRole);
  }
  connect(tool_box, &QComboBox::currentIndexChanged, this,
          [this](int index) { _tool_chosen(index); });
  convert_btn = new QPushButton("File Converter");
  convert_btn->setToolTip("Change a photo or a PDF into JPG, PNG, PDF or HEIC");
  connect(convert_btn, &QPushButton::clicked, this, [this] { _open_converter(); });
  convert_btn->setVisible(core::config::DORAVIK_LIVE);
  col->addWidget(tool_box);
  col->addWidget(convert_btn);
  return box;
}

const ui::tools::Registry* Main::_tools() { return &ui::tools::registry(); }

void Main::_tool_chosen(int index) {
  if (index <= 0) return;  // the first entry is this window
  const QString name = tool_box->itemData(index).toString();
  // Back at once: the drop-down always shows this window.
  tool_box->setCurrentIndex(0);
  for (const auto& [tool, event] : TOOL_EVENTS)
    if (qs(tool) == name) core::usage::add(event);
  if (bring_forward(_tool_windows, name)) return;
  QWidget* window = nullptr;
  try {
    if (const ui::tools::Registry* tools = _tools()) window = tools->window_for(name, this);
  } catch (...) {
    // A tool that is listed but fails to build: no place to show it but the problem report.
    core::incidents::uncaught(std::current_exception());
    return;
  }
  if (!window) {
    set_status(name + " is not in this version yet.");
    return;
  }
  keep_open(*this, window, name);
}

void Main::_open_converter() {
  if (bring_forward(_tool_windows, CONVERTER)) return;
  QWidget* window = nullptr;
  try {
    window = ui::converter::ConverterWindow::open(this);
  } catch (...) {
    core::incidents::uncaught(std::current_exception());
    return;
  }
  core::usage::add("tool_converter");
  keep_open(*this, window, CONVERTER);
}

void Main::_taskbar_entry(QWidget* window) {
  if (!window || !window->isWindow()) return;
  // The window keeps its owner (it closes with the program); without a transient parent the
  // window manager gives it a taskbar entry and an Alt+Tab place of its own.
  try {
    window->winId();
    QWindow* handle = window->windowHandle();
    if (!handle) throw std::runtime_error("the window has no native window");
    handle->setTransientParent(nullptr);
  } catch (const std::exception& failure) {
    log().warning("could not give a window its own taskbar button: %s", failure.what());
  }
}

}  // namespace ui::main_window
