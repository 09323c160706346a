// The photo editor's tool strip: the editor's tools as buttons in groups. This first form holds
// the buttons and their names; the editor itself comes later.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

class QPushButton;

namespace ui::mask_edit {

// The strip's groups and the names of their buttons, which the editor answers to.
inline constexpr std::array<std::pair<std::string_view, std::array<std::string_view, 6>>, 4>
    TOOL_GROUPS{{
        {"Cutout", {"erase", "restore", "wand"}},
        {"Retouch", {"show_auto", "heal", "clone", "paint", "light", "focus"}},
        {"Colour", {"show_tone", "show_levels"}},
        {"Frame and text", {"show_frame", "add_name", "add_date"}},
    }};

class ToolStrip : public QWidget {
  Q_OBJECT
 public:
  explicit ToolStrip(QWidget* parent = nullptr);

  // Enables the cut-out tools exactly when the photo has a cut-out.
  void set_cutout(bool has_cutout);
  // The button of a tool name, or null.
  QPushButton* button(const QString& name) const;

 Q_SIGNALS:
  // The name of the button pressed.
  void picked(const QString& name);

 private:
  std::vector<std::pair<QString, QPushButton*>> buttons_;
};

}  // namespace ui::mask_edit
