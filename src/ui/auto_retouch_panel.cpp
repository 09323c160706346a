#include "ui/auto_retouch_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace ui::auto_retouch_panel {

const std::vector<std::pair<std::string, std::string>> TICKS = {{"skin", "Skin"},
                                                                {"light", "Light"},
                                                                {"colour", "Colour"},
                                                                {"eye_detail", "Eye detail"},
                                                                {"print_detail", "Print detail"}};

const std::map<std::string, std::string> TIPS = {
    {"Natural", "Evens the skin a little and corrects colour and light"},
    {"Document",
     "Colour and light only. The face itself is not touched \u2014 right for passport and ID "
     "photos"},
    {"Studio", "A smoother, brighter portrait look"}};

namespace {
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

QSlider* AutoRetouchPanel::_slider(int low, int high) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(low, high);
  return s;
}

AutoRetouchPanel::AutoRetouchPanel(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  auto* title = new QLabel(QString::fromUtf8("\u2728 AUTO RETOUCH"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  col->addWidget(title);

  col->addWidget(new QLabel("Style"));
  style = new QComboBox;
  for (const auto name : ar::STYLES) {
    style->addItem(qs(name));
    const auto tip = TIPS.find(std::string(name));
    style->setItemData(style->count() - 1,
                       tip == TIPS.end() ? QString() : QString::fromStdString(tip->second),
                       Qt::ToolTipRole);
  }
  connect(style, &QComboBox::currentTextChanged, this, &AutoRetouchPanel::_style_changed);
  col->addWidget(style);

  col->addWidget(new QLabel("Strength"));
  auto* row = new QHBoxLayout;
  strength = new QButtonGroup(this);
  for (int i = 0; i < static_cast<int>(ar::STRENGTHS.size()); ++i) {
    auto* b = new QRadioButton(qs(ar::STRENGTHS[static_cast<std::size_t>(i)]));
    b->setChecked(ar::STRENGTHS[static_cast<std::size_t>(i)] == "Natural");
    strength->addButton(b, i);
    row->addWidget(b);
  }
  connect(strength, &QButtonGroup::idToggled, this, &AutoRetouchPanel::_strength_changed);
  col->addLayout(row);

  for (const auto& [key, label] : TICKS) {
    auto* box = new QCheckBox(QString::fromStdString(label));
    box->setChecked(true);
    ticks[key] = box;
    col->addWidget(box);
  }

  customize_btn = new QPushButton(QString::fromUtf8("Customize \u25BE"));
  customize_btn->setCheckable(true);
  customize_btn->setFlat(true);
  connect(customize_btn, &QPushButton::toggled, this, &AutoRetouchPanel::_show_customize);
  col->addWidget(customize_btn);

  customize = new QWidget;
  auto* form = new QFormLayout(customize);
  form->setContentsMargins(0, 0, 0, 0);
  auto slider_row = [&](const QString& caption, QSlider* s, const QString& unit) {
    auto* value = new QLabel;
    value->setMinimumWidth(34);
    auto* line = new QHBoxLayout;
    line->addWidget(s, 1);
    line->addWidget(value);
    form->addRow(caption, line);
    _value_labels.push_back({s, {value, unit}});
    connect(s, &QSlider::valueChanged, this, [this, s](int) { _show_value(s); });
  };
  skin_smoothing = _slider(0, 60);
  skin_smoothing->setValue(12);
  slider_row("Skin smoothing", skin_smoothing, "%");
  spot_removal = new QComboBox;
  for (const auto s : ar::SPOTS) spot_removal->addItem(qs(s));
  spot_removal->setCurrentText("Medium");
  form->addRow("Spot removal", spot_removal);
  face_light = _slider(-10, 10);
  face_light->setValue(0);
  slider_row("Face light", face_light, "");
  eye_detail = _slider(0, 40);
  eye_detail->setValue(8);
  slider_row("Eye detail", eye_detail, "%");
  colour_correction = new QComboBox;
  for (const auto s : ar::COLOUR) colour_correction->addItem(qs(s));
  form->addRow("Colour correction", colour_correction);
  print_sharpen = _slider(0, 40);
  print_sharpen->setValue(10);
  slider_row("Print sharpen", print_sharpen, "%");
  customize->hide();
  col->addWidget(customize);

  apply_btn = new QPushButton("APPLY");
  apply_btn->setProperty("primary", true);
  connect(apply_btn, &QPushButton::clicked, this, [this] { Q_EMIT apply_clicked(); });
  col->addWidget(apply_btn);
  message = new QLabel;
  message->setWordWrap(true);
  col->addWidget(message);

  for (const auto& [s, label] : _value_labels) _show_value(s);
  _style_changed(style->currentText());
}

ar::Settings AutoRetouchPanel::settings() const {
  ar::Settings s;
  s.style = style->currentText().toStdString();
  const int id = std::max(0, strength->checkedId());
  s.strength = std::string(ar::STRENGTHS[static_cast<std::size_t>(id)]);
  s.skin = ticks.at("skin")->isChecked();
  s.light = ticks.at("light")->isChecked();
  s.colour = ticks.at("colour")->isChecked();
  s.eye_detail = ticks.at("eye_detail")->isChecked();
  s.print_detail = ticks.at("print_detail")->isChecked();
  s.custom.skin_smoothing = skin_smoothing->value();
  s.custom.spot_removal = spot_removal->currentText().toStdString();
  s.custom.face_light = face_light->value();
  s.custom.eye_detail = eye_detail->value();
  s.custom.colour_correction = colour_correction->currentText().toStdString();
  s.custom.print_sharpen = print_sharpen->value();
  return s;
}

bool AutoRetouchPanel::start(const cv::Mat& image, std::optional<core::face::Box> face,
                             std::optional<ar::FeaturePoints> features, const cv::Mat& alpha) {
  if (_busy) return false;
  _busy = true;
  apply_btn->setEnabled(false);
  message->setText(QString::fromUtf8("Working on the face\u2026"));
  const ar::Settings chosen = settings();
  auto run = _run_for_tests;
  if (!run) {
    run = [](const cv::Mat& img, const ar::Settings& s, std::optional<core::face::Box> f,
             std::optional<ar::FeaturePoints> pts, const cv::Mat& a) {
      return ar::run(img, s, f, pts, a);
    };
  }
  _job = jobs::run(this, "auto retouch", run, std::make_tuple(image, chosen, face, features, alpha),
                   {.on_done = [this](ar::Result r) { _done(r); },
                    .on_fail = [this](const QString& text) { _failed(text); }});
  return true;
}

void AutoRetouchPanel::_done(const ar::Result& result) {
  _busy = false;
  apply_btn->setEnabled(true);
  message->setText(QString::fromStdString(result.message));
  Q_EMIT finished(result);
}

void AutoRetouchPanel::_failed(const QString&) {
  _busy = false;
  apply_btn->setEnabled(true);
  message->setText("Could not retouch this photo. It was not changed.");
}

void AutoRetouchPanel::_style_changed(const QString& name) {
  const bool document = name == "Document";
  ticks.at("skin")->setEnabled(!document);
  ticks.at("eye_detail")->setEnabled(!document);
  skin_smoothing->setEnabled(!document);
  spot_removal->setEnabled(!document);
  eye_detail->setEnabled(!document);
  const auto tip = TIPS.find(name.toStdString());
  style->setToolTip(tip == TIPS.end() ? QString() : QString::fromStdString(tip->second));
}

void AutoRetouchPanel::_strength_changed(int index, bool on) {
  if (!on) return;
  _load_custom(ar::defaults(ar::STRENGTHS[static_cast<std::size_t>(index)]));
}

void AutoRetouchPanel::_load_custom(const ar::Customize& c) {
  skin_smoothing->setValue(c.skin_smoothing);
  spot_removal->setCurrentText(QString::fromStdString(c.spot_removal));
  face_light->setValue(c.face_light);
  eye_detail->setValue(c.eye_detail);
  colour_correction->setCurrentText(QString::fromStdString(c.colour_correction));
  print_sharpen->setValue(c.print_sharpen);
  for (const auto& [s, label] : _value_labels) _show_value(s);
}

void AutoRetouchPanel::_show_value(QSlider* widget) {
  for (const auto& [s, label] : _value_labels) {
    if (s != widget) continue;
    const int v = s->value();
    if (s == face_light && v != 0) {
      label.first->setText((v > 0 ? "+" : "") + QString::number(v));
    } else {
      label.first->setText(QString::number(v) + label.second);
    }
  }
}

void AutoRetouchPanel::_show_customize(bool on) {
  customize_btn->setText(on ? QString::fromUtf8("Customize \u25B4")
                            : QString::fromUtf8("Customize \u25BE"));
  customize->setVisible(on);
}

}  // namespace ui::auto_retouch_panel
