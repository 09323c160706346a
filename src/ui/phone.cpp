// The phone link's desktop side: stored secrets and phones, the listener thread, the QR picture
// and the badge. The pairing window lives in phone_dialog.cpp.
#include "ui/phone.h"

#include <fcntl.h>
#include <qrencode.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "core/appdata.h"
#include "core/ascii_json.h"
#include "core/log.h"
#include "platform/net.h"
#include "platform/process.h"
#include "ui/preview.h"

namespace ui::phone {

namespace rc = core::receive;
namespace fs = std::filesystem;

namespace {

core::log::Logger& log() { return core::log::get_logger("ui.phone"); }

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s8(const QString& s) { return s.toStdString(); }

const QString ENROLL = "phone/enroll";
const QString DEVICES = "phone/devices";
const QString TOKEN = "phone/token";
const QString KEYRING_SERVICE = "Quorvel";

}  // namespace

// ------------------------------------------------------------------------- protected storage

namespace secrets {

namespace {

std::optional<bool>& keyring_override() {
  static std::optional<bool> on;
  return on;
}

// Runs a keyring job to its end on the calling (interface) thread, at most a few seconds.
bool run_job(QKeychain::Job* job) {
  QEventLoop loop;
  bool done = false;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  job->start();
  if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return done;
}

// Reads a protected file: a regular file of ours, not a link, readable by its owner only.
std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) log().warning("the phone link's secret file could not be read (errno %d)", errno);
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) == 0) {
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    out = std::move(text);
  } else {
    log().warning("the phone link's secret file is not the program's own; ignored");
  }
  ::close(fd);
  return out;
}

// Writes a protected file atomically (a private temporary file renamed over it); refuses a target
// that is a link or not ours.
bool write_file(const fs::path& path, const std::string& value) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().c_str(), 0700);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
    log().warning("the phone link's secret file is a link or not the program's own; not written");
    return false;
  }
  fs::path tmp = path;
  tmp += ".tmp-" + rc::new_token().substr(0, 8);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const char* p = value.data();
  std::size_t left = value.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

void set_keyring_enabled(std::optional<bool> on) { keyring_override() = on; }

bool keyring_enabled() {
  if (keyring_override()) return *keyring_override();
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus;
}

fs::path file_for(const QString& key) {
  QString name = key;
  name.replace('/', '_');
  return core::appdata::app_dir() / "secrets" / s8(name);
}

std::optional<std::string> read(const QSettings& s, const QString& key) {
  if (keyring_enabled() && QCoreApplication::instance()) {
    auto* job = new QKeychain::ReadPasswordJob(KEYRING_SERVICE);
    job->setAutoDelete(false);
    job->setKey(key);
    const bool done = run_job(job);
    // "Entry not found" proves nothing: the value may sit in the file when the keyring refused.
    if (done && job->error() == QKeychain::NoError) {
      std::string v = s8(job->textData());
      job->deleteLater();
      return v;
    }
    job->deleteLater();
  }
  if (auto v = read_file(file_for(key))) return v;
  const QString plain = s.value(key, QString()).toString();
  if (!plain.isEmpty()) return s8(plain);
  return std::nullopt;
}

bool write(QSettings& s, const QString& key, const std::string& value) {
  bool stored = false;
  if (keyring_enabled() && QCoreApplication::instance()) {
    auto* job = new QKeychain::WritePasswordJob(KEYRING_SERVICE);
    job->setAutoDelete(false);
    job->setKey(key);
    job->setTextData(q(value));
    stored = run_job(job) && job->error() == QKeychain::NoError;
    if (!stored) log().info("the keyring took no write (%s); the secret goes to a private file",
                            s8(job->errorString()));
    job->deleteLater();
    if (stored) {
      // An older copy in the file would outlive the keyring's; it goes.
      std::error_code ec;
      fs::remove(file_for(key), ec);
    }
  }
  if (!stored) stored = write_file(file_for(key), value);
  if (!stored) {
    log().error("the phone link's %s could not be stored", s8(key));
    return false;
  }
  if (s.contains(key)) {
    s.remove(key);
    s.sync();
  }
  return true;
}

}  // namespace secrets

// ----------------------------------------------------------------------------------- settings

std::optional<QString> setup_script() {
  fs::path exe;
  try {
    exe = fs::weakly_canonical(platform::process::executable_path());
  } catch (...) {
    return std::nullopt;
  }
  return setup_script(exe.parent_path());
}

std::optional<QString> setup_script(const fs::path& dir) {
  fs::path script = dir / "setup_phone.bat";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) return std::nullopt;
  return q(script.string());
}

QString pc_name(const QSettings& s) {
  const QString stored = s.value("phone/pc_name", QString()).toString();
  if (!stored.isEmpty()) return stored;
  try {
    return q(platform::net::host_name());
  } catch (...) {
    return QString();
  }
}

std::optional<QString> inbox_path(const QSettings& s) {
  const QString stored = s.value("phone/inbox_dir", QString()).toString();
  if (stored.isEmpty() || !QFileInfo(stored).isDir()) return std::nullopt;
  return stored;
}

std::string devices_json(const rc::DeviceTable& table) {
  core::ascii_json::Members m;
  for (const auto& [token, name] : table) m.emplace_back(token, name);
  return core::ascii_json::object(m);
}

namespace {

rc::DeviceTable parse_devices(const std::string& text) {
  rc::DeviceTable table;
  if (text.empty()) return table;
  try {
    auto doc = nlohmann::ordered_json::parse(text);
    if (!doc.is_object()) return table;  // the program never writes anything else
    for (auto it = doc.begin(); it != doc.end(); ++it)
      if (it.value().is_string()) table.emplace_back(it.key(), it.value().get<std::string>());
  } catch (...) {
  }
  return table;
}

// Stores every change of one registry's table. The registry calls `post` on whichever thread
// changed the table, under its own lock; the table is kept (only the latest matters: each change
// hands over the whole table) and written on the interface thread, where the keyring's jobs run.
class DevicesWriter : public QObject {
 public:
  DevicesWriter(QString file, QSettings::Format format)
      : file_(std::move(file)), format_(format) {
    if (auto* app = QCoreApplication::instance())
      connect(app, &QCoreApplication::aboutToQuit, this, [this] { flush(); });
  }
  ~DevicesWriter() override { flush(); }

  void post(const rc::DeviceTable& table) {
    std::lock_guard g(lock_);
    pending_ = table;
    if (posted_) return;
    posted_ = true;
    QMetaObject::invokeMethod(this, [this] { flush(); }, Qt::QueuedConnection);
  }

  void flush() {
    if (writing_) return;  // the outer call writes what arrived meanwhile
    writing_ = true;
    for (;;) {
      std::optional<rc::DeviceTable> table;
      {
        std::lock_guard g(lock_);
        table.swap(pending_);
        posted_ = false;
      }
      if (!table) break;
      QSettings s(file_, format_);
      _save_devices(s, *table);
    }
    writing_ = false;
  }

 private:
  QString file_;
  QSettings::Format format_;
  std::mutex lock_;
  std::optional<rc::DeviceTable> pending_;
  bool posted_ = false;
  bool writing_ = false;
};

}  // namespace

rc::DeviceTable _load_devices(const QSettings& s) {
  return parse_devices(secrets::read(s, DEVICES).value_or(""));
}

bool _save_devices(QSettings& s, const rc::DeviceTable& table) {
  return secrets::write(s, DEVICES, devices_json(table));
}

bool has_paired_phone(const QSettings& s) {
  if (!_load_devices(s).empty()) return true;
  return !s.value(TOKEN, QString()).toString().isEmpty();
}

std::shared_ptr<rc::Registry> build_registry(QSettings& s) {
  std::string enroll = secrets::read(s, ENROLL).value_or("");
  rc::DeviceTable table = _load_devices(s);
  bool token_kept = true;  // the older single token is in the protected table, or grants nothing
  if (enroll.empty()) {
    enroll = rc::new_token();
    secrets::write(s, ENROLL, enroll);
    const QString old = s.value(TOKEN, QString()).toString();
    if (!old.isEmpty() && table.empty()) {
      table.emplace_back(s8(old), "This phone");
      token_kept = _save_devices(s, table);
    }
  } else if (s.contains(ENROLL)) {
    // A plain secret left by an older version moves into protected storage.
    secrets::write(s, ENROLL, enroll);
  }
  if (s.contains(DEVICES)) _save_devices(s, table);
  // The older token leaves the settings once its phone is a row of the stored table: kept, it
  // would stay there in the clear and count as a paired phone after that row was removed.
  if (s.contains(TOKEN) && token_kept) {
    s.remove(TOKEN);
    s.sync();
  }
  std::shared_ptr<DevicesWriter> writer(new DevicesWriter(s.fileName(), s.format()),
                                        [](DevicesWriter* w) { w->deleteLater(); });
  auto persist = [writer](const rc::DeviceTable& t) { writer->post(t); };
  return std::make_shared<rc::Registry>(enroll, table, persist, false);
}

// ----------------------------------------------------------------------------------- listener

PhoneServer::Announcer& PhoneServer::announcer() {
  static Announcer a = [](int port, const std::string& token, const core::discover::StopEvent& stop,
                          const std::string& name) {
    core::discover::announce(port, token, stop, std::string(core::discover::GROUP),
                             core::discover::PORT, core::discover::PERIOD, name);
  };
  return a;
}

std::function<std::string()>& PhoneServer::firewall_check() {
  static std::function<std::string()> f = [] { return rc::blocked_reason(); };
  return f;
}

std::string& PhoneServer::bind_host() {
  static std::string host = "0.0.0.0";
  return host;
}

PhoneServer::PhoneServer(std::shared_ptr<rc::Registry> reg, QSettings* settings)
    : QThread(nullptr), registry(std::move(reg)), _settings(settings) {
  try {
    // No shop record is kept yet: the phone page names no shop.
    rc::set_shop_name(std::string());
  } catch (...) {
    log().exception("could not read the shop's name for the phone page");
  }
  rc::ServerOptions o;
  o.registry = registry;
  o.on_photo = [this](const std::string& path, const std::string& name, const std::string& dev) {
    Q_EMIT arrived(q(path), q(name), q(dev));
  };
  o.on_ping = [this] { Q_EMIT pinged(); };
  o.on_pair = [this](const std::string& name) { Q_EMIT paired(q(name)); };
  o.host = bind_host();
  o.pc_name = s8(pc_name(*settings));
  if (auto inbox = inbox_path(*settings)) o.inbox = fs::path(s8(*inbox));
  server = rc::make_server(std::move(o));
  port = server->server_address().second;
}

PhoneServer::~PhoneServer() {
  stop();
  // stop() waits 3 s at most; a thread still busy is left to end with the process.
  if (isRunning()) wait();
}

void PhoneServer::run() {
  const std::string reason = firewall_check() ? firewall_check()() : std::string();
  if (!reason.empty()) Q_EMIT blocked(q(reason));
  {
    std::lock_guard g(announcement_lock_);
    if (!stopped_) {
      const std::string token = registry->enroll();
      const std::string name = server->pc_name();
      const int p = port;
      Announcer a = announcer();
      announcement_ = std::thread([a, p, token, name, this] {
        try {
          if (a) a(p, token, _quiet, name);
        } catch (...) {
          log().exception("the phone link's announcement ended");
        }
      });
    }
  }
  server->serve_forever();
}

void PhoneServer::stop() {
  {
    std::lock_guard g(announcement_lock_);
    if (stopped_) return;
    stopped_ = true;
  }
  _quiet.set();
  // Never waits when the serve loop has not begun: it ends at once when it does.
  server->shutdown();
  server->server_close();
  if (announcement_.joinable()) announcement_.join();
  if (isRunning()) wait(QDeadlineTimer(3000));
}

void PhoneServer::set_inbox_dir(const std::optional<QString>& folder) {
  const QString f = folder.value_or(QString());
  _settings->setValue("phone/inbox_dir", f);
  _settings->sync();
  if (f.isEmpty())
    server->set_inbox(std::nullopt);
  else
    server->set_inbox(fs::path(s8(f)));
}

QString PhoneServer::set_pc_name(const QString& name) {
  const std::string clean = rc::safe_label(s8(name));
  _settings->setValue("phone/pc_name", q(clean));
  _settings->sync();
  server->set_pc_name(clean);
  return q(clean);
}

// --------------------------------------------------------------------------------- QR picture

std::function<std::string()>& lan_ip_of() {
  static std::function<std::string()> f = [] { return rc::lan_ip(); };
  return f;
}

QPixmap qr_pixmap(const QString& text, int target) {
  const QByteArray utf8 = text.toUtf8();
  QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) {
    log().error("the QR code could not be made (errno %d); the address is shown as text", errno);
    return QPixmap();
  }
  const int modules = code->width;
  const int w = modules + 4;
  cv::Mat img(w, w, CV_8UC3, cv::Scalar(255, 255, 255));
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1) img.at<cv::Vec3b>(y + 2, x + 2) = cv::Vec3b(0, 0, 0);
  QRcode_free(code);
  const int factor = std::max(1, target / w);
  cv::Mat big;
  cv::resize(img, big, cv::Size(w * factor, w * factor), 0, 0, cv::INTER_NEAREST);
  return ui::preview::pil2pix(big);
}

// -------------------------------------------------------------------------------------- badge

std::pair<bool, QString> badge_text(const std::vector<rc::StatusRow>& rows) {
  QStringList names;
  for (const auto& r : rows)
    if (r.age && *r.age < LIVE_FOR) names << q(r.name);
  if (!names.isEmpty()) return {true, QString("\u25CF ") + names.join(", ") + " connected"};
  return {false, QString("\u25CB Phone not connected \u2014 open the phone app")};
}

PhoneBadge::PhoneBadge(QAbstractButton* button, std::function<QObject*()> server_of)
    : QObject(button),
      button_(button),
      server_of_(std::move(server_of)),
      tip_(button->toolTip()),
      timer_(new QTimer(this)) {
  timer_->setInterval(REFRESH_MS);
  connect(timer_, &QTimer::timeout, this, &PhoneBadge::refresh);
  timer_->start();
  refresh();
}

QIcon PhoneBadge::_dot(const QString& colour) {
  QPixmap pix(10, 10);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(colour));
  p.drawEllipse(QRectF(1, 1, 8, 8));
  p.end();
  return QIcon(pix);
}

void PhoneBadge::refresh() {
  auto* server = qobject_cast<PhoneServer*>(server_of_ ? server_of_() : nullptr);
  std::vector<rc::StatusRow> rows;
  if (server && server->registry) rows = server->registry->status();
  if (rows.empty()) {
    live = false;
    words.clear();
    dotted = false;
    button_->setIcon(QIcon());
    button_->setToolTip(tip_);
    return;
  }
  std::tie(live, words) = badge_text(rows);
  dotted = true;
  button_->setIcon(_dot(live ? "#2e9e4f" : "#9aa3b8"));
  button_->setToolTip(words + "\n" + tip_);
}

}  // namespace ui::phone
