// The pairing window: its codes and texts, the status line, this PC's name, the paired-phones
// list, and the photo-folder and firewall help.
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "core/config.h"
#include "core/errors.h"
#include "core/log.h"
#include "ui/desktop.h"
#include "ui/phone.h"
#include "ui/theme.h"

namespace ui::phone {

namespace rc = core::receive;

namespace {

core::log::Logger& log() { return core::log::get_logger("ui.phone"); }
QString q(const std::string& s) { return QString::fromStdString(s); }

const QString WAITING = "Waiting for a phone\u2026";
const QString NUDGE =
    "Still nothing. If the phone says it cannot reach this PC, it is almost always the firewall "
    "\u2014 see below.";
const QString WARNING_STYLE =
    "QLabel { background: rgba(211, 47, 47, 0.12); border-left: 4px solid #d32f2f; "
    "border-radius: 6px; padding: 10px 12px; font-weight: 600; }";

QLabel* rich(const QString& text) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::RichText);
  l->setWordWrap(true);
  return l;
}

}  // namespace

PairDialog::PairDialog(QWidget* parent, PhoneServer* server_, std::optional<bool> live,
                       std::optional<QString> script_)
    : QDialog(parent),
      server(server_),
      app_live(live.value_or(core::config::PHONE_APP_LIVE)),
      script(std::move(script_)) {
  pick_folder = [](QWidget* w, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(w, caption, start);
  };
  ask_text = [](QWidget* w, const QString& title, const QString& label,
                const QString& text) -> std::optional<QString> {
    bool ok = false;
    QString answer = QInputDialog::getText(w, title, label, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return answer;
  };
  ask_yes = [](QWidget* w, const QString& title, const QString& text) {
    return QMessageBox::question(w, title, text) == QMessageBox::Yes;
  };
  open_script = [](const QString& script) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(script));
  };

  setWindowTitle("Send photos from a phone");

  // This PC's name.
  auto* pc_row = new QHBoxLayout;
  pc_row->addWidget(new QLabel("This PC:"));
  _pc_label = new QLabel;
  _pc_label->setTextFormat(Qt::PlainText);
  pc_row->addWidget(_pc_label);
  pc_row->addStretch(1);
  _edit_btn = new QPushButton("Edit");
  pc_row->addWidget(_edit_btn);
  _refresh_pc_name();
  connect(_edit_btn, &QPushButton::clicked, this, [this] { _edit_pc_name(); });

  // The codes: drawn by draw_codes with each fresh one-time code.
  code = new QLabel;
  code->setAlignment(Qt::AlignCenter);
  address = new QLabel;
  address->setAlignment(Qt::AlignCenter);
  address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  address->setTextFormat(Qt::PlainText);
  ui::theme::secondary(address);
  auto* fallback = new QLabel(
      "No app on the phone? Scan this with its camera instead \u2014 it opens a page that can "
      "send photos, at slightly lower quality.");
  fallback->setWordWrap(true);
  ui::theme::secondary(fallback);
  web_code = new QLabel;
  web_code->setAlignment(Qt::AlignCenter);
  web_address = new QLabel;
  web_address->setAlignment(Qt::AlignCenter);
  web_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  web_address->setTextFormat(Qt::PlainText);
  ui::theme::secondary(web_address);

  state = new QLabel(WAITING);
  state->setAlignment(Qt::AlignCenter);
  state->setWordWrap(true);
  state->setTextFormat(Qt::PlainText);
  connect(server, &PhoneServer::pinged, this, [this] { _connected(); });
  connect(server, &PhoneServer::arrived, this,
          [this](const QString&, const QString&, const QString& device) {
            _said("Received from " + device + " \u2713");
          });

  _folder_btn = new QPushButton("Open the photo folder");
  _folder_btn->setToolTip(inbox_folder());
  _change_folder_btn = new QPushButton("Save photos in a different folder\u2026");
  connect(_folder_btn, &QPushButton::clicked, this, [this] { _open_inbox(); });
  connect(_change_folder_btn, &QPushButton::clicked, this, [this] { _change_inbox(); });
  connect(server, &PhoneServer::paired, this, [this](const QString& name) {
    _said(name + " paired \u2713");
    _refresh_devices();
    // The code just used pairs nothing more: a fresh one for the next phone while shown.
    if (isVisible()) _new_code();
  });
  connect(server, &PhoneServer::blocked, this, [this](const QString& reason) { _blocked(reason); });

  _devices_box = new QGroupBox("Paired phones");
  _devices_form = new QVBoxLayout(_devices_box);
  connect(server, &PhoneServer::pinged, this, [this] { _refresh_devices(); });
  connect(server, &PhoneServer::arrived, this, [this] { _refresh_devices(); });

  _dash = new QTimer(this);
  _dash->setInterval(5000);
  connect(_dash, &QTimer::timeout, this, [this] { _refresh_devices(); });
  _dash->start();
  _nudge = new QTimer(this);
  _nudge->setSingleShot(true);
  _nudge->setInterval(20000);
  connect(_nudge, &QTimer::timeout, this, [this] { state->setText(NUDGE); });
  _nudge->start();
  _renew = new QTimer(this);
  _renew->setSingleShot(true);
  _renew->setInterval(static_cast<int>(rc::PAIRING_SECONDS - RENEW_EARLY_S) * 1000);
  connect(_renew, &QTimer::timeout, this, [this] {
    if (isVisible()) _new_code();
  });

  const bool has_script = script.has_value();
  const QString tail =
      "<br><br>Please make sure the phone is on the same Wi-Fi as this computer. A guest or "
      "public Wi-Fi sometimes keeps devices from reaching each other \u2014 if that happens, turn "
      "on this computer's mobile hotspot and connect the phone to that instead.<br><br>Next time, "
      "just open this window again and scan the new code \u2014 nothing else to set up.";
  note = rich((has_script ? QString("If the phone can't reach this computer, click <b>Allow the phone "
                                "to connect</b> above and choose Yes when Windows asks. This is "
                                "safe, and it only needs to be done once.")
                      : QString("If the phone can't reach this computer, Windows Firewall may be "
                                "blocking it. If Windows asks to allow Quorvel, please allow it "
                                "for <b>both</b> networks.")) +
              tail);
  ui::theme::secondary(note);

  allow_btn = new QPushButton("Allow the phone to connect");
  allow_btn->setToolTip(
      "Asks Windows once, then lets phones on this Wi-Fi reach Quorvel. Nothing else is opened.");
  connect(allow_btn, &QPushButton::clicked, this, [this] { _run_setup(); });
  allow_btn->setVisible(script.has_value());

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->addLayout(pc_row);
  if (app_live) {
    col->addWidget(new QLabel("Scan this with Quorvel on your phone:"));
    col->addWidget(code);
    col->addWidget(address);
    col->addWidget(state);
    col->addWidget(_folder_btn);
    col->addWidget(_change_folder_btn);
    col->addSpacing(8);
    col->addWidget(fallback);
    col->addWidget(web_code);
    col->addWidget(web_address);
  } else {
    using ui::theme::indic;
    auto* guide = rich(
        "<b>Scan this with your phone's camera</b> to send photos straight to this computer "
        "\u2014 nothing to install.<br>" +
        indic("<b>ফোনের ক্যামেরা দিয়ে এটি স্ক্যান করুন</b> — ছবি সরাসরি এই কম্পিউটারে চলে আসবে, "
              "কিছু ইনস্টল করতে হবে না।<br><b>फ़ोन के कैमरे से इसे स्कैन करें</b> — फ़ोटो सीधे इस "
              "कंप्यूटर पर आ जाएँगी, कुछ इंस्टॉल नहीं करना है।"));
    auto* privacy = rich(
        "<b>Your photos stay on this PC. Nothing is uploaded to the internet.</b><br>" +
        indic("<b>আপনার ছবি শুধু এই পিসিতেই থাকে, ইন্টারনেটে যায় না।</b><br><b>आपकी फ़ोटो इसी "
              "पीसी पर रहती हैं, इंटरनेट पर नहीं जातीं।</b>"));
    privacy->setAlignment(Qt::AlignCenter);
    auto* same_wifi = rich(
        "<b>Keep the phone on the same Wi-Fi / router as this computer.</b><br>" +
        indic("<b>ফোন ও এই কম্পিউটার একই Wi-Fi / রাউটারে রাখুন।</b><br><b>फ़ोन और यह कंप्यूटर एक "
              "ही Wi-Fi / राउटर पर रखें।</b>"));
    same_wifi->setAlignment(Qt::AlignCenter);
    for (QWidget* w : {static_cast<QWidget*>(guide), static_cast<QWidget*>(web_code),
                       static_cast<QWidget*>(privacy), static_cast<QWidget*>(same_wifi),
                       static_cast<QWidget*>(state), static_cast<QWidget*>(_folder_btn),
                       static_cast<QWidget*>(_change_folder_btn)})
      col->addWidget(w);
    // Never shown in this layout; kept as members so the window has one shape of code.
    for (QWidget* w : {static_cast<QWidget*>(code), static_cast<QWidget*>(address),
                       static_cast<QWidget*>(fallback), static_cast<QWidget*>(web_address)}) {
      w->setParent(content);
      w->hide();
    }
  }
  col->addSpacing(8);
  col->addWidget(allow_btn);
  col->addWidget(note);
  col->addWidget(_devices_box);
  col->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(scroll);
  outer->addWidget(buttons);
  setMinimumWidth(420);
  resize(460, 640);

  // The codes made now carry the current code, or a closed one; showing makes a fresh one.
  draw_codes();
  _refresh_devices();
}

// ---------------------------------------------------------------------------- pairing window

void PairDialog::draw_codes() {
  const std::string host = lan_ip_of()();
  const std::string c = server->registry->pairing_code();
  uri = q(rc::pair_uri(host, server->port, c));
  web = q(rc::web_uri(host, server->port, c));
  QPixmap app = qr_pixmap(uri, 230);
  if (app.isNull()) {
    code->setTextFormat(Qt::PlainText);
    code->setText(
        "Install the 'qrcode' package to show a code here.\nThe address below is the same thing, "
        "typed.");
  } else {
    code->setPixmap(app);
  }
  address->setText(uri);
  QPixmap browser = qr_pixmap(web, 180);
  if (browser.isNull()) {
    web_code->setTextFormat(Qt::PlainText);
    web_code->setText(web);
  } else {
    web_code->setPixmap(browser);
  }
  web_address->setText(web);
}

void PairDialog::_new_code() {
  server->registry->open_pairing();
  draw_codes();
  _renew->start();
}

void PairDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A one-time code for each showing: the code of an earlier showing pairs nothing any more.
  _new_code();
  if (state->text().startsWith("Waiting")) _nudge->start();
}

void PairDialog::hideEvent(QHideEvent* e) {
  server->registry->close_pairing();
  _renew->stop();
  QDialog::hideEvent(e);
}

void PairDialog::_refresh_pc_name() { _pc_label->setText(q(server->server->pc_name())); }

void PairDialog::_edit_pc_name() {
  auto answer = ask_text(this, "Name this PC", "What should phones call this PC?",
                         q(server->server->pc_name()));
  if (!answer || answer->trimmed().isEmpty()) return;
  server->set_pc_name(*answer);
  _refresh_pc_name();
}

void PairDialog::_said(const QString& text) {
  _nudge->stop();
  state->setStyleSheet(QString());
  state->setAlignment(Qt::AlignCenter);
  state->setText(text);
}

void PairDialog::_connected() { _said("Connected \u2713"); }

// ------------------------------------------------------------------------- paired-phones list

std::pair<QString, QString> PairDialog::_since(std::optional<double> seconds) {
  if (!seconds) return {"\u25CB", "paired, not seen yet"};
  if (*seconds < 120) return {"\u25CF", "active now"};
  if (*seconds < 3600)
    return {"\u25CB", QString::number(static_cast<long long>(*seconds / 60)) + " min ago"};
  return {"\u25CB", "idle"};
}

void PairDialog::_refresh_devices() {
  while (_devices_form->count() > 0) {
    QLayoutItem* item = _devices_form->takeAt(0);
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const auto rows = server->registry->status();
  if (rows.empty()) {
    auto* none = new QLabel("None yet \u2014 scan the code above to pair the first.");
    ui::theme::secondary(none);
    _devices_form->addWidget(none);
    return;
  }
  for (const auto& r : rows) _devices_form->addWidget(_device_row(q(r.token), q(r.name), r.age));
}

QWidget* PairDialog::_device_row(const QString& token, const QString& name,
                                 std::optional<double> seen) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  const auto [dot, words] = _since(seen);
  const bool live = dot == "\u25CF";
  auto* dot_label = new QLabel(dot);
  dot_label->setStyleSheet(QString("color: %1").arg(live ? "#2e9e4f" : "palette(mid)"));
  auto* name_label = new QLabel(name);
  name_label->setTextFormat(Qt::PlainText);
  auto* words_label = new QLabel(words);
  ui::theme::secondary(words_label);
  auto* rename = new QPushButton("Rename");
  rename->setToolTip("Change what this PC calls " + name +
                     ". The phone keeps working; only the label here changes.");
  auto* remove = new QPushButton("Remove");
  remove->setToolTip("Stop accepting photos from " + name +
                     ". It can pair again by scanning the code.");
  // The handlers hold their own copies: a redraw while a question is open deletes the row.
  connect(rename, &QPushButton::clicked, this, [this, token, name] { _rename(token, name); });
  connect(remove, &QPushButton::clicked, this, [this, token, name] { _revoke(token, name); });
  h->addWidget(dot_label);
  h->addWidget(name_label);
  h->addStretch(1);
  h->addWidget(words_label);
  h->addWidget(rename);
  h->addWidget(remove);
  return row;
}

void PairDialog::_rename(QString token, QString name) {
  auto answer = ask_text(this, "Rename this phone", "What should this PC call it?", name);
  if (!answer) return;
  server->registry->rename(token.toStdString(), rc::safe_label(answer->toStdString()));
  _refresh_devices();
}

void PairDialog::_revoke(QString token, QString name) {
  const QString text = "Stop accepting photos from \u201C" + name +
                       "\u201D?\n\nIt will need to scan the code again to pair. Other phones are "
                       "unaffected.";
  if (!ask_yes(this, "Remove this phone?", text)) return;
  server->registry->revoke(token.toStdString());
  _refresh_devices();
}

// ----------------------------------------------------------------------- folder and firewall

QString PairDialog::inbox_folder() const {
  if (auto inbox = server->server->inbox(); inbox && !inbox->empty())
    return q(inbox->string());
  try {
    return q(rc::inbox_dir().string());
  } catch (...) {
    // The default folder cannot be made: the failure is logged and no folder is offered.
    log().exception("could not make the phone inbox");
    return QString();
  }
}

void PairDialog::_open_inbox() {
  const QString folder = inbox_folder();
  if (folder.isEmpty()) {
    _said("Could not make the photo folder.");
    return;
  }
  if (!QDir().mkpath(folder))
    log().error("could not make the phone inbox %s", folder.toStdString());
  if (!ui::desktop::open_folder(std::filesystem::path(folder.toStdString())))
    _said("Could not open the folder. It is at: " + folder);
}

void PairDialog::_change_inbox() {
  const QString picked = pick_folder(this, "Save phone photos in this folder", inbox_folder());
  if (picked.isEmpty()) return;
  server->set_inbox_dir(picked);
  _folder_btn->setToolTip(inbox_folder());
  _said("Phone photos will be saved in " + picked);
}

void PairDialog::_blocked(const QString& reason) {
  _nudge->stop();
  state->setStyleSheet(WARNING_STYLE);
  state->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  state->setText("\u26A0  " + reason);
  if (script) allow_btn->setFocus();
}

void PairDialog::_run_setup() {
  if (!script) return;
  if (!open_script(*script)) {
    log().error("could not start setup_phone.bat");
    const auto shown = core::errors::coded(
        "phone_setup", "Could not start",
        "Windows would not start the phone setup. Run 'Allow photos from a phone' from the Start "
        "menu.");
    QMessageBox::warning(this, q(shown.title), q(shown.message));
    return;
  }
  state->setStyleSheet(QString());
  state->setText("Say Yes when Windows asks, then scan the code again.");
}

}  // namespace ui::phone
