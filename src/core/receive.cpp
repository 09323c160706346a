// The phone link's registry, cleaners, photo writing and firewall judgement. The listener is in
// receive_server.cpp and the page text in receive_page.cpp.

#include "core/receive.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "core/background.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/http_head.h"
#include "core/log.h"
#include "core/unicode.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/system.h"

namespace core::receive {

namespace {

core::log::Logger& log() {
  static core::log::Logger& logger = core::log::get_logger("core.receive");
  return logger;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return hex(d, sizeof d);
}

std::string hmac_hex(const std::string& key, const std::string& message) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), d, &n);
  return hex(d, n);
}

// Compares two secrets in time that depends only on their lengths. Texts are already UTF-8 bytes
// (header values arrive as ISO-8859-1 characters and are written as UTF-8 when read), so the
// byte string of a value is its text as held.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    volatile int sink = CRYPTO_memcmp(a.data(), a.data(), a.size());
    (void)sink;
    return false;
  }
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// UTF-8 to code points; a byte that starts no valid sequence becomes U+FFFF (unassigned, so the
// label cleaner drops it).
std::u32string code_points(const std::string& s) { return core::unicode::decode(s, 0xFFFF); }

std::string utf8(const std::u32string& s) { return core::unicode::encode(s); }

// White space as text splitting knows it (the ASCII controls and the Unicode spaces).
bool is_white(char32_t c) {
  return (c >= 9 && c <= 13) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Splits at white space and joins the words with single spaces.
std::u32string single_spaced(const std::u32string& s) {
  std::u32string out;
  bool pending = false;
  for (char32_t c : s) {
    if (is_white(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(U' ');
    pending = false;
    out.push_back(c);
  }
  return out;
}

std::mutex shop_lock;
std::string shop_value;

}  // namespace

const std::string BLOCKED =
    "Windows Firewall is set to block this app on this Wi-Fi, so the phone cannot get through "
    "\u2014 it will say it found this PC but got no answer.\n"
    "\n"
    "Fix it: click Allow the phone to connect in this window (or Allow photos from a phone in "
    "the Start menu) and say Yes when Windows asks. Then scan the code again. The Wi-Fi does not "
    "need to be set to Private.";

const std::string NOT_ALLOWED =
    "Phones cannot connect yet. Windows has not been allowed to let phones reach Quorvel \u2014 "
    "this happens when No was pressed when Windows asked, during the install.\n"
    "\n"
    "Fix it once, either way:\n"
    "1.  Click Allow the phone to connect below, and press Yes when Windows asks.\n"
    "2.  Or install Quorvel again: keep \u201cLet phones on this Wi-Fi send photos\u201d ticked, "
    "and press Yes when Windows asks.\n"
    "\n"
    "Until then photos from a phone will not arrive. Everything else in Quorvel works as normal.";

const std::vector<std::pair<std::string, std::string>>& EXT() {
  static const auto table = [] {
    std::vector<std::pair<std::string, std::string>> t{
        {"JPEG", ".jpg"}, {"PNG", ".png"}, {"WEBP", ".webp"}, {"TIFF", ".tif"}, {"BMP", ".bmp"}};
    if (core::codecs::heif_available()) t.emplace_back("HEIF", ".heic");
    return t;
  }();
  return table;
}

// ----------------------------------------------------------------------------------- tokens

std::string new_token() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("the secure random source failed");
  return hex(b, sizeof b);
}

std::string pair_uri(const std::string& host, int port, const std::string& token) {
  return std::string(SCHEME) + "://" + host + ":" + std::to_string(port) + "?t=" + token;
}

std::string web_uri(const std::string& host, int port, const std::string& token) {
  return "http://" + host + ":" + std::to_string(port) + "/w?t=" + token;
}

// --------------------------------------------------------------------------------- registry

Registry::Registry(std::string enroll, DeviceTable devices, OnChange on_change, bool pairing)
    : clock(monotonic_seconds),
      enroll_(std::move(enroll)),
      devices_(std::move(devices)),
      on_change_(std::move(on_change)) {
  if (pairing) open_pairing();
}

std::optional<std::string> Registry::name_for(const std::optional<std::string>& token) {
  const std::string raw = token.value_or("");
  std::lock_guard g(lock_);
  std::optional<std::string> name, matched;
  for (const auto& [t, n] : devices_) {
    if (same_secret(raw, t)) {  // no early stop: every row is compared
      name = n;
      matched = t;
    }
  }
  if (matched) {
    double now = clock();
    auto it =
        std::find_if(seen_.begin(), seen_.end(), [&](auto& s) { return s.first == *matched; });
    if (it == seen_.end())
      seen_.emplace_back(*matched, now);
    else
      it->second = now;
  }
  return name;
}

std::optional<std::string> Registry::proof(const std::string& device_id,
                                           const std::string& message) {
  std::optional<std::string> key;
  {
    std::lock_guard g(lock_);
    for (const auto& row : devices_)
      if (same_secret(device_id, sha256_hex(row.first))) key = row.first;
  }
  if (!key) return std::nullopt;
  return hmac_hex(*key, message);
}

std::vector<StatusRow> Registry::status() const {
  double now = clock();
  std::vector<StatusRow> rows;
  {
    std::lock_guard g(lock_);
    for (const auto& [t, n] : devices_) {
      StatusRow r{n, t, std::nullopt};
      for (const auto& [st, when] : seen_)
        if (st == t) r.age = now - when;
      rows.push_back(std::move(r));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const StatusRow& a, const StatusRow& b) {
    auto key = [](const StatusRow& r) { return std::pair(!r.age.has_value(), r.age.value_or(0)); };
    return key(a) < key(b);
  });
  return rows;
}

bool Registry::is_enroll(const std::optional<std::string>& token) const {
  std::string code = pairing_code();
  if (code.empty()) return false;
  return same_secret(token.value_or(""), code);
}

std::optional<std::string> Registry::enroll_device(const std::string& name) {
  std::string token = new_token();
  {
    std::lock_guard g(lock_);
    if (devices_.size() >= MAX_PHONES) return std::nullopt;
    devices_.emplace_back(token, name.empty() ? "a phone" : name);
    persist_locked();
  }
  std::lock_guard p(pairing_lock_);
  code_used_ = true;
  return token;
}

bool Registry::revoke(const std::string& token) {
  std::lock_guard g(lock_);
  auto it =
      std::find_if(devices_.begin(), devices_.end(), [&](auto& r) { return r.first == token; });
  if (it == devices_.end()) return false;
  devices_.erase(it);
  std::erase_if(seen_, [&](auto& s) { return s.first == token; });
  persist_locked();
  return true;
}

bool Registry::rename(const std::string& token, const std::string& name) {
  std::lock_guard g(lock_);
  auto it =
      std::find_if(devices_.begin(), devices_.end(), [&](auto& r) { return r.first == token; });
  if (it == devices_.end()) return false;
  it->second = name;
  persist_locked();
  return true;
}

DeviceTable Registry::devices() const {
  std::lock_guard g(lock_);
  return devices_;
}

void Registry::persist_locked() {
  if (!on_change_) return;
  try {
    on_change_(DeviceTable(devices_));
  } catch (...) {
    log().exception("saving the list of paired phones failed");
  }
}

std::string Registry::open_pairing(std::optional<std::string> code) {
  std::string fresh = code && !code->empty() ? *code : new_token();
  std::lock_guard p(pairing_lock_);
  code_ = fresh;
  code_made_ = clock();
  code_used_ = false;
  pairing_open_ = true;
  return fresh;
}

bool Registry::claim_pairing() {
  std::lock_guard p(pairing_lock_);
  if (!pairing_open_ || code_used_ || clock() - code_made_ > PAIRING_SECONDS) return false;
  code_used_ = true;
  return true;
}

void Registry::close_pairing() {
  std::lock_guard p(pairing_lock_);
  pairing_open_ = false;
}

bool Registry::pairing() const {
  std::lock_guard p(pairing_lock_);
  return pairing_open_ && !code_used_ && clock() - code_made_ <= PAIRING_SECONDS;
}

std::string Registry::pairing_code() const {
  std::lock_guard p(pairing_lock_);
  return code_;
}

// --------------------------------------------------------------------------------- cleaners

std::string safe_name(const std::optional<std::string>& raw) {
  std::string s = raw.value_or("");
  std::replace(s.begin(), s.end(), '\\', '/');
  // A drive prefix ("C:") in front of the whole text goes, as the Windows path rules have it.
  std::u32string cps = code_points(s);
  if (cps.size() >= 2 && cps[1] == U':') cps.erase(0, 2);
  auto slash = cps.rfind(U'/');
  if (slash != std::u32string::npos) cps.erase(0, slash + 1);
  std::string kept;
  for (char32_t c : cps)
    if (c < 0x80 && KEEP.find(static_cast<char>(c)) != std::string_view::npos)
      kept.push_back(static_cast<char>(c));
  if (kept.size() > 60) kept.resize(60);
  auto first = kept.find_first_not_of(". ");
  if (first == std::string::npos) return "photo.jpg";
  auto last = kept.find_last_not_of(". ");
  return kept.substr(first, last - first + 1);
}

std::string safe_label(const std::optional<std::string>& raw) {
  std::u32string kept;
  for (char32_t c : code_points(raw.value_or(""))) {
    if (c == U'<' || c == U'>' || c == U'&' || c == U'"' || c == U'\r' || c == U'\n' || c == U'\t')
      continue;
    if (c != U' ') {
      int8_t cat = u_charType(static_cast<UChar32>(c));
      if (cat == U_CONTROL_CHAR || cat == U_FORMAT_CHAR || cat == U_SURROGATE ||
          cat == U_PRIVATE_USE_CHAR || cat == U_UNASSIGNED || cat == U_SPACE_SEPARATOR ||
          cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR)
        continue;
    }
    kept.push_back(c);
  }
  kept = single_spaced(kept);
  if (kept.size() > 40) kept.resize(40);
  return kept.empty() ? "a phone" : utf8(kept);
}

void set_shop_name(const std::optional<std::string>& name) {
  std::u32string s = single_spaced(code_points(name.value_or("")));
  if (s.size() > 60) s.resize(60);
  std::string text = utf8(s);
  std::lock_guard g(shop_lock);
  shop_value.swap(text);
}

std::string shop_name() {
  std::lock_guard g(shop_lock);
  return shop_value;
}

std::filesystem::path inbox_dir() {
  std::filesystem::path folder =
      std::filesystem::path(core::background::default_model_dir()).parent_path() / "inbox";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec && !std::filesystem::is_directory(folder))
    core::errors::OSError::raise(ec.value(), folder.filename().string());
  return folder;
}

std::string lan_ip() {
  // Any routable public address serves: connecting a datagram socket sends nothing.
  platform::net::Socket probe;
  try {
    probe = platform::net::udp_socket();
  } catch (const std::system_error& e) {
    core::errors::OSError::raise(e.code().value());
  }
  try {
    return platform::net::route_local_address(probe.fd(), "1.1.1.1", 80);
  } catch (const std::system_error&) {
    return "127.0.0.1";
  }
}

// ----------------------------------------------------------------------------------- photos

std::filesystem::path save_photo(const std::vector<std::uint8_t>& body,
                                 const std::filesystem::path& folder_in) {
  std::filesystem::path folder = folder_in.empty() ? inbox_dir() : folder_in;
  std::string stamp = platform::system::format_local(std::time(nullptr), "phone-%Y%m%d-%H%M%S");
  auto format = core::codecs::format_name(core::codecs::sniff(body));
  std::string ext = ".jpg";
  for (const auto& [f, e] : EXT())
    if (f == format) ext = e;
  for (long n = 0;; ++n) {
    std::string name = stamp + (n ? "-" + std::to_string(n) : "") + ext;
    std::filesystem::path path = folder / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      core::errors::OSError::raise(errno, name);
    }
    const std::uint8_t* p = body.data();
    std::size_t left = body.size();
    int err = 0;
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = w < 0 ? errno : EIO;
        break;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err) {
      // A picture cut short is worse than none: the inbox would show a broken photo.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      core::errors::OSError::raise(err, name);
    }
    return path;
  }
}

// --------------------------------------------------------------------------------- firewall

std::string judge_firewall(const std::string& out, bool installed) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::string_view s = out;
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  std::vector<std::string_view> parts;  // the last three fields, right to left
  for (int i = 0; i < 3; ++i) {
    auto bar = s.rfind('|');
    if (bar == std::string_view::npos) return "";
    parts.push_back(s.substr(bar + 1));
    s = s.substr(0, bar);
  }
  std::string_view categories = s;
  std::int64_t counts[3];
  for (int i = 0; i < 3; ++i) {
    std::string_view p = parts[2 - i];
    while (!p.empty() && ws(p.front())) p.remove_prefix(1);
    if (p.empty()) {
      counts[i] = 0;
      continue;
    }
    auto n = core::http_head::whole_number(p);
    if (!n) return "";
    counts[i] = *n;
  }
  auto [blocks, allows, on] = std::tuple(counts[0], counts[1], counts[2]);
  if (blocks != 0 && categories.find("Public") != std::string_view::npos) return BLOCKED;
  if (installed && on != 0 && allows == 0) return NOT_ALLOWED;
  return "";
}

const std::string FIREWALL_SCRIPT =
    "$c = (Get-NetConnectionProfile).NetworkCategory -join ','"
    ";$r = @(Get-NetFirewallApplicationFilter | Where-Object { $_.Program -ieq $env:QUORVEL_EXE }"
    " | ForEach-Object { $_ | Get-NetFirewallRule } | Where-Object { $_.Enabled -eq 'True' -and"
    " $_.Direction -eq 'Inbound' })"
    ";$b = @($r | Where-Object { $_.Action -eq 'Block' }).Count"
    ";$a = @($r | Where-Object { $_.Action -eq 'Allow' }).Count"
    ";$f = @(Get-NetFirewallProfile | Where-Object { $_.Enabled }).Count"
    ";Write-Output \"$c|$b|$a|$f\"";

std::string blocked_reason(bool installed, double limit_seconds) {
  try {
    // The script never changes; the executable's path travels in the environment, so no path
    // (quotes and all) can change what PowerShell runs.
    auto exe = platform::process::executable_path().string();
    platform::process::Result r;
    try {
      r = platform::process::run(
          "powershell", {"-NoProfile", "-NonInteractive", "-Command", FIREWALL_SCRIPT},
          {{"QUORVEL_EXE", exe}},
          std::chrono::milliseconds(static_cast<long>(limit_seconds * 1000)));
    } catch (const std::system_error& e) {
      core::errors::OSError as_os(e.code().value());
      log().warning("the firewall check could not run PowerShell (%s); skipped", as_os.type_name());
      return "";
    }
    if (r.timed_out) {
      log().warning("the firewall check took too long; skipped");
      return "";
    }
    return judge_firewall(r.out, installed);
  } catch (...) {
    log().exception("the firewall check failed");
    return "";
  }
}

}  // namespace core::receive
