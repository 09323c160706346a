// The top bar's server texts in the window: the news strip's slides, their rotation and links, and
// the shop's name on its button.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "core/codecs.h"
#include "core/image.h"
#include "core/layout.h"
#include "core/server.h"
#include "support/testdata.h"
#include "support/widgets.h"
#include "ui/main_window.h"
#include "ui/notice.h"
#include "ui/preview.h"
#include "ui/store.h"
#include "ui/theme.h"

namespace mw = ui::main_window;
using core::server::Notice;
using core::server::Record;
using mw::Main;
using testsupport::wait_until;

namespace {

class Catcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

// A record with `n` announcements, "Notice 1" to "Notice n"; the second carries a link.
Record with_news(int n) {
  Record r;
  for (int i = 1; i <= n; ++i) {
    r.notices.push_back({"id" + std::to_string(i), "Notice " + std::to_string(i),
                         "What the maker says, number " + std::to_string(i) + ".",
                         i == 2 ? "https://quorvel.example/news/2" : ""});
  }
  return r;
}

Record with_shop(nlohmann::json shop) {
  Record r;
  r.shop = std::move(shop);
  return r;
}

class News : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::store::settings()->clear();
    w = Main::create();
  }
  void TearDown() override { ui::store::settings()->clear(); }

  QString slide(int i) const { return ui::notice::strip_texts(record)[i].first; }
  bool showing(int i) const { return w->news->text() == slide(i); }

  std::unique_ptr<Main> w;
  Record record;
};

// A window that replaces the shop-name operation, as the shell's engine does, and notes whether
// the button existed at each call.
class Noting : public Main {
 public:
  std::vector<bool> had_button;
  void _show_shop_name() override {
    had_button.push_back(user_btn != nullptr);
    Main::_show_shop_name();
  }
};

}  // namespace

TEST_F(News, ThreeAnnouncementsRotateEverySevenSecondsAndWrap) {
  record = with_news(3);
  w->show_announcement(record);
  EXPECT_FALSE(w->news->isHidden());
  EXPECT_TRUE(showing(0));
  EXPECT_EQ(w->_slide, 0);
  EXPECT_TRUE(w->_slide_timer->isActive());
  EXPECT_EQ(w->_slide_timer->interval(), 7000);
  EXPECT_GT(w->_slide_timer->remainingTime(), 6600);
  // The tooltip holds the whole announcement, as text.
  EXPECT_EQ(w->news->toolTip(), Qt::convertFromPlainText("Notice 1\n\nWhat the maker says, "
                                                         "number 1.",
                                                         Qt::WhiteSpaceNormal));

  // The same timer, sped up: second, third, then the first again.
  w->_slide_timer->setInterval(40);
  for (int i : {1, 2, 0}) {
    ASSERT_TRUE(wait_until([&] { return showing(i); }, std::chrono::seconds(5))) << i;
    EXPECT_EQ(w->_slide, i);
  }
}

TEST_F(News, SteppingLinkShowsTheNextSlideAndRestartsTheWait) {
  record = with_news(3);
  w->show_announcement(record);
  w->_next_slide();  // the timer's step to the second slide
  ASSERT_TRUE(showing(1));
  w->_slide_timer->start(7000);
  ASSERT_TRUE(wait_until([&] { return w->_slide_timer->remainingTime() < 6400; }));
  Q_EMIT w->news->linkActivated(ui::notice::NEXT_LINK);
  EXPECT_TRUE(showing(2));
  EXPECT_GT(w->_slide_timer->remainingTime(), 6600);  // the wait started again
  Q_EMIT w->news->linkActivated(ui::notice::NEXT_LINK);
  EXPECT_TRUE(showing(0));
}

TEST_F(News, OwnLinkOpensInTheBrowserAndLeavesTheStrip) {
  Catcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  record = with_news(3);
  w->show_announcement(record);
  w->_next_slide();
  Q_EMIT w->news->linkActivated("https://quorvel.example/news/2");
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl("https://quorvel.example/news/2"));
  EXPECT_TRUE(showing(1));
  EXPECT_EQ(w->_slide, 1);
}

// Each answer chooses the strip's state afresh: hidden, still or rotating, from its first slide.
TEST_F(News, EachAnswerStartsTheStripAfresh) {
  struct Case {
    int notices;
    bool shown;
    bool rotating;
  } cases[] = {
      {5, true, true}, {0, false, false}, {1, true, false}, {2, true, true}, {0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notices);
    // The old answer's index is beyond the new number of slides.
    w->_slide = 4;
    record = with_news(c.notices);
    w->show_announcement(record);
    EXPECT_EQ(!w->news->isHidden(), c.shown);
    EXPECT_EQ(w->_slide_timer->isActive(), c.rotating);
    EXPECT_EQ(w->_slides.size(), static_cast<std::size_t>(c.notices));
    if (c.notices > 0) {
      EXPECT_EQ(w->_slide, 0);
      EXPECT_TRUE(showing(0));
      EXPECT_EQ(w->news->text().contains(ui::notice::NEXT_LINK), c.notices > 1);
    }
  }
  // No record at all: no slides.
  w->show_announcement(std::nullopt);
  EXPECT_TRUE(w->news->isHidden());
  EXPECT_FALSE(w->_slide_timer->isActive());
}

// Qt shows a tooltip that looks like markup as rich text: the server's words must stay words.
TEST_F(News, MarkupInAnAnnouncementIsShownAsWritten) {
  record.notices.push_back({"x", "<b>Big</b> & bold",
                            "<img src=\"https://x.example/p.png\"> <a href=\"#\">here</a>", ""});
  w->show_announcement(record);
  QTextDocument tip;
  tip.setHtml(w->news->toolTip());
  EXPECT_EQ(tip.toPlainText(),
            "<b>Big</b> & bold\n<img src=\"https://x.example/p.png\"> "
            "<a href=\"#\">here</a>");
  QTextDocument strip;
  strip.setHtml(w->news->text());
  EXPECT_TRUE(strip.toPlainText().startsWith("<b>Big</b> & bold"));
}

TEST_F(News, ShopNameIsShownWholeUpToTwentyEightCharacters) {
  const QString icon_tip = w->user_btn->toolTip();
  struct Case {
    nlohmann::json shop;
    QString shown;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"Rahim Photo Studio", "Rahim Photo Studio"},
      {std::string(28, 'a'), QString(28, 'a')},
      {std::string(29, 'a'), QString(27, 'a') + "\u2026"},
      // Characters, not bytes: 28 Bangla letters fit.
      {QString(28, QChar(0x0995)).toStdString(), QString(28, QChar(0x0995))},
      {QString(30, QChar(0x0995)).toStdString(), QString(27, QChar(0x0995)) + "\u2026"},
      // An ampersand is shown as itself, never as a mnemonic.
      {"Nur & Sons Studio", "Nur && Sons Studio"},
      {std::string(27, 'a') + "&", QString(27, 'a') + "&&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shop.dump());
    w->set_shop_record(with_shop(c.shop));
    EXPECT_EQ(w->user_btn->text(), c.shown);
    EXPECT_EQ(w->user_btn->toolTip(), icon_tip);
    EXPECT_FALSE(w->user_btn->icon().isNull());
    ASSERT_TRUE(w->shop_record());
    EXPECT_EQ(w->shop_record()->shop, c.shop);
  }
  // A record without the field, then no record at all.
  w->set_shop_record(Record{});
  EXPECT_EQ(w->user_btn->text(), "");
  w->set_shop_record(with_shop("Again"));
  w->set_shop_record(std::nullopt);
  EXPECT_EQ(w->user_btn->text(), "");
  EXPECT_FALSE(w->shop_record());
}

TEST_F(News, RecordIsFirstWrittenBeforeTheButtonExists) {
  auto noting = Main::create<Noting>();
  // Written with nothing before the top bar, then shown once the button is made.
  EXPECT_EQ(noting->had_button, (std::vector<bool>{false, true}));
  EXPECT_FALSE(noting->shop_record());
  noting->set_shop_record(with_shop("Nur Studio"));
  EXPECT_EQ(noting->had_button.size(), 3u);
  EXPECT_EQ(noting->user_btn->text(), "Nur Studio");
}

// The window as an operator sees it with the maker's news running and the shop's name.
TEST_F(News, Screenshot) {
  ui::theme::apply(qApp, "Light");
  record = with_news(3);
  record.notices[0].title = "New passport rules";
  record.notices[0].text =
      "From 1 March the passport office takes only photos with a plain white background. "
      "Use the White chip; the sheet and the saved photo follow it.";
  record.shop = "Rahim Photo & Print Studio, Mirpur 10";
  w->set_shop_record(record);
  w->show_announcement(record);
  w->show();
  ASSERT_TRUE(wait_until([&] { return w->isMaximized(); }));
  const auto decoded = core::codecs::decode_file(testsupport::asset("grace_hopper.jpg"));
  const cv::Mat head = core::image::to_rgb(decoded.pixels)(cv::Rect(76, 40, 378, 486)).clone();
  w->_thumb_pix = ui::preview::pil2pix(head);
  w->_fit_thumb();
  w->preview->set_pixmap(ui::preview::pil2pix(core::layout::layout(head, {35, 45}, {210, 297})));
  QApplication::processEvents();
  EXPECT_EQ(w->user_btn->text(), QString("Rahim Photo && Print Studio,\u2026"));
  EXPECT_TRUE(w->news->isVisible());
  EXPECT_FALSE(testsupport::save_screen(w.get(), "main_news_strip").empty());
  w->_next_slide();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::save_screen(w.get(), "main_news_strip_link").empty());
}

#include "main_news_test.moc"
