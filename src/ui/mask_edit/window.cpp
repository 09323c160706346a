// The photo editor's window: its tables, the constructor's working state, the tool buttons and
// their groups, the brush group with the options bar, the backdrop chooser and the window's rows.

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "core/config.h"
#include "core/errors.h"
#include "core/image.h"
#include "core/log.h"
#include "ui/icons.h"
#include "ui/mask_edit.h"

namespace ui::mask_edit {

const std::vector<ToolRow> TOOLS = {
    {"erase", "Erase", "E", "Rub the background out"},
    {"restore", "Restore", "B", "Paint the cutout back"},
    {"wand", "Wand", "W",
     "Click a patch of leftover background to take it all at once. Alt+click puts a patch back"},
    {"heal", "Heal", "J", "Blend a spot or blemish into the skin around it"},
    {"clone", "Clone", "S", "Alt+click to pick a patch, then paint it over what you want gone"},
    {"paint", "Paint", "P",
     "Lay a flat colour down: drag to brush it, Ctrl+click to flood a whole patch, Alt+click to "
     "sample a new colour from the photo"},
    {"light", "Light", "O",
     "Dodge lightens, Burn darkens, Sponge takes colour out. Pick which under the tools"},
    {"focus", "Blur", "R",
     "Blur softens, Sharpen crisps, Smudge drags colour along. Pick which under the tools"},
};
const std::vector<std::pair<std::string, std::vector<std::string>>> MODES = {
    {"light", {"dodge", "burn", "sponge"}}, {"focus", {"blur", "sharpen", "smudge"}}};
const std::vector<std::string> MASK_TOOLS = {"erase", "restore", "wand"};
const std::vector<std::string> CLICK_TOOLS = {"wand"};
const std::vector<std::string> SAMPLING = {"paint"};
const std::vector<std::string> FLOODING = {"paint"};
const std::vector<std::string> HIDDEN_TOOLS = {"wand"};
const std::vector<std::pair<std::string, std::string>> SUGGEST_NAME = {
    {"paint", "brush"}, {"erase", "eraser"}, {"restore", "restore"}};

namespace {

bool in(const std::vector<std::string>& set, const std::string& name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// A caption row: what it is on the left, what it says on the right.
QHBoxLayout* _row(const QString& name, QLabel* value_label) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(name));
  row->addStretch(1);
  value_label->setAlignment(Qt::AlignRight);
  row->addWidget(value_label);
  return row;
}

}  // namespace

MaskEditor::MaskEditor(const cv::Mat& cutout, QWidget* parent, std::optional<Box> crop_box,
                       std::optional<Rgb> background, bool photo_only_, bool embedded,
                       std::optional<Face> face_)
    : QDialog(parent) {
  // 2. Arguments.
  face = face_;
  for (const auto& [button, brushes] : MODES) _mode[button] = brushes.front();
  _embedded = embedded;
  crop = crop_box;
  photo_only = photo_only_;
  // 3-5. Title, flags, font.
  _title = photo_only ? "Edit photo" : "Edit cutout";
  setWindowTitle(_title);
  setWindowFlags(embedded ? Qt::Widget : Qt::Window);
  setSizeGripEnabled(!embedded);
  if (embedded) {
    QFont f = font();
    f.setPointSizeF(std::max(7.5, f.pointSizeF() * 0.9));
    setFont(f);
  }
  // 6. The working images.
  image = core::image::to_rgba(cutout);
  alpha = std::make_shared<cv::Mat>(core::image::get_alpha(image));
  source_alpha = std::make_shared<cv::Mat>(alpha->clone());
  _region = {0, 0, image.cols, image.rows};
  _src_rgb = std::make_shared<cv::Mat>(core::image::to_rgb(image));
  set_rgb(std::make_shared<cv::Mat>(_src_rgb->clone()));
  // 7. The layer stack over the working picture.
  layers = std::make_shared<core::layers::LayerStack>(*_rgb_now);
  _composed = _rgb_now;
  // 8. Timers of the straighten and tone previews.
  _tilt_timer = new QTimer(this);
  _tilt_timer->setSingleShot(true);
  _tilt_timer->setInterval(300);
  connect(_tilt_timer, &QTimer::timeout, this,
          [this] { _guard("straighten", [this] { _apply_tilt(); }); });
  _tone_timer = new QTimer(this);
  _tone_timer->setSingleShot(true);
  _tone_timer->setInterval(300);
  connect(_tone_timer, &QTimer::timeout, this,
          [this] { _guard("tone", [this] { _land_tone(); }); });
  // 9-10. Controls and groups; then what the canvas needs of the later steps.
  _build_controls();
  _build_groups();
  _build_view_controls(background);
  _build_panel_groups();
  _build_tone_controls();
  // 11-13. The side panel in one or two columns beside the canvas, the window row.
  _build_side_panel();
  _tool_changed();
  // 14-15. Keys, the stored curve, the window's geometry.
  _finish_construction();
}

MaskEditor::~MaskEditor() = default;

void MaskEditor::_build_controls() {
  canvas = new Canvas;
  canvas->setAlignment(Qt::AlignCenter);
  canvas->setMinimumSize(320, 320);
  canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  canvas->setMouseTracking(true);
  canvas->installEventFilter(this);

  const QString ink = palette().color(QPalette::ButtonText).name();
  const std::string first = photo_only ? "heal" : "erase";
  for (const auto& row : TOOLS) {
    auto* b = new QPushButton(row.label);
    b->setCheckable(true);
    b->setChecked(row.name == first);
    b->setToolTip(QString("%1 (%2) \u2014 %3").arg(row.label, row.key, row.tip));
    b->setIcon(icons::icon(row.name, ink));
    b->setIconSize(QSize(14, 14));
    b->setMinimumHeight(_embedded ? 24 : 30);
    b->setStyleSheet(
        "QPushButton:checked { background: palette(highlight); color: "
        "palette(highlighted-text); font-weight: 600; }");
    _buttons[row.name] = b;
    connect(b, &QPushButton::clicked, this,
            [this](bool) { _guard("tool button", [this] { _end_view_tools(); }); });
  }
  erase = _buttons["erase"];
  restore = _buttons["restore"];
  wand = _buttons["wand"];
  heal = _buttons["heal"];
  clone = _buttons["clone"];
  paint = _buttons["paint"];
  light = _buttons["light"];
  focus = _buttons["focus"];

  tolerance = new QSlider(Qt::Horizontal);
  tolerance->setRange(2, 90);
  tolerance->setValue(WAND_TOLERANCE);
  tolerance->setToolTip("How close a colour must be to the one clicked to be taken with it");
  tolerance_label = new QLabel;
  connect(tolerance, &QSlider::valueChanged, this,
          [this](int v) { tolerance_label->setText(QString::number(v)); });
  tolerance_label->setText(QString::number(tolerance->value()));

  swatch = new QPushButton;
  swatch->setFixedHeight(22);
  swatch->setToolTip(
      "The colour Paint and Fill use. Click to choose one; or Pick it off the photo");
  connect(swatch, &QPushButton::clicked, this, [this] { _choose_colour(); });
  _show_colour();

  soft = new QCheckBox("Soft edge");
  soft->setChecked(true);
  soft->setToolTip("Feather the brushed edge instead of cutting it square");

  brush = new QSlider(Qt::Horizontal);
  brush->setRange(MIN_BRUSH, MAX_BRUSH);
  brush->setValue(40);
  brush_label = new QLabel;
  connect(brush, &QSlider::valueChanged, this,
          [this](int) { _guard("cursor", [this] { _set_cursor(); }); });
  connect(brush, &QSlider::valueChanged, this,
          [this](int v) { brush_label->setText(QString::number(v) + " px"); });
  brush_label->setText(QString::number(brush->value()) + " px");

  zoom_label = new QLabel("100%");
  zoom_label->setAlignment(Qt::AlignCenter);
  zoom_label->setMinimumWidth(48);
  fit_btn = new QPushButton("Fit");
  connect(fit_btn, &QPushButton::clicked, this, [this] { _guard("fit", [this] { fit(); }); });
  full_btn = new QPushButton("1:1");
  connect(full_btn, &QPushButton::clicked, this,
          [this] { _guard("zoom", [this] { set_zoom(1.0); }); });

  buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setOrientation(Qt::Vertical);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setText("Apply");
  ok->setMinimumHeight(_embedded ? 24 : 32);
  ok->setProperty("primary", true);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  for (QAbstractButton* b : buttons->buttons()) {
    b->setStyleSheet("QPushButton { min-height: 28px; min-width: 96px; }");
  }
  QPushButton* reset = buttons->addButton("Reset", QDialogButtonBox::ResetRole);
  connect(reset, &QPushButton::clicked, this, [this] { _reset(); });
  // The box shows every button it holds whenever it lays itself out again (a style or font
  // change does that): embedded, Apply and Cancel leave it and stay hidden.
  if (_embedded) {
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(ok),
          static_cast<QAbstractButton*>(buttons->button(QDialogButtonBox::Cancel))}) {
      buttons->removeButton(b);
      b->setParent(this);
      b->hide();
    }
  }
}

void MaskEditor::_build_groups() {
  _tools = new QButtonGroup(this);
  mask_group = new QGroupBox("Cutout");
  retouch_group = new QGroupBox("Retouch");
  std::map<QGroupBox*, QGridLayout*> grids;
  std::map<QGroupBox*, int> counts, total;
  for (QGroupBox* box : {mask_group, retouch_group}) {
    grids[box] = new QGridLayout(box);
    grids[box]->setSpacing(4);
    counts[box] = 0;
  }
  total[mask_group] = static_cast<int>(std::count_if(
      TOOLS.begin(), TOOLS.end(), [](const ToolRow& r) { return in(MASK_TOOLS, r.name); }));
  total[retouch_group] = static_cast<int>(TOOLS.size()) - total[mask_group];
  for (const auto& row : TOOLS) {
    QPushButton* b = _buttons.at(row.name);
    _tools->addButton(b);
    QGroupBox* box = in(MASK_TOOLS, row.name) ? mask_group : retouch_group;
    const int i = counts[box]++;
    const bool last_alone = i == total[box] - 1 && total[box] % 2 == 1;
    if (_embedded) {
      grids[box]->addWidget(b, i, 0, 1, 2);
    } else if (last_alone) {
      grids[box]->addWidget(b, i / 2, 0, 1, 2);
    } else {
      grids[box]->addWidget(b, i / 2, i % 2);
    }
    b->setVisible(!in(HIDDEN_TOOLS, row.name));
  }

  brush_group = new QGroupBox("Brush");
  auto* brush_col = new QVBoxLayout(brush_group);
  // The controls the options bar took over stay alive and keep their values (the wand reads the
  // tolerance, the fallback brushes the size and the soft edge) on a widget that never shows.
  auto* kept = new QWidget(this);
  kept->hide();
  auto* kept_col = new QVBoxLayout(kept);
  kept_col->addLayout(_row("Wand tolerance", tolerance_label));
  for (QWidget* w : std::initializer_list<QWidget*>{tolerance, brush, brush_label, soft}) {
    kept_col->addWidget(w);
  }
  brush->hide();
  brush_label->hide();
  tolerance->hide();
  tolerance_label->hide();
  soft->hide();
  size_note = new QLabel;
  size_note->setWordWrap(true);
  connect(brush, &QSlider::valueChanged, this, [this](int) { _show_size(); });
  _show_size();
  brush_col->addWidget(size_note);
  options = new tool_options::OptionsBar;
  connect(options, &tool_options::OptionsBar::changed, this,
          [this](const Values& v) { _options_changed(v); });
  connect(options, &tool_options::OptionsBar::mode_changed, this,
          [this](const QString& m) { _mode_changed(m); });
  options->hide();
  brush_col->addWidget(options);
  // The colour row and the swatch.
  colour_hint = new QLabel;
  colour_row = new QWidget;
  colour_row->setLayout(_row("Colour", colour_hint));
  brush_col->addWidget(colour_row);
  brush_col->addWidget(swatch);
  connect(_tools, &QButtonGroup::idToggled, this, [this](int, bool) { _tool_changed(); });
}

void MaskEditor::_build_view_controls(std::optional<Rgb> background) {
  cropped = new QCheckBox("Cropped view");
  const bool has_crop = crop && !crop->empty();
  cropped->setChecked(has_crop);
  cropped->setEnabled(has_crop);
  cropped->setToolTip("Show only the part that will be printed");
  connect(cropped, &QCheckBox::toggled, this,
          [this](bool) { _guard("cropped view", [this] { fit(); }); });
  backdrop_box = new QComboBox;
  for (const auto& entry : core::config::BG_COLORS) {
    if (!entry.color) continue;
    const auto& c = *entry.color;
    backdrop_box->addItem(QString::fromUtf8(entry.name.data(), static_cast<int>(entry.name.size())),
                          QVariant::fromValue(QList<int>{c.r, c.g, c.b}));
  }
  backdrop_box->addItem(TRANSPARENT);
  QList<int> wanted;
  if (background) wanted = {(*background)[0], (*background)[1], (*background)[2]};
  int found = -1;
  for (int i = 0; i < backdrop_box->count(); ++i) {
    const QVariant data = backdrop_box->itemData(i);
    const QList<int> have = data.isValid() ? data.value<QList<int>>() : QList<int>{};
    if (have == wanted) {
      found = i;
      break;
    }
  }
  if (found >= 0) {
    backdrop_box->setCurrentIndex(found);
  } else {
    backdrop_box->insertItem(0, "Sheet colour", QVariant::fromValue(wanted));
    backdrop_box->setCurrentIndex(0);
  }
  connect(backdrop_box, &QComboBox::currentIndexChanged, this,
          [this](int) { _guard("backdrop", [this] { _render(); }); });
}

void MaskEditor::hide_options_bar() {
  _host_owns_options = true;
  options->hide();
}

void MaskEditor::_report(const char* stage) {
  // No exception may leave Qt's event delivery: log it with its stage and tell the operator.
  static core::log::Logger& logger = core::log::get_logger("ui.mask_edit");
  const std::exception_ptr failure = std::current_exception();
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    logger.error("%s: %s", stage, e.what());
  } catch (...) {
    logger.error("%s: unknown failure", stage);
  }
  const auto shown = core::errors::explain(failure);
  QMetaObject::invokeMethod(
      this,
      [this, title = shown.title, text = shown.message] {
        QMessageBox::warning(this, QString::fromStdString(title), QString::fromStdString(text));
      },
      Qt::QueuedConnection);
}

void MaskEditor::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
    _space = true;
    canvas->setCursor(Qt::OpenHandCursor);
    return;
  }
  QDialog::keyPressEvent(e);
}

void MaskEditor::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
    _space = false;
    _set_cursor();
    return;
  }
  QDialog::keyReleaseEvent(e);
}

void MaskEditor::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  try {
    _resize_side();
    _render();
  } catch (...) {
    _report("render");
  }
}

void MaskEditor::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  try {
    _resize_side();
    fit();
    _set_cursor();
    // A new screen may have another pixel ratio: the cursor is drawn again for it (once per
    // window handle, however often the editor is shown).
    QWindow* handle = windowHandle();
    if (handle && !handle->property("editor_cursor_hooked").toBool()) {
      handle->setProperty("editor_cursor_hooked", true);
      connect(handle, &QWindow::screenChanged, this,
              [this](QScreen*) { _guard("cursor", [this] { _set_cursor(); }); });
    }
  } catch (...) {
    _report("show");
  }
}

}  // namespace ui::mask_edit
