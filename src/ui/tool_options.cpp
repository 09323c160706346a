// The options bar: rows built from a tool suggestion, the values the editor paints with, and the
// two lines under the sliders.

#include "ui/tool_options.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/theme.h"

namespace ui::tool_options {

namespace suggest = core::suggest;

const std::vector<std::pair<std::string, QString>> NAMES = {
    {"size", "Size"},        {"strength", "Strength"},   {"softness", "Softness"},
    {"opacity", "Opacity"},  {"hardness", "Hardness"},   {"exposure", "Exposure"},
    {"flow", "Flow"},        {"spacing", "Spacing"},     {"diffusion", "Diffusion"},
    {"angle", "Angle"},      {"roundness", "Roundness"}, {"dynamics", "Dynamics"},
    {"pressure", "Pressure"}};

const std::vector<std::pair<std::string, QString>> TIPS = {
    {"size", "How wide the brush is on the photo"},
    {"strength", "How much of the spot is replaced. Lower keeps the skin's texture"},
    {"softness", "How gently the edge of the brush fades"},
    {"diffusion", "How wide an area the new skin is taken from"},
    {"opacity", "The most one stroke can cover, however often you go over it"},
    {"hardness", "How sharp the edge of the brush is"},
    {"flow", "How much each pass lays down. Low builds up slowly"},
    {"spacing", "How far apart the brush's dabs are. Higher leaves a dotted line"},
    {"angle", "The tilt of a flattened brush"},
    {"roundness", "100 is round; lower flattens the brush"},
    {"dynamics", "How much the brush size varies from dab to dab"},
    {"pressure", "How much a pen's pressure changes the size. A mouse has none"}};

const std::vector<std::pair<std::string, QString>> TITLES = {
    {"heal", "Heal"},       {"clone", "Clone"},     {"brush", "Paint"},  {"eraser", "Erase"},
    {"restore", "Restore"}, {"dodge", "Dodge"},     {"burn", "Burn"},    {"sponge", "Sponge"},
    {"blur", "Blur"},       {"sharpen", "Sharpen"}, {"smudge", "Smudge"}};

const std::vector<std::pair<std::string, QString>> GLYPH = {{"recommended", "\u2728 "},
                                                            {"soft", "\u2728 "},
                                                            {"natural", "\u2713 "},
                                                            {"warn", "\u26a0 "},
                                                            {"custom", ""}};

namespace {

const QString* lookup(const std::vector<std::pair<std::string, QString>>& table,
                      const std::string& key) {
  for (const auto& [k, v] : table) {
    if (k == key) return &v;
  }
  return nullptr;
}

QString title_of(const std::string& tool) {
  const QString* t = lookup(TITLES, tool);
  return t ? *t : QString::fromStdString(tool);
}

// "hello world" -> "Hello World", as a key without a label is shown.
QString title_case(const std::string& key) {
  QString out = QString::fromStdString(key);
  bool start = true;
  for (QChar& c : out) {
    c = start ? c.toUpper() : c.toLower();
    start = !c.isLetter();
  }
  return out;
}

QString unit_of(const std::string& key) {
  for (const auto& [k, v] : suggest::UNITS) {
    if (k == key) return QString::fromStdString(v);
  }
  return "%";
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void empty_layout(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
}

}  // namespace

OptionsBar::OptionsBar(QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(3);

  title = new QLabel;
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  col->addWidget(title);

  mode_box = new QComboBox;
  mode_box->setToolTip("What this brush does");
  connect(mode_box, &QComboBox::currentIndexChanged, this, [this](int i) { _mode_picked(i); });
  mode_box->hide();
  col->addWidget(mode_box);

  _main = new QVBoxLayout;
  _main->setSpacing(2);
  col->addLayout(_main);

  advanced_btn = new QToolButton;
  advanced_btn->setText("Advanced \u25be");
  advanced_btn->setCheckable(true);
  advanced_btn->setAutoRaise(true);
  advanced_btn->setToolButtonStyle(Qt::ToolButtonTextOnly);
  connect(advanced_btn, &QToolButton::toggled, this, [this](bool on) { _show_advanced(on); });
  col->addWidget(advanced_btn);

  _advanced = new QWidget;
  _advanced_col = new QVBoxLayout(_advanced);
  _advanced_col->setContentsMargins(0, 0, 0, 0);
  _advanced_col->setSpacing(2);
  _advanced->hide();
  col->addWidget(_advanced);

  suggested_label = new QLabel;
  suggested_label->setWordWrap(true);
  theme::secondary(suggested_label);
  col->addWidget(suggested_label);

  status_label = new QLabel;
  status_label->setWordWrap(true);
  theme::secondary(status_label);
  col->addWidget(status_label);

  reset_btn = new QPushButton("Use recommended");
  reset_btn->setToolTip("Put every slider back to what is suggested for this photo");
  reset_btn->setFlat(true);
  reset_btn->setCursor(Qt::PointingHandCursor);
  connect(reset_btn, &QPushButton::clicked, this, [this] { reset(); });
  col->addWidget(reset_btn);
}

void OptionsBar::load(const suggest::Suggestion& suggestion, cv::Size image_size,
                      const std::optional<Values>& values, const std::vector<std::string>& working,
                      const std::vector<std::string>& modes) {
  _suggestion = suggestion;
  _image_size = image_size;
  std::vector<std::string> keys = working;
  if (keys.empty()) {
    bool known = false;
    for (const auto& [tool, row] : suggest::WORKING) {
      if (tool == suggestion.tool) {
        keys = row;
        known = true;
      }
    }
    if (!known) keys = suggestion.main();
  }
  empty_layout(_main);
  empty_layout(_advanced_col);
  _sliders.clear();
  _labels.clear();
  _order.clear();
  title->setText(title_of(suggestion.tool).toUpper());
  {
    const QSignalBlocker block(mode_box);
    mode_box->clear();
    int current = 0;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      mode_box->addItem(title_of(modes[i]), QString::fromStdString(modes[i]));
      if (modes[i] == suggestion.tool && current == 0) current = static_cast<int>(i);
    }
    if (!modes.empty()) mode_box->setCurrentIndex(current);
  }
  mode_box->setVisible(!modes.empty());

  Values start;
  for (const auto& [k, v] : suggestion.values) start[k] = v;
  if (values) {
    for (const auto& [k, v] : *values) start[k] = v;
  }
  _loading = true;
  for (const auto& key : suggestion.main()) {
    if (contains(keys, key)) _main->addWidget(_row(key, start.at(key)));
  }
  int advanced = 0;
  for (const auto& key : suggestion.advanced()) {
    if (!contains(keys, key)) continue;
    _advanced_col->addWidget(_row(key, start.at(key)));
    ++advanced;
  }
  _loading = false;
  advanced_btn->setVisible(advanced > 0);
  _show_advanced(advanced_btn->isChecked() && advanced > 0);
  _update_status();
  Q_EMIT loaded();
}

QWidget* OptionsBar::_row(const std::string& key, double start) {
  auto* row = new QWidget;
  auto* col = new QVBoxLayout(row);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* top = new QHBoxLayout;
  const QString* name = lookup(NAMES, key);
  top->addWidget(new QLabel(name ? *name : title_case(key)));
  top->addStretch(1);
  auto* value_label = new QLabel;
  top->addWidget(value_label);
  col->addLayout(top);

  const auto range =
      key == "size" ? suggest::size_range(_image_size) : suggest::at(suggest::RANGES, key);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(range.first, range.second);
  slider->setValue(suggest::clamp(key, start, _image_size));
  if (const QString* tip = lookup(TIPS, key)) slider->setToolTip(*tip);
  connect(slider, &QSlider::valueChanged, this, [this, key](int) { _moved(key); });
  col->addWidget(slider);
  _sliders[key] = slider;
  _labels[key] = value_label;
  _order.erase(std::remove(_order.begin(), _order.end(), key), _order.end());
  _order.push_back(key);
  _show_value(key);
  return row;
}

void OptionsBar::_mode_picked(int index) {
  const QString mode = mode_box->itemData(index).toString();
  if (!mode.isEmpty() && !_loading) Q_EMIT mode_changed(mode);
}

void OptionsBar::_show_advanced(bool on) {
  advanced_btn->setText(on ? "Advanced \u25b4" : "Advanced \u25be");
  _advanced->setVisible(on);
}

Values OptionsBar::values() const {
  Values out;
  if (_suggestion) {
    for (const auto& [k, v] : _suggestion->values) out[k] = v;
  }
  for (const auto& [k, s] : _sliders) out[k] = s->value();
  return out;
}

std::optional<double> OptionsBar::value(const std::string& key,
                                        std::optional<double> fallback) const {
  const Values all = values();
  const auto it = all.find(key);
  return it == all.end() ? fallback : std::optional<double>(it->second);
}

void OptionsBar::set_value(const std::string& key, double value) {
  const auto it = _sliders.find(key);
  if (it == _sliders.end()) return;
  it->second->setValue(suggest::clamp(key, value, _image_size));
}

void OptionsBar::_moved(const std::string& key) {
  _show_value(key);
  if (_loading) return;
  _update_status();
  Q_EMIT changed(values());
}

void OptionsBar::_show_value(const std::string& key) {
  _labels.at(key)->setText(QString::number(_sliders.at(key)->value()) + unit_of(key));
}

void OptionsBar::set_zoom(double zoom) {
  if (!_suggestion || _suggestion->zoom == zoom) return;
  suggest::Suggestion copy = *_suggestion;
  copy.zoom = zoom;
  _suggestion = std::move(copy);
  _update_status();
}

bool OptionsBar::is_custom() const {
  return _suggestion && suggest::is_custom(*_suggestion, values());
}

std::optional<suggest::Status> OptionsBar::status() const {
  if (!_suggestion) return std::nullopt;
  return suggest::status(*_suggestion, values());
}

void OptionsBar::reset() {
  if (!_suggestion) return;
  _loading = true;
  for (const auto& key : _order) {
    _sliders.at(key)->setValue(
        suggest::clamp(key, suggest::at(_suggestion->values, key), _image_size));
  }
  _loading = false;
  _update_status();
  Q_EMIT changed(values());
  Q_EMIT loaded();
}

void OptionsBar::_update_status() {
  const auto st = status();
  if (!st) return;
  const QString* glyph = lookup(GLYPH, st->kind);
  status_label->setText((glyph ? *glyph : QString()) + QString::fromStdString(st->text));
  status_label->setStyleSheet(st->kind == "warn" ? QString("color: ") + WARN_COLOUR + ";"
                                                 : QString());
  reset_btn->setVisible(is_custom());
  QStringList items;
  const auto& main = _suggestion->main();
  for (const auto& key : _order) {
    if (!contains(main, key)) continue;
    items << QString::number(suggest::at(_suggestion->values, key)) + unit_of(key);
  }
  QString text = "Suggested: " + items.join(" \u00b7 ");
  if (suggest::too_small_on_screen(*_suggestion, values())) {
    text += "\n\U0001F50D Zoom in to see this small brush";
  }
  suggested_label->setText(text);
}

}  // namespace ui::tool_options
