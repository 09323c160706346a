// The phone link's desktop side: the stored secret and paired phones, the listener on a thread of
// its own, the pairing window with its QR codes and the paired-phones list, the photo-folder and
// firewall help, and the badge on the "Phone…" button.
//
// The enrollment secret and the device tokens are kept in protected storage (the desktop keyring
// when one takes a write, else a file of the application-data folder readable by its owner only),
// never in the settings file. Phones pair with a one-time code that the pairing window asks the
// registry for each time it is shown and after every phone that paired.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPixmap>
#include <QSettings>
#include <QString>
#include <QThread>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/discover.h"
#include "core/receive.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QGroupBox;

namespace ui::phone {

// ---------------------------------------------------------------------- settings and secrets

// The firewall setup script in `dir` (by default the program's own folder), when it is there.
std::optional<QString> setup_script();
std::optional<QString> setup_script(const std::filesystem::path& dir);
// "phone/pc_name", else the computer's host name.
QString pc_name(const QSettings& s);
// "phone/inbox_dir" when it names a folder that exists now; else none (the default inbox).
std::optional<QString> inbox_path(const QSettings& s);
// The registry of the stored secret and phones, pairing closed; makes and stores a secret when
// there is none (taking over the single token of older versions). Every change of its table is
// stored, from whichever thread made it.
std::shared_ptr<core::receive::Registry> build_registry(QSettings& s);
// Whether a phone is paired (a stored phone, or the older single token). Only reads.
bool has_paired_phone(const QSettings& s);
// The stored table; empty when absent or damaged.
core::receive::DeviceTable _load_devices(const QSettings& s);
// Stores the whole table (protected); false when nothing could take the write.
bool _save_devices(QSettings& s, const core::receive::DeviceTable& table);
// The table as JSON text: {"token": "name", ...}, in table order, non-ASCII as \u escapes.
std::string devices_json(const core::receive::DeviceTable& table);

// Protected storage of one secret-bearing setting ("phone/enroll", "phone/devices").
namespace secrets {
// The keyring's value, else the protected file's, else a plain value left in the settings by an
// older version; none when none holds one.
std::optional<std::string> read(const QSettings& s, const QString& key);
// Writes to the keyring, else to the protected file; once written, a plain copy in the settings
// is removed. False when neither took the write (nothing is removed then).
bool write(QSettings& s, const QString& key, const std::string& value);
// The protected file of a key: "<application-data folder>/secrets/<key with '/' as '_'>".
std::filesystem::path file_for(const QString& key);
// Tests: whether the keyring is tried (by default: when a session bus is named).
void set_keyring_enabled(std::optional<bool> on);
bool keyring_enabled();
}  // namespace secrets

// ----------------------------------------------------------------------------------- listener

// The phone link's listener: owns the receiver's server (bound on construction), serves it on its
// own thread beside the LAN announcement, and turns the receiver's calls into queued signals.
class PhoneServer : public QThread {
  Q_OBJECT
 public:
  // Binds the server (port 8765, or a port the system chooses). Throws core::errors::OSError
  // when no port can be bound. `settings` must outlive the listener.
  PhoneServer(std::shared_ptr<core::receive::Registry> registry, QSettings* settings);
  // A running listener is never destroyed: stop() it first.
  ~PhoneServer() override;

  void set_inbox_dir(const std::optional<QString>& folder);
  QString set_pc_name(const QString& name);
  // Ends the announcement and the serve loop, releases the port, waits up to 3 s for the thread.
  void stop();

  std::shared_ptr<core::receive::Registry> registry;
  QSettings* _settings;
  std::unique_ptr<core::receive::Server> server;
  int port = 0;
  core::discover::StopEvent _quiet;

  // Seams for tests: the LAN announcement (blocking until the stop event) and the firewall check.
  using Announcer = std::function<void(int port, const std::string& token,
                                       const core::discover::StopEvent& stop,
                                       const std::string& name)>;
  static Announcer& announcer();
  static std::function<std::string()>& firewall_check();
  // The address the server binds: every IPv4 interface; tests bind 127.0.0.1.
  static std::string& bind_host();

 Q_SIGNALS:
  void arrived(const QString& path, const QString& name, const QString& device);
  void pinged();
  void blocked(const QString& reason);
  void paired(const QString& name);

 protected:
  void run() override;

 private:
  std::thread announcement_;
  std::mutex announcement_lock_;
  bool stopped_ = false;
};

// --------------------------------------------------------------------------------- QR picture

// A QR code (level M, 2-module quiet zone) enlarged by the largest whole factor that fits
// `target`; a null pixmap when no code can be made (logged).
QPixmap qr_pixmap(const QString& text, int target = 280);

// This PC's address for the pairing codes (core::receive::lan_ip; tests answer 127.0.0.1).
std::function<std::string()>& lan_ip_of();

// ----------------------------------------------------------------------------- pairing window

class PairDialog : public QDialog {
  Q_OBJECT
 public:
  // `app_live` chooses the layout with the phone app's code (the build's PHONE_APP_LIVE);
  // `script` is the firewall setup script offered by the Allow button (none: no button).
  PairDialog(QWidget* parent, PhoneServer* server,
             std::optional<bool> app_live = std::nullopt,
             std::optional<QString> script = setup_script());

  // Pairing window.
  void _refresh_pc_name();
  void _edit_pc_name();
  void _said(const QString& text);
  void _connected();
  // Asks the registry for a fresh one-time code and redraws both codes with it (pairing opens).
  void _new_code();

  // Paired-phones list.
  void _refresh_devices();
  QWidget* _device_row(const QString& token, const QString& name, std::optional<double> seen);
  static std::pair<QString, QString> _since(std::optional<double> seconds);
  void _rename(QString token, QString name);
  void _revoke(QString token, QString name);

  // Photo folder and firewall help.
  QString inbox_folder() const;
  void _open_inbox();
  void _change_inbox();
  void _blocked(const QString& reason);
  void _run_setup();

  PhoneServer* server;
  bool app_live;
  std::optional<QString> script;
  QLabel* _pc_label = nullptr;
  QLabel* state = nullptr;
  QLabel* code = nullptr;
  QLabel* address = nullptr;
  QLabel* web_code = nullptr;
  QLabel* web_address = nullptr;
  QLabel* note = nullptr;
  QPushButton* _edit_btn = nullptr;
  QPushButton* _folder_btn = nullptr;
  QPushButton* _change_folder_btn = nullptr;
  QPushButton* allow_btn = nullptr;
  QGroupBox* _devices_box = nullptr;
  QVBoxLayout* _devices_form = nullptr;
  QTimer* _dash = nullptr;
  QTimer* _nudge = nullptr;
  // Fires before the shown code runs out, for a fresh one.
  QTimer* _renew = nullptr;
  // The addresses of the code shown now.
  QString uri;
  QString web;

  // Seams for tests: the folder picker, the text question and the yes/no question.
  std::function<QString(QWidget*, const QString& caption, const QString& start)> pick_folder;
  std::function<std::optional<QString>(QWidget*, const QString& title, const QString& label,
                                       const QString& text)>
      ask_text;
  std::function<bool(QWidget*, const QString& title, const QString& text)> ask_yes;
  // Opening the setup script (false: it could not be started).
  std::function<bool(const QString& script)> open_script;
  // Seconds before a shown code's end at which a fresh one is made.
  static constexpr int RENEW_EARLY_S = 30;

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void draw_codes();
};

// ------------------------------------------------------------------------------------- badge

// A phone heard from less than this many seconds ago counts as connected.
inline constexpr double LIVE_FOR = 30;

// (live, words) for the registry's status rows.
std::pair<bool, QString> badge_text(const std::vector<core::receive::StatusRow>& rows);

// Decorates `button`, whose child it becomes: a dot that says whether a paired phone is connected,
// and the connected phones named above the button's own tooltip; refreshed at once and every
// REFRESH_MS. `server_of` answers the window's listener (a PhoneServer), or null.
class PhoneBadge : public QObject {
  Q_OBJECT
 public:
  static constexpr int REFRESH_MS = 2000;
  PhoneBadge(QAbstractButton* button, std::function<QObject*()> server_of);

  void refresh();
  static QIcon _dot(const QString& colour);
  // The tooltip the button had when the badge was made.
  const QString& kept_tip() const { return tip_; }

  bool live = false;
  QString words;
  // Whether a dot shows now (a phone is paired), and its colour.
  bool dotted = false;

 private:
  QAbstractButton* button_;
  std::function<QObject*()> server_of_;
  QString tip_;
  QTimer* timer_;
};

}  // namespace ui::phone
