// The server record: signed answers in and out of the application-data folder, the pure readers
// of its notices, tips and update offer, and the posts to the maker's server.
#include "core/server.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>

#include "core/appdata.h"
#include "core/ed25519.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/https.h"
#include "core/log.h"
#include "core/pyjson.h"
#include "core/unicode.h"
#include "core/usage.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace core::server {

using nlohmann::json;

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("core.server");
  return l;
}

// ------------------------------------------------------------------------------------ texts

// What the server's own tools count as white space (Python's str.isspace).
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// UTF-8 to code points; the JSON reader has already refused text that is not UTF-8.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + k < s.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string encode(std::u32string_view s) { return core::unicode::encode(s); }

std::u32string_view strip32(std::u32string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Python's " ".join(text.split()).
std::string squeeze(std::string_view text) {
  std::u32string in = decode(text), out;
  bool gap = false;
  for (char32_t c : in) {
    if (is_space(c)) {
      gap = !out.empty();
    } else {
      if (gap) out.push_back(U' ');
      gap = false;
      out.push_back(c);
    }
  }
  return encode(out);
}

// Python's truth of a JSON value: null, false, 0, 0.0, "", [] and {} are false.
bool falsy(const json& v) { return !core::pyjson::truthy(v); }

// ASCII lower case: only ASCII letters can lower-case into "https://" or the tip titles.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool starts_https(const std::string& s) { return lower_ascii(s.substr(0, 8)) == "https://"; }

// The record's messages: `notices` when not empty, else `notice` alone, else none.
std::vector<Notice> messages(const std::optional<Record>& record) {
  if (!record) return {};
  if (!record->notices.empty()) return record->notices;
  if (record->notice) return {*record->notice};
  return {};
}

// One part of a version: blanks around, an optional sign, ASCII digits, within 64 bits.
std::optional<std::int64_t> version_part(std::string_view part) {
  std::u32string p(strip32(decode(part)));
  size_t i = 0;
  bool negative = false;
  if (i < p.size() && (p[i] == U'+' || p[i] == U'-')) negative = p[i++] == U'-';
  if (i == p.size()) return std::nullopt;
  // Magnitudes up to 2^63 (the most negative number) are read in unsigned arithmetic.
  std::uint64_t n = 0;
  const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  for (; i < p.size(); ++i) {
    if (p[i] < U'0' || p[i] > U'9') return std::nullopt;
    std::uint64_t digit = p[i] - U'0';
    if (n > (limit - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  if (negative) return n == 0 ? 0 : -static_cast<std::int64_t>(n - 1) - 1;
  return static_cast<std::int64_t>(n);
}

// ----------------------------------------------------------------------------- the record file

std::mutex& record_mutex() {
  static std::mutex m;
  return m;
}

struct KeyOverride {
  std::mutex mutex;
  std::optional<std::string> key;
};
KeyOverride& key_override() {
  static KeyOverride k;
  return k;
}

std::string maker_key() {
  std::lock_guard lock(key_override().mutex);
  if (key_override().key) return *key_override().key;
  return std::string(MAKER_KEY.begin(), MAKER_KEY.end());
}

std::filesystem::path record_path() { return core::appdata::app_dir() / RECORD_FILE; }

// The payload of a signed answer, once the maker's signature over it holds; none otherwise
// (`why` says which).
std::optional<json> verified_payload(std::string_view answer, std::string& why) {
  json envelope = json::parse(answer, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) {
    why = "it is not a JSON object";
    return std::nullopt;
  }
  auto p = envelope.find("payload");
  auto s = envelope.find("signature");
  if (p == envelope.end() || s == envelope.end() || !p->is_string() || !s->is_string()) {
    why = "it has no payload and signature";
    return std::nullopt;
  }
  auto payload = detail::base64(p->get_ref<const std::string&>());
  auto signature = detail::base64(s->get_ref<const std::string&>());
  if (!payload || !signature) {
    why = "its payload or signature is not base64";
    return std::nullopt;
  }
  if (!core::ed25519::verify(maker_key(), *payload, *signature)) {
    why = "the maker's signature does not hold";
    return std::nullopt;
  }
  json data = json::parse(*payload, nullptr, false);
  if (data.is_discarded() || !data.is_object()) {
    why = "its payload is not a JSON object";
    return std::nullopt;
  }
  return data;
}

std::optional<Record> current_locked() {
  std::ifstream f(record_path(), std::ios::binary);
  if (!f) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string why;
  auto data = verified_payload(text, why);
  if (!data) {
    log().warning("the kept server answer was not used: %s", why);
    return std::nullopt;
  }
  return record_of(*data);
}

}  // namespace

// ------------------------------------------------------------------------------------ readers

bool is_tip(const std::optional<Notice>& notice) {
  if (!notice) return false;
  std::string title = lower_ascii(detail::strip(notice->title));
  for (auto t : TIP_TITLES)
    if (title == t) return true;
  return false;
}

std::optional<Notice> notice_to_show(const std::optional<Record>& record,
                                     std::string_view seen_id) {
  for (const auto& m : messages(record)) {
    if (is_tip(m)) continue;
    if (m.id == seen_id) return std::nullopt;
    return m;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> server_tips(const std::optional<Record>& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : messages(record)) {
    if (!is_tip(m)) continue;
    auto bar = m.text.find('|');
    std::string english = squeeze(std::string_view(m.text).substr(0, bar));
    std::string bangla = bar == std::string::npos
                             ? std::string()
                             : squeeze(std::string_view(m.text).substr(bar + 1));
    if (english.empty()) continue;
    out.emplace_back(std::move(english), std::move(bangla));
  }
  return out;
}

std::optional<Offer> update_available(const std::optional<Record>& record,
                                      std::string_view running) {
  if (!record) return std::nullopt;
  if (falsy(record->latest) || falsy(record->download)) return std::nullopt;
  std::string link = detail::text_of(record->download);
  if (!starts_https(link)) return std::nullopt;
  Version offered = detail::_version(record->latest);
  Version mine = detail::_version(json(std::string(running)));
  if (offered.empty() || mine.empty()) return std::nullopt;
  if (!(mine < offered)) return std::nullopt;
  return Offer{detail::text_of(record->latest), link};
}

Record record_of(const json& data) {
  Record r;
  r.notices = detail::_notices(data);
  if (data.is_object()) {
    if (auto it = data.find("notice"); it != data.end()) r.notice = detail::_notice(*it);
    for (auto [key, field] : {std::pair{"latest", &r.latest}, std::pair{"download", &r.download},
                              std::pair{"sha256", &r.sha256}, std::pair{"shop", &r.shop},
                              std::pair{"mobile", &r.mobile}})
      if (auto it = data.find(key); it != data.end()) *field = *it;
    if (auto it = data.find("issued"); it != data.end() && it->is_number_integer())
      r.issued = it->get<std::int64_t>();
  }
  return r;
}

// ------------------------------------------------------------------------------ the record

bool accept(std::string_view answer) {
  try {
    std::string why;
    auto data = verified_payload(answer, why);
    if (!data) {
      log().warning("a server answer was refused: %s", why);
      return false;
    }
    Record fresh = record_of(*data);
    std::lock_guard lock(record_mutex());
    if (auto kept = current_locked(); kept && fresh.issued < kept->issued) {
      log().warning("a server answer issued before the one kept was refused");
      return false;
    }
    const std::string text(answer);
    core::file_io::write_atomic(record_path(), [&](const std::filesystem::path& tmp) {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(text.data(), static_cast<std::streamsize>(text.size()));
      f.close();
      if (!f) core::errors::OSError::raise(EIO, tmp.string());
    });
    return true;
  } catch (const std::exception&) {
    log().exception("the server answer could not be kept");
    return false;
  }
}

std::optional<Record> current() {
  std::lock_guard lock(record_mutex());
  return current_locked();
}

// ------------------------------------------------------------------------------------ helpers

namespace detail {

std::string strip(std::string_view text) { return encode(strip32(decode(text))); }

std::string single_spaced(std::string_view text) { return squeeze(text); }

std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  return value.dump();
}

std::optional<Notice> _notice(const json& raw) {
  if (!raw.is_object()) return std::nullopt;
  std::array<std::string, NOTICE_LIMITS.size()> fields;
  for (size_t i = 0; i < NOTICE_LIMITS.size(); ++i) {
    auto it = raw.find(std::string(NOTICE_LIMITS[i].field));
    if (it == raw.end() || falsy(*it)) continue;
    const std::u32string text = decode(text_of(*it));
    // The cut comes after the trim and counts code points.
    fields[i] = encode(strip32(text).substr(0, NOTICE_LIMITS[i].cap));
  }
  auto& [id, title, text, link] = fields;
  if (id.empty() || text.empty()) return std::nullopt;
  if (!link.empty() && !starts_https(link)) link.clear();
  if (title.empty()) title = std::string(DEFAULT_TITLE);
  return Notice{id, title, text, link};
}

std::vector<Notice> _notices(const json& data) {
  std::vector<Notice> out;
  if (!data.is_object()) return out;
  auto list = data.find("notices");
  if (list != data.end() && list->is_array()) {
    for (size_t i = 0; i < list->size() && i < MAX_NOTICES; ++i)
      if (auto n = _notice((*list)[i])) out.push_back(*n);
    return out;
  }
  if (auto single = data.find("notice"); single != data.end())
    if (auto n = _notice(*single)) out.push_back(*n);
  return out;
}

std::optional<std::string> _https(const json& link) {
  std::string text = falsy(link) ? std::string() : strip(text_of(link));
  if (!starts_https(text) || text.find(' ') != std::string::npos) return std::nullopt;
  return text;
}

Version _version(const json& value) {
  if (value.is_null()) return {};
  std::string text = strip(text_of(value));
  Version out;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    auto part = version_part(std::string_view(text).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!part) return {};
    out.push_back(*part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

std::optional<std::string> base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      int v = k >= 4 - pad ? 0 : value(text[i + k]);
      if (v < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits under the padding must be zero, so each byte string has one encoding.
    if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF))) return std::nullopt;
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

void set_maker_key(std::optional<std::string> key) {
  std::lock_guard lock(key_override().mutex);
  key_override().key = std::move(key);
}

}  // namespace detail

// ------------------------------------------------------------------------ posts to the server

namespace {

std::mutex seam_mutex;
std::optional<bool> held_seam;
std::function<std::string()> id_seam;

}  // namespace

namespace detail {

std::string base_address(const std::optional<std::string>& server) {
  std::string base;
  if (server && !server->empty()) {
    base = *server;
  } else if (auto env = platform::paths::env("VESSANTO_LICENSE_URL"); env && !env->empty()) {
    base = *env;
  } else {
    base = std::string(DEFAULT_SERVER);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool usable_address(const std::string& url) {
  if (core::https::is_loopback_http(url)) return true;
  if (!core::https::is_https(url)) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  char* host = nullptr;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

std::string hmac_hex(std::string_view key, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), out, &len);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < len; ++i) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

void set_holds_record(std::optional<bool> held) {
  std::lock_guard lock(seam_mutex);
  held_seam = held;
}

void set_machine_id(std::function<std::string()> id) {
  std::lock_guard lock(seam_mutex);
  id_seam = std::move(id);
}

}  // namespace detail

std::string _post_text(const std::string& route, const nlohmann::ordered_json& body,
                       const std::optional<std::string>& server, double timeout) {
  core::https::Options options;
  options.post_body = pyjson::dumps(body, true);
  const std::string url = detail::base_address(server) + route;
  if (!detail::usable_address(url)) {
    throw core::errors::ValueError("not a usable address for the maker's server");
  }
  const long seconds = std::max(1L, static_cast<long>(std::ceil(timeout)));
  options.user_agent = std::string(core::appdata::APP_NAME);
  options.headers = {"Content-Type: application/json", "Expect:"};
  options.follow_redirects = false;
  options.loopback_http = true;
  options.max_bytes = MAX_REPLY;
  options.connect_timeout = seconds;
  options.read_timeout = seconds;
  // Each wait for data: not one byte for `timeout` seconds ends the exchange.
  options.low_speed_floor = 1;
  std::string reply;
  core::https::Receiver receiver;
  receiver.block = [&](std::string_view block) { reply.append(block); };
  core::https::Answer answer = core::https::get(url, options, receiver);
  if (answer.status < 200 || answer.status > 299) {
    throw core::https::HttpError(static_cast<int>(answer.status), "not taken");
  }
  return reply;
}

nlohmann::ordered_json _post(const std::string& route, const nlohmann::ordered_json& body,
                             const std::optional<std::string>& server, double timeout) {
  std::string text = _post_text(route, body, server, timeout);
  auto value = pyjson::loads(text);
  if (!value) throw core::errors::ValueError("the server's reply is not JSON");
  return *value;
}

std::string machine_id() {
  {
    std::lock_guard lock(seam_mutex);
    if (id_seam) return id_seam();
  }
  auto id = platform::system::machine_id_text();
  if (!id) throw core::errors::OSError("this system has no machine id");
  return detail::hmac_hex(core::appdata::APP_NAME, *id);
}

bool holds_record() {
  {
    std::lock_guard lock(seam_mutex);
    if (held_seam) return *held_seam;
  }
  return current().has_value();
}

bool check() {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["machine"] = machine_id();
  body["version"] = std::string(core::config::VERSION);
  core::usage::Counts usage = core::usage::report();
  body["usage"] = core::usage::to_json(usage);
  body["device"] = core::usage::device();
  std::string answer = _post_text(std::string(CHECK_ROUTE), body, std::nullopt, 15);
  if (!accept(answer)) return false;
  core::usage::sent(usage);
  return true;
}

}  // namespace core::server
