// The maker's notices: the one-time pop-up over the window and the news strip's slides.

#include "ui/notice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QWidget>
#include <memory>
#include <string>

#include "support/widgets.h"
#include "ui/store.h"

namespace nt = ui::notice;
using core::server::Notice;
using core::server::Record;
using testsupport::wait_until;

namespace {

Record of(std::vector<Notice> notices, std::optional<Notice> single = std::nullopt) {
  Record r;
  r.notices = std::move(notices);
  r.notice = std::move(single);
  return r;
}

Notice tip(const std::string& id) { return {id, "Tip", "Keep the lens clean.", ""}; }

std::string u8(const QString& s) { return s.toStdString(); }

// The information boxes open now.
QList<QMessageBox*> boxes() {
  QList<QMessageBox*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) out << box;
  return out;
}

void close_boxes() {
  for (QMessageBox* box : boxes()) box->close();
  QApplication::processEvents();
}

class Notices : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    settings = ui::store::settings();
    parent = std::make_unique<QWidget>();
    parent->resize(900, 600);
    parent->show();
  }
  void TearDown() override {
    close_boxes();
    ui::store::settings()->clear();
  }
  std::shared_ptr<QSettings> settings;
  std::unique_ptr<QWidget> parent;
};

}  // namespace

TEST(StripTexts, SlidesForThreeNoticesWithAndWithoutLinks) {
  const Record r = of({{"a", "Rules", "Plain white only.", ""},
                       {"b", "Offer", "Half price on A4 paper.", "https://quorvel.example/a4"},
                       {"c", "Hours", "Support\nis open\tuntil 8.", ""}});
  const auto slides = nt::strip_texts(r);
  ASSERT_EQ(slides.size(), 3u);
  EXPECT_EQ(u8(slides[0].first),
            "<b>Rules</b> &nbsp;Plain white only. &nbsp;&nbsp;<a href=\"#next\">1/3 \u203a</a>");
  EXPECT_EQ(u8(slides[1].first),
            "<b>Offer</b> &nbsp;Half price on A4 paper. &nbsp;<a "
            "href=\"https://quorvel.example/a4\">Open \u203a</a> &nbsp;&nbsp;<a "
            "href=\"#next\">2/3 \u203a</a>");
  // Flattened to one line in the strip; the tooltip keeps the text as sent.
  EXPECT_EQ(u8(slides[2].first),
            "<b>Hours</b> &nbsp;Support is open until 8. &nbsp;&nbsp;<a href=\"#next\">3/3 "
            "\u203a</a>");
  EXPECT_EQ(u8(slides[2].second), "Hours\n\nSupport\nis open\tuntil 8.");
}

// Which notices become slides, and when a slide has a step link.
TEST(StripTexts, TipsAreNeverNewsAndOneSlideHasNoStepLink) {
  const Notice a{"a", "Rules", "Plain white only.", ""};
  const Notice b{"b", "Offer", "Half price.", "https://quorvel.example/o"};
  struct Case {
    const char* name;
    std::optional<Record> record;
    std::vector<std::string> titles;
  } cases[] = {
      {"no record", std::nullopt, {}},
      {"no notices", of({}), {}},
      {"second is a tip", of({a, tip("t")}), {"Rules"}},
      {"first is a tip", of({tip("t"), b}), {"Offer"}},
      {"only tips", of({tip("t"), tip("u")}), {}},
      {"single notice only", of({}, b), {"Offer"}},
      {"list wins over single", of({a}, b), {"Rules"}},
      {"single tip", of({}, tip("t")), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto slides = nt::strip_texts(c.record);
    ASSERT_EQ(slides.size(), c.titles.size());
    for (std::size_t i = 0; i < slides.size(); ++i) {
      EXPECT_TRUE(slides[i].first.startsWith(QString::fromStdString("<b>" + c.titles[i] + "</b>")));
      EXPECT_TRUE(slides[i].second.startsWith(QString::fromStdString(c.titles[i] + "\n\n")));
      EXPECT_EQ(slides[i].first.contains("#next"), slides.size() > 1);
    }
  }
  const auto one = nt::strip_texts(of({b}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0].first.endsWith("<a href=\"https://quorvel.example/o\">Open \u203a</a>"));
}

TEST(StripTexts, LongTextsAreCutToOneHundredAndFortyCharacters) {
  const QString bangla(140, QChar(0x0995));
  struct Case {
    const char* name;
    QString text;
    QString shown;
  } cases[] = {
      {"140 stays whole", QString(140, 'x'), QString(140, 'x')},
      {"141 is cut", QString(141, 'x'), QString(139, 'x') + "\u2026"},
      {"blank before the cut is dropped", QString(138, 'x') + " yy", QString(138, 'x') + "\u2026"},
      {"characters, not bytes", bangla, bangla},
      {"flattened before counting", QString(70, 'x') + "\n\n\n   " + QString(69, 'y'),
       QString(70, 'x') + " " + QString(69, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto slides = nt::strip_texts(of({{"a", "T", c.text.toStdString(), ""}}));
    ASSERT_EQ(slides.size(), 1u);
    EXPECT_EQ(slides[0].first, "<b>T</b> &nbsp;" + c.shown);
    EXPECT_EQ(slides[0].second, "T\n\n" + c.text);
  }
}

TEST(StripTexts, MarkupIsEscapedInTheStripAndLeftInTheTooltip) {
  const auto slides = nt::strip_texts(of(
      {{"a", "Tom & Jerry's <b>", "Use \"white\" <i>only</i>", "https://x.example/?a=1&b='2'"}}));
  ASSERT_EQ(slides.size(), 1u);
  EXPECT_EQ(u8(slides[0].first),
            "<b>Tom &amp; Jerry&#x27;s &lt;b&gt;</b> &nbsp;Use &quot;white&quot; "
            "&lt;i&gt;only&lt;/i&gt; &nbsp;<a href=\"https://x.example/?a=1&amp;b=&#x27;2&#x27;\">"
            "Open \u203a</a>");
  EXPECT_EQ(u8(slides[0].second), "Tom & Jerry's <b>\n\nUse \"white\" <i>only</i>");
  EXPECT_EQ(nt::escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#x27;f");
}

TEST_F(Notices, FirstNoticePopsUpOnceOverTheWindow) {
  const Record r = of({{"n1", "Price <change>", "From Monday\nA4 costs 20 & more.",
                        "https://quorvel.example/price"},
                       {"n2", "Other", "Second.", ""}});
  EXPECT_TRUE(nt::show_notice(parent.get(), r, *settings));
  EXPECT_EQ(settings->value(nt::SEEN_KEY).toString(), "n1");
  ASSERT_TRUE(wait_until([] { return boxes().size() == 1; }, std::chrono::seconds(5)));
  QMessageBox* box = boxes()[0];
  EXPECT_EQ(box->windowTitle(), "Price <change>");
  EXPECT_EQ(box->text(),
            "From Monday<br>A4 costs 20 &amp; more.<br><br><a "
            "href=\"https://quorvel.example/price\">https://quorvel.example/price</a>");
  EXPECT_EQ(box->icon(), QMessageBox::Information);
  EXPECT_EQ(box->textFormat(), Qt::RichText);
  EXPECT_EQ(box->textInteractionFlags(), Qt::TextBrowserInteraction);
  EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->parentWidget(), parent.get());
  EXPECT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
  // The box's own label opens a clicked link in the browser.
  auto* label = box->findChild<QLabel*>("qt_msgbox_label");
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->openExternalLinks());
  EXPECT_FALSE(testsupport::save_screen(box, "notice_popup").empty());

  // The same record again: nothing more opens.
  EXPECT_FALSE(nt::show_notice(parent.get(), r, *settings));
  QApplication::processEvents();
  EXPECT_EQ(boxes().size(), 1);
  QPointer<QMessageBox> gone = box;
  box->close();
  ASSERT_TRUE(wait_until([&] { return !gone; }, std::chrono::seconds(5)));
}

// Only the first notice that is not a tip is ever a candidate, and only the last id is kept.
TEST_F(Notices, OnlyTheHeadOfTheListPopsUp) {
  const Notice a{"a", "A", "First.", ""};
  const Notice b{"b", "B", "Second.", ""};
  EXPECT_FALSE(nt::show_notice(parent.get(), std::nullopt, *settings));
  EXPECT_FALSE(settings->contains(nt::SEEN_KEY));
  EXPECT_FALSE(nt::show_notice(parent.get(), of({tip("t")}), *settings));
  EXPECT_FALSE(settings->contains(nt::SEEN_KEY));

  struct Step {
    Record record;
    bool pops;
    const char* seen_after;
  } steps[] = {
      {of({tip("t"), b}), true, "b"},  // a tip at the head is passed over
      {of({b, a}), false, "b"},        // the head was seen: the new second waits
      {of({a, b}), true, "a"},
      {of({b}), true, "b"},  // seen before, but only the last id is kept
      {of({}, a), true, "a"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(nt::show_notice(parent.get(), s.record, *settings), s.pops);
    EXPECT_EQ(settings->value(nt::SEEN_KEY).toString(), s.seen_after);
    close_boxes();
  }
  // The strip still shows both while nothing pops up.
  EXPECT_EQ(nt::strip_texts(of({b, a})).size(), 2u);
}

TEST_F(Notices, PopUpWithoutALinkIsTheEscapedTextAlone) {
  EXPECT_TRUE(nt::show_notice(parent.get(), of({{"q", "Q", "1 < 2 & 'ok'", ""}}), *settings));
  ASSERT_TRUE(wait_until([] { return boxes().size() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(boxes()[0]->text(), "1 &lt; 2 &amp; &#x27;ok&#x27;");
}
