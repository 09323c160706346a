// The daily server check, the record's hand-over and the update offer; see updates.h.

#include "ui/updates.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <exception>
#include <filesystem>
#include <thread>

#include "core/config.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/update.h"
#include "core/usage.h"
#include "ui/main_window.h"
#include "ui/notice.h"
#include "ui/settings_dialog.h"
#include "ui/store.h"
#include "ui/worker.h"

namespace ui::updates {

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("ui.updates");
  return logger;
}

std::optional<bool> g_installs;

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString q(const std::string& text) { return QString::fromStdString(text); }

// The closing words of both offers.
constexpr const char* STAY = "Your photos and settings stay as they are.";

}  // namespace

bool installs() { return g_installs.value_or(core::update::INSTALLS); }

bool auto_update() {
  return ui::settings_dialog::truthy(
      ui::settings_dialog::load(*ui::store::settings())["auto_update"]);
}

std::string checksum_text(const core::server::Record& record) {
  const auto& sha = record.sha256;
  if (sha.is_null()) return {};
  if (sha.is_string()) return sha.get<std::string>();
  if (sha == false || sha == 0) return {};  // nothing given, as the server writes it
  return core::server::detail::text_of(sha);
}

bool usable(const std::string& checksum) {
  static const QRegularExpression digits("\\A[0-9a-fA-F]{64}\\z");
  return digits.match(q(checksum)).hasMatch();
}

QString escape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// ---- The daily check ------------------------------------------------------------------------

DailyCheck::DailyCheck(Reply answered, QObject* parent, Check check)
    : QObject(parent), answered_(std::move(answered)), check_(std::move(check)) {
  if (!check_) check_ = [] { return core::server::check(); };
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { begin(); });
}

void DailyCheck::start() { begin(); }

void DailyCheck::check_now(Reply reply) {
  if (reply) waiting_.push_back(std::move(reply));
  begin();
}

int DailyCheck::next_in_ms() const { return timer_->isActive() ? timer_->remainingTime() : -1; }

void DailyCheck::begin() {
  if (running_) return;  // one check at a time; a caller joins the one under way
  running_ = true;
  timer_->stop();
  auto* relay = new ui::worker::detail::Relay(this);
  connect(relay, &ui::worker::detail::Relay::result, this, [this, relay](const QString& status) {
    relay->deleteLater();
    landed(status);
  });
  std::thread([check = check_, send = relay->sender()] {
    QString status = STATUS_OFFLINE;
    try {
      status = check() ? STATUS_UPDATED : STATUS_REFUSED;
    } catch (const std::exception& e) {
      log().warning("the server check got no answer: %s", core::errors::text(e));
    } catch (...) {
      log().warning("the server check got no answer");
    }
    send(status);
  }).detach();
}

void DailyCheck::landed(const QString& status) {
  running_ = false;
  timer_->start(status == STATUS_OFFLINE ? RETRY_MS : DAY_MS);
  // The replies are taken before anyone runs: a reply's box may open a nested loop in which a new
  // check by hand starts and waits for a check of its own.
  std::vector<Reply> replies;
  replies.swap(waiting_);
  try {
    if (answered_) answered_(status);
  } catch (...) {
    log().exception("passing the server record on failed");
  }
  for (Reply& r : replies) {
    try {
      r(status);
    } catch (...) {
      log().exception("answering a check for updates failed");
    }
  }
}

// ---- The update offer -----------------------------------------------------------------------

Updates::Updates(main_window::Main& w) : QObject(&w), w_(w) {
  quit = [] { QCoreApplication::quit(); };
}

void Updates::tell_about_update(const std::optional<core::server::Record>& found) {
  const auto offer = core::server::update_available(found);
  if (!offer) return;
  const QString version = q(offer->version);
  const std::string checksum = checksum_text(*found);

  if (installs() && usable(checksum)) {
    if (fetching.count(version) != 0) return;  // a download of it started in this run
    fetching.insert(version);
    // The relay is made and connected before the thread starts, so no answer is lost.
    auto* relay = new ui::worker::detail::Relay(&w_);
    QPointer<Updates> self(this);
    connect(relay, &ui::worker::detail::Relay::result, relay,
            [self, relay, version, checksum](const QString& installer) {
              relay->deleteLater();
              if (self) self->offer_install(version, installer, checksum);
            });
    std::thread([link = offer->link, checksum, send = relay->sender()] {
      try {
        const auto path = core::update::download(link, checksum);
        core::usage::add(path ? "update_downloaded" : "update_failed");
        send(path ? QString::fromStdString(path->string()) : QString());
      } catch (...) {
        // The version stays in `fetching` for the rest of the run.
        log().exception("the update download ended without an answer");
      }
    }).detach();
    return;
  }

  // No installer is fetched: the operator is told once per version where to get it.
  QSettings& settings = *w_.settings;
  if (settings.value(TOLD_KEY, QString()).toString() == version) return;
  settings.setValue(TOLD_KEY, version);
  // Where this system does not install, the website is the place, not the installer's address.
  const QString link = escape(installs() ? q(offer->link) : q(core::config::WEBSITE));
  auto* box = new QMessageBox(QMessageBox::Information, "New version available",
                              "Quorvel " + escape(version) +
                                  " is ready.<br><br>Download it here: <a href=\"" + link + "\">" +
                                  link + "</a><br><br>" + STAY,
                              QMessageBox::Ok, &w_);
  box->setTextFormat(Qt::RichText);
  box->setTextInteractionFlags(Qt::TextBrowserInteraction);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void Updates::offer_install(const QString& version, const QString& installer,
                            const std::string& sha256) {
  if (installer.isEmpty()) {
    fetching.erase(version);  // the next record naming it starts a new download
    return;
  }
  offered.insert(version);
  if (auto_update() && !by_hand) return;  // started at the next start
  by_hand = false;
  auto* box = new QMessageBox(&w_);
  box->setIcon(QMessageBox::Information);
  box->setWindowTitle("New version ready");
  box->setTextFormat(Qt::RichText);
  box->setText("Quorvel " + escape(version) +
               " is ready to install.<br><br>It takes about a minute, then Quorvel opens again by "
               "itself. " +
               STAY);
  QPushButton* now = box->addButton("Install now", QMessageBox::AcceptRole);
  box->addButton("Later", QMessageBox::RejectRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this,
          [this, box, now, installer, sha256](int) { answered(box, now, installer, sha256); });
  box->open();
}

void Updates::answered(QMessageBox* box, QPushButton* install_now, const QString& installer,
                       const std::string& sha256) {
  if (box->clickedButton() != install_now) return;  // Later, Escape or the close button
  const std::filesystem::path path(installer.toStdString());
  if (core::update::install(path, sha256)) {
    core::usage::add("update_install");
    if (quit) quit();
    return;
  }
  core::usage::add("update_failed");
  const core::errors::Shown shown =
      core::errors::coded("update", "Update did not start",
                          "The update could not start. Please close Quorvel and open it again.");
  auto* warning =
      new QMessageBox(QMessageBox::Warning, q(shown.title), q(shown.message), QMessageBox::Ok, &w_);
  warning->setAttribute(Qt::WA_DeleteOnClose);
  warning->open();
}

bool Updates::install_waiting(const std::optional<core::server::Record>& record) {
  if (!installs()) return false;  // nothing is ever downloaded to start here
  if (!auto_update()) return false;
  const auto installer = core::update::waiting(record);
  if (!installer) return false;
  if (!core::update::install(*installer, checksum_text(*record))) return false;
  core::usage::add("update_install");
  return true;
}

// ---- The record's hand-over and the check by hand ----------------------------------------------

void Updates::pass_on_record(const std::optional<core::server::Record>& record) {
  if (!record) return;
  tell_about_update(record);
  ui::notice::show_notice(&w_, record, *w_.settings);
  w_.show_announcement(*record);
}

void Updates::server_answered(const QString&) {
  const auto record = core::server::current();
  if (!record) return;
  w_.set_shop_record(record);
  pass_on_record(record);
}

void Updates::check_for_update() {
  core::usage::add("update_check");
  w_.settings->remove(TOLD_KEY);
  for (const QString& v : offered) fetching.erase(v);
  offered.clear();
  by_hand = true;
  make_daily();
  QPointer<Updates> self(this);
  daily->check_now([self](const QString& status) {
    if (self) self->reply(status);
  });
}

void Updates::reply(const QString& status) {
  const auto record = core::server::current();
  const auto offer =
      status == STATUS_UPDATED ? core::server::update_available(record) : std::nullopt;
  // Nothing fetchable: no installer will come to be asked about.
  if (!offer || !installs() || !usable(checksum_text(*record))) by_hand = false;
  const QString text = detail::reply_text(status, record);
  if (text.isEmpty()) return;  // the link message of the same answer tells where to get it
  QWidget* parent = QApplication::activeWindow();
  QMessageBox::information(parent != nullptr ? parent : &w_, "Check for updates", text);
}

void Updates::start_daily(DailyCheck::Check check) {
  make_daily(std::move(check));
  daily->start();
}

void Updates::make_daily(DailyCheck::Check check) {
  if (daily) return;
  QPointer<Updates> self(this);
  daily = new DailyCheck(
      [self](const QString& status) {
        if (self) self->server_answered(status);
      },
      this, std::move(check));
}

namespace detail {

void set_installs(std::optional<bool> on) { g_installs = on; }

QString reply_text(const QString& status, const std::optional<core::server::Record>& record) {
  if (status != STATUS_UPDATED)
    return "Could not check for updates. Please check the internet connection and try again.";
  const auto offer = core::server::update_available(record);
  if (!offer) return "You have the latest version, " + q(core::config::RELEASE_NAME) + ".";
  if (!installs() || !usable(checksum_text(*record))) return {};  // the link message tells it
  return "Quorvel " + q(offer->version) +
         " is on its way. You will be asked to install it as soon as it is ready.";
}

}  // namespace detail

}  // namespace ui::updates
