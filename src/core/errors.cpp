#include "core/errors.h"

#include <cxxabi.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "core/log.h"
#include "core/photo.h"
#include "platform/system.h"

namespace core::errors {

// ------------------------------------------------------------------------------- OSError

namespace {

std::string quoted(const std::string& path) { return "'" + detail::strip_folders(path) + "'"; }

std::string layout(const std::optional<int>& errnum, const std::optional<int>& winerror,
                   const std::string& message, const std::optional<std::string>& f1,
                   const std::optional<std::string>& f2) {
  std::string s;
  if (winerror) {
    s = "[WinError " + std::to_string(*winerror) + "] ";
  } else if (errnum) {
    s = "[Errno " + std::to_string(*errnum) + "] ";
  } else {
    return message;
  }
  s += message;
  if (f1) {
    s += ": " + quoted(*f1);
    if (f2) s += " -> " + quoted(*f2);
  }
  return s;
}

std::string default_message(const std::optional<int>& errnum, const std::optional<int>& winerror) {
  if (winerror) return platform::system::winerror_text(*winerror);
  if (errnum) return platform::system::error_text(*errnum);
  return {};
}

}  // namespace

OSError::OSError(std::optional<int> errnum, std::string message,
                 std::optional<std::string> filename, std::optional<std::string> filename2,
                 std::optional<int> winerror, std::source_location where)
    : Error(layout(errnum, winerror, message.empty() ? default_message(errnum, winerror) : message,
                   filename, filename2),
            where),
      errno_(errnum),
      winerror_(winerror),
      filename_(std::move(filename)),
      filename2_(std::move(filename2)),
      message_(message.empty() ? default_message(errnum, winerror) : std::move(message)) {}

OSError::OSError(const std::string& message, std::source_location where)
    : Error(message, where), message_(message) {}

OSError OSError::from_errno(int errnum, std::optional<std::string> filename,
                            std::optional<std::string> filename2, std::source_location where) {
  return OSError(errnum, {}, std::move(filename), std::move(filename2), std::nullopt, where);
}

OSError OSError::from_winerror(int winerror, std::optional<std::string> filename,
                               std::optional<std::string> filename2, std::source_location where) {
  return OSError(platform::system::errno_of_winerror(winerror), {}, std::move(filename),
                 std::move(filename2), winerror, where);
}

void OSError::raise(int errnum, std::optional<std::string> filename,
                    std::optional<std::string> filename2, std::source_location where) {
  throw from_errno(errnum, std::move(filename), std::move(filename2), where);
}

const char* OSError::type_name() const noexcept {
  if (!errno_) return "OSError";
  switch (*errno_) {
    case EPERM:
    case EACCES:
    case EROFS:  // a read-only drive is what a write-protected one is on Windows
      return "PermissionError";
    case ENOENT:
      return "FileNotFoundError";
    case EEXIST:
      return "FileExistsError";
    case EISDIR:
      return "IsADirectoryError";
    case ENOTDIR:
      return "NotADirectoryError";
    case EINTR:
      return "InterruptedError";
    case ETIMEDOUT:
      return "TimeoutError";
    case ECONNREFUSED:
      return "ConnectionRefusedError";
    case ECONNRESET:
      return "ConnectionResetError";
    case ECONNABORTED:
      return "ConnectionAbortedError";
    case EPIPE:
      return "BrokenPipeError";
    default:
      return "OSError";
  }
}

bool OSError::is_permission() const noexcept {
  return errno_ && (*errno_ == EPERM || *errno_ == EACCES || *errno_ == EROFS);
}

bool OSError::is_not_found() const noexcept { return errno_ && *errno_ == ENOENT; }

CannotSave::CannotSave(const std::string& reason, std::exception_ptr cause,
                       std::source_location where)
    : OSError(reason, where), cause_(std::move(cause)) {}

// --------------------------------------------------------------------------- the tables

const std::map<std::string, int, std::less<>> CODES = {
    {"memory", 1001},      {"network", 1002},     {"model", 1003},
    {"file_in_use", 1004}, {"disk_full", 1005},   {"bad_photo", 1006},
    {"save", 1007},        {"print", 1008},       {"models_folder", 1009},
    {"no_model", 1010},    {"phone_setup", 1011}, {"update", 1012},
    {"help_file", 1013},   {"bad_size", 1014},    {"too_many_photos", 1015},
    {"other", 1099},
};

const std::map<std::string, Context, std::less<>> CONTEXTS = {
    {"print",
     {"The printer did not take it",
      "Check that the printer is switched on and has paper, then press Print again."}},
    {"help_file",
     {"Could not make the help file",
      "The file for support could not be put on the Desktop. Try again in a moment."}},
};

namespace {

constexpr const char* FALLBACK_TITLE = "Something went wrong";
constexpr const char* FALLBACK_SENTENCE =
    "This photo could not be finished \u2014 try again, and restart the app if it keeps happening.";

// Failure texts carry outside text (paths, server answers), so the patterns run on RE2, whose
// matching time and stack use stay linear in the text's length whatever the text holds.
struct CompiledRule {
  detail::Rule rule;
  std::unique_ptr<RE2> re;
};

RE2::Options pattern_options(bool case_sensitive) {
  RE2::Options o;
  o.set_case_sensitive(case_sensitive);
  o.set_log_errors(false);
  return o;
}

bool heif_available();

const std::vector<CompiledRule>& rules() {
  static const std::vector<CompiledRule> table = [] {
    std::vector<CompiledRule> out;
    for (auto& r : detail::build_rules(heif_available())) {
      auto re = std::make_unique<RE2>(r.pattern, pattern_options(false));
      if (!re->ok()) throw std::logic_error("bad failure pattern: " + re->error());
      out.push_back({std::move(r), std::move(re)});
    }
    return out;
  }();
  return table;
}

const CompiledRule* first_match(const std::string& text) {
  for (const auto& r : rules()) {
    if (RE2::PartialMatch(text, *r.re)) return &r;
  }
  return nullptr;
}

log::Logger& logger() {
  static log::Logger& l = log::get_logger("core.errors");
  return l;
}

std::string ending(int code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\n\nError code %04d", code);
  return buf;
}

std::string cut(const std::string& s) { return s.size() > 2000 ? s.substr(0, 2000) : s; }

std::string short_type_name(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status),
                                           std::free);
  std::string name = (status == 0 && d) ? d.get() : t.name();
  // Drop template arguments and namespaces: the class's own name.
  if (auto lt = name.find('<'); lt != std::string::npos) name.erase(lt);
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

bool is_cannot_save(std::exception_ptr p) {
  if (!p) return false;
  try {
    std::rethrow_exception(p);
  } catch (const CannotSave&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// --------------------------------------------------------------------------- detail

namespace detail {

std::vector<Rule> build_rules(bool heif) {
  const std::string bad_photo_fix =
      heif ? "Try a JPG photo."
           : "Try a JPG photo. A photo straight from an iPhone may need to be sent to yourself "
             "first, which turns it into a JPG.";
  return {
      {"MemoryError|Unable to allocate|bad_alloc|out of memory|Failed to allocate", "memory",
       "The computer ran out of memory",
       "This photo needs more memory than the computer has free right now.",
       "Close other programs \u2014 a web browser is usually the one using it \u2014 and try "
       "again. "
       "If it keeps happening, turn off 'Better hair edges' in Settings, which is the part that "
       "needs the most memory."},
      {"CERTIFICATE_VERIFY_FAILED|certificate verify failed|unable to get local "
       "issuer|CERTIFICATE_HAS_EXPIRED",
       "network", "This computer could not confirm who it was talking to",
       "Windows on this computer does not have the up-to-date security certificates it needs to "
       "download safely.",
       "First check the computer's date and time are right, then try again. If it still happens, "
       "install the latest Windows updates, or ask us for the file to copy in by hand."},
      {"DECRYPTION_FAILED|BAD_RECORD_MAC|WRONG_VERSION_NUMBER|record layer "
       "failure|SSLV3_ALERT_BAD_RECORD",
       "network", "Something got in the way of the download",
       "The internet is working, but something on this computer or its network changed the "
       "download on its way in.",
       "Try again in a minute. If it keeps happening, pause the antivirus's web or HTTPS scanning "
       "for a few minutes, or connect through a phone's hotspot, then press Remove Background "
       "again."},
      {"URLError|urlopen error|getaddrinfo|Name or service|Temporary failure|timed "
       "out|Connection|SSL|Network is unreachable",
       "network", "No internet",
       "The first background removal needs the internet once, to fetch what it works with.",
       "Connect to the internet and try again. After that one time it works without the "
       "internet."},
      {"not a usable ONNX|Protobuf parsing|INVALID_PROTOBUF|Load model .* failed|No such file or "
       "directory.*onnx",
       "model", "A file is damaged",
       "The file the background removal needs did not come down in one piece.",
       "Open Settings, then Models, and get it again."},
      {"PermissionError|being used by another process|Access is denied", "file_in_use",
       "The file is open somewhere else",
       "Windows will not let this file be saved while another program has it.",
       "Close the photo in the other program, or save it to the Desktop instead."},
      {"No space left|There is not enough space", "disk_full", "The drive is full",
       "There is no room left on this drive.",
       "Delete something you no longer need, or save to another drive."},
      {"cannot identify image file|UnidentifiedImageError|truncated", "bad_photo",
       "This photo will not open", "The file is damaged, or it is not a photo.", bad_photo_fix},
      {"could not be put in place", "model", "Not ready yet",
       "Something on the computer is holding the file that just came down.",
       "Wait a few seconds and press Remove Background again."},
  };
}

std::string strip_folders(std::string_view path) {
  std::string_view s = path;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
  size_t at = s.find_last_of("/\\");
  if (at == std::string_view::npos) return std::string(s);
  std::string_view last = s.substr(at + 1);
  return last.empty() ? std::string(s) : std::string(last);
}

}  // namespace detail

namespace {

bool heif_available() {
  // The photo opener decides whether HEIC/HEIF photos open; asked once, when the rules are built.
  return photo::heif_enabled();
}

}  // namespace

// --------------------------------------------------------------------------- texts

namespace {

// A file name reduced to what may steer the classifier: its extension (a model file is known by
// ".onnx"); the name itself is the customer's and must not ("Connection.jpg", a folder called
// "Timed out").
std::optional<std::string> extension_only(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  std::string name = detail::strip_folders(*path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::string("*");
  return "*" + name.substr(dot);
}

// The failure's text for the log (file names, no folders) and the text the rules are matched
// against (extensions only).
struct Texts {
  std::string log;
  std::string match;
};

Texts os_texts(const OSError& os) {
  std::string head = std::string(os.type_name()) + ": ";
  if (!os.filename() && !os.filename2()) return {head + os.what(), head + os.what()};
  return {head + os.what(),
          head + layout(os.errnum(), os.winerror(), os.strerror(), extension_only(os.filename()),
                        extension_only(os.filename2()))};
}

Texts texts_of(const std::exception& failure) {
  if (auto* os = dynamic_cast<const OSError*>(&failure)) return os_texts(*os);
  if (auto* e = dynamic_cast<const Error*>(&failure)) {
    std::string t = std::string(e->type_name()) + ": " + detail::strip_paths(e->what());
    return {t, t};
  }
  if (auto* fe = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
    // The library's own text names whole paths: rebuild it from its parts.
    std::optional<std::string> p1, p2;
    if (!fe->path1().empty()) p1 = fe->path1().string();
    if (!fe->path2().empty()) p2 = fe->path2().string();
    return os_texts(OSError(fe->code().value(), {}, p1, p2));
  }
  std::string t =
      dynamic_cast<const std::bad_alloc*>(&failure)
          ? "bad_alloc: " + std::string(failure.what())
          : short_type_name(typeid(failure)) + ": " + detail::strip_paths(failure.what());
  return {t, t};
}

Texts texts_of(std::exception_ptr failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return texts_of(e);
  } catch (...) {
    return {"UnknownError: ", "UnknownError: "};
  }
}

}  // namespace

namespace detail {

std::string strip_paths(std::string_view text) {
  // A run of "/folder/" or "C:\folder\" parts that starts a word; the last component stays.
  static const RE2 folders(
      R"((^|[\t\n\x0B\f\r '"(\[=,])((?:[A-Za-z]:)?[\\/](?:[^\\/\t\n\x0B\f\r '"]+[\\/])+))",
      pattern_options(true));
  std::string out(text);
  RE2::GlobalReplace(&out, folders, "\\1");
  return out;
}

std::string match_text(const std::exception& failure) { return texts_of(failure).match; }

}  // namespace detail

std::string text(const std::exception& failure) { return texts_of(failure).log; }

std::string text(std::exception_ptr failure) { return texts_of(failure).log; }

// --------------------------------------------------------------------------- kind and code

namespace {

std::string kind_of_text(const std::string& t) {
  if (auto* r = first_match(t)) return r->rule.kind;
  return "other";
}

int code_of_kind(const std::string& k) { return CODES.find(k)->second; }

Shown explain_texts(const Texts& t, bool cannot_save, const std::string& reason,
                    std::string_view context) {
  std::string k = cannot_save ? "save" : kind_of_text(t.match);
  int c = code_of_kind(k);
  if (c == 1099 && !cannot_save) {
    if (auto it = CONTEXTS.find(context); !context.empty() && it != CONTEXTS.end()) {
      int own = CODES.find(context)->second;
      logger().error("%s failed (error code %d): %s", std::string(context), own, cut(t.log));
      return coded(context, it->second.title, it->second.sentence);
    }
  }
  logger().info("shown to the shop as error code %d", c);
  std::string end = ending(c);
  if (cannot_save) return {"The file could not be saved", reason + end};
  if (auto* r = first_match(t.match)) {
    return {r->rule.title, r->rule.sentence + "\n\n" + r->rule.fix + end};
  }
  logger().error("no plain-English rule matched (error code %d): %s", c, cut(t.log));
  return {FALLBACK_TITLE, FALLBACK_SENTENCE + end};
}

}  // namespace

std::string kind(const std::exception& failure) {
  if (dynamic_cast<const CannotSave*>(&failure)) return "save";
  return kind_of_text(texts_of(failure).match);
}

std::string kind(std::exception_ptr failure) {
  if (is_cannot_save(failure)) return "save";
  return kind_of_text(texts_of(failure).match);
}

std::string kind(std::string_view failure_text) { return kind_of_text(std::string(failure_text)); }

int code(const std::exception& failure) { return code_of_kind(kind(failure)); }
int code(std::exception_ptr failure) { return code_of_kind(kind(failure)); }
int code(std::string_view failure_text) { return code_of_kind(kind(failure_text)); }

Shown explain(const std::exception& failure, std::string_view context) {
  if (auto* cs = dynamic_cast<const CannotSave*>(&failure)) {
    return explain_texts(texts_of(failure), true, cs->reason(), context);
  }
  return explain_texts(texts_of(failure), false, {}, context);
}

Shown explain(std::exception_ptr failure, std::string_view context) {
  if (!failure) return explain_texts({}, false, {}, context);
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return explain(e, context);
  } catch (...) {
    return explain_texts(texts_of(failure), false, {}, context);
  }
}

Shown explain(std::string_view failure_text, std::string_view context) {
  std::string t(failure_text);
  return explain_texts({t, t}, false, {}, context);
}

Shown coded(std::string_view name, const std::string& title, const std::string& message) {
  auto it = CODES.find(name);
  if (it == CODES.end()) throw std::out_of_range("unknown error kind '" + std::string(name) + "'");
  logger().info("shown to the shop as error code %d (%s)", it->second, std::string(name));
  return {title, message + ending(it->second)};
}

std::optional<int> code_in(std::optional<std::string_view> message) {
  if (!message) return std::nullopt;
  std::string_view m = *message;
  constexpr std::string_view key = "Error code ";
  for (size_t at = m.find(key); at != std::string_view::npos; at = m.find(key, at + 1)) {
    std::string_view digits = m.substr(at + key.size(), 4);
    if (digits.size() == 4 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::stoi(std::string(digits));
    }
  }
  return std::nullopt;
}

}  // namespace core::errors
