// Construction and the sidebar: the window's state, the form kit, and every control of the numbered
// steps with its wiring (photo and output, size and background, look controls, models, help).
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/background.h"
#include "core/beauty.h"
#include "core/config.h"
#include "core/export.h"
#include "core/layout.h"
#include "core/log.h"
#include "core/server.h"
#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"
#include "ui/phone.h"
#include "ui/preview.h"
#include "ui/settings_dialog.h"
#include "ui/store.h"

namespace ui::main_window {

namespace {

core::log::Logger& log() { return core::log::get_logger("ui.main_window"); }

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Fills a form layout from rows: a caption beside its widget, or the widget across both columns.
void fill_form(QFormLayout* form, const Rows& rows) {
  for (const auto& [caption, widget] : rows) {
    if (caption.isEmpty()) {
      form->addRow(widget);
    } else {
      form->addRow(caption, widget);
    }
  }
}

void set_up_form(QFormLayout* form) {
  form->setSpacing(4);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
}

// A colour chip's face: the colour in a framed square, grey and white squares for none.
QIcon chip_swatch(const std::optional<core::config::Rgb>& colour) {
  QPixmap pix(18, 18);
  pix.fill(Qt::white);
  QPainter p(&pix);
  if (colour) {
    p.fillRect(pix.rect(), QColor(colour->r, colour->g, colour->b));
  } else {
    for (int y = 0; y < 18; y += 6)
      for (int x = 0; x < 18; x += 6)
        if ((x / 6 + y / 6) % 2) p.fillRect(x, y, 6, 6, QColor(204, 204, 204));
  }
  p.setPen(QColor(128, 128, 128));
  p.drawRect(0, 0, 17, 17);
  return QIcon(pix);
}

// A parentless widget the window made and never placed: the window owns it.
void drop_orphan(QObject* object) {
  if (object && !object->parent()) delete object;
}

}  // namespace

std::optional<core::config::Rgb> parse_custom_bg(const QString& text) {
  const QStringList parts = text.split(',');
  if (parts.size() != 3) return std::nullopt;
  std::array<int, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    const int n = parts[i].trimmed().toInt(&ok, 10);
    if (!ok || n < 0 || n > 255) return std::nullopt;
    rgb[static_cast<std::size_t>(i)] = n;
  }
  return core::config::Rgb{rgb[0], rgb[1], rgb[2]};
}

bool stored_flag(QSettings& settings, const QString& key, bool fallback) {
  return ui::settings_dialog::truthy(settings.value(key, fallback));
}

// ---- Construction ------------------------------------------------------------------------------

Main::Main() : QWidget(nullptr) {
  setWindowTitle(q(core::config::RELEASE_NAME));
  resize(1120, 640);
  _started = false;
  setAcceptDrops(true);
  settings = ui::store::settings();
  original = nullptr;
  cutout = nullptr;
  sheet = cv::Mat();
  filmstrip = new ui::batch::Filmstrip(this);
  preview = new ui::preview::Preview(q(EMPTY_HINT).replace("\n", ", "));
  preview->setMinimumWidth(300);
  _history.clear();
  _hindex = -1;
  _restoring = false;
  connect(preview, &ui::preview::Preview::dragged, this,
          [this](double x, double y) { _drag_photos(x, y); });
  connect(preview, &ui::preview::Preview::drag_finished, this, [this] { _drag_done(); });
  _zoom = 100;
  connect(preview, &ui::preview::Preview::zoomed, this, [this](int p) { _zoom_changed(p); });
  status = new QLabel("");
  busy = new QProgressBar();
  busy->setTextVisible(false);
  busy->setRange(0, 0);
  busy->hide();
  _invalidate();
  _ready.clear();
}

Main::~Main() {
  // Made without a parent and perhaps never placed (a window that was never built, or panels lent
  // out and given back).
  drop_orphan(filmstrip);
  drop_orphan(preview);
  drop_orphan(status);
  drop_orphan(busy);
  drop_orphan(edit_strip);
  drop_orphan(adv_box);
  drop_orphan(models_box);
  drop_orphan(format_box);
  // Then the controls, while the fields their handlers read still exist.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void Main::build() {
  // Written once, before the top bar exists: the shop name has no button to go on yet.
  set_shop_record(std::nullopt);
  QVBoxLayout* side = _build_sidebar();
  QVBoxLayout* thumb_col = _build_photo_column();
  _assemble(side, thumb_col);
  _sync_photo_buttons();
}

// ---- Form kit ----------------------------------------------------------------------------------

QGroupBox* Main::_section(const QString& title, const Rows& rows) {
  auto* box = new QGroupBox(title);
  auto* form = new QFormLayout(box);
  form->setContentsMargins(8, 6, 8, 6);
  set_up_form(form);
  fill_form(form, rows);
  return box;
}

QWidget* Main::_row(std::initializer_list<QWidget*> widgets) {
  auto* holder = new QWidget();
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (QWidget* w : widgets) row->addWidget(w);
  return holder;
}

QWidget* Main::_with_value(QSlider* slider) {
  auto* holder = new QWidget();
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* label = new QLabel();
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance("+100") + 4);
  const auto show = [label](int v) {
    label->setText(v == 100 ? QString("0") : (v > 100 ? "+" : "") + QString::number(v - 100));
  };
  connect(slider, &QSlider::valueChanged, label, show);
  show(slider->value());
  row->addWidget(slider, 1);
  row->addWidget(label);
  return holder;
}

Rows Main::_fold(const QString& key, const QString& text, const Rows& rows) {
  auto* box = new QWidget();
  auto* form = new QFormLayout(box);
  form->setContentsMargins(0, 0, 0, 0);
  set_up_form(form);
  fill_form(form, rows);
  auto* toggle = new QToolButton();
  toggle->setText(text);
  toggle->setCheckable(true);
  toggle->setAutoRaise(true);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setStyleSheet(
      "QToolButton, QToolButton:checked { border: none; background: transparent; }");
  connect(toggle, &QToolButton::toggled, this, [this, box, toggle, key](bool on) {
    box->setVisible(on);
    toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    settings->setValue(key, on);
  });
  toggle->setChecked(stored_flag(*settings, key, false));
  Q_EMIT toggle->toggled(toggle->isChecked());
  return {{QString(), toggle}, {QString(), box}};
}

QToolButton* Main::_split_button(const QString& text, std::function<void()> slot) {
  auto* button = new QToolButton();
  button->setText(text);
  button->setPopupMode(QToolButton::MenuButtonPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  {
    QPushButton measure("X");
    button->setMinimumHeight(measure.sizeHint().height());
  }
  connect(button, &QToolButton::clicked, this, [slot = std::move(slot)] { slot(); });
  button->setMenu(new QMenu(button));
  return button;
}

// ---- The sidebar -------------------------------------------------------------------------------

QVBoxLayout* Main::_build_sidebar() {
  auto* side = new QVBoxLayout();

  // Photo and output controls.
  QToolButton* open_btn = _split_button("Open…", [this] { open(); });
  QAction* raw = open_btn->menu()->addAction("Open as-is — keep its background…");
  connect(raw, &QAction::triggered, this, [this] { open_raw(); });
  bg_btn = new QPushButton("Remove background");
  connect(bg_btn, &QPushButton::clicked, this, [this] { strip_bg(); });
  cancel_btn = new QPushButton("Cancel");
  cancel_btn->setToolTip("Stop waiting for this run and give the window back");
  connect(cancel_btn, &QPushButton::clicked, this, [this] { _cancel_bg(); });
  cancel_btn->hide();
  next_hint = new QLabel("Next: 4 · Copies and 5 · Print — under the sheet, on the right  →");
  next_hint->setStyleSheet("color: palette(mid)");
  next_hint->setWordWrap(true);
  print_btn = new QPushButton("Print…");
  connect(print_btn, &QPushButton::clicked, this, [this] { print(); });
  print_settings_btn = new QPushButton("Print settings…");
  print_settings_btn->setToolTip("Paper, colour and margins used for every print");
  connect(print_settings_btn, &QPushButton::clicked, this,
          [this] { show_settings(QString("Print")); });
  open_btn->setProperty("primary", true);
  print_btn->setProperty("primary", true);
  format_box = new QComboBox();
  for (const auto& [name, ext] : core::export_::EXTENSIONS)
    format_box->addItem(q(name) + "  (" + q(ext) + ")", q(ext));
  connect(format_box, &QComboBox::currentIndexChanged, this, [this] { _format_changed(); });
  save_btn = _split_button("Save…", [this] { save_photo(); });
  QMenu* save_menu = save_btn->menu();
  format_actions = new QActionGroup(this);
  for (int i = 0; i < static_cast<int>(core::export_::EXTENSIONS.size()); ++i) {
    const auto& [name, ext] = core::export_::EXTENSIONS[static_cast<std::size_t>(i)];
    QAction* entry = save_menu->addAction("Sheet as " + q(name) + "  (" + q(ext) + ")…");
    entry->setCheckable(true);
    entry->setData(i);
    connect(entry, &QAction::triggered, this, [this, i] { _export_as(i); });
    format_actions->addAction(entry);
  }
  save_menu->addSeparator();
  batch_actions[0] = save_menu->addAction("Every sheet…");
  connect(batch_actions[0], &QAction::triggered, this, [this] { filmstrip->export_all(); });
  batch_actions[1] = save_menu->addAction("Every photo on its own…");
  connect(batch_actions[1], &QAction::triggered, this, [this] { filmstrip->save_all_photos(); });
  for (QAction* a : batch_actions) a->setVisible(false);
  auto* phone_btn = new QPushButton("Phone…");
  phone_btn->setToolTip(
      "Shoot on a phone and have the photo land here — same Wi-Fi, no cable, no cloud");
  connect(phone_btn, &QPushButton::clicked, this, [this] { pair_phone(); });
  phone_badge = new ui::phone::PhoneBadge(phone_btn, [this]() -> QObject* { return _phone; });

  // Size, paper, background and copies.
  keep_bg = new QCheckBox("Keep original background");
  keep_bg->setToolTip("Skip background removal — print the photo as it is");
  connect(keep_bg, &QCheckBox::toggled, this, [this](bool on) { _keep_bg_changed(on); });
  custom.clear();
  size_box = new QComboBox();
  _fill_photo_box();
  connect(size_box, &QComboBox::currentIndexChanged, this, [this] { _document_changed(); });
  paper_box = new QComboBox();
  for (const auto& paper : core::config::PAPER_SIZES) paper_box->addItem(q(paper.name));
  paper_box->addItem(q(core::config::CUSTOM));
  connect(size_box, &QComboBox::activated, this, [this] { _maybe_custom(size_box, "30x40"); });
  connect(paper_box, &QComboBox::activated, this, [this] { _maybe_custom(paper_box, "210x297"); });
  bg_box = new QComboBox();
  for (const auto& colour : core::config::BG_COLORS) bg_box->addItem(q(colour.name));
  bg_box->addItem(q(core::config::CUSTOM));
  {
    // Stored by the colour dialog as three decimal numbers; a value edited by hand or damaged
    // counts as no colour rather than stopping the window from opening.
    const QVariant stored = settings->value("custom_bg", QString());
    const QString text = stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(',')
                                                                   : stored.toString();
    custom_bg = text.isEmpty() ? std::nullopt : parse_custom_bg(text);
    if (!text.isEmpty() && !custom_bg)
      log().warning("stored custom_bg %r is not three numbers 0-255; no custom colour",
                    text.toStdString());
  }
  connect(bg_box, &QComboBox::activated, this, [this](int index) { _maybe_custom_bg(index); });
  connect(paper_box, &QComboBox::currentTextChanged, this, [this] { rebuild(); });
  connect(bg_box, &QComboBox::currentTextChanged, this, [this] { rebuild(); });
  bg_chips.clear();
  bg_chip_row = new QWidget();
  {
    auto* chips = new QHBoxLayout(bg_chip_row);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(4);
    for (const auto& colour : core::config::BG_COLORS) {
      const QString name = q(colour.name);
      auto* chip = new QToolButton();
      chip->setText(name);
      // Eleven names side by side would make the sidebar wider than half a counter screen: the
      // chip shows its colour, and its name stays its text, tooltip and accessible name.
      chip->setIcon(chip_swatch(colour.color));
      chip->setToolButtonStyle(Qt::ToolButtonIconOnly);
      chip->setAccessibleName(name);
      chip->setCheckable(true);
      chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      chip->setToolTip(name + " background");
      connect(chip, &QToolButton::clicked, this, [this, name] { bg_box->setCurrentText(name); });
      chips->addWidget(chip);
      bg_chips[name] = chip;
    }
  }
  connect(bg_box, &QComboBox::currentTextChanged, this,
          [this](const QString& name) { _sync_bg_chips(name); });
  _sync_bg_chips(bg_box->currentText());
  fill = new QCheckBox("Fill the whole sheet");
  fill->setChecked(true);
  copies = new QSpinBox();
  copies->setRange(1, 999);
  copies->setValue(1);
  align = new QComboBox();
  for (const auto& a : core::layout::ALIGNMENTS) align->addItem(q(a.name));
  align->setCurrentText("Top left");
  connect(fill, &QCheckBox::toggled, this, [this](bool on) {
    copies->setEnabled(!on);
    align->setEnabled(!on);
    rebuild();
  });
  connect(copies, &QSpinBox::valueChanged, this, [this] { filmstrip->copies_changed(); });
  quick_row = new QWidget();
  {
    auto* row = new QHBoxLayout(quick_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (int n : {1, 4, 8}) {
      auto* b = new QPushButton(QString::number(n));
      b->setToolTip(QString::number(n) + (n == 1 ? " copy" : " copies") + " of this photo");
      connect(b, &QPushButton::clicked, this, [this, n] { _quick_copies(n); });
      row->addWidget(b, 1);
    }
    fill_btn = new QPushButton("Fill sheet");
    fill_btn->setToolTip("As many copies as fit on the paper");
    connect(fill_btn, &QPushButton::clicked, this, [this] { fill->setChecked(true); });
    row->addWidget(fill_btn, 2);
  }
  mixed = new QCheckBox("Everyone on one sheet");
  mixed->setChecked(true);
  connect(mixed, &QCheckBox::toggled, this, [this] {
    _mixed_key.reset();
    rebuild();
  });
  mixed->hide();
  connect(align, &QComboBox::currentTextChanged, this, [this] {
    _reset_offset();
    rebuild();
  });

  // Look controls and the redraw timers.
  _live = false;
  _live_timer = new QTimer(this);
  _live_timer->setSingleShot(true);
  _live_timer->setInterval(40);
  connect(_live_timer, &QTimer::timeout, this, [this] { rebuild(); });
  _sharpen_timer = new QTimer(this);
  _sharpen_timer->setSingleShot(true);
  _sharpen_timer->setInterval(250);
  connect(_sharpen_timer, &QTimer::timeout, this, [this] { _sharpen(); });
  _settle_timer = new QTimer(this);
  _settle_timer->setSingleShot(true);
  _settle_timer->setInterval(250);
  connect(_settle_timer, &QTimer::timeout, this, [this] { _settle(); });
  beauty = new QComboBox();
  for (const auto& [name, profile] : core::beauty::PROFILES) beauty->addItem(q(name));
  beauty->setCurrentText(q(core::beauty::DEFAULT_PROFILE));
  beauty->setToolTip(
      "Measured from this person's own skin tone, and their clothing against the chosen "
      "background.\n\nGentle — colour and exposure, almost no evening (beards, older skin)\n"
      "Balanced — what the measurement asks for. Right for most photos\nStudio — evening pushed "
      "towards a portrait, for badges and visas");
  connect(beauty, &QComboBox::currentTextChanged, this, [this] { rebuild(); });
  adapt_tone = new QCheckBox("Adapt to skin tone");
  adapt_tone->setChecked(true);
  adapt_tone->setToolTip(
      "On: the exposure target comes from this person's own tone — deep skin aims for L* 42, "
      "light skin for 75.\nOff: one middle target for everybody, which is what a fixed preset "
      "does. Useful for seeing the difference.");
  connect(adapt_tone, &QCheckBox::toggled, this, [this] { rebuild(); });
  sharpen_small = new QCheckBox("Sharpen a small photo");
  sharpen_small->setChecked(false);
  sharpen_small->setToolTip(
      "For a photo with too few pixels for the print (a WhatsApp copy, a\nscreenshot): rebuilds "
      "the detail so the print is not soft. Takes a\nsecond or two. Does nothing on a photo that "
      "is big enough, or far\ntoo small - ask for a better photo then.");
  connect(sharpen_small, &QCheckBox::toggled, this, [this] { rebuild(); });
  sliders.clear();
  for (std::string_view n : SLIDERS) {
    const auto [lo, hi] = slider_range(n);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(lo, hi);
    slider->setValue(100);
    slider->setToolTip(q(slider_tip(n)));
    connect(slider, &QSlider::valueChanged, this, [this] { _slider_moved(); });
    connect(slider, &QSlider::sliderReleased, this, [this] { _slider_done(); });
    slider->installEventFilter(this);
    sliders[q(n)] = slider;
  }
  for (std::string_view n : SLIDERS) slider_values_shown[q(n)] = _with_value(sliders[q(n)]);
  {
    Rows rows{{QString(), adapt_tone}};
    for (std::string_view n : SLIDERS) rows.emplace_back(q(n), slider_values_shown[q(n)]);
    const Rows fold = _fold("fine_tune", "Fine-tune by hand", rows);
    tune_btn = static_cast<QToolButton*>(fold[0].second);
    tune_box = fold[1].second;
  }

  // Model set-up: the folder first, since the move of old models and the check of which model is
  // on disk both look in it.
  const QString model_dir = settings->value("model_dir", QString()).toString();
  if (!model_dir.isEmpty()) {
    try {
      core::background::set_model_dir(model_dir.toStdString());
    } catch (const std::exception& e) {
      // A folder on a drive that is gone must not keep the window from opening: the models stay
      // in the default folder and the stored choice is kept for when the drive is back.
      log().warning("models folder %r cannot be used (%s); the default folder stays",
                    model_dir.toStdString(), std::string(e.what()));
    }
  }
  core::background::set_custom_model(
      settings->value("custom_model", QString()).toString().toStdString());
  {
    const QString hair =
        settings->value("hair_model", QString::fromStdString(core::background::matting_model()))
            .toString();
    bool known = false;
    for (const auto& h : core::background::hair_models())
      if (QString::fromStdString(h.id) == hair) known = true;
    core::background::set_matting_model(known ? hair.toStdString()
                                              : std::string(core::background::MATTE_MODEL));
  }
  try {
    core::background::migrate_legacy_models();
  } catch (const std::exception& e) {
    log().warning("old models were not moved: %s", std::string(e.what()));
  }
  _downloading = false;
  _active_model = _stored_model();
  _applied_matting = {true, QString::fromStdString(core::background::matting_model())};

  // Panels lent to other windows.
  adv_box = _advanced_panel();
  models_box = _models_panel();
  adv_box->hide();
  models_box->hide();

  // Help and About.
  auto* help_btn = new QPushButton("Help");
  auto* help_menu = new QMenu(help_btn);
  help_menu->setToolTipsVisible(true);
  QAction* keys = help_menu->addAction("Shortcuts  (F1)");
  connect(keys, &QAction::triggered, this, [this] { show_shortcuts(); });
  QAction* pack = help_menu->addAction("Help file for support…");
  connect(pack, &QAction::triggered, this, [this] { support_file(); });
  pack->setToolTip("Put a file on the Desktop to send to support when something goes wrong");
  auto* about_btn = new QPushButton("About");
  about_btn->setToolTip("Which version this is, and the support desk number");
  connect(about_btn, &QPushButton::clicked, this, [this] { show_about(); });
  help_btn->setMenu(help_menu);

  _tools_card = _tools_panel();

  // The numbered steps of the sidebar column.
  side->addWidget(_section("1 · Photo", {{QString(), _row({open_btn, phone_btn})},
                                         {QString(), _row({bg_btn, cancel_btn})},
                                         {QString(), keep_bg},
                                         {"Background", bg_chip_row}}));
  {
    Rows rows{{QString(), size_box}};
    for (Row& r : _fold("more_paper", "Paper and background",
                        {{"Paper", paper_box}, {"Background", bg_box}}))
      rows.push_back(r);
    side->addWidget(_section("2 · Size", rows));
  }
  side->addWidget(_section("3 · Brightness and colour", {{"Beautify", beauty},
                                                         {QString(), tune_btn},
                                                         {QString(), tune_box},
                                                         {QString(), sharpen_small},
                                                         {QString(), next_hint}}));
  side->addWidget(_section("Help", {{QString(), _row({help_btn, about_btn})}}));
  side->addStretch();

  // Steps 4 and 5, under the page preview.
  Rows copy_rows{{"How many", copies}, {QString(), quick_row}, {QString(), mixed}};
  for (Row& r :
       _fold("more_layout", "Position on the sheet", {{QString(), fill}, {"Position", align}}))
    copy_rows.push_back(r);
  QGroupBox* copies_section = _section("4 · Copies", copy_rows);
  QGroupBox* print_group =
      _section("5 · Print, save and export",
               {{QString(), _row({print_btn, save_btn})}, {QString(), print_settings_btn}});
  print_section = new QWidget();
  print_section->setObjectName("printSection");
  auto* under_sheet = new QVBoxLayout(print_section);
  under_sheet->setContentsMargins(0, 0, 0, 0);
  under_sheet->addWidget(copies_section);
  under_sheet->addWidget(print_group);
  return side;
}

}  // namespace ui::main_window
