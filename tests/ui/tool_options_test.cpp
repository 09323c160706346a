// The tool options bar: rows from a suggestion, the values map, the status and "Suggested:" lines,
// reset, the mode box and the zoom hint.

#include "ui/tool_options.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>

#include "core/suggest.h"
#include "support/widgets.h"

namespace {

using ui::tool_options::OptionsBar;
namespace suggest = core::suggest;

const cv::Size PHOTO(1600, 2000);
const suggest::Face FACE = {600, 500, 400, 500};

suggest::Suggestion on_face(const std::string& tool) {
  return suggest::suggest(tool, PHOTO, FACE, std::nullopt, 1.0);
}

TEST(OptionsBar, LoadsAHealSuggestionOnTheFace) {
  OptionsBar bar;
  QSignalSpy loaded(&bar, &OptionsBar::loaded);
  QSignalSpy changed(&bar, &OptionsBar::changed);
  const auto s = on_face("heal");
  bar.load(s, PHOTO);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(bar.title->text(), "HEAL");
  EXPECT_TRUE(bar.mode_box->isHidden());
  EXPECT_EQ(bar.status_label->text(), "\u2728 Recommended for face retouch");
  EXPECT_TRUE(bar.reset_btn->isHidden());
  const QString expected = QString("Suggested: %1 px \u00b7 %2% \u00b7 %3%")
                               .arg(suggest::at(s.values, "size"))
                               .arg(suggest::at(s.values, "strength"))
                               .arg(suggest::at(s.values, "softness"));
  EXPECT_EQ(bar.suggested_label->text(), expected);
  // Main rows first, then the advanced ones; every control of the tool has a value.
  ASSERT_EQ(bar._order.front(), "size");
  EXPECT_EQ(bar._labels.at("size")->text(), QString("%1 px").arg(suggest::at(s.values, "size")));
  EXPECT_TRUE(bar._sliders.count("diffusion"));
  EXPECT_EQ(bar._sliders.at("size")->minimum(), 2);
  EXPECT_EQ(bar._sliders.at("size")->maximum(), 400);
  EXPECT_FALSE(bar.is_custom());
}

TEST(OptionsBar, AMovedSliderTurnsTheStatusAndResetPutsItBack) {
  OptionsBar bar;
  bar.load(on_face("heal"), PHOTO);
  QSignalSpy loaded(&bar, &OptionsBar::loaded);
  QSignalSpy changed(&bar, &OptionsBar::changed);
  bar._sliders.at("strength")->setValue(70);
  ASSERT_EQ(changed.count(), 1);
  const auto values = changed.at(0).at(0).value<ui::tool_options::Values>();
  EXPECT_EQ(values.at("strength"), 70);
  EXPECT_TRUE(values.count("diffusion"));
  EXPECT_EQ(bar.status_label->text(), "\u2713 Natural setting");
  EXPECT_FALSE(bar.reset_btn->isHidden());
  // Past the face limit: the warning, in its colour; back at the limit, no colour.
  bar._sliders.at("strength")->setValue(90);
  EXPECT_EQ(bar.status_label->text(), "\u26a0 High strength may remove facial detail");
  EXPECT_EQ(bar.status_label->styleSheet(), "color: #c0392b;");
  bar._sliders.at("strength")->setValue(85);
  EXPECT_EQ(bar.status_label->styleSheet(), "");
  bar._sliders.at("softness")->setValue(5);
  EXPECT_EQ(bar.status_label->text(), "\u2728 Soft brush recommended");
  changed.clear();
  bar.reset();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(loaded.count(), 1);
  EXPECT_FALSE(bar.is_custom());
  EXPECT_TRUE(bar.reset_btn->isHidden());
  EXPECT_EQ(bar.status_label->text(), "\u2728 Recommended for face retouch");
}

TEST(OptionsBar, OperatorValuesWinAndAreClampedIntoTheRange) {
  OptionsBar bar;
  bar.load(on_face("heal"), PHOTO, suggest::Values{{"size", 40}, {"strength", 500}});
  EXPECT_EQ(bar._sliders.at("size")->value(), 40);
  EXPECT_EQ(bar._sliders.at("strength")->value(), 100);
  bar.set_value("size", 12.4);
  EXPECT_EQ(bar.value("size"), 12);
  bar.set_value("size", 100000);
  EXPECT_EQ(bar.value("size"), 400);
  QSignalSpy changed(&bar, &OptionsBar::changed);
  bar.set_value("nothing", 3);
  bar.set_value("size", 400);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(bar.value("nothing", 7.0), 7.0);
}

TEST(OptionsBar, TheModeBoxOffersTheButtonsBrushes) {
  OptionsBar bar;
  QSignalSpy modes(&bar, &OptionsBar::mode_changed);
  bar.load(on_face("sponge"), PHOTO, std::nullopt, {}, {"dodge", "burn", "sponge"});
  EXPECT_FALSE(bar.mode_box->isHidden());
  ASSERT_EQ(bar.mode_box->count(), 3);
  EXPECT_EQ(bar.mode_box->itemText(0), "Dodge");
  EXPECT_EQ(bar.mode_box->currentText(), "Sponge");
  EXPECT_EQ(bar.title->text(), "SPONGE");
  EXPECT_EQ(modes.count(), 0);
  bar.mode_box->setCurrentIndex(1);
  ASSERT_EQ(modes.count(), 1);
  EXPECT_EQ(modes.at(0).at(0).toString(), "burn");
  // Modes that leave the suggestion's tool out: the first is current.
  bar.load(on_face("blur"), PHOTO, std::nullopt, {}, {"dodge", "burn"});
  EXPECT_EQ(bar.mode_box->currentIndex(), 0);
  EXPECT_EQ(modes.count(), 1);
}

TEST(OptionsBar, RowsOfTheLastLoadOnlyAndTheAdvancedFold) {
  OptionsBar bar;
  bar.load(on_face("heal"), PHOTO);
  QPointer<QSlider> old = bar._sliders.at("strength");
  bar.advanced_btn->setChecked(true);
  EXPECT_EQ(bar.advanced_btn->text(), "Advanced \u25b4");
  bar.load(on_face("brush"), PHOTO);
  EXPECT_FALSE(bar._sliders.count("strength"));
  EXPECT_TRUE(bar._sliders.count("hardness"));
  EXPECT_EQ(bar.title->text(), "PAINT");
  EXPECT_FALSE(bar._advanced->isHidden());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(old.isNull());
  // Only the size row: no fold at all.
  bar.load(on_face("heal"), PHOTO, std::nullopt, {"size"});
  EXPECT_EQ(bar._sliders.size(), 1u);
  EXPECT_TRUE(bar.advanced_btn->isHidden());
  EXPECT_EQ(bar.advanced_btn->text(), "Advanced \u25be");
  EXPECT_TRUE(bar.advanced_btn->isChecked());
}

TEST(OptionsBar, TheZoomHintFollowsTheView) {
  OptionsBar bar;
  bar.load(on_face("heal"), PHOTO);
  const int size = bar._sliders.at("size")->value();
  QSignalSpy changed(&bar, &OptionsBar::changed);
  bar.set_zoom(5.0 / size);
  EXPECT_TRUE(bar.suggested_label->text().endsWith("\n\U0001F50D Zoom in to see this small brush"));
  bar.set_zoom(1.0);
  EXPECT_FALSE(bar.suggested_label->text().contains("\n"));
  EXPECT_EQ(changed.count(), 0);
}

TEST(OptionsBar, BeforeALoadNothingAnswers) {
  OptionsBar bar;
  EXPECT_TRUE(bar.values().empty());
  EXPECT_FALSE(bar.is_custom());
  EXPECT_FALSE(bar.status());
  QSignalSpy loaded(&bar, &OptionsBar::loaded);
  bar.reset();
  bar.set_zoom(2);
  EXPECT_EQ(loaded.count(), 0);
  EXPECT_TRUE(bar.status_label->text().isEmpty());
}

}  // namespace
