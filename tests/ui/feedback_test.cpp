// The Feedback window through its widgets: its rows, the details line from the shop record, the
// message handed to the queue (topic, trimming), each outcome, the empty-text box, and the real
// road: the feedback queue posting to a local HTTPS server, the server down, and Close during a
// stalled send. Pictures of the window filled and after a message went.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/feedback.h"
#include "core/server.h"
#include "core/trust.h"
#include "support/server.h"
#include "support/tempdir.h"
#include "support/widgets.h"
#include "ui/feedback.h"
#include "ui/jobs.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace fb = ui::feedback;
using testsupport::wait_until;

namespace {

core::server::Record shop_record(nlohmann::json shop, nlohmann::json mobile) {
  core::server::Record r;
  r.shop = std::move(shop);
  r.mobile = std::move(mobile);
  return r;
}

// A run that calls nothing: it keeps the message and the callbacks for the test to answer.
struct HeldRun {
  std::vector<std::string> messages;
  std::function<void(std::string)> on_done;
  std::function<void(QString)> on_fail;
  fb::RunFn fn() {
    return [this](QObject*, fb::SendFn, std::string message, std::function<void(std::string)> d,
                  std::function<void(QString)> f) {
      messages.push_back(std::move(message));
      on_done = std::move(d);
      on_fail = std::move(f);
    };
  }
};

// Closes the first message box that comes up and records its text.
void answer_next_box(QString* text) {
  QTimer::singleShot(0, [text] {
    wait_until([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
               std::chrono::seconds(10));
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      *text = box->windowTitle() + "|" + box->text();
      box->accept();
    }
  });
}

}  // namespace

TEST(FeedbackWindow, RowsTopicsAndDetails) {
  fb::FeedbackDialog d(nullptr, shop_record("Rahim Studio", ""));
  EXPECT_EQ(d.windowTitle(), "Feedback");
  EXPECT_EQ(d.size(), QSize(560, 460));
  auto* title = d.findChild<QLabel*>("settingsTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Feedback or complaint");
  ASSERT_EQ(d.topic->count(), 5);
  const QStringList shown{"Choose a topic (optional)", "Background removal with API (premium)",
                          "New feature", "Problem", "Other"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d.topic->itemText(i), shown[i]);
    EXPECT_EQ(d.topic->itemData(i).toString(), i == 0 ? QString() : shown[i]);
  }
  EXPECT_EQ(d.topic->currentIndex(), 0);
  EXPECT_EQ(d.box->placeholderText(), "What happened, or what would help your shop…");
  EXPECT_EQ(d.details->text(),
            "Sent with your message:  Shop: Rahim Studio  \u00b7  Mobile: -  \u00b7  Version: 1.2.7");
  EXPECT_TRUE(d.state->text().isEmpty());
  EXPECT_TRUE(d.send_btn->property("primary").toBool());
  EXPECT_TRUE(d.send_btn->isDefault());
  d.show();
  ASSERT_TRUE(wait_until([&] { return d.isVisible(); }));
  QApplication::setActiveWindow(&d);
  EXPECT_TRUE(wait_until([&] { return d.box->hasFocus(); }, std::chrono::seconds(5)));
}

TEST(FeedbackWindow, DetailsLineForEveryKindOfRecord) {
  struct Case {
    std::optional<core::server::Record> record;
    QString shop, mobile;
  } cases[] = {
      {std::nullopt, "-", "-"},
      {shop_record(nullptr, nullptr), "-", "-"},
      {shop_record("Nur Photo", "01711000000"), "Nur Photo", "01711000000"},
      {shop_record("", 1711000000), "-", "1711000000"},
      {shop_record("<b>Bold</b> & Co", false), "<b>Bold</b> & Co", "-"},
  };
  for (const auto& c : cases) {
    fb::FeedbackDialog d(nullptr, c.record);
    EXPECT_EQ(d.details->text(), QString("Sent with your message:  Shop: %1  \u00b7  Mobile: %2  "
                                         "\u00b7  Version: 1.2.7")
                                     .arg(c.shop, c.mobile));
    // The shop's own text is never read as markup.
    EXPECT_EQ(d.details->textFormat(), Qt::PlainText);
  }
}

TEST(FeedbackWindow, MessageIsTrimmedAndCarriesItsTopic) {
  struct Case {
    int topic;
    QString text;
    std::string message;
  } cases[] = {
      {0, "  the print is too dark \n", "the print is too dark"},
      {3, "\t  it stopped\nafter the cut-out  \n\n", "[Problem] it stopped\nafter the cut-out"},
      {1, "আমার দোকান", "[Background removal with API (premium)] আমার দোকান"},
  };
  for (const auto& c : cases) {
    HeldRun run;
    fb::FeedbackDialog d(nullptr, std::nullopt, {}, run.fn());
    d.topic->setCurrentIndex(c.topic);
    d.box->setPlainText(c.text);
    QTest::mouseClick(d.send_btn, Qt::LeftButton);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], c.message);
    // Sending: Send is off until the answer comes.
    EXPECT_FALSE(d.send_btn->isEnabled());
    EXPECT_EQ(d.state->text(), "Sending…");
  }
}

TEST(FeedbackWindow, EachOutcomeOnTheWindow) {
  struct Case {
    const char* outcome;  // null: the job itself failed
    bool cleared;
    QString line;
  } cases[] = {
      {"sent", true, fb::SENT},     {"waiting", true, fb::WAITING},
      {"queued", true, fb::WAITING}, {"failed", false, fb::FAILED},
      {nullptr, false, fb::FAILED},
  };
  for (const auto& c : cases) {
    HeldRun run;
    fb::FeedbackDialog d(nullptr, std::nullopt, {}, run.fn());
    d.topic->setCurrentIndex(2);
    d.box->setPlainText("Please add a 2x2 inch size");
    QTest::mouseClick(d.send_btn, Qt::LeftButton);
    ASSERT_TRUE(run.on_done && run.on_fail);
    if (c.outcome) {
      run.on_done(c.outcome);
    } else {
      run.on_fail("Something went wrong. Error code 1099");
    }
    EXPECT_EQ(d.state->text(), c.line) << (c.outcome ? c.outcome : "job failed");
    EXPECT_EQ(d.box->toPlainText().isEmpty(), c.cleared);
    EXPECT_TRUE(d.send_btn->isEnabled());
    EXPECT_EQ(d.send_btn->text(), "Send");
    EXPECT_EQ(d.topic->currentIndex(), 2);
  }
}

TEST(FeedbackWindow, NothingWrittenAsksFirstAndSendsNothing) {
  for (int topic : {0, 3}) {
    HeldRun run;
    fb::FeedbackDialog d(nullptr, std::nullopt, {}, run.fn());
    d.show();
    d.topic->setCurrentIndex(topic);
    d.box->setPlainText("  \n\t \n ");
    d.state->setText("earlier line");
    QString seen;
    answer_next_box(&seen);
    QTest::mouseClick(d.send_btn, Qt::LeftButton);
    EXPECT_EQ(seen, "Feedback|Please write your feedback or complaint first, then press Send.");
    EXPECT_TRUE(run.messages.empty());
    EXPECT_TRUE(d.send_btn->isEnabled());
    EXPECT_EQ(d.state->text(), "earlier line");
    EXPECT_EQ(d.box->toPlainText(), "  \n\t \n ");
  }
}

// The real road: the feedback queue in the application-data folder, the job service, and the
// program's HTTPS client posting to a local server that trusts nothing but the test authority.
struct FeedbackServer : ::testing::Test {
  testsupport::TestCa ca;
  testsupport::HttpsServer server{ca};
  testsupport::TempDir tmp{"feedback_window"};
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<nlohmann::json> bodies;
  bool stall = false;
  bool released = false;

  void SetUp() override {
    server.routes().Post("/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      bodies.push_back(nlohmann::json::parse(req.body));
      if (stall) wake.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
      res.set_content(R"({"ok": true})", "application/json");
    });
    server.start();
    core::trust::detail::set_bundle_path(ca.write_pem(tmp.path() / "ca.pem").string());
    core::trust::detail::reset();
    core::server::detail::set_holds_record(true);
    core::server::detail::set_machine_id([] { return std::string(64, 'a'); });
    ::setenv("VESSANTO_LICENSE_URL", server.url("").c_str(), 1);
    std::filesystem::remove(core::feedback::queue_path());
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    wake.notify_all();
    wait_until([] { return ui::jobs::detail::in_flight() == 0; });
    ::unsetenv("VESSANTO_LICENSE_URL");
    core::server::detail::set_holds_record(std::nullopt);
    core::server::detail::set_machine_id({});
    core::trust::detail::set_bundle_path(std::nullopt);
    core::trust::detail::reset();
    std::filesystem::remove(core::feedback::queue_path());
  }
  std::size_t received() {
    std::lock_guard lock(mutex);
    return bodies.size();
  }
};

TEST_F(FeedbackServer, ProblemReachesTheServerAndSentShows) {
  ui::theme::apply(qApp, "Light");
  fb::FeedbackDialog d(nullptr, shop_record("Rahim Photo Studio", "01711-555123"));
  d.show();
  d.topic->setCurrentIndex(d.topic->findData("Problem"));
  d.box->setPlainText(
      "  The print came out 2 mm smaller than the passport size on the Epson L3150.\n"
      "It happens only with the 4x6 paper, not with A4.  ");
  testsupport::save_screen(&d, "feedback_filled");
  QTest::mouseClick(d.send_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return d.send_btn->isEnabled(); }));
  EXPECT_EQ(d.state->text(), fb::SENT);
  EXPECT_TRUE(d.box->toPlainText().isEmpty());
  ASSERT_EQ(received(), 1u);
  const auto& body = bodies[0];
  EXPECT_EQ(body["text"],
            "[Problem] The print came out 2 mm smaller than the passport size on the Epson "
            "L3150.\nIt happens only with the 4x6 paper, not with A4.");
  // Machine, id and version travel with the text, nothing of the shop.
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "machine", "text", "version"}));
  EXPECT_EQ(body["version"], "1.2.7");
  EXPECT_TRUE(core::feedback::pending().empty());
  testsupport::save_screen(&d, "feedback_sent");
}

TEST_F(FeedbackServer, ServerDownKeepsTheMessageWaiting) {
  const std::string url = server.url("");
  server.stop();
  fb::FeedbackDialog d(nullptr, std::nullopt);
  d.show();
  d.box->setPlainText("The background stays grey on dark hair.");
  QTest::mouseClick(d.send_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return d.send_btn->isEnabled(); }));
  EXPECT_EQ(d.state->text(), fb::WAITING);
  EXPECT_TRUE(d.box->toPlainText().isEmpty());
  auto queued = core::feedback::pending();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["text"], "The background stays grey on dark hair.");
}

TEST_F(FeedbackServer, CloseWorksDuringAStalledSendAndTheLateAnswerIsDropped) {
  stall = true;
  auto* d = new fb::FeedbackDialog(nullptr, std::nullopt);
  d->show();
  d->box->setPlainText("Slow line today");
  QTest::mouseClick(d->send_btn, Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return received() == 1; }));
  EXPECT_EQ(d->state->text(), "Sending…");
  auto* close = [&]() -> QPushButton* {
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->text() == "Close") return b;
    return nullptr;
  }();
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(d->result(), QDialog::Rejected);
  delete d;  // as the window's owner does after exec
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  wake.notify_all();
  EXPECT_TRUE(wait_until([] { return ui::jobs::detail::in_flight() == 0; }));
  EXPECT_TRUE(core::feedback::pending().empty());  // the send went on to its end
}

TEST(FeedbackWindow, MainOpensItModallyOverItself) {
  auto w = ui::main_window::Main::create();
  w->show();
  QWidget* seen_parent = nullptr;
  QString details;
  Qt::WindowModality modality = Qt::NonModal;
  QTimer::singleShot(0, [&] {
    wait_until([] { return qobject_cast<fb::FeedbackDialog*>(QApplication::activeModalWidget()); },
               std::chrono::seconds(10));
    if (auto* d = qobject_cast<fb::FeedbackDialog*>(QApplication::activeModalWidget())) {
      seen_parent = d->parentWidget();
      details = d->details->text();
      modality = d->windowModality();
      d->reject();
    }
  });
  w->show_feedback();
  EXPECT_EQ(seen_parent, w.get());
  EXPECT_EQ(modality, Qt::ApplicationModal);
  EXPECT_TRUE(details.startsWith("Sent with your message:  Shop: -"));
  // The window is gone once the command returns.
  EXPECT_TRUE(w->findChildren<fb::FeedbackDialog*>().isEmpty());
}
