// The feedback queue and its sending.
#include "core/feedback.h"

#include <openssl/rand.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <ctime>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "core/appdata.h"
#include "core/config.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/pyjson.h"
#include "core/server.h"

namespace fs = std::filesystem;

namespace core::feedback {

namespace {

core::log::Logger& log() {
  static core::log::Logger& l = core::log::get_logger("core.feedback");
  return l;
}

std::mutex _lock;

bool py_space(UChar32 c) { return u_isUWhiteSpace(c) || (c >= 0x1C && c <= 0x1F); }

// Python's strip(), then at most `limit` code points.
std::string strip(std::string_view text, std::size_t limit = std::string::npos) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(pyjson::valid_utf8(text));
  int32_t a = 0, b = u.length();
  while (a < b && py_space(u.char32At(a))) a += U16_LENGTH(u.char32At(a));
  while (b > a && py_space(u.char32At(b - 1))) b -= U16_LENGTH(u.char32At(b - 1));
  icu::UnicodeString kept = u.tempSubString(a, b - a);
  if (limit != std::string::npos && static_cast<std::size_t>(kept.countChar32()) > limit) {
    kept = kept.tempSubString(0, kept.moveIndex32(0, static_cast<int32_t>(limit)));
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::string uuid_hex() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char x : b) {
    out += hex[x >> 4];
    out += hex[x & 15];
  }
  return out;
}

std::string now_utc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

using core::pyjson::truthy;

// A member the body needs; a missing one fails the post of that message.
const Json& member(const Json& message, const char* name) {
  if (!message.is_object() || !message.contains(name)) {
    throw core::errors::ValueError(std::string("a queued message has no ") + name);
  }
  return message.at(name);
}

}  // namespace

std::string with_topic(std::string_view topic, std::string_view text) {
  std::string t = strip(topic);
  if (t.empty()) return std::string(text);
  return "[" + t + "] " + std::string(text);
}

fs::path queue_path() { return core::appdata::app_dir() / QUEUE_FILE; }

Json _load(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json::array();
  std::stringstream ss;
  ss << in.rdbuf();
  auto value = pyjson::loads(ss.str());
  if (!value || !value->is_array()) return Json::array();
  return *value;
}

void _save(const fs::path& path, const Json& items) {
  std::string text = pyjson::dumps(items, false);
  core::file_io::write_atomic(path, [&](const fs::path& tmp) {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw core::errors::OSError::from_errno(EIO, tmp.filename().string());
  });
}

Json add(std::string_view text, const Path& path) {
  Json message = Json::object();
  message["id"] = uuid_hex();
  message["text"] = strip(text, MAX_CHARS);
  message["version"] = std::string(core::config::VERSION);
  message["written"] = now_utc();
  fs::path file = path ? *path : queue_path();
  std::lock_guard lock(_lock);
  Json items = _load(file);
  items.push_back(message);
  _save(file, items);
  return message;
}

Json pending(const Path& path) {
  std::lock_guard lock(_lock);
  return _load(path ? *path : queue_path());
}

bool flush(const Post& post, const Path& path) {
  fs::path file = path ? *path : queue_path();
  Post poster = post;
  if (!poster) {
    if (!core::server::holds_record()) return pending(file).empty();
    poster = [](const std::string& route, const Json& body) {
      return core::server::_post(route, body, std::nullopt, 15);
    };
  }
  Json snapshot = pending(file);
  for (const auto& message : snapshot) {
    Json reply;
    std::string id;
    try {
      Json body = Json::object();
      body["machine"] = core::server::machine_id();
      body["id"] = member(message, "id");
      body["text"] = member(message, "text");
      body["version"] = message.contains("version") ? message["version"] : Json("");
      if (body["id"].is_string()) id = body["id"].get<std::string>();
      reply = poster("/feedback", body);
    } catch (...) {
      log().exception("feedback could not be sent; it stays on the queue");
      return false;
    }
    if (!reply.is_object() || !reply.contains("ok") || !truthy(reply["ok"])) return false;
    std::lock_guard lock(_lock);
    Json items = _load(file);
    Json kept = Json::array();
    for (auto& item : items) {
      if (item.is_object() && item.contains("id") && item["id"] == message["id"]) continue;
      kept.push_back(item);
    }
    _save(file, kept);
  }
  return true;
}

std::string send(std::string_view text, const Post& post, const Path& path) {
  try {
    add(text, path);
  } catch (const core::errors::OSError&) {
    return "failed";
  }
  return flush(post, path) ? "sent" : "waiting";
}

}  // namespace core::feedback
