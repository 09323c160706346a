// The photo column: the zoomable view of the finished photo, its row of photo buttons, the quality
// line and the batch filmstrip under them.
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QVBoxLayout>

#include "ui/batch.h"
#include "ui/main_window.h"
#include "ui/mask_edit.h"

namespace ui::main_window {

QVBoxLayout* Main::_build_photo_column() {
  thumb = new QLabel(QString::fromUtf8(EMPTY_HINT.data(), static_cast<int>(EMPTY_HINT.size())));
  thumb->setAlignment(Qt::AlignCenter);
  {
    QFont f = thumb->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    thumb->setFont(f);
  }
  thumb->setStyleSheet("border:1px solid palette(mid); background:palette(base)");
  thumb->setMinimumSize(0, 0);
  thumb->setMaximumSize(16777215, 16777215);

  show_before = new QPushButton("Original");
  show_before->setCheckable(true);
  show_before->setToolTip("Show the photo as it came in (\\)");
  connect(show_before, &QPushButton::toggled, this, [this](bool on) {
    show_before->setText(on ? "Processed" : "Original");
    _fit_thumb();
  });

  quality = new QLabel("");
  quality->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  quality->setFixedHeight(22);
  quality->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  adv_box->setParent(nullptr);
  adv_box->hide();

  adv_btn = new QPushButton("Edges && tone…");
  connect(adv_btn, &QPushButton::clicked, this, [this] { show_advanced(); });
  adv_btn->hide();
  edit_btn = new QPushButton("✎ Edit");
  connect(edit_btn, &QPushButton::clicked, this, [this] { edit_cutout(); });
  edit_btn->hide();
  crop_btn = new QPushButton("✀ Crop by hand");
  crop_btn->setToolTip("Drag your own crop on the whole photo, in any shape (C)");
  connect(crop_btn, &QPushButton::clicked, this, [this] { crop_by_hand(); });
  crop_btn->hide();
  clear_btn = new QPushButton("✕ Clear all");
  clear_btn->setToolTip(
      "Close every photo and start fresh (Ctrl+W). The photo files on your PC are not deleted.");
  connect(clear_btn, &QPushButton::clicked, this, [this] { clear_all(); });
  clear_btn->hide();

  _thumb_zoom = 1.0;
  auto* thumb_scroll = new QScrollArea();
  thumb_scroll->setWidget(thumb);
  thumb_scroll->setWidgetResizable(false);
  thumb_scroll->setAlignment(Qt::AlignCenter);
  thumb_scroll->setMinimumHeight(220);
  thumb_scroll->viewport()->installEventFilter(this);
  thumb_scroll->viewport()->setAcceptDrops(true);
  _thumb_scroll = thumb_scroll;

  auto* below = new QWidget();
  auto* below_col = new QVBoxLayout(below);
  below_col->setContentsMargins(0, 4, 0, 0);
  below_col->setSpacing(4);
  auto* tools = new QHBoxLayout();
  tools->setSpacing(6);
  for (QPushButton* b : {show_before, adv_btn, crop_btn, edit_btn, clear_btn}) {
    QFont f = b->font();
    f.setPointSizeF(f.pointSizeF() * 1.15);
    b->setFont(f);
    b->setMinimumHeight(40);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    tools->addWidget(b);
  }
  tools->addStretch(1);
  below_col->addLayout(tools);

  edit_strip = new ui::mask_edit::ToolStrip();
  connect(edit_strip, &ui::mask_edit::ToolStrip::picked, this,
          [this](const QString& tool) { edit_cutout(tool); });
  edit_strip->hide();

  below_col->addWidget(quality);
  below_col->addStretch(1);
  below->setMinimumHeight(56);

  thumb_split = new QSplitter(Qt::Vertical);
  thumb_split->addWidget(thumb_scroll);
  thumb_split->addWidget(below);
  thumb_split->setChildrenCollapsible(false);
  thumb_split->setStretchFactor(0, 4);
  thumb_split->setStretchFactor(1, 0);
  if (settings->contains("thumb_split"))
    thumb_split->restoreState(settings->value("thumb_split").toByteArray());
  connect(thumb_split, &QSplitter::splitterMoved, this, [this] {
    settings->setValue("thumb_split", thumb_split->saveState());
    _fit_thumb();
  });

  auto* thumb_col = new QVBoxLayout();
  _photo_col = thumb_col;
  thumb_col->addWidget(thumb_split, 1);
  thumb_col->addWidget(filmstrip, 0);
  return thumb_col;
}

}  // namespace ui::main_window
