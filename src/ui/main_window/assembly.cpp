// Window assembly and the top bar: the sidebar's scroll area, the message bar, the three-pane
// splitter with its stored sizes, and the row of controls across the top of the window.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/brand.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/preview.h"

namespace ui::main_window {

namespace {

// The splitter handles: a faint 1 px line with 2 px either side inside a 5 px grab area.
const char* const HAIRLINE =
    "QSplitter::handle { background: rgba(128, 128, 128, 0.13); }"
    "QSplitter::handle:hover { background: palette(highlight); }"
    "QSplitter::handle:horizontal { width: 1px; margin: 0 2px; }"
    "QSplitter::handle:vertical   { height: 1px; margin: 2px 0; }";

}  // namespace

void Main::_assemble(QVBoxLayout* side, QVBoxLayout* thumb_col) {
  auto* root = new QVBoxLayout(this);
  auto* side_inner = new QWidget();
  side_inner->setObjectName("sidePanel");
  side_inner->setLayout(side);
  for (QComboBox* box : side_inner->findChildren<QComboBox*>()) {
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(10);
  }
  auto* side_scroll = new QScrollArea();
  side_scroll->setWidget(side_inner);
  side_scroll->setWidgetResizable(true);
  side_scroll->setFrameShape(QFrame::NoFrame);
  side_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  side_scroll->setMinimumWidth(side_inner->minimumSizeHint().width() +
                               side_scroll->verticalScrollBar()->sizeHint().width());
  side_panel = side_scroll;
  auto* thumb_panel = new QWidget();
  thumb_panel->setLayout(thumb_col);
  busy->setFixedHeight(4);
  status->setWordWrap(true);
  status->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* message_bar = new QWidget();
  message_bar->setFixedHeight(64);
  auto* bar_layout = new QVBoxLayout(message_bar);
  bar_layout->setContentsMargins(0, 0, 0, 0);
  bar_layout->setSpacing(2);
  auto* busy_slot = new QWidget();
  busy_slot->setFixedHeight(4);
  auto* slot_layout = new QVBoxLayout(busy_slot);
  slot_layout->setContentsMargins(0, 0, 0, 0);
  slot_layout->addWidget(busy);
  bar_layout->addWidget(busy_slot);
  bar_layout->addWidget(status, 1);
  auto* page_col = new QVBoxLayout();
  page_col->addWidget(preview, 1);
  print_section->setFixedWidth(342);
  page_col->addWidget(print_section, 0, Qt::AlignHCenter);
  page_panel = new QWidget();
  page_panel->setLayout(page_col);
  splitter = new QSplitter(Qt::Horizontal);
  splitter->addWidget(side_panel);
  splitter->addWidget(thumb_panel);
  splitter->addWidget(page_panel);
  splitter->setChildrenCollapsible(false);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 4);
  splitter->setStretchFactor(2, 3);
  if (settings->contains("splitter/v2")) {
    splitter->restoreState(settings->value("splitter/v2").toByteArray());
  } else {
    splitter->setSizes({side_inner->minimumSizeHint().width(), 540, 367});
  }
  connect(preview->max_btn, &QToolButton::toggled, this, [this](bool on) { _maximise_sheet(on); });
  connect(splitter, &QSplitter::splitterMoved, this, [this] {
    settings->setValue("splitter/v2", splitter->saveState());
    _fit_thumb();
  });
  for (QSplitter* s : {splitter, thumb_split}) {
    s->setHandleWidth(5);
    s->setStyleSheet(HAIRLINE);
  }

  // The top bar.
  auto* top = new QHBoxLayout();
  top->setContentsMargins(0, 0, 0, 0);
  const QString ink = palette().color(QPalette::WindowText).name(QColor::HexRgb);
  const auto glyph = [&ink](const char* name) { return ui::icons::icon(name, ink, 20); };
  const auto panel_button = [&](const char* icon, const char* tip, const char* name, QWidget* panel,
                                const char* key) {
    auto* b = new QToolButton();
    b->setCheckable(true);
    b->setIcon(glyph(icon));
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setAccessibleName(name);
    connect(b, &QToolButton::toggled, this, [this, panel, key](bool hide) {
      panel->setVisible(!hide);
      settings->setValue(key, hide);
      // The photo column changes width once the splitter has laid the panes out again.
      QTimer::singleShot(0, this, [this] { _fit_thumb(); });
    });
    b->setChecked(stored_flag(*settings, key, false));
    return b;
  };
  sidebar_btn = panel_button("sidebar", "Show or hide the side panel (Ctrl+[)", "Side panel",
                             side_panel, "sidebar_hidden");
  top->addWidget(sidebar_btn);
  top->addWidget(ui::brand::brand_block());
  top->addSpacing(12);
  // Fourteen characters clip this window's own entry, the one the box nearly always shows.
  tool_box->setMinimumContentsLength(std::max(14, static_cast<int>(tool_box->itemText(0).size())));
  tool_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  top->addWidget(tool_box);
  top->addWidget(convert_btn);
  top->addSpacing(12);
  undo_btn = new QToolButton();
  undo_btn->setText("↶ Undo");
  undo_btn->setAutoRaise(true);
  undo_btn->setToolTip("Undo the last change (Ctrl+Z)");
  connect(undo_btn, &QToolButton::clicked, this, [this] { undo(); });
  redo_btn = new QToolButton();
  redo_btn->setText("↷ Redo");
  redo_btn->setAutoRaise(true);
  redo_btn->setToolTip("Redo (Ctrl+Shift+Z)");
  connect(redo_btn, &QToolButton::clicked, this, [this] { redo(); });
  history_btn = new QToolButton();
  history_btn->setText("History");
  history_btn->setAutoRaise(true);
  history_btn->setToolTip("Go back to any earlier step");
  history_btn->setPopupMode(QToolButton::InstantPopup);
  history_menu = new QMenu(history_btn);
  connect(history_menu, &QMenu::aboutToShow, this, [this] { _fill_history_menu(); });
  history_btn->setMenu(history_menu);
  presets_btn = new QToolButton();
  presets_btn->setText("Presets");
  presets_btn->setAutoRaise(true);
  presets_btn->setToolTip("Save this set-up by name, or use a saved one");
  presets_btn->setPopupMode(QToolButton::InstantPopup);
  presets_menu = new QMenu(presets_btn);
  // Its entries are the shop's own preset names: never counted by name.
  presets_menu->setProperty("noClickName", true);
  connect(presets_menu, &QMenu::aboutToShow, this, [this] { _fill_presets_menu(); });
  presets_btn->setMenu(presets_menu);
  for (QToolButton* b : {undo_btn, redo_btn, history_btn, presets_btn}) {
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    top->addWidget(b);
  }
  // The menu arrow sits in the button's corner: room for it beside the caption, not over it.
  for (QToolButton* b : {history_btn, presets_btn})
    b->setStyleSheet("QToolButton { padding-right: 14px; }");
  news = new QLabel();
  news->setObjectName("newsStrip");
  news->setTextFormat(Qt::RichText);
  connect(news, &QLabel::linkActivated, this, [this](const QString& link) { _news_link(link); });
  news->hide();
  _slides.clear();
  _slide = 0;
  _slide_timer = new QTimer(this);
  _slide_timer->setInterval(7000);
  connect(_slide_timer, &QTimer::timeout, this, [this] { _next_slide(); });
  top->addWidget(news, 12);
  top->addStretch(1);
  feedback_btn = new QToolButton();
  feedback_btn->setIcon(glyph("chat"));
  feedback_btn->setText("Feedback");
  feedback_btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  feedback_btn->setAutoRaise(true);
  feedback_btn->setToolTip("Send a suggestion or a complaint to the Quorvel team");
  feedback_btn->setAccessibleName("Feedback");
  connect(feedback_btn, &QToolButton::clicked, this, [this] { show_feedback(); });
  top->addWidget(feedback_btn);
  user_btn = new QToolButton();
  user_btn->setIcon(glyph("user"));
  user_btn->setAutoRaise(true);
  user_btn->setToolTip("Shop details");
  user_btn->setAccessibleName("Shop details");
  user_btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // It shows the shop's name: never counted by name.
  user_btn->setProperty("noClickName", true);
  _show_shop_name();
  top->addWidget(user_btn);
  settings_btn = new QToolButton();
  settings_btn->setIcon(glyph("settings"));
  settings_btn->setText("Settings");
  settings_btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  settings_btn->setAutoRaise(true);
  settings_btn->setToolTip("Settings");
  settings_btn->setAccessibleName("Settings");
  connect(settings_btn, &QToolButton::clicked, this, [this] { show_settings(); });
  top->addWidget(settings_btn);
  page_btn = panel_button("sidebar_right", "Show or hide the print preview (Ctrl+])",
                          "Print preview panel", page_panel, "page_hidden");
  top->addWidget(page_btn);

  root->addLayout(top);
  root->addWidget(splitter, 1);
  side->insertWidget(side->count() - 1, message_bar);
  _shortcuts();
  apply_defaults();
  _sync_model_ui();
  _document_changed();
}

}  // namespace ui::main_window
