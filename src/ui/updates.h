// The window side of the maker's server: the daily check and its schedule, the hand-over of each
// verified server record to the update offer, the notice and the news strip, the update offer
// itself (a checked installer fetched in the background and offered, or the download page named
// once per version), the waiting installer at start, and "Check for updates".
//
// Where the system does not install (core::update::INSTALLS false), no installer is fetched or
// started: every offer names the product's website once per version, and a check by hand finds
// nothing to fetch. Everything here runs on the interface thread except the check and the
// download, each on a thread of its own that answers through a relay.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/server.h"

class QMessageBox;
class QPushButton;
class QTimer;

namespace ui::main_window {
class Main;
}

namespace ui::updates {

// The settings key of the version whose "New version available" message was shown last.
inline constexpr const char* TOLD_KEY = "update/told";
// The daily check's status words: a fresh verified record became the latest one; the server
// answered but its answer was refused; no answer at all.
inline constexpr const char* STATUS_UPDATED = "updated";
inline constexpr const char* STATUS_REFUSED = "refused";
inline constexpr const char* STATUS_OFFLINE = "offline";
// The schedule: the next check a day after one that got an answer, an hour after one that got
// none.
inline constexpr int DAY_MS = 24 * 60 * 60 * 1000;
inline constexpr int RETRY_MS = 60 * 60 * 1000;

// The stored default "auto_update", read afresh from the store at every call.
bool auto_update();
// The record's sha256 as text: empty when it is missing or empty.
std::string checksum_text(const core::server::Record& record);
// Whether a checksum text is exactly 64 hexadecimal digits, either case.
bool usable(const std::string& checksum);
// Text made safe inside HTML: & < > " ' become character references.
QString escape(const QString& text);
// Whether this run fetches and offers installers (INSTALLS, unless a test opened the road).
bool installs();

// The maker's server asked once a day on a thread of its own, one check at a time. Every check
// ends on the interface thread with `answered` (status word) and then each reply that waited for
// it, once, with the same word.
class DailyCheck : public QObject {
  Q_OBJECT
 public:
  using Reply = std::function<void(const QString& status)>;
  // A blocking check: true when a fresh answer became the record; throws when there was no
  // answer. Empty: core::server::check.
  using Check = std::function<bool()>;

  DailyCheck(Reply answered, QObject* parent = nullptr, Check check = {});

  // The first check now; later ones on the schedule.
  void start();
  // A check at once, or the one under way joined; `reply` runs once when it ends.
  void check_now(Reply reply);
  // Whether a check is under way.
  bool running() const { return running_; }
  // Milliseconds until the next scheduled check; -1 when none is scheduled.
  int next_in_ms() const;

 private:
  void begin();
  void landed(const QString& status);

  Reply answered_;
  Check check_;
  QTimer* timer_ = nullptr;
  bool running_ = false;
  std::vector<Reply> waiting_;
};

// The update offer and the record's hand-over for one window, with the run's state.
class Updates : public QObject {
  Q_OBJECT
 public:
  // Lives as a child of `w`, whose settings store keeps "update/told" and which parents every box.
  explicit Updates(main_window::Main& w);

  // Acts on the record's offer: a download started for a usable checksum (once per version and
  // run), else the download page named once per version. Never waits.
  void tell_about_update(const std::optional<core::server::Record>& found);
  // A download's answer: `installer` empty when it failed. Asks "Install now" / "Later" unless
  // automatic updates are on and no check by hand is pending.
  void offer_install(const QString& version, const QString& installer, const std::string& sha256);
  // The question's close: starts the installer when "Install now" closed it, then quits.
  void answered(QMessageBox* box, QPushButton* install_now, const QString& installer,
                const std::string& sha256);
  // At start: starts the installer of the record's newer version when automatic updates are on
  // and it is on disk and still checks. True when it started (the program then ends with 0).
  bool install_waiting(const std::optional<core::server::Record>& record);

  // The record to the update offer, the server notice and the news strip, in that order.
  void pass_on_record(const std::optional<core::server::Record>& record);
  // The daily check's listener: the latest record passed on, whatever the status.
  void server_answered(const QString& status);
  // "Check for updates": the run state reset, then a check at once whose end `reply` tells.
  void check_for_update();
  // The check by hand's answer to the operator.
  void reply(const QString& status);

  // Starts the daily check (first check now); its answers go to server_answered.
  void start_daily(DailyCheck::Check check = {});
  // Makes the daily check without starting it, when there is none yet.
  void make_daily(DailyCheck::Check check = {});

  // Versions whose download started in this run; versions whose installer arrived; a check by
  // hand pending.
  std::set<QString> fetching;
  std::set<QString> offered;
  bool by_hand = false;
  DailyCheck* daily = nullptr;
  // Ends the event loop after an installer started (QCoreApplication::quit by default).
  std::function<void()> quit;

 private:
  main_window::Main& w_;
};

namespace detail {
// Opens or closes the road of fetching and offering installers (none: INSTALLS). For tests.
void set_installs(std::optional<bool> on);
// The text of the check by hand's box for a status and the latest record; empty for no box.
QString reply_text(const QString& status, const std::optional<core::server::Record>& record);
}  // namespace detail

}  // namespace ui::updates
