// The Auto Retouch panel: a style, a strength, five ticks and one button, with six finer values
// folded away behind "Customize". It collects the choices and runs the retouch on the job
// service; its host hands it the picture and decides what to do with the result.
#pragma once

#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/auto_retouch.h"
#include "ui/jobs.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace ui::auto_retouch_panel {

namespace ar = core::auto_retouch;

// The five ticks in display order: the Settings field each fills, and its label.
extern const std::vector<std::pair<std::string, std::string>> TICKS;
// The tool tip of each style.
extern const std::map<std::string, std::string> TIPS;

class AutoRetouchPanel : public QWidget {
  Q_OBJECT

 public:
  explicit AutoRetouchPanel(QWidget* parent = nullptr);

  // The choices as the controls stand, a new record each call.
  ar::Settings settings() const;
  // Starts a run on the job service with copies the host made; false while one still runs.
  bool start(const cv::Mat& image, std::optional<core::face::Box> face = std::nullopt,
             std::optional<ar::FeaturePoints> features = std::nullopt,
             const cv::Mat& alpha = cv::Mat());

  static QSlider* _slider(int low, int high);

  bool _busy = false;
  QComboBox* style = nullptr;
  QButtonGroup* strength = nullptr;
  std::map<std::string, QCheckBox*> ticks;
  QPushButton* customize_btn = nullptr;
  QWidget* customize = nullptr;
  QSlider* skin_smoothing = nullptr;
  QComboBox* spot_removal = nullptr;
  QSlider* face_light = nullptr;
  QSlider* eye_detail = nullptr;
  QComboBox* colour_correction = nullptr;
  QSlider* print_sharpen = nullptr;
  // Slider to (value label, unit), in the order the sliders were made.
  std::vector<std::pair<QSlider*, std::pair<QLabel*, QString>>> _value_labels;
  QPushButton* apply_btn = nullptr;
  QLabel* message = nullptr;
  jobs::JobPtr _job;
  // Tests only: replaces the retouch run (the failed-job branch).
  std::function<ar::Result(const cv::Mat&, const ar::Settings&, std::optional<core::face::Box>,
                           std::optional<ar::FeaturePoints>, const cv::Mat&)>
      _run_for_tests;

  void _done(const ar::Result& result);
  void _failed(const QString& message);
  void _style_changed(const QString& style);
  void _strength_changed(int index, bool on);
  void _load_custom(const ar::Customize& c);
  void _show_value(QSlider* widget);
  void _show_customize(bool on);

 Q_SIGNALS:
  void finished(const core::auto_retouch::Result& result);
  void apply_clicked();
};

}  // namespace ui::auto_retouch_panel
