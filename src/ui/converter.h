// The File Converter's window: pictures and PDFs into the file type a website or a customer asks
// for (type tiles, size presets, one-PDF choice), laid out wide as input | arrow | output on the
// tool-window base, with a summary line of what will come out beside the Convert button. The
// conversion itself is core::convert::convert_files, run by the base on the job service.
#pragma once

#include <QString>
#include <string_view>

#include "ui/tools/base.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QKeyEvent;

namespace ui::converter {

// The look of a checkable push button that is switched on: the palette's highlight colours.
inline constexpr std::string_view CHOSEN =
    "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); "
    "border-color: palette(highlight); font-weight: 600; }";

class ConverterWindow : public ui::tools::base::ToolWindow {
  Q_OBJECT
 public:
  // Plain state only; make it with ToolWindow::make<ConverterWindow>(parent) or open().
  explicit ConverterWindow(QWidget* parent = nullptr);

  // Made and laid out, not shown.
  static ConverterWindow* open(QWidget* parent = nullptr);

  QString TITLE() const override;
  QString INTRO() const override;
  QString FILTER() const override;
  QString RUN_TEXT() const override;

  // The base's widgets moved into the wide layout, and the converter's own: heading, full-screen
  // button, summary line, F11. Called by make() after the base is built.
  void lay_out();

  void toggle_full_screen();
  void _show_preview() override;

  void build_settings(QFormLayout* form) override;
  void settings_restored() override;
  void _light_preset(double value);
  void _follow_target(const QString& name);
  void _say_what_you_get();

  ui::tools::base::Work job(const std::vector<std::filesystem::path>& paths,
                            const std::filesystem::path& dest) override;
  std::vector<std::filesystem::path> outputs(const ui::tools::base::Result& result) override;
  QString describe(const ui::tools::base::Result& result) override;

  QComboBox* target = nullptr;
  QButtonGroup* tiles = nullptr;
  QCheckBox* together = nullptr;
  QDoubleSpinBox* max_kb = nullptr;
  QButtonGroup* presets = nullptr;
  QLabel* summary = nullptr;
  QPushButton* full_btn = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace ui::converter
