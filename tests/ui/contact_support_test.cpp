// The "Contact support" box: which buttons its host's parent earns it, what each does (Send
// feedback closes the box before the Feedback window opens; Help file leaves it open), and the box
// over a dialog parented to a real main window, with its picture.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "support/widgets.h"
#include "ui/contact_support.h"
#include "ui/feedback.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace cs = ui::contact_support;
using testsupport::wait_until;

// A stand-in for the main window offering both commands, and ones offering one of them.
class BothCommands : public QWidget {
  Q_OBJECT
 public:
  int feedback_calls = 0, file_calls = 0;
  bool box_visible_at_feedback = true;
  QDialog* box = nullptr;
 public Q_SLOTS:
  void show_feedback() {
    ++feedback_calls;
    box_visible_at_feedback = box && box->isVisible();
  }
  void support_file() { ++file_calls; }
};
class FeedbackOnly : public QWidget {
  Q_OBJECT
 public Q_SLOTS:
  void show_feedback() {}
};
class FileOnly : public QWidget {
  Q_OBJECT
 public Q_SLOTS:
  void support_file() {}
};

namespace {

QPushButton* button(QDialog* box, const QString& text) {
  for (auto* b : box->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

QStringList command_buttons(QDialog* box) {
  QStringList out;
  for (auto* b : box->findChildren<QPushButton*>())
    if (!qobject_cast<QDialogButtonBox*>(b->parentWidget())) out << b->text();
  return out;
}

}  // namespace

TEST(ContactSupport, ButtonsFollowWhatTheParentOffers) {
  BothCommands both;
  FeedbackOnly feedback;
  FileOnly file;
  QWidget neither;
  struct Case {
    QWidget* owner;
    QStringList buttons;
  } cases[] = {
      {&both, {"Send feedback", "Help file…"}},
      {&feedback, {"Send feedback"}},
      {&file, {"Help file…"}},
      {&neither, {}},
      {nullptr, {}},
  };
  for (const auto& c : cases) {
    QDialog host(c.owner);
    std::unique_ptr<QDialog> box(cs::build(&host));
    EXPECT_EQ(box->parentWidget(), &host);
    EXPECT_EQ(box->windowTitle(), "Contact support");
    EXPECT_EQ(command_buttons(box.get()), c.buttons);
    auto* label = box->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(),
              "Write to us with Send feedback — it reaches us with your\n"
              "shop's details. For a problem, make a Help file and send it too.");
    auto* close = box->findChild<QDialogButtonBox*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->standardButtons(), QDialogButtonBox::Close);
  }
  QDialog host(&both);
  std::unique_ptr<QDialog> box(cs::build(&host));
  EXPECT_EQ(button(box.get(), "Send feedback")->toolTip(), "Write to the Quorvel team from here");
  EXPECT_EQ(button(box.get(), "Help file…")->toolTip(),
            "Put a file on the Desktop to send to support");
}

TEST(ContactSupport, HelpFileKeepsTheBoxOpenAndCloseEndsIt) {
  BothCommands owner;
  QDialog host(&owner);
  std::unique_ptr<QDialog> box(cs::build(&host));
  box->show();
  QTest::mouseClick(button(box.get(), "Help file…"), Qt::LeftButton);
  QTest::mouseClick(button(box.get(), "Help file…"), Qt::LeftButton);
  EXPECT_EQ(owner.file_calls, 2);
  EXPECT_TRUE(box->isVisible());
  QTest::mouseClick(box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close),
                    Qt::LeftButton);
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(box->result(), QDialog::Rejected);
  EXPECT_EQ(owner.feedback_calls, 0);
}

TEST(ContactSupport, SendFeedbackClosesTheBoxFirst) {
  BothCommands owner;
  QDialog host(&owner);
  QTimer::singleShot(0, [&] {
    wait_until([] { return QApplication::activeModalWidget() != nullptr; },
               std::chrono::seconds(10));
    owner.box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (owner.box) QTest::mouseClick(button(owner.box, "Send feedback"), Qt::LeftButton);
  });
  cs::contact_support(&host);
  EXPECT_EQ(owner.feedback_calls, 1);
  EXPECT_FALSE(owner.box_visible_at_feedback);
}

// The box over a dialog of a real main window: the window's own commands are found, and Send
// feedback opens the window's Feedback window after the box has gone.
TEST(ContactSupport, OverARealMainWindow) {
  ui::theme::apply(qApp, "Light");
  auto w = ui::main_window::Main::create();
  w->show();
  QDialog host(w.get());
  host.setWindowTitle("Help");
  host.resize(420, 240);
  host.show();
  std::unique_ptr<QDialog> box(cs::build(&host));
  EXPECT_EQ(command_buttons(box.get()), (QStringList{"Send feedback", "Help file…"}));
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  testsupport::save_screen(box.get(), "contact_support");
  box.reset();

  bool feedback_opened = false;
  QTimer::singleShot(0, [&] {
    wait_until([] { return QApplication::activeModalWidget() != nullptr; },
               std::chrono::seconds(10));
    auto* contact = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!contact) return;
    QTimer::singleShot(0, [&, contact] {
      wait_until([] { return qobject_cast<ui::feedback::FeedbackDialog*>(
                          QApplication::activeModalWidget()); },
                 std::chrono::seconds(10));
      if (auto* d = qobject_cast<ui::feedback::FeedbackDialog*>(QApplication::activeModalWidget())) {
        feedback_opened = !contact->isVisible() && d->parentWidget() == w.get();
        d->reject();
      }
    });
    QTest::mouseClick(button(contact, "Send feedback"), Qt::LeftButton);
  });
  cs::contact_support(&host);
  EXPECT_TRUE(feedback_opened);
}

#include "contact_support_test.moc"
