// The tool list: the extra tools that open in windows of their own, and the window of each. A
// build may leave any tool's module out; the list needs none of them to build or start, and looks
// for a tool's window only when that tool is chosen.
//
// A tool's module makes its windows known by registering a factory when it is linked in, usually
// with a static Registration in its .cpp. (A module kept in a static library is linked in only
// when something refers to it: name its object file in the program's own sources, or refer to it.)
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/errors.h"

class QWidget;

namespace ui::tools {

namespace base {
class ToolWindow;
}

// One extra tool: its name as the tools drop-down shows it, the dotted name of the module that
// holds its window, and the window's class.
struct Entry {
  std::string_view name;
  std::string_view module;
  std::string_view window_class;
};

// Every extra tool, whatever the build carries, in the drop-down's order.
inline constexpr std::array<Entry, 4> WINDOWS{{
    {"Photo & Signature Optimizer", "ui.tools.optimizer", "OptimizerWindow"},
    {"Document Size Optimizer", "ui.tools.docsize", "DocSizeWindow"},
    {"PDF Tools", "ui.tools.pdf_tools", "PdfToolsWindow"},
    {"Document Auto Crop", "ui.tools.auto_crop", "AutoCropWindow"},
}};

// True exactly when WINDOWS lists `name` (same text, same case). Looks for no module.
bool available(const QString& name);

// Makes one window of a tool (built, not shown), owned by `parent`.
using Factory = std::function<base::ToolWindow*(QWidget* parent)>;

// A tool's module, or something it needs, is not in this build. A factory throws it for a part it
// needs and lacks; window_for turns it into its answer of none.
class ModuleMissing : public core::errors::Error {
 public:
  using Error::Error;
  const char* type_name() const noexcept override { return "ModuleNotFoundError"; }
};

// Makes the window class `window_class` of the module `module` (its dotted name) known. A later
// registration of the same class replaces the earlier one.
void register_window(std::string module, std::string window_class, Factory factory);

// Registers a window while static objects are made: `static Registration r{"ui.tools.x", "XWindow",
// factory};` in the tool's module.
struct Registration {
  Registration(std::string module, std::string window_class, Factory factory) {
    register_window(std::move(module), std::move(window_class), std::move(factory));
  }
};

// A new window of the tool `name`, made with `parent` and not shown; none when WINDOWS does not
// list the name (info line "no window for tool %r") or its module is not in this build (info line
// "%s is not in this build"). A module that holds no such class, or a window that fails to build
// for another reason, throws to the caller.
base::ToolWindow* window_for(const QString& name, QWidget* parent = nullptr);

// The tools the main window opens, by name: each factory makes its tool's window with the parent
// given (made, not shown), or none when the build lacks it.
struct Registry {
  using Make = std::function<QWidget*(QWidget* parent)>;
  std::map<QString, Make> windows;
  // A new window of the tool `name`; none when no factory is listed for it or it makes none.
  QWidget* window_for(const QString& name, QWidget* parent) const;
};

// The main window's registry. Empty while the document-tools line is not live
// (core::config::DORAVIK_LIVE); when it is, every tool of WINDOWS opens through window_for above.
Registry& registry();

namespace detail {
// Python's repr() of a text: quoted in single quotes (double when only single ones are inside),
// with backslashes, the quote, line ends and characters that do not print escaped.
std::string py_repr(const QString& text);
}  // namespace detail

}  // namespace ui::tools
