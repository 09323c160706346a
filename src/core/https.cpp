// The shared HTTPS client on libcurl: one transfer per call, its state shared with libcurl's
// callbacks, failures raised inside a callback carried out of curl_easy_perform.
#include "core/https.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "core/trust.h"

namespace core::https {

using core::errors::NetworkError;
using core::errors::ValueError;

namespace {

std::atomic<long> timeout_override{0};

std::string reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 416:
      return "Requested Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads a run of at most 19 decimal digits at s[pos]; none when there is no digit or more.
std::optional<std::uint64_t> digits_at(std::string_view s, size_t& pos) {
  size_t start = pos;
  std::uint64_t n = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (pos - start >= 19) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(s[pos] - '0');
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return n;
}

// A header value short enough to quote in a message.
std::string quoted(std::string_view value) {
  return value.size() <= 64 ? std::string(value) : std::string(value.substr(0, 64)) + "...";
}

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const Options* options = nullptr;
  const Receiver* receiver = nullptr;
  long status = 0;
  std::map<std::string, std::string> headers;  // of the latest response
  bool begun = false;
  Answer answer;
  std::uint64_t taken = 0;  // body bytes accepted (handed on or waiting in `block`)
  std::optional<std::uint64_t> body_cap;
  std::string block;
  std::exception_ptr failure;  // raised inside a callback
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim answer): its headers replace the last.
    t->headers.clear();
    auto sp = line.find(' ');
    t->status = 0;
    if (sp != std::string_view::npos) {
      size_t pos = sp + 1;
      auto code = digits_at(line, pos);
      if (code && *code < 1000) t->status = static_cast<long>(*code);
    }
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    t->headers[name] = std::string(trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

void hand_on(Transfer& t, size_t n) {
  if (n == 0) return;
  if (t.receiver->block) t.receiver->block(std::string_view(t.block.data(), n));
  t.block.erase(0, n);
}

// Reads the response's head: whether it continues the range, its length, the cap. Then tells
// the receiver.
void begin(Transfer& t) {
  t.begun = true;
  const Options& o = *t.options;
  Answer& a = t.answer;
  a.status = t.status;
  a.headers = t.headers;
  if (t.status == 206) {
    std::optional<std::uint64_t> start;
    auto it = t.headers.find("content-range");
    if (it != t.headers.end()) start = range_start(it->second);
    if (!start || *start != o.range_from)
      throw BadAnswer("the server resumed the download at the wrong place");
    a.resumed = o.range_from > 0;
  }
  if (o.max_bytes) {
    const std::uint64_t before = a.resumed ? o.range_from : 0;
    t.body_cap = *o.max_bytes > before ? *o.max_bytes - before : 0;
  }
  auto cl = t.headers.find("content-length");
  if (cl != t.headers.end() && !trimmed(cl->second).empty()) {
    a.length = whole_number(cl->second);
    if (!a.length) throw ValueError("invalid literal for int(): '" + quoted(cl->second) + "'");
    if (t.body_cap && *a.length > *t.body_cap)
      throw TooLarge("the server announced " + std::to_string(*a.length) +
                     " bytes, more than the " + std::to_string(*t.body_cap) + " expected");
  }
  if (t.receiver->begin) t.receiver->begin(a);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    if (!t->begun) begin(*t);
    const auto& cap = t->body_cap;
    if (cap && t->taken + n > *cap)
      throw TooLarge("the download went past the " + std::to_string(*cap) + " bytes expected");
    t->taken += n;
    t->block.append(data, n);
    while (t->block.size() >= BLOCK) hand_on(*t, BLOCK);
    return n;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;  // makes libcurl stop the transfer
  }
}

}  // namespace

HttpError::HttpError(int status, const std::string& reason)
    : NetworkError("HTTP Error " + std::to_string(status) + ": " + reason), status_(status) {}

bool is_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string head(url.substr(0, 8));
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  return head == "https://";
}

std::string loggable_address(std::string_view url) {
  auto scheme_end = url.find("://");
  std::string scheme =
      scheme_end == std::string_view::npos ? "" : std::string(url.substr(0, scheme_end + 3));
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  auto slash = rest.find('/');
  std::string_view loc = rest.substr(0, slash);
  auto at = loc.rfind('@');
  if (at != std::string_view::npos) loc = loc.substr(at + 1);
  std::string path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
  return scheme + std::string(loc) + path;
}

std::optional<std::uint64_t> range_start(std::string_view value) {
  // bytes <start>-<end>/<size or *>, the unit in any case, blanks after it.
  if (value.size() > 256) return std::nullopt;
  value = trimmed(value);
  if (value.size() < 5) return std::nullopt;
  std::string unit(value.substr(0, 5));
  std::transform(unit.begin(), unit.end(), unit.begin(), ::tolower);
  if (unit != "bytes") return std::nullopt;
  size_t pos = 5;
  if (pos >= value.size() || !blank(value[pos])) return std::nullopt;
  while (pos < value.size() && blank(value[pos])) ++pos;
  auto start = digits_at(value, pos);
  if (!start || pos >= value.size() || value[pos] != '-') return std::nullopt;
  ++pos;
  auto end = digits_at(value, pos);
  if (!end || *end < *start || pos >= value.size() || value[pos] != '/') return std::nullopt;
  ++pos;
  if (pos < value.size() && value[pos] == '*') {
    ++pos;
  } else {
    auto total = digits_at(value, pos);
    if (!total || *total <= *end) return std::nullopt;
  }
  if (pos != value.size()) return std::nullopt;
  return start;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  text = trimmed(text);
  size_t pos = 0;
  auto n = digits_at(text, pos);
  if (!n || pos != text.size()) return std::nullopt;
  return n;
}

bool is_loopback_http(std::string_view url) {
  if (url.size() < 7) return false;
  std::string head(url.substr(0, 7));
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  if (head != "http://") return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string h = host;
    std::transform(h.begin(), h.end(), h.begin(), ::tolower);
    ok = h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
  }
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

Answer get(const std::string& url, const Options& options, const Receiver& receiver) {
  const bool plain = options.loopback_http && is_loopback_http(url);
  if (!is_https(url) && !plain) throw ValueError("Only HTTPS addresses are fetched");
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) throw NetworkError("the download could not be set up");
  std::unique_ptr<CURL, void (*)(CURL*)> guard(curl, curl_easy_cleanup);

  Transfer t;
  t.options = &options;
  t.receiver = &receiver;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // HTTPS only, redirects included.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, plain ? "http" : "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  if (options.post_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(options.post_body->size()));
  }
  curl_slist* header_list = nullptr;
  for (const auto& h : options.headers) header_list = curl_slist_append(header_list, h.c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers_guard(header_list,
                                                                   curl_slist_free_all);
  if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  if (!options.user_agent.empty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  const std::string range = std::to_string(options.range_from) + "-";
  if (options.range_from > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout);
  // A transfer below the floor for a whole read time-out ends: a stall and a drip alike.
  long window = timeout_override.load();
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_floor);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, window > 0 ? window : options.read_timeout);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  auto ctx = core::trust::context();
  ctx->apply(curl);
  CURLcode rc = curl_easy_perform(curl);

  // Bytes that arrived before a failure are good: the receiver gets them (a resume builds on
  // them).
  std::exception_ptr flush_failure;
  if (t.begun) {
    try {
      hand_on(t, t.block.size());
    } catch (...) {
      flush_failure = std::current_exception();
    }
  }
  if (t.failure) std::rethrow_exception(t.failure);
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    throw HttpError(static_cast<int>(code), reason_phrase(static_cast<int>(code)));
  }
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    throw NetworkError("<urlopen error " + text + ">");
  }
  if (flush_failure) std::rethrow_exception(flush_failure);
  if (!t.begun) begin(t);  // an empty body: the answer is taken all the same
  if (t.answer.length && t.taken != *t.answer.length)
    throw NetworkError("the download ended early: " + std::to_string(t.taken) + " of " +
                       std::to_string(*t.answer.length) + " bytes");
  return t.answer;
}

namespace detail {
void set_read_timeout(std::optional<long> seconds) { timeout_override = seconds ? *seconds : 0; }
}  // namespace detail

}  // namespace core::https
