// Colour schemes, the application style sheet and its glyph files, the font services, and apply().

#include "ui/theme.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QPalette>
#include <QScreen>
#include <QSet>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"

namespace ui::theme {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// ---- Colour-scheme stand-in ----------------------------------------------------------------

ColorScheme g_requested = ColorScheme::Unknown;
std::function<ColorScheme()> g_system_source;

// The portal's answer: 0 no preference, 1 prefer dark, 2 prefer light; it comes wrapped in one or
// two variants depending on the portal's version.
ColorScheme ask_portal() {
  auto bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return ColorScheme::Unknown;
  auto call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                             "/org/freedesktop/portal/desktop",
                                             "org.freedesktop.portal.Settings", "Read");
  call << QString("org.freedesktop.appearance") << QString("color-scheme");
  const auto reply = bus.call(call, QDBus::Block, 250);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return ColorScheme::Unknown;
  }
  QVariant v = reply.arguments().first();
  for (int i = 0; i < 3 && v.userType() == qMetaTypeId<QDBusVariant>(); ++i) {
    v = qvariant_cast<QDBusVariant>(v).variant();
  }
  bool ok = false;
  const uint n = v.toUInt(&ok);
  if (!ok) return ColorScheme::Unknown;
  if (n == 1) return ColorScheme::Dark;
  if (n == 2) return ColorScheme::Light;
  return ColorScheme::Unknown;
}

// ---- Style sheet ---------------------------------------------------------------------------

struct Rule {
  const char* selector;
  const char* declarations;  // [role] stands for that role's value
};

// The rules in their order: where two rules of equal weight set one property the later wins.
constexpr Rule RULES[] = {
#include "ui/theme_rules.inc"
};
static_assert(std::size(RULES) == 83);

QString fill_roles(const char* text, const QHash<QString, QString>& roles) {
  const QString in = QString::fromUtf8(text);
  QString out;
  out.reserve(in.size() + 64);
  for (qsizetype i = 0; i < in.size();) {
    if (in[i] == '[') {
      const auto end = in.indexOf(']', i);
      const auto role = in.mid(i + 1, end - i - 1);
      out += roles.value(role);
      i = end + 1;
    } else {
      out += in[i++];
    }
  }
  return out;
}

// ---- Fonts ---------------------------------------------------------------------------------

std::optional<QString> g_indic_family;
std::function<QStringList()> g_families_source;

}  // namespace

void set_color_scheme(ColorScheme requested) { g_requested = requested; }

ColorScheme system_scheme() { return g_system_source ? g_system_source() : ask_portal(); }

ColorScheme color_scheme() {
  return g_requested != ColorScheme::Unknown ? g_requested : system_scheme();
}

bool is_dark() { return color_scheme() == ColorScheme::Dark; }

QString keep_file(std::string_view folder_name, const std::string& file_name,
                  const std::function<QByteArray()>& content, int* err) {
  namespace fs = std::filesystem;
  const auto fail = [err](int e) {
    if (err != nullptr) *err = e;
    return QString();
  };
  // The folder is the program's own, 0700 and owned by this account: another account cannot plant
  // a file or a link there. A file goes in under a temporary name and is renamed into place, so a
  // half-written file never stands under the real name.
  int root_err = 0;
  const auto root = platform::paths::private_temp_dir(&root_err);
  if (!root) return fail(root_err != 0 ? root_err : EACCES);
  const fs::path folder = *root / std::string(folder_name);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  if (st.st_uid != ::getuid()) return fail(EPERM);
  const fs::path file = folder / file_name;
  const int there = platform::files::exists(file);
  if (there < 0) return fail(-there);
  if (there == 0) {
    const QByteArray bytes = content();  // may throw: nothing is on disk yet
    const fs::path part =
        folder / (file.filename().string() + "." + std::to_string(::getpid()) + ".part");
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(bytes.constData(), bytes.size());
      out.close();
      if (!out) {
        const int e = errno != 0 ? errno : EIO;
        std::error_code ec;
        fs::remove(part, ec);
        return fail(e);
      }
    }
    const int rc = platform::files::rename_no_replace(part, file);
    if (rc != 0) {
      std::error_code ec;
      fs::remove(part, ec);
      // Another run wrote it a moment ago: the first one's content stands.
      if (rc != EEXIST) return fail(rc);
    }
  }
  return QString::fromStdString(file.generic_string());
}

namespace detail {

void set_system_scheme_source(std::function<ColorScheme()> source) {
  g_system_source = std::move(source);
}

void set_font_families_source(std::function<QStringList()> source) {
  g_families_source = std::move(source);
  g_indic_family.reset();
}

QString glyph_svg(std::string_view name, const QString& colour) {
  QString d;
  for (const auto& [key, path] : GLYPHS) {
    if (key == name) d = qs(path);
  }
  return QString(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
             "stroke=\"%1\" stroke-width=\"2.6\" stroke-linecap=\"round\" "
             "stroke-linejoin=\"round\"><path d=\"%2\"/></svg>")
      .arg(colour, d);
}

QString glyph(std::string_view name, const QString& colour) {
  QString stem = colour;
  while (stem.startsWith('#')) stem.remove(0, 1);
  return keep_file("quorvel_glyphs", std::string(name) + "_" + stem.toStdString() + ".svg",
                   [&] { return glyph_svg(name, colour).toUtf8(); });
}

}  // namespace detail

QString stylesheet(bool dark) {
  const QString navy = qs(NAVY);
  const Shades& sh = SHADES[dark ? 1 : 0];
  QHash<QString, QString> r;
  r["ink"] = dark ? qs(NAVY_ON_DARK) : navy;
  r["fill"] = dark ? "#3d5a99" : navy;
  r["hover"] = dark ? "#4a6bb0" : qs(NAVY_HOVER);
  r["fill_down"] = dark ? "#2f4a80" : "#0d1a42";
  r["face"] = dark ? "#2c3448" : "#ffffff";
  r["edge"] = dark ? "#3d4558" : "#d5daea";
  r["shadow"] = dark ? "#0e1119" : "#b9c2da";
  r["text"] = dark ? "#d5dae6" : navy;
  r["heading"] = dark ? r["text"] : r["ink"];
  r["off"] = dark ? "#6b7690" : "#9aa3b8";
  r["off_face"] = dark ? "#262d40" : "#eef2fa";
  r["canvas"] = dark ? "#171b26" : "#e9eef8";
  r["press"] = dark ? "#3a4460" : "#cfdcf7";
  r["wash"] = qs(sh.wash);
  r["mid"] = qs(sh.mid);
  r["base"] = qs(sh.base);
  r["tip"] = qs(sh.tip);
  r["tip_text"] = qs(sh.tip_text);
  r["arrow"] = detail::glyph("down", r["text"]);
  r["arrow_up"] = detail::glyph("up", r["text"]);
  r["arrow_off"] = detail::glyph("down", r["off"]);
  r["tick"] = detail::glyph("tick", "#ffffff");

  QString sheet;
  sheet.reserve(9000);
  for (const auto& rule : RULES) {
    sheet += QString::fromUtf8(rule.selector);
    sheet += " { ";
    sheet += fill_roles(rule.declarations, r);
    sheet += " }\n";
  }
  return sheet;
}

// ---- Fonts and screen scaling --------------------------------------------------------------

QWidget* secondary(QWidget* widget) {
  QFont f = widget->font();
  f.setPointSizeF(std::max(7.0, 0.9 * f.pointSizeF()));
  widget->setFont(f);
  return widget;
}

QString indic_family() {
  if (g_indic_family) return *g_indic_family;
  const QStringList list = g_families_source ? g_families_source() : QFontDatabase::families();
  const QSet<QString> installed(list.begin(), list.end());
  QString chosen;
  for (auto name : INDIC_FONTS) {
    if (installed.contains(qs(name))) {
      chosen = qs(name);
      break;
    }
  }
  g_indic_family = chosen;
  return chosen;
}

QString indic(const QString& text) {
  const QString family = indic_family();
  if (family.isEmpty()) return text;
  return "<span style=\"font-family:&apos;" + family + "&apos;\">" + text + "</span>";
}

double scale_to_screen(QApplication*) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1.0;
  const double height = screen->availableGeometry().height();
  const double scale = std::max(1.0, std::min(height / 900.0, 1.5));
  if (scale > 1.0) {
    QFont f = QApplication::font();
    if (const double size = f.pointSizeF(); size > 0) {
      f.setPointSizeF(size * scale);
      QApplication::setFont(f);
    }
  }
  return scale;
}

void install_font_substitutes() {
  static bool done = false;
  if (done) return;
  done = true;
  QFont::insertSubstitutions("Segoe UI", {"Noto Sans", "DejaVu Sans"});
}

// ---- Applying a scheme ---------------------------------------------------------------------

void apply(QApplication* app, const QString& name) {
  ColorScheme wanted = ColorScheme::Unknown;
  for (const auto& [label, value] : THEMES) {
    if (name == qs(label)) wanted = value;
  }
  install_font_substitutes();
  set_color_scheme(wanted);
  const bool dark = is_dark();

  const Shades& sh = SHADES[dark ? 1 : 0];
  // Start from the toolkit's palette for the scheme. A toolkit with a settable scheme hint gives a
  // dark base palette (light text) under a dark hint; Qt 6.4 has no such hint and keeps its light
  // one, which would leave black text on the dark window. Qt derives the dark base from the dark
  // button and window shades instead.
  QApplication::setPalette(dark ? QPalette(QColor(qs(sh.button)), QColor(qs(sh.window)))
                                : QPalette());
  QPalette p = QApplication::palette();
  p.setColor(QPalette::Window, QColor(qs(sh.window)));
  p.setColor(QPalette::Base, QColor(qs(sh.base)));
  p.setColor(QPalette::Button, QColor(qs(sh.button)));
  p.setColor(QPalette::AlternateBase, QColor(qs(sh.alt)));
  p.setColor(QPalette::ToolTipBase, QColor(qs(sh.tip)));
  p.setColor(QPalette::ToolTipText, QColor(qs(sh.tip_text)));
  p.setColor(QPalette::Highlight, QColor(dark ? QString("#3d5a99") : qs(NAVY)));
  p.setColor(QPalette::HighlightedText, QColor("#ffffff"));
  QApplication::setPalette(p);

  app->setStyleSheet(stylesheet(is_dark()));

  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* hook = dynamic_cast<Restyle*>(w)) hook->restyle();
  }
}

QString toggle(QApplication* app) {
  const QString label = is_dark() ? "Light" : "Dark";
  apply(app, label);
  return label;
}

QString current(QApplication*) {
  const ColorScheme now = color_scheme();
  for (const auto& [label, value] : THEMES) {
    if (value == now) return qs(label);
  }
  return qs(DEFAULT_THEME);
}

}  // namespace ui::theme
