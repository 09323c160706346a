// The shell's colour tokens and the style sheet generated from them.

#include "ui/shell/style.h"

#include <stdexcept>
#include <string>

#include "ui/shell/glyphs.h"

namespace ui::shell::style {

QString BG = "#0a0a0d";
QString PANEL = "#17181d";
QString PANEL_2 = "#1d1f26";
QString PANEL_3 = "#25272f";
QString BORDER = "#2f323b";
QString BORDER_HI = "#40444f";
QString TEXT = "#d3d9e6";
QString MUTED = "#8b93ab";
QString ACCENT = "#2f7dff";
QString ACCENT_HI = "#4f92ff";
QString CANVAS = "#000000";

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The current token of each name, in the order of the sets.
const std::array<std::pair<std::string_view, QString*>, 11> CURRENT{{
    {"BG", &BG},
    {"PANEL", &PANEL},
    {"PANEL_2", &PANEL_2},
    {"PANEL_3", &PANEL_3},
    {"BORDER", &BORDER},
    {"BORDER_HI", &BORDER_HI},
    {"TEXT", &TEXT},
    {"MUTED", &MUTED},
    {"ACCENT", &ACCENT},
    {"ACCENT_HI", &ACCENT_HI},
    {"CANVAS", &CANVAS},
}};

QString* slot(std::string_view name) {
  for (const auto& [key, value] : CURRENT) {
    if (key == name) return value;
  }
  throw std::out_of_range("no shell colour token named '" + std::string(name) + "'");
}

struct Rule {
  const char* selector;
  const char* declarations;  // {NAME} stands for a token, a size or a glyph file
};

// The rules in their order: Qt's cascade lets the later of two equally specific rules win.
constexpr Rule RULES[] = {
    {"QWidget",
     "color: {TEXT}; font-family: \"Segoe UI\", \"Noto Sans\", sans-serif; font-size: 10pt"},
    {"QMainWindow, QWidget#shellRoot", "background: {BG}"},
    {"QLabel", "background: transparent"},
    {"QLabel[muted=\"true\"]", "color: {MUTED}; font-size: 9pt"},
    {"QLabel[heading=\"true\"]", "font-size: 12.5pt; font-weight: 600"},
    {"QLabel[subheading=\"true\"]", "font-size: 11pt; font-weight: 600"},
    {"QToolButton[heading=\"true\"]",
     "font-size: 12.5pt; font-weight: 600; background: transparent; border: 1px solid "
     "transparent; padding: 0 2px; text-align: left; min-height: 22px"},
    {"QToolButton[heading=\"true\"]:hover", "color: {ACCENT_HI}"},
    {"QToolButton[heading=\"true\"]:checked", "background: transparent; border-color: transparent"},
    {"QFrame#topBar", "background: {BG}; border-bottom: 1px solid {BORDER}"},
    {"QLabel#badge",
     "background: {ACCENT}; color: white; font-weight: 700; font-size: 12pt; border-radius: 6px"},
    {"QLabel#appTitle", "font-size: 16pt; font-weight: 700"},
    {"QPushButton#removeBackground",
     "background: {PANEL_3}; border: 1px solid {ACCENT}; color: {ACCENT_HI}; font-weight: 600; "
     "text-align: center; padding: 9px 10px; border-radius: 9px"},
    {"QPushButton#keepBackground:checked",
     "background: {ACCENT}; border-color: {ACCENT}; color: white; font-weight: 600"},
    {"QToolButton#top_tools",
     "font-size: 12pt; font-weight: 600; color: {ACCENT_HI}; background: {PANEL_2}; border: 1px "
     "solid {ACCENT}; border-radius: 8px; padding: 3px 12px"},
    {"QToolButton#top_tools:hover", "background: {ACCENT}; color: white"},
    {"QLabel#comingSoon",
     "font-size: 8pt; font-weight: 600; letter-spacing: 0.6px; color: {MUTED}"},
    {"QToolButton#alignCell",
     "background: {PANEL}; border: 1px solid {BORDER_HI}; border-radius: 2px; padding: 0; "
     "min-width: 0; min-height: 0"},
    {"QToolButton#alignCell:hover", "border-color: {ACCENT}"},
    {"QToolButton#alignCell:checked", "background: {ACCENT}; border-color: {ACCENT}"},
    {"QFrame#sheetControls", "background: transparent; border: 0"},
    {"QFrame[role=\"pill\"]",
     "background: {PANEL_3}; border: 1px solid {BORDER_HI}; border-radius: 14px"},
    {"QFrame[role=\"pill\"]:hover", "border-color: {ACCENT}"},
    {"QLabel[role=\"caption\"]",
     "color: {MUTED}; font-size: 7pt; font-weight: 700; letter-spacing: 0.4px; background: "
     "transparent"},
    {"QFrame[role=\"pill\"] QSpinBox",
     "background: transparent; border: 0; padding: 0; font-size: 9pt; font-weight: 700; color: "
     "{ACCENT_HI}"},
    {"QToolButton[swatch=\"true\"]", "border: 2px solid {MUTED}; padding: 0"},
    {"QToolButton[swatch=\"true\"]:checked", "border: 3px solid {ACCENT}"},
    {"QFrame#sheetDivider", "background: {BORDER}"},
    {"QComboBox#sheetSize",
     "font-size: 11pt; font-weight: 700; color: {TEXT}; background: {PANEL_2}; border: 1px solid "
     "{BORDER}; border-radius: 10px; padding: 2px 10px"},
    {"QComboBox#sheetSize:hover", "border-color: {ACCENT}"},
    {"QComboBox#sheetSize QAbstractItemView", "font-size: 11pt; font-weight: 600"},
    {"QPushButton[mode=\"true\"]",
     "padding: 4px 8px; min-height: 24px; background: {PANEL_2}; border: 1px solid {BORDER}; "
     "border-radius: 7px; color: {TEXT}; font-weight: 600"},
    {"QPushButton[mode=\"true\"]:hover", "border-color: {ACCENT}"},
    {"QPushButton[mode=\"true\"]:checked",
     "background: {ACCENT}; border-color: {ACCENT}; color: white"},
    {"QFrame#morePopup", "background: {PANEL}; border: 1px solid {BORDER_HI}; border-radius: 8px"},
    {"QToolButton[thumb=\"true\"]",
     "background: {PANEL}; padding: 2px; border: 1px solid {BORDER}; border-radius: 8px"},
    {"QToolButton[thumb=\"true\"]:checked", "background: {PANEL}; border: 3px solid {ACCENT}"},
    {"QFrame#strengthBox",
     "border: 1px solid {ACCENT}; border-radius: 8px; background: qlineargradient(x1:0, y1:0, "
     "x2:0, y2:1, stop:0 #123a86, stop:1 #0e1d44)"},
    {"QFrame#strengthBox QLabel", "color: #eef2fb"},
    {"QFrame#strengthBox QPushButton",
     "color: #eef2fb; background: rgba(255,255,255,0.08); border: 1px solid "
     "rgba(255,255,255,0.25)"},
    {"QFrame#strengthBox QPushButton:checked",
     "background: {ACCENT}; border-color: {ACCENT}; color: #ffffff"},
    {"QFrame#vline", "background: {BORDER_HI}"},
    {"QFrame[card=\"true\"]",
     "background: {PANEL}; border: 1px solid {BORDER}; border-radius: {RADIUS}px"},
    {"QFrame[inner=\"true\"]",
     "background: {PANEL_2}; border: 1px solid {BORDER}; border-radius: 8px"},
    {"QPushButton, QToolButton",
     "background: {PANEL_2}; border: 1px solid {BORDER}; border-radius: {RADIUS_SMALL}px; "
     "padding: 6px 10px; color: {TEXT}; min-height: 20px"},
    {"QPushButton:hover, QToolButton:hover", "border-color: {BORDER_HI}; background: {PANEL_3}"},
    {"QPushButton:checked, QToolButton:checked", "background: {ACCENT}; border-color: {ACCENT}"},
    {"QPushButton[primary=\"true\"]",
     "background: {ACCENT}; border-color: {ACCENT}; font-weight: 600; font-size: 10.5pt; "
     "min-height: 24px"},
    {"QPushButton[primary=\"true\"]:hover", "background: {ACCENT_HI}"},
    {"QPushButton[big=\"true\"]", "padding: 10px 12px; font-size: 11pt; min-height: 30px"},
    {"QPushButton#saveButton", "padding-right: 28px"},
    {"QToolButton[flat=\"true\"]",
     "background: transparent; border: 1px solid transparent; padding: 4px 8px"},
    {"QToolButton[flat=\"true\"]:hover", "background: {PANEL_2}; border-color: {BORDER}"},
    {"QToolButton[flat=\"true\"]:checked", "background: {PANEL_3}; border-color: {BORDER_HI}"},
    {"QToolButton[canvasTool=\"true\"]",
     "background: transparent; border: 1px solid transparent; padding: 2px 8px; font-size: 9pt"},
    {"QToolButton[canvasTool=\"true\"]:hover", "background: {PANEL_2}; border-color: {BORDER}"},
    {"QToolButton[canvasTool=\"true\"]:checked",
     "background: {PANEL_3}; border-color: {BORDER_HI}"},
    {"QComboBox, QSpinBox",
     "background: {PANEL_2}; border: 1px solid {BORDER}; border-radius: {RADIUS_SMALL}px; "
     "padding: 4px 8px; min-height: 22px"},
    {"QComboBox:hover, QSpinBox:hover", "border-color: {BORDER_HI}"},
    {"QComboBox::drop-down", "border: none; width: 24px"},
    {"QComboBox::down-arrow", "image: url({down}); width: 12px; height: 12px"},
    {"QComboBox QAbstractItemView",
     "background: {PANEL_2}; selection-background-color: {ACCENT}; border: 1px solid {BORDER_HI}"},
    {"QLabel[valueBox=\"true\"]",
     "background: {PANEL_2}; border: 1px solid {BORDER}; border-radius: 4px; padding: 2px 4px"},
    {"QCheckBox, QRadioButton", "background: transparent; spacing: 8px"},
    {"QCheckBox::indicator, QRadioButton::indicator",
     "width: 16px; height: 16px; border: 1px solid {BORDER_HI}; background: {PANEL_2}"},
    {"QCheckBox::indicator", "border-radius: 4px"},
    {"QRadioButton::indicator", "border-radius: 8px"},
    {"QCheckBox::indicator:checked",
     "background: {ACCENT}; border-color: {ACCENT}; image: url({tick})"},
    {"QRadioButton::indicator:checked",
     "background: white; border: 4px solid {ACCENT}; width: 10px; height: 10px; border-radius: "
     "9px"},
    {"QCheckBox#fillSheet", "font-weight: 700; color: {ACCENT}"},
    {"QSlider", "min-height: 18px"},
    {"QSlider::groove:horizontal", "height: 4px; background: {BORDER_HI}; border-radius: 2px"},
    {"QSlider::sub-page:horizontal", "background: {ACCENT}; border-radius: 2px"},
    {"QSlider::handle:horizontal",
     "background: white; width: 14px; height: 14px; margin: -5px 0; border-radius: 7px"},
    {"QTabBar::tab",
     "background: {PANEL_2}; color: {TEXT}; padding: 8px 6px; min-width: 60px; border: 1px solid "
     "{BORDER}; border-bottom: 2px solid {BORDER}"},
    {"QTabBar::tab:first", "border-top-left-radius: 6px"},
    {"QTabBar::tab:last", "border-top-right-radius: 6px"},
    {"QTabBar::tab:selected", "background: #16305e; color: #ffffff; border-bottom-color: {ACCENT}"},
    {"QTabWidget::pane", "border: none"},
    {"QTabWidget::tab-bar", "left: 0"},
    {"QListWidget", "background: transparent; border: none; outline: none"},
    {"QListWidget::item", "padding: 2px 6px; border-radius: 5px"},
    {"QListWidget::item:selected", "background: {ACCENT}; color: white"},
    {"QListWidget::item:hover:!selected", "background: {PANEL_2}"},
    {"QScrollArea, QScrollArea > QWidget > QWidget", "border: none; background: transparent"},
    {"QScrollBar:vertical", "background: transparent; width: 8px"},
    {"QScrollBar::handle:vertical",
     "background: {BORDER_HI}; border-radius: 4px; min-height: 30px"},
    {"QScrollBar::add-line, QScrollBar::sub-line", "height: 0"},
    {"QSplitter::handle", "background: transparent"},
};
static_assert(std::size(RULES) == 89);

}  // namespace

QString section_edge(std::string_view key) {
  for (const auto& [name, colour] : SECTION_EDGE) {
    if (name == key) return qs(colour);
  }
  throw std::out_of_range("no shell section named '" + std::string(key) + "'");
}

void use(bool dark) {
  for (const auto& [name, colour] : dark ? DARK : LIGHT) *slot(name) = qs(colour);
}

QString token(std::string_view name) { return *slot(name); }

QString stylesheet() {
  // The two pictures the sheet names by file. The paths are quoted so that a temporary folder
  // with a space in its name still reads as one url.
  const QString down = glyphs::glyph_file("down", TEXT);
  const QString tick = glyphs::glyph_file("tick", "#ffffff");
  const auto quoted = [](const QString& path) {
    return path.isEmpty() ? QString() : "\"" + path + "\"";
  };
  const auto fill = [&](const QString& name) -> QString {
    if (name == "RADIUS") return QString::number(RADIUS);
    if (name == "RADIUS_SMALL") return QString::number(RADIUS_SMALL);
    if (name == "down") return quoted(down);
    if (name == "tick") return quoted(tick);
    return *slot(name.toStdString());
  };
  QString sheet;
  sheet.reserve(9000);
  for (const Rule& rule : RULES) {
    const QString in = QString::fromUtf8(rule.declarations);
    sheet += QString::fromUtf8(rule.selector);
    sheet += " { ";
    for (qsizetype i = 0; i < in.size();) {
      if (in[i] == '{') {
        const auto end = in.indexOf('}', i);
        sheet += fill(in.mid(i + 1, end - i - 1));
        i = end + 1;
      } else {
        sheet += in[i++];
      }
    }
    sheet += "; }\n";
  }
  return sheet;
}

}  // namespace ui::shell::style
