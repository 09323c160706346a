// The photo editor's side panel and finishing: the tone, frame, caption, view and auto groups,
// the one- or two-column reflow and the embedded focus sets, compare, the hand-back to the host,
// the editor's shortcut table, and the stored curve and window geometry.

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "core/compare.h"
#include "core/image.h"
#include "ui/mask_edit.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace ui::mask_edit {

namespace {

QHBoxLayout* caption_row(const QString& name, QLabel* value_label) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(name));
  row->addStretch(1);
  value_label->setAlignment(Qt::AlignRight);
  row->addWidget(value_label);
  return row;
}

bool contains(const std::vector<QGroupBox*>& list, QGroupBox* g) {
  return std::find(list.begin(), list.end(), g) != list.end();
}

QString mode_name(std::string_view mode) {
  for (const auto& [key, name] : core::compare::NAMES) {
    if (key == mode) return QString::fromUtf8(name.data(), static_cast<int>(name.size()));
  }
  return QString::fromUtf8(mode.data(), static_cast<int>(mode.size()));
}

}  // namespace

// ---- the groups after the brush group ---------------------------------------------------------

void MaskEditor::_build_panel_groups() {
  // Tone: the curve and levels buttons side by side.
  auto* tone_btn = new QPushButton("Tone curve\u2026");
  tone_btn->setToolTip("Open the curve (Ctrl+M). It keeps the last one you applied.");
  connect(tone_btn, &QPushButton::clicked, this,
          [this] { _guard("tone curve", [this] { show_tone(); }); });
  auto* levels_btn = new QPushButton("Levels\u2026");
  levels_btn->setToolTip("Black point, gamma and white point, with a histogram (Ctrl+L)");
  connect(levels_btn, &QPushButton::clicked, this,
          [this] { _guard("levels", [this] { show_levels(); }); });
  _tone_group = new QGroupBox("Tone");
  auto* tone_col = new QVBoxLayout(_tone_group);
  auto* tone_row = new QHBoxLayout;
  tone_row->setSpacing(4);
  tone_row->addWidget(tone_btn);
  tone_row->addWidget(levels_btn);
  tone_col->addLayout(tone_row);

  // Frame: straighten and crop to view.
  angle = new QSlider(Qt::Horizontal);
  angle->setRange(-100, 100);
  angle->setValue(0);
  angle->setToolTip("Rotate the photo. Re-zeroes once you paint again");
  angle_label = new QLabel("0.0\u00b0");
  connect(angle, &QSlider::valueChanged, this,
          [this](int v) { _guard("straighten", [this, v] { _straighten(v); }); });
  connect(angle, &QSlider::sliderReleased, this,
          [this] { _guard("straighten", [this] { _apply_tilt(); }); });
  crop_btn = new QPushButton("Crop to view");
  crop_btn->setToolTip(
      "Throw away everything outside the window on screen. Zoom and pan to frame it first.");
  connect(crop_btn, &QPushButton::clicked, this,
          [this] { _guard("crop to view", [this] { _crop_to_view(); }); });

  // Name and date.
  caption_name = new QLineEdit;
  caption_name->setPlaceholderText("Name");
  caption_date = new QLineEdit;
  caption_date->setPlaceholderText("20-02-2018");
  caption_size = new QSlider(Qt::Horizontal);
  caption_size->setRange(8, 30);
  caption_size->setValue(16);
  caption_size->setToolTip("How much of the photo's height the name strip takes");
  caption_size_label = new QLabel("16%");
  connect(caption_size, &QSlider::valueChanged, this,
          [this](int v) { caption_size_label->setText(QString::number(v) + "%"); });

  _frame_group = new QGroupBox("Frame");
  auto* frame_col = new QVBoxLayout(_frame_group);
  frame_col->addLayout(caption_row("Straighten", angle_label));
  frame_col->addWidget(angle);
  frame_col->addWidget(crop_btn);

  _caption_group = new QGroupBox("Name and date");
  auto* cap_col = new QVBoxLayout(_caption_group);
  for (auto [label, box] : {std::pair{"Name", caption_name}, std::pair{"Date", caption_date}}) {
    box->setMinimumHeight(34);
    QFont f = box->font();
    f.setPointSizeF(f.pointSizeF() + 1.5);
    box->setFont(f);
    connect(box, &QLineEdit::returnPressed, this, [this] { _accept(); });
    cap_col->addWidget(new QLabel(label));
    cap_col->addWidget(box);
  }
  cap_col->addLayout(caption_row("Text size", caption_size_label));
  cap_col->addWidget(caption_size);
  caption_apply = new QPushButton("\u2713  Apply name and date");
  caption_apply->setProperty("primary", true);
  caption_apply->setMinimumHeight(34);
  connect(caption_apply, &QPushButton::clicked, this, [this] { _accept(); });
  // Apply in the finish box hands the full-size, fully landed result back.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { _accept(); });
  cap_col->addWidget(caption_apply);

  // View: built in full, never on the panel; hosts and the compare handlers drive it.
  _view_group = new QGroupBox("View");
  auto* view_outer = new QVBoxLayout(_view_group);
  _view_content = new QWidget;
  view_outer->addWidget(_view_content);
  auto* view_col = new QVBoxLayout(_view_content);
  view_col->addWidget(cropped);
  view_col->addWidget(backdrop_box);
  auto* zoom_row = new QHBoxLayout;
  zoom_row->addWidget(zoom_label);
  zoom_row->addWidget(fit_btn);
  zoom_row->addWidget(full_btn);
  view_col->addLayout(zoom_row);
  auto* compare_row = new QHBoxLayout;
  before_after_btn = new QPushButton("Before/After");
  before_after_btn->setCheckable(true);
  before_after_btn->setToolTip("Show the photo as it was (\\)");
  connect(before_after_btn, &QPushButton::toggled, this,
          [this](bool on) { _guard("compare", [this, on] { compare(on); }); });
  compare_row->addWidget(before_after_btn);
  compare_box = new QComboBox;
  compare_box->setToolTip("How to compare the edit with the original");
  for (std::string_view mode : {"edit", "split", "side"}) {
    compare_box->addItem(mode == "edit" ? QString("Compare \u25be") : mode_name(mode),
                         QString::fromUtf8(mode.data(), static_cast<int>(mode.size())));
  }
  connect(compare_box, &QComboBox::currentIndexChanged, this, [this](int i) {
    _guard("compare mode", [this, i] { set_compare_mode(compare_box->itemData(i).toString()); });
  });
  compare_row->addWidget(compare_box);
  view_col->addLayout(compare_row);

  // The hint line: kept current, placed under the groups and hidden by every reflow.
  hint = new QLabel;
  hint->setWordWrap(true);
  theme::secondary(hint);
  _hint_box = new QWidget;
  auto* hint_col = new QVBoxLayout(_hint_box);
  hint_col->setContentsMargins(0, 0, 0, 0);
  hint_col->addWidget(hint);

  // Auto Retouch: the layers work puts its panel in.
  _auto_group = new QGroupBox("Auto Retouch");
  new QVBoxLayout(_auto_group);
}

// ---- the side panel ---------------------------------------------------------------------------

void MaskEditor::_build_side_panel() {
  // 1. The view group never joins the panel.
  _view_group->setParent(this);
  _view_group->hide();
  // 2-4. The groups of the panel.
  _side_groups = {mask_group, retouch_group, brush_group, _tone_group, _frame_group,
                  _caption_group};
  if (photo_only) {
    for (const auto& name : MASK_TOOLS) _buttons.at(name)->setEnabled(false);
    mask_group->setParent(this);
    mask_group->hide();
    _side_groups.erase(_side_groups.begin());
  }
  _all_groups = _side_groups;
  // 5. Pickers and focus sets.
  _pickers.clear();
  for (QGroupBox* g : {mask_group, retouch_group}) {
    if (contains(_all_groups, g)) _pickers.push_back(g);
  }
  auto with = [this](std::initializer_list<QGroupBox*> rest) {
    std::vector<QGroupBox*> v = _pickers;
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  };
  _focus_groups = {{"brush", with({brush_group, _tone_group})},
                   {"caption", with({_caption_group})},
                   {"frame", with({_frame_group, _tone_group})},
                   {"auto", with({_auto_group})}};
  // 6. Auto Retouch waits off the panel.
  _all_groups.push_back(_auto_group);
  _auto_group->setParent(this);
  _auto_group->hide();
  // 7. Embedded: the brush focus alone.
  if (_embedded) {
    _side_groups = _focus_groups.at("brush");
    for (QGroupBox* g : _all_groups) {
      if (contains(_side_groups, g)) continue;
      // Owned by the editor until a focus places it on the panel.
      g->setParent(this);
      g->hide();
    }
  }
  // 8. Group margins.
  for (QGroupBox* g : _all_groups) {
    if (QLayout* l = g->layout()) {
      l->setContentsMargins(8, 4, 8, 6);
      l->setSpacing(4);
    }
  }
  // 9-11. The panel, laid out once in one column to measure a column.
  auto* panel = new QWidget;
  _side_grid = new QGridLayout(panel);
  _side_grid->setSpacing(4);
  _side_grid->setContentsMargins(0, 0, 8, 0);
  _side_columns = 0;
  _reflow_side(1);
  _side_column = std::clamp(panel->sizeHint().width(), 190, 320);
  // 12. The scroll area.
  _side_scroll = new QScrollArea;
  _side_scroll->setWidget(panel);
  _side_scroll->setWidgetResizable(true);
  _side_scroll->setFrameShape(QFrame::NoFrame);
  _side_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _side_bar_width = _side_scroll->verticalScrollBar()->sizeHint().width();
  _resize_side();
  // 13-14. The canvas with its scroll bars.
  hbar = new QScrollBar(Qt::Horizontal);
  vbar = new QScrollBar(Qt::Vertical);
  _syncing = false;
  connect(hbar, &QScrollBar::valueChanged, this, [this](int v) { _scrolled(0, v); });
  connect(vbar, &QScrollBar::valueChanged, this, [this](int v) { _scrolled(1, v); });
  auto* area = new QGridLayout;
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(0);
  area->addWidget(canvas, 0, 0);
  area->addWidget(vbar, 0, 1);
  area->addWidget(hbar, 1, 0);
  // 15. The side column.
  shortcuts_btn = new QPushButton("Shortcuts (F1)");
  connect(shortcuts_btn, &QPushButton::clicked, this,
          [this] { _guard("shortcuts", [this] { show_shortcuts(); }); });
  auto* side = new QVBoxLayout;
  side->setContentsMargins(0, 0, 0, 0);
  side->setSpacing(4);
  side->addWidget(_side_scroll, 1);
  side->addWidget(shortcuts_btn);
  // 16. The finish column.
  auto* finish = new QVBoxLayout;
  finish->setContentsMargins(0, 0, 0, 0);
  finish->addStretch(1);
  finish->addWidget(buttons);
  // 17. The window row.
  auto* row = new QHBoxLayout(this);
  if (_embedded) {
    row->setContentsMargins(0, 0, 0, 0);
    setStyleSheet(
        "QPushButton, QPushButton[primary=\"true\"] { padding: 3px 8px; font-size: 8.5pt; }");
  }
  row->addLayout(side);
  row->addLayout(area, 1);
  row->addLayout(finish);
}

void MaskEditor::_reflow_side(int columns) {
  if (columns == _side_columns) return;
  _side_columns = columns;
  while (QLayoutItem* item = _side_grid->takeAt(0)) {
    if (QLayout* stack = item->layout()) {
      while (QLayoutItem* inner = stack->takeAt(0)) delete inner;
    }
    delete item;  // a widget item only forgets its widget
  }
  const int n = static_cast<int>(_side_groups.size());
  const int rows = (n + columns - 1) / columns;
  for (int c = 0; c < columns; ++c) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    for (int i = c * rows; i < std::min(n, (c + 1) * rows); ++i) {
      stack->addWidget(_side_groups[static_cast<std::size_t>(i)]);
    }
    stack->addStretch(1);
    _side_grid->addLayout(stack, 0, c);
  }
  _side_grid->addWidget(_hint_box, 1, 0, 1, columns);
  _hint_box->hide();
  _side_grid->setRowStretch(0, 1);
  for (int c = 0; c < columns; ++c) _side_grid->setColumnStretch(c, 1);
  for (QGroupBox* g : _side_groups) g->show();
}

void MaskEditor::_resize_side() {
  if (!_side_scroll) return;
  QWidget* panel = _side_scroll->widget();
  const int spare = width() - 2 * _side_column - _side_bar_width;
  const int columns = _embedded ? 1 : (spare >= 520 ? 2 : 1);
  _reflow_side(columns);
  const int w = columns * _side_column + _side_bar_width;
  panel->setFixedWidth(w - _side_bar_width);
  _side_scroll->setFixedWidth(w);
}

void MaskEditor::_focus(const std::string& key) {
  if (!_embedded) return;
  const auto it = _focus_groups.find(key);
  if (it == _focus_groups.end() || _side_groups == it->second) return;
  _side_groups = it->second;
  for (QGroupBox* g : _all_groups) {
    if (!contains(_side_groups, g)) g->hide();
  }
  _side_columns = 0;
  _resize_side();
}

void MaskEditor::hide_tool_picker() {
  if (_pickers.empty()) return;
  std::vector<QGroupBox*> gone = _pickers;
  gone.push_back(_tone_group);
  _pickers.clear();
  auto drop = [&gone](std::vector<QGroupBox*>& list) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&gone](QGroupBox* g) { return contains(gone, g); }),
               list.end());
  };
  for (auto& [key, list] : _focus_groups) drop(list);
  drop(_all_groups);
  drop(_side_groups);
  for (QGroupBox* g : gone) {
    g->setParent(this);
    g->hide();
  }
  _side_columns = 0;
  _resize_side();
}

void MaskEditor::_full_screen() {
  if (_embedded) return;
  if (isFullScreen()) {
    showNormal();
  } else {
    showFullScreen();
  }
}


void MaskEditor::add_name() {
  _focus("caption");
  caption_name->setFocus();
}

void MaskEditor::add_date() {
  _focus("caption");
  if (caption_date->text().trimmed().isEmpty()) {
    caption_date->setText(QDate::currentDate().toString("dd-MM-yyyy"));
  }
  caption_date->setFocus();
}

// ---- compare ----------------------------------------------------------------------------------

void MaskEditor::compare(bool on) {
  if (on == _compare) return;
  _apply_tilt();
  _land_tone();
  _compare = on;
  setWindowTitle(on ? _title + " \u2014 original" : _title);
  if (before_after_btn && before_after_btn->isChecked() != on) {
    const QSignalBlocker quiet(before_after_btn);
    before_after_btn->setChecked(on);
  }
  _redraw();
}

void MaskEditor::set_compare_mode(const QString& mode) {
  const std::string m = mode.toStdString();
  if (std::find(core::compare::MODES.begin(), core::compare::MODES.end(), m) ==
          core::compare::MODES.end() ||
      m == "original") {
    return;
  }
  _compare_mode = m;
  const int index = compare_box->findData(mode);
  if (index >= 0 && compare_box->currentIndex() != index) compare_box->setCurrentIndex(index);
  _redraw();
}

// ---- hand-back ----------------------------------------------------------------------------------

std::optional<core::pipeline::Caption> MaskEditor::caption_lines() const {
  const QString name = caption_name->text().trimmed().toUpper();
  const QString date = caption_date->text().trimmed();
  if (name.isEmpty() && date.isEmpty()) return std::nullopt;
  core::pipeline::Caption c;
  c.lines = {name.toStdString(), date.toStdString()};
  c.share = caption_size->value() / 100.0;
  return c;
}

void MaskEditor::harvest() {
  _apply_tilt();
  _land_tone();
  const cv::Mat& pic = *rgb();
  if (photo_only) {
    result_image = pic.clone();
  } else {
    result_image = core::image::put_alpha(pic, *alpha);
  }
  result_caption = caption_lines();
}

void MaskEditor::_accept() {
  try {
    harvest();
  } catch (...) {
    _report("apply");
    return;
  }
  accept();
}

void MaskEditor::done(int code) {
  if (!_embedded) {
    auto store = _settings ? nullptr : store::settings();
    QSettings& s = _settings ? *_settings : *store;
    s.setValue("mask_editor_geometry", saveGeometry());
  }
  QDialog::done(code);
}

bool MaskEditor::is_open() const { return _embedded ? !isHidden() : isVisible(); }

// ---- keys ---------------------------------------------------------------------------------------

std::vector<shortcuts::Row> MaskEditor::_shortcut_table() {
  std::vector<shortcuts::Row> t;
  for (const auto& row : TOOLS) {
    if (std::find(HIDDEN_TOOLS.begin(), HIDDEN_TOOLS.end(), row.name) != HIDDEN_TOOLS.end()) {
      continue;
    }
    QString tip = QString::fromUtf8(row.tip);
    if (!tip.isEmpty()) tip[0] = tip[0].toLower();
    const std::string name = row.name;
    t.push_back({"Tools", row.key, QString("%1 \u2014 %2").arg(row.label, tip),
                 [this, name] { _guard("tool key", [this, name] { _pick_tool(name); }); }});
  }
  auto grow = [this](int step) {
    return [this, step] { _guard("brush size", [this, step] { _grow(step); }); };
  };
  auto zoom_by = [this](double f) {
    return [this, f] { _guard("zoom", [this, f] { set_zoom(zoom * f); }); };
  };
  auto soft_edge = [this](bool on) {
    return [this, on] { _guard("soft edge", [this, on] { _set_soft(on); }); };
  };
  auto call = [this](const char* stage, void (MaskEditor::*op)()) {
    return [this, stage, op] { _guard(stage, [this, op] { (this->*op)(); }); };
  };
  const std::vector<shortcuts::Row> fixed = {
      {"Tools", "X", "Swap eraser and brush, or the two Paint colours",
       call("swap", &MaskEditor::_swap_tool)},
      {"Tools", "H", "Hand \u2014 drag to move around the photo", call("hand", &MaskEditor::hand_tool)},
      {"Tools", "Z", "Zoom \u2014 click to zoom in, Alt+click to zoom out",
       call("zoom tool", &MaskEditor::zoom_tool)},
      {"Tools", "C", "Crop and straighten", call("frame", &MaskEditor::show_frame)},
      {"Tools", "I", "Eyedropper \u2014 click to pick the Paint colour",
       call("eyedropper", &MaskEditor::pick_colour)},
      {"Brush", "]", "Bigger brush", grow(4)},
      {"Brush", "[", "Smaller brush", grow(-4)},
      {"Brush", "Shift+]", "Soft edge", soft_edge(true)},
      {"Brush", "Shift+[", "Hard edge", soft_edge(false)},
      {"Edit", "Ctrl+Z", "Undo", call("undo", &MaskEditor::undo)},
      {"Edit", "Ctrl+Alt+Z", "Undo (step backward)", call("undo", &MaskEditor::undo)},
      {"Edit", "Ctrl+Shift+Z", "Redo", call("redo", &MaskEditor::redo)},
      {"Edit", "Ctrl+Y", "Redo (Windows)", call("redo", &MaskEditor::redo)},
      {"Edit", "Ctrl+M", "Tone curve\u2026", call("tone", &MaskEditor::show_tone)},
      {"Edit", "Ctrl+L", "Levels\u2026", call("levels", &MaskEditor::show_levels)},
      {"Edit", "Ctrl+R", "Start again: drop every edit", call("reset", &MaskEditor::_reset)},
      {"Edit", "F12", "Revert \u2014 start again", call("reset", &MaskEditor::_reset)},
      {"View", "Ctrl+0", "Fit on screen", call("fit", &MaskEditor::fit)},
      {"View", "Ctrl+1", "Actual pixels (100%)",
       [this] { _guard("zoom", [this] { set_zoom(1.0); }); }},
      {"View", "Ctrl++", "Zoom in", zoom_by(1.25)},
      {"View", "Ctrl+=", "Zoom in", zoom_by(1.25)},
      {"View", "Ctrl+-", "Zoom out", zoom_by(0.8)},
      {"View", "\\", "Before / after \u2014 the same key as the main window",
       [this] { _guard("compare", [this] { compare(!_compare); }); }},
      {"View", "F", "Full screen", call("full screen", &MaskEditor::_full_screen)},
      {"View", "F11", "Full screen", call("full screen", &MaskEditor::_full_screen)},
      {"View", "F1", "This shortcut list", call("shortcuts", &MaskEditor::show_shortcuts)},
      {"Finish", "Enter", "Apply the edit", nullptr},
      {"Finish", "Esc", "Cancel", nullptr},
  };
  t.insert(t.end(), fixed.begin(), fixed.end());
  return t;
}

void MaskEditor::show_shortcuts() {
  std::vector<shortcuts::Listed> rows = shortcuts::labelled(_shortcut_table());
  const std::vector<std::pair<const char*, const char*>> mouse = {
      {"Drag", "Paint"},
      {"Wheel", "Zoom about the pointer"},
      {"[ ]", "Brush size"},
      {"Shift + wheel", "Scroll sideways"},
      {"Alt + click", "Clone: set the source. Paint: sample a colour"},
      {"Ctrl + click", "Paint: flood the patch under the pointer"},
      {"Right / middle drag", "Pan the view"},
      {"Space + drag", "Pan the view"},
  };
  for (const auto& [keys, label] : mouse) rows.push_back({"Mouse", keys, label});
  shortcuts::show(this, rows, "Edit shortcuts");
}

// ---- the end of construction ------------------------------------------------------------------

void MaskEditor::_finish_construction() {
  shortcuts::bind(this, _shortcut_table());
  _settings = store::settings();
  _tone_points = core::curves::parse(_settings->value("editor_curve", "").toString().toStdString());
  if (_embedded) {
    _set_cursor();
    return;
  }
  const QByteArray geometry = _settings->value("mask_editor_geometry").toByteArray();
  if (!geometry.isEmpty()) {
    restoreGeometry(geometry);
  } else {
    resize(1000, 780);
  }
  setWindowState(windowState() | Qt::WindowMaximized);
  _set_cursor();
}

}  // namespace ui::mask_edit
