#pragma once

// The phone link's receiver: who may send (the registry of paired phones and their tokens), the
// HTTP/1.1 listener through which phones on the shop's Wi-Fi pair and send photos into the inbox,
// the phone page for a phone without the app, the cleaners that make what a stranger sent safe to
// show, and the firewall judgement. No Qt: the desktop side turns the callbacks into signals.
//
// Every route that acts checks a secret in constant time; uploads declare a capped length and must
// open as a picture before they are stored under a name the PC chooses. The listener is our own:
// a reactor thread holds waiting connections and half-read heads (so slow senders cost a socket,
// not a thread), and a pool of workers answers complete requests.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace core::receive {

// The TCP port tried first.
inline constexpr int PORT = 8765;
// The largest upload body accepted (60 MiB; that size itself is accepted).
inline constexpr std::int64_t MAX_BYTES = 62914560;
// The most body bytes read and dropped before a refusal, and the budget of a linger.
inline constexpr std::int64_t DRAIN_MAX = 1048576;
// The scheme of the pairing address for the phone app.
inline constexpr std::string_view SCHEME = "vessanto";
// The only characters a displayed file name keeps.
inline constexpr std::string_view KEEP =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ._-";
// The most phones paired at once; further pairings are refused.
inline constexpr std::size_t MAX_PHONES = 50;
// How long a pairing code stays valid at most (seconds), while pairing is open.
inline constexpr double PAIRING_SECONDS = 600;

// The firewall messages.
extern const std::string BLOCKED;
extern const std::string NOT_ALLOWED;

// Image format (as the codec layer names it) to file extension, in order; "HEIF" is present only
// where HEIF pictures can be read.
const std::vector<std::pair<std::string, std::string>>& EXT();

// ------------------------------------------------------------------------------ tokens, registry

// 16 bytes of the system's secure random source as 32 lower-case hex digits.
std::string new_token();

// "vessanto://HOST:PORT?t=TOKEN" and "http://HOST:PORT/w?t=TOKEN", nothing escaped.
std::string pair_uri(const std::string& host, int port, const std::string& token);
std::string web_uri(const std::string& host, int port, const std::string& token);

// One paired phone as the dashboard lists it: seconds since it was last recognised (monotonic
// clock), or none when it has not been since the registry was made.
struct StatusRow {
  std::string name;
  std::string token;
  std::optional<double> age;
  bool operator==(const StatusRow&) const = default;
};

// Token to name, in table order.
using DeviceTable = std::vector<std::pair<std::string, std::string>>;

// Who may send photos to this PC and what each phone is called. Shared by the request threads and
// the interface thread; one lock (not re-entrant) guards the table and the last-seen times, and the
// change callback runs under it, so it must not call back into the registry.
//
// Pairing: the stored enrollment code `enroll` never changes and is the source of the LAN
// announcement's fingerprint, but it does not pair phones, since it stays in the address on every
// phone that ever scanned it. Opening pairing mints a one-time pairing code instead: it pairs one
// phone, while pairing stays open and for at most PAIRING_SECONDS.
class Registry {
 public:
  using OnChange = std::function<void(const DeviceTable&)>;

  // `enroll` is kept unchanged; `devices` is copied. With `pairing` true, pairing starts open
  // with a fresh code (read it with pairing_code()).
  explicit Registry(std::string enroll, DeviceTable devices = {}, OnChange on_change = {},
                    bool pairing = true);

  const std::string& enroll() const { return enroll_; }

  // The paired phone's name for a token, stamping it as seen now; none for anything else (the
  // empty token, the enrollment code, a pairing code). Every row is compared, in constant time.
  std::optional<std::string> name_for(const std::optional<std::string>& token);
  // HMAC-SHA256 of `message` keyed by the token whose SHA-256 hex is `device_id`, as 64 hex
  // digits; none for an id no paired phone has. Stamps nothing.
  std::optional<std::string> proof(const std::string& device_id, const std::string& message);
  // One row per phone, freshest first, never-seen phones last in table order.
  std::vector<StatusRow> status() const;
  // Whether `token` is the current pairing code (constant time). A code stays recognised after
  // pairing closed, expired or was used, so the sender can be told that pairing is closed.
  bool is_enroll(const std::optional<std::string>& token) const;
  // Mints a token for a new phone (an empty name becomes "a phone") and uses up the pairing
  // code; none when MAX_PHONES are paired already.
  std::optional<std::string> enroll_device(const std::string& name);
  // Removes a phone; true when it was paired.
  bool revoke(const std::string& token);
  // Renames a phone (the name as passed); true when it was paired.
  bool rename(const std::string& token, const std::string& name);
  // A copy of the table.
  DeviceTable devices() const;

  // Opens pairing with a fresh one-time code (or with `code` when given), valid for at most
  // PAIRING_SECONDS, and returns it. The pairing window calls it when it is shown, and again for
  // a fresh code after each phone paired.
  std::string open_pairing(std::optional<std::string> code = std::nullopt);
  // Uses up the pairing code for one pairing: true when pairing was open with a live code (then
  // it pairs nothing more), false otherwise. Two phones presenting one code cannot both pass.
  bool claim_pairing();
  // Closes pairing; the code pairs nothing more.
  void close_pairing();
  // Whether pairing is open with a code that is neither used nor expired.
  bool pairing() const;
  // The current pairing code (the last one minted), or empty.
  std::string pairing_code() const;

  // The monotonic clock in seconds; tests move it.
  std::function<double()> clock;

 private:
  void persist_locked();

  const std::string enroll_;
  DeviceTable devices_;
  std::vector<std::pair<std::string, double>> seen_;
  OnChange on_change_;
  mutable std::mutex lock_;
  mutable std::mutex pairing_lock_;
  bool pairing_open_ = false;
  bool code_used_ = false;
  double code_made_ = 0;
  std::string code_;
};

// ------------------------------------------------------------------- names, shop, inbox, address

// The sender's file name for display only: last path part, characters of KEEP, at most 60,
// without dots and spaces at its ends; "photo.jpg" when nothing is left.
std::string safe_name(const std::optional<std::string>& raw);
// A phone's name for display: printable characters but < > & " CR LF TAB, single-spaced,
// at most 40 characters; "a phone" when nothing is left.
std::string safe_label(const std::optional<std::string>& raw);
// Sets the shop's name that the phone page shows (white space joined, at most 60 characters).
void set_shop_name(const std::optional<std::string>& name);
std::string shop_name();
// The default inbox: "inbox" beside the models folder, created when missing. Throws
// core::errors::OSError when it cannot be created.
std::filesystem::path inbox_dir();
// This PC's IPv4 address on the local network (the one used to leave the machine); "127.0.0.1"
// without a network. Sends nothing.
std::string lan_ip();

// ------------------------------------------------------------------------------- photos, page

// Writes verified picture bytes into `folder` (empty: inbox_dir) as "phone-YYYYmmdd-HHMMSS"
// [-N] plus the extension of the real format, created exclusively; returns the path. A write that
// fails part-way removes the file. Throws core::errors::OSError.
std::filesystem::path save_photo(const std::vector<std::uint8_t>& body,
                                 const std::filesystem::path& folder = {});

// The phone page as served; `app_live` defaults to PHONE_APP_LIVE, `shop` to shop_name().
std::string page(std::optional<bool> app_live = std::nullopt,
                 std::optional<std::string> shop = std::nullopt);
// The page's fixed text, with its app-line markers and the SHOPNAME placeholder.
extern const std::string PAGE;

// ---------------------------------------------------------------------------------- firewall

// Reads the firewall query's line "categories|blocks|allows|profiles on": BLOCKED, NOT_ALLOWED
// or empty. Never fails.
std::string judge_firewall(const std::string& out, bool installed = true);
// How long the firewall query may run.
inline constexpr double FIREWALL_SECONDS = 20;
// Asks PowerShell (FIREWALL_SECONDS at most, unless told otherwise) how the firewall treats this
// program and judges the answer; empty when nothing looks wrong or the check cannot run (logged).
std::string blocked_reason(bool installed = true, double limit_seconds = FIREWALL_SECONDS);
// The fixed PowerShell script of the query; the executable's path reaches it through the
// environment variable QUORVEL_EXE.
extern const std::string FIREWALL_SCRIPT;

// --------------------------------------------------------------------------------- listener

// Calls of the host, made on the request's thread; a failure is logged and the request goes on.
using OnPhoto = std::function<void(const std::string& path, const std::string& display_name,
                                   const std::string& phone)>;
using OnPing = std::function<void()>;
using OnPair = std::function<void(const std::string& phone)>;

// Limits of the listener: workers answering complete requests; connections held per sender
// address and in all; seconds for a whole request head (and the idle time of a kept connection),
// for one read or write, and for a whole upload body; refused credentials per address within a
// minute before the address is turned away (429) for a minute.
inline constexpr int WORKERS = 16;
inline constexpr int PER_ADDRESS = 8;
inline constexpr int MAX_CONNECTIONS = 512;
inline constexpr double HEAD_SECONDS = 30;
inline constexpr double READ_SECONDS = 30;
inline constexpr double BODY_SECONDS = 600;
inline constexpr int REFUSALS_ALLOWED = 10;

struct ServerOptions {
  std::optional<std::string> token;  // the older single-secret form (no registry)
  OnPhoto on_photo;
  OnPing on_ping;
  int port = PORT;
  std::string host = "0.0.0.0";
  std::optional<std::filesystem::path> inbox;
  std::shared_ptr<Registry> registry;
  OnPair on_pair;
  std::optional<std::string> pc_name;
  // How long a sender has for a whole request head (also the idle time of a kept connection).
  double head_seconds = HEAD_SECONDS;
};

namespace detail {
struct Conn;
class ServerCore;
}  // namespace detail

// The phone listener: bound on construction, serving inside serve_forever.
class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Handles connections until shutdown(); runs the workers meanwhile.
  void serve_forever();
  // Asks serve_forever to end and waits until it has (asked before it began, it ends at once);
  // every open connection is shut and every worker joined.
  void shutdown();
  // Closes the listening socket.
  void server_close();
  // The bound host and port.
  std::pair<std::string, int> server_address() const;

  std::shared_ptr<Registry> registry() const;
  std::string pc_name() const;
  void set_pc_name(const std::string& name);
  std::optional<std::filesystem::path> inbox() const;
  void set_inbox(std::optional<std::filesystem::path> folder);

 private:
  friend std::unique_ptr<Server> make_server(ServerOptions options);
  explicit Server(std::unique_ptr<detail::ServerCore> core);
  std::unique_ptr<detail::ServerCore> core_;
};

// Builds the listener bound on (host, port), or on a port the system chooses when that cannot be
// bound (a failure of that second bind is thrown as core::errors::OSError).
std::unique_ptr<Server> make_server(ServerOptions options = {});

// make_server with these, then serve until another thread shuts it down (through `started`,
// which receives the server once it is bound).
void serve(ServerOptions options, const std::function<void(Server&)>& started = {});

// The route of a request target: before the first "?", trailing "/" removed, "/" when empty.
std::string route(std::string_view target);

}  // namespace core::receive
