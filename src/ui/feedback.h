// The Feedback window: a topic, a text and Send. Keeping and posting the message belong to the
// feedback queue (core::feedback::send), which runs on the job service so that the window never
// waits on the network; the window only says what became of each message.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "core/server.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ui::feedback {

// The outcome lines.
inline constexpr const char* SENT = "Thank you — your message has reached us. We read every one.";
inline constexpr const char* WAITING =
    "Saved. There is no internet just now, so it will be sent by itself when the internet is "
    "back. You do not need to write it again.";
inline constexpr const char* FAILED =
    "The message could not be saved on this PC. Please try again.";

// Keeps and sends one message; answers "sent", "waiting" or "failed". Runs off the interface
// thread.
using SendFn = std::function<std::string(const std::string& text)>;
// Starts `send` with `message` off the interface thread; later calls, on the interface thread and
// only while `context` lives, `on_done` with send's answer or `on_fail` with a sentence.
using RunFn = std::function<void(QObject* context, SendFn send, std::string message,
                                 std::function<void(std::string)> on_done,
                                 std::function<void(QString)> on_fail)>;

class FeedbackDialog : public QDialog {
  Q_OBJECT
 public:
  // `record` gives the shop's name and mobile number for the details line. An empty `send` is
  // the feedback queue's; an empty `run` is the job service's.
  explicit FeedbackDialog(QWidget* parent = nullptr,
                          const std::optional<core::server::Record>& record = std::nullopt,
                          SendFn send = {}, RunFn run = {});

  // Send's click: checks the text, then hands "[topic] text" to the send job.
  void _send();
  // Applies one outcome word ("sent", "waiting", "failed" or another) to the window.
  void _done(const std::string& outcome);

  QComboBox* topic = nullptr;
  QPlainTextEdit* box = nullptr;
  QLabel* state = nullptr;
  QPushButton* send_btn = nullptr;
  // The details line (shop, mobile number, version).
  QLabel* details = nullptr;

 private:
  SendFn _send_fn;
  RunFn _run;
};

// The details line for a record: "Sent with your message:  Shop: …  ·  Mobile: …  ·  Version: …",
// "-" for a value the record lacks.
QString details_text(const std::optional<core::server::Record>& record);

}  // namespace ui::feedback
