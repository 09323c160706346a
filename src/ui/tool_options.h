// The options bar of the photo editor: the sliders of the one retouch tool in hand, filled from
// the tool suggestion for the photo, with the "Suggested:" line, the status line that says why the
// values are what they are, and "Use recommended" to put them back.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/suggest.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace ui::tool_options {

using Values = core::suggest::Values;

// Row labels of the control keys.
extern const std::vector<std::pair<std::string, QString>> NAMES;
// Slider tooltips ("exposure" has none).
extern const std::vector<std::pair<std::string, QString>> TIPS;
// Titles of the core tools, for the bar's title and the mode items.
extern const std::vector<std::pair<std::string, QString>> TITLES;
// Text put before the status line, by status kind ("custom" has an empty one).
extern const std::vector<std::pair<std::string, QString>> GLYPH;
// Colour of the status line while it warns.
inline constexpr const char* WARN_COLOUR = "#c0392b";

class OptionsBar : public QWidget {
  Q_OBJECT

 public:
  explicit OptionsBar(QWidget* parent = nullptr);

  // Shows the rows of `suggestion` for a photo of `image_size`: starting values the suggestion's,
  // overlaid by the operator's `values`; `working` limits the rows (empty: the tool's WORKING
  // row); `modes` fills the mode box (empty: hidden). Emits loaded, never changed.
  void load(const core::suggest::Suggestion& suggestion, cv::Size image_size,
            const std::optional<Values>& values = std::nullopt,
            const std::vector<std::string>& working = {},
            const std::vector<std::string>& modes = {});

  // The suggestion of the last load, or none before the first.
  const std::optional<core::suggest::Suggestion>& suggestion() const { return _suggestion; }

  // Every value: the suggestion's, with each shown slider's value over it (a new map).
  Values values() const;
  // The value of `key`, or `fallback` when there is none.
  std::optional<double> value(const std::string& key,
                              std::optional<double> fallback = std::nullopt) const;
  // Moves the slider of `key` to the clamped value; ignored for a key without a row.
  void set_value(const std::string& key, double value);
  // Keeps the view's zoom in the suggestion and rewrites the two lines.
  void set_zoom(double zoom);
  // Whether any control differs from the suggestion (false before a load).
  bool is_custom() const;
  // The status line's kind and text, or none before a load.
  std::optional<core::suggest::Status> status() const;
  // Puts every slider back to the suggestion; emits changed once, then loaded once.
  void reset();

  // The slider and value label of every row now shown, by control key.
  std::map<std::string, QSlider*> _sliders;
  std::map<std::string, QLabel*> _labels;
  std::vector<std::string> _order;  // the keys of the rows, in row order

  QLabel* title = nullptr;
  QComboBox* mode_box = nullptr;
  QToolButton* advanced_btn = nullptr;
  QWidget* _advanced = nullptr;
  QLabel* suggested_label = nullptr;
  QLabel* status_label = nullptr;
  QPushButton* reset_btn = nullptr;

 Q_SIGNALS:
  // Every value of the bar after a slider move or a reset.
  void changed(const ui::tool_options::Values& values);
  // The operator picked another mode: a core tool name.
  void mode_changed(const QString& mode);
  // A load or a reset has finished.
  void loaded();

 private:
  QWidget* _row(const std::string& key, double start);
  void _mode_picked(int index);
  void _show_advanced(bool on);
  void _moved(const std::string& key);
  void _show_value(const std::string& key);
  void _update_status();

  std::optional<core::suggest::Suggestion> _suggestion;
  cv::Size _image_size{1, 1};
  bool _loading = false;
  QVBoxLayout* _main = nullptr;
  QVBoxLayout* _advanced_col = nullptr;
};

}  // namespace ui::tool_options
