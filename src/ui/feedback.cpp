#include "ui/feedback.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

#include "core/config.h"
#include "core/feedback.h"
#include "ui/jobs.h"
#include "ui/theme.h"

namespace ui::feedback {

namespace {

QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A record's value as the details line shows it: "-" for nothing, an empty text, zero or false.
QString shown(const nlohmann::json& value) {
  if (value.is_null()) return "-";
  if (value.is_boolean() && !value.get<bool>()) return "-";
  if (value.is_number() && value == 0) return "-";
  if (value.is_string() && value.get_ref<const std::string&>().empty()) return "-";
  if ((value.is_array() || value.is_object()) && value.empty()) return "-";
  return qs(core::server::detail::text_of(value));
}

void run_on_jobs(QObject* context, SendFn send, std::string message,
                 std::function<void(std::string)> on_done, std::function<void(QString)> on_fail) {
  ui::jobs::run(context, "feedback", std::move(send), std::tuple<std::string>{std::move(message)},
                {.on_done = std::move(on_done), .on_fail = std::move(on_fail)});
}

}  // namespace

QString details_text(const std::optional<core::server::Record>& record) {
  const QString shop = record ? shown(record->shop) : QString("-");
  const QString mobile = record ? shown(record->mobile) : QString("-");
  return QString("Sent with your message:  Shop: %1  \u00b7  Mobile: %2  \u00b7  Version: %3")
      .arg(shop, mobile, qs(core::config::VERSION));
}

FeedbackDialog::FeedbackDialog(QWidget* parent, const std::optional<core::server::Record>& record,
                               SendFn send, RunFn run)
    : QDialog(parent),
      _send_fn(send ? std::move(send)
                    : SendFn([](const std::string& text) { return core::feedback::send(text); })),
      _run(run ? std::move(run) : RunFn(run_on_jobs)) {
  setWindowTitle("Feedback");
  auto* col = new QVBoxLayout(this);

  auto* title = new QLabel("Feedback or complaint");
  title->setObjectName("settingsTitle");
  col->addWidget(title);

  auto* blurb = new QLabel(
      "Write a suggestion, a problem or a complaint — in Bangla, Hindi or English — and press "
      "Send. It comes straight to the Quorvel team.");
  blurb->setWordWrap(true);
  ui::theme::secondary(blurb);
  col->addWidget(blurb);

  topic = new QComboBox();
  for (std::string_view t : core::feedback::TOPICS)
    topic->addItem(t.empty() ? QString("Choose a topic (optional)") : qs(t), qs(t));
  topic->setCurrentIndex(0);
  col->addWidget(topic);

  box = new QPlainTextEdit();
  box->setPlaceholderText("What happened, or what would help your shop…");
  col->addWidget(box, 1);

  // The shop's name and number come from the server and are shown as they are, never as markup.
  details = new QLabel();
  details->setTextFormat(Qt::PlainText);
  details->setText(details_text(record));
  details->setWordWrap(true);
  ui::theme::secondary(details);
  col->addWidget(details);

  state = new QLabel();
  state->setWordWrap(true);
  col->addWidget(state);

  auto* row = new QHBoxLayout();
  row->addStretch();
  send_btn = new QPushButton("Send");
  send_btn->setProperty("primary", true);
  send_btn->setDefault(true);
  connect(send_btn, &QPushButton::clicked, this, [this] { _send(); });
  auto* close_btn = new QPushButton("Close");
  connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);
  row->addWidget(send_btn);
  row->addWidget(close_btn);
  col->addLayout(row);

  resize(560, 460);
  box->setFocus();
}

void FeedbackDialog::_send() {
  const QString text = box->toPlainText().trimmed();
  if (text.isEmpty()) {
    QMessageBox::information(this, "Feedback",
                             "Please write your feedback or complaint first, then press Send.");
    box->setFocus();
    return;
  }
  send_btn->setEnabled(false);
  state->setText("Sending…");
  const std::string message = core::feedback::with_topic(
      topic->currentData().toString().toStdString(), text.toStdString());
  _run(this, _send_fn, message, [this](std::string outcome) { _done(outcome); },
       [this](const QString&) { _done("failed"); });
}

void FeedbackDialog::_done(const std::string& outcome) {
  send_btn->setEnabled(true);
  if (outcome == "failed") {
    state->setText(FAILED);
    return;
  }
  box->clear();
  state->setText(outcome == "sent" ? SENT : WAITING);
}

}  // namespace ui::feedback
