// The tool list: the table of extra tools, the registry their modules fill when linked in, and
// the window lookup.

#include "ui/tools.h"

#include <QChar>
#include <cstdio>
#include <map>
#include <utility>

#include "core/config.h"
#include "core/log.h"
#include "ui/tools/base.h"

namespace ui::tools {

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.tools");
  return logger;
}

// Module name to its window classes. Filled while static objects are made, so it is a function's
// own static, made on first use.
std::map<std::string, std::map<std::string, Factory>, std::less<>>& modules() {
  static std::map<std::string, std::map<std::string, Factory>, std::less<>> registry;
  return registry;
}

// Whether Python would print the character as it is (not a control, format, surrogate, private,
// unassigned or separator character other than the blank).
bool printable(char32_t c) {
  if (c == U' ') return true;
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return false;
    default:
      return true;
  }
}

}  // namespace

namespace detail {

std::string py_repr(const QString& text) {
  const bool has_single = text.contains(QLatin1Char('\''));
  const bool has_double = text.contains(QLatin1Char('"'));
  const char32_t quote = has_single && !has_double ? U'"' : U'\'';
  std::u32string out;
  out += quote;
  for (const char32_t c : text.toStdU32String()) {
    if (c == quote || c == U'\\') {
      out += U'\\';
      out += c;
    } else if (c == U'\n') {
      out += U"\\n";
    } else if (c == U'\r') {
      out += U"\\r";
    } else if (c == U'\t') {
      out += U"\\t";
    } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && !printable(c))) {
      char buf[16];
      if (c < 0x100) {
        std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
      } else if (c < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", unsigned(c));
      }
      for (const char* p = buf; *p; ++p) out += char32_t(*p);
    } else {
      out += c;
    }
  }
  out += quote;
  return QString::fromStdU32String(out).toStdString();
}

}  // namespace detail

bool available(const QString& name) {
  const std::string wanted = name.toStdString();
  for (const Entry& e : WINDOWS) {
    if (e.name == wanted) return true;
  }
  return false;
}

void register_window(std::string module, std::string window_class, Factory factory) {
  modules()[std::move(module)][std::move(window_class)] = std::move(factory);
}

base::ToolWindow* window_for(const QString& name, QWidget* parent) {
  const std::string wanted = name.toStdString();
  const Entry* entry = nullptr;
  for (const Entry& e : WINDOWS) {
    if (e.name == wanted) entry = &e;
  }
  if (!entry) {
    log().info("no window for tool %s", detail::py_repr(name));
    return nullptr;
  }
  try {
    const auto module = modules().find(entry->module);
    if (module == modules().end()) {
      throw ModuleMissing("No module named '" + std::string(entry->module) + "'");
    }
    const auto cls = module->second.find(std::string(entry->window_class));
    if (cls == module->second.end()) {
      throw core::errors::Error("module '" + std::string(entry->module) + "' has no attribute '" +
                                std::string(entry->window_class) + "'");
    }
    return cls->second(parent);
  } catch (const ModuleMissing&) {
    log().info("%s is not in this build", wanted);
    return nullptr;
  }
}

QWidget* Registry::window_for(const QString& name, QWidget* parent) const {
  const auto it = windows.find(name);
  return it == windows.end() || !it->second ? nullptr : it->second(parent);
}

Registry& registry() {
  static Registry tools = [] {
    Registry r;
    if (core::config::DORAVIK_LIVE) {
      for (const Entry& e : WINDOWS) {
        const QString name =
            QString::fromUtf8(e.name.data(), static_cast<qsizetype>(e.name.size()));
        r.windows[name] = [name](QWidget* parent) -> QWidget* {
          return ui::tools::window_for(name, parent);
        };
      }
    }
    return r;
  }();
  return tools;
}

}  // namespace ui::tools
