// The posts to the maker's server and the daily exchange.
#include "core/server.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

#include "core/appdata.h"
#include "core/config.h"
#include "core/pyjson.h"
#include "core/trust.h"
#include "core/usage.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace core::server {

namespace {

std::mutex seam_mutex;
std::optional<bool> held_seam;
std::function<std::string()> id_seam;

struct Reply {
  std::string body;
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Reply*>(user);
  size_t n = size * count;
  if (r->body.size() + n > MAX_REPLY) {
    r->too_large = true;
    return 0;  // stops the transfer
  }
  r->body.append(data, n);
  return n;
}

}  // namespace

std::string detail::base_address(const std::optional<std::string>& server) {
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

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

namespace detail {

bool usable_address(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string s = lower(scheme), h = lower(host);
    if (s == "https") {
      ok = !h.empty();
    } else if (s == "http") {
      ok = h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
    }
  }
  curl_free(scheme);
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
  std::string payload = pyjson::dumps(body, true);
  std::string url = detail::base_address(server) + route;
  if (!detail::usable_address(url)) {
    throw core::errors::ValueError("not a usable address for the maker's server");
  }
  auto trust = core::trust::context();
  CURL* curl = curl_easy_init();
  if (!curl) throw core::errors::NetworkError("the HTTPS client could not be started");
  Reply reply;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  long seconds = std::max(1L, static_cast<long>(timeout + 0.999));
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(core::appdata::APP_NAME).c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
  // Each wait for data: less than one byte a second for `timeout` seconds ends the exchange.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  trust->apply(curl);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (reply.too_large) {
    throw core::errors::NetworkError("the server's reply is larger than 1 MiB");
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    throw core::errors::NetworkError("timed out: the maker's server did not answer");
  }
  if (rc != CURLE_OK) throw core::errors::NetworkError(curl_easy_strerror(rc));
  if (status < 200 || status > 299) {
    throw PostHttpError(status, "HTTP Error " + std::to_string(status));
  }
  return reply.body;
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
  std::lock_guard lock(seam_mutex);
  if (held_seam) return *held_seam;
  return false;
}

}  // namespace core::server
