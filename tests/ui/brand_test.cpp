// The logo tile and the brand block; a sampler of the common controls under the light and the
// dark scheme, to judge the style sheet, the brand block and the line icons together.

#include "ui/brand.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/config.h"
#include "support/widgets.h"
#include "ui/icons.h"
#include "ui/theme.h"

namespace br = ui::brand;

TEST(Logo, SizesFollowTheRatioWithHalvesToEven) {
  struct Case {
    int size;
    double ratio;
    int side;
  };
  for (const Case c :
       {Case{40, 1.0, 40}, Case{34, 1.5, 51}, Case{34, 1.25, 42}, Case{35, 1.25, 44}}) {
    SCOPED_TRACE(c.side);
    const QPixmap pix = br::logo(c.size, c.ratio);
    EXPECT_EQ(pix.width(), c.side);
    EXPECT_EQ(pix.height(), c.side);
    EXPECT_DOUBLE_EQ(pix.devicePixelRatio(), c.ratio);
    const QImage img = pix.toImage().convertToFormat(QImage::Format_ARGB32);
    for (QPoint p : {QPoint(0, 0), QPoint(c.side - 1, 0), QPoint(0, c.side - 1),
                     QPoint(c.side - 1, c.side - 1)}) {
      EXPECT_EQ(qAlpha(img.pixel(p)), 0);
    }
    EXPECT_EQ(img.pixelColor(c.side / 2, 2), QColor("#14275e"));
    // The white monogram is in the middle.
    int white = 0;
    for (int x = 0; x < c.side; ++x) white += img.pixelColor(x, c.side / 2).lightness() > 200;
    EXPECT_GT(white, 2);
  }
  EXPECT_EQ(br::logo().size(), QSize(40, 40));
}

TEST(BrandBlock, HoldsTheTileTheNameAndTheVersionLine) {
  std::unique_ptr<QWidget> block(br::brand_block());
  EXPECT_EQ(block->objectName(), "brandBlock");
  EXPECT_EQ(block->parent(), nullptr);
  auto* row = qobject_cast<QHBoxLayout*>(block->layout());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->contentsMargins(), QMargins(4, 0, 8, 0));
  EXPECT_EQ(row->spacing(), 8);
  ASSERT_EQ(row->count(), 2);
  auto* tile = qobject_cast<QLabel*>(row->itemAt(0)->widget());
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->accessibleName(), "Olvenar logo");
  EXPECT_EQ(tile->pixmap().size(), QSize(34, 34));
  auto* words = qobject_cast<QVBoxLayout*>(row->itemAt(1)->layout());
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->spacing(), 0);
  auto* name = block->findChild<QLabel*>("brandName");
  auto* line = block->findChild<QLabel*>("brandLine");
  ASSERT_TRUE(name && line);
  EXPECT_EQ(name->text(), "Quorvel");
  EXPECT_EQ(line->text(), QString::fromUtf8("v1.2.7 · Built by <a href=\"https://quorvel.example\">"
                                            "Olvenar</a>"));
  EXPECT_EQ(line->textFormat(), Qt::RichText);
  EXPECT_TRUE(line->openExternalLinks());
  EXPECT_EQ(line->toolTip(), "Open quorvel.example in your browser");
  EXPECT_EQ(br::detail::site_of("quorvel.example"), "quorvel.example");
  EXPECT_EQ(br::detail::site_of("https://a.example//b"), "a.example//b");
}

TEST(LookScreens, CommonControlsUnderBothSchemes) {
  ui::theme::detail::set_system_scheme_source([] { return ui::theme::ColorScheme::Unknown; });
  for (const char* scheme : {"Light", "Dark"}) {
    ui::theme::apply(qApp, scheme);
    const QString ink = QApplication::palette().color(QPalette::WindowText).name();
    QWidget win;
    win.resize(1366, 768);
    auto* top = new QVBoxLayout(&win);
    auto* bar = new QHBoxLayout;
    auto* side_btn = new QToolButton;
    side_btn->setAutoRaise(true);
    side_btn->setIcon(ui::icons::icon("sidebar", ink, 20));
    bar->addWidget(side_btn);
    bar->addWidget(br::brand_block());
    auto* news = new QLabel("New: document rules for 2027 passports are in.");
    news->setObjectName("newsStrip");
    bar->addWidget(news, 1);
    for (const char* name : {"sidebar_right", "chat", "user", "settings"}) {
      auto* b = new QToolButton;
      b->setAutoRaise(true);
      b->setIcon(ui::icons::icon(name, ink, 20));
      bar->addWidget(b);
    }
    top->addLayout(bar);

    auto* body = new QHBoxLayout;
    auto* side = new QWidget;
    side->setObjectName("sidePanel");
    side->setFixedWidth(360);
    auto* side_lay = new QVBoxLayout(side);
    auto* g1 = new QGroupBox("1. Photo size");
    auto* g1l = new QVBoxLayout(g1);
    auto* combo = new QComboBox;
    combo->addItems({"Passport 35 x 45 mm", "Visa 2 x 2 in"});
    g1l->addWidget(combo);
    auto* spin = new QSpinBox;
    spin->setValue(6);
    g1l->addWidget(spin);
    auto* disabled = new QComboBox;
    disabled->addItem("Disabled choice");
    disabled->setEnabled(false);
    g1l->addWidget(disabled);
    side_lay->addWidget(g1);
    auto* g2 = new QGroupBox("2. Look");
    auto* g2l = new QVBoxLayout(g2);
    auto* tick = new QCheckBox("Fill the whole sheet");
    tick->setChecked(true);
    g2l->addWidget(tick);
    g2l->addWidget(new QCheckBox("Cut lines"));
    auto* radio = new QRadioButton("White background");
    radio->setChecked(true);
    g2l->addWidget(radio);
    g2l->addWidget(new QRadioButton("Blue background"));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setValue(40);
    g2l->addWidget(slider);
    side_lay->addWidget(g2);
    side_lay->addStretch();
    body->addWidget(side);

    auto* right = new QVBoxLayout;
    auto* tabs = new QTabBar;
    tabs->addTab("Sheet");
    tabs->addTab("Photo");
    right->addWidget(tabs);
    auto* card = new QFrame;
    card->setObjectName("settingsCard");
    auto* cl = new QVBoxLayout(card);
    auto* title = new QLabel("Printing");
    title->setObjectName("settingsTitle");
    cl->addWidget(title);
    auto* blurb = new QLabel("Which printer and paper the sheets go to.");
    blurb->setObjectName("settingsBlurb");
    cl->addWidget(blurb);
    cl->addWidget(new QLineEdit("Quorvel_PDF"));
    auto* progress = new QProgressBar;
    progress->setValue(60);
    progress->setTextVisible(false);
    cl->addWidget(progress);
    auto* keys = new QHBoxLayout;
    for (const char* k : {"Ctrl", "P"}) {
      auto* cap = new QLabel(k);
      cap->setObjectName("keycap");
      keys->addWidget(cap);
    }
    keys->addStretch();
    cl->addLayout(keys);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton("Save…"));
    auto* checked = new QPushButton("Hand");
    checked->setCheckable(true);
    checked->setChecked(true);
    buttons->addWidget(checked);
    auto* off = new QPushButton("Disabled");
    off->setEnabled(false);
    buttons->addWidget(off);
    auto* print = new QPushButton("Print");
    print->setProperty("primary", true);
    buttons->addWidget(print);
    cl->addLayout(buttons);
    right->addWidget(card);
    right->addStretch();
    body->addLayout(right, 1);
    top->addLayout(body, 1);

    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    const std::string name =
        std::string("look_") + (scheme == std::string("Light") ? "light" : "dark");
    ASSERT_FALSE(testsupport::save_screen(&win, name).empty());
    // The primary button is filled with the accent.
    const QImage shot = print->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 3),
              QColor(scheme == std::string("Light") ? "#14275e" : "#3d5a99"));
  }
  ui::theme::apply(qApp, "Light");
  ui::theme::detail::set_system_scheme_source({});
}
