#pragma once

// The failures of the whole core in one hierarchy, and the plain words the shop sees for them.
//
// Every failure that reaches the operator is shown as a short title and a plain message ending in
// a four-digit error code. The classifier reads a failure's text: the name of its type (the
// class's own name, no namespace), ": ", and its message. The types below are named and worded so
// that the patterns recognise them (an out-of-memory failure is a MemoryError, a failed download a
// URLError, a refused file access a PermissionError, a file that is not a photo an
// UnidentifiedImageError). Throw these types, not new ones per module.

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace core::errors {

// ---------------------------------------------------------------------------- the failure types

// Base of every failure the core raises on purpose. `type_name()` is the name the classifier
// reads; `what()` is the message (never a folder, only file names).
class Error : public std::runtime_error {
 public:
  // `where` is the place the failure was raised (the caller's, by default); the log names it.
  explicit Error(const std::string& message,
                 std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  virtual const char* type_name() const noexcept { return "Error"; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

// A refused or impossible value (a typed size that cannot be read, an id outside a fixed set).
class ValueError : public Error {
 public:
  using Error::Error;
  const char* type_name() const noexcept override { return "ValueError"; }
};

// The computer ran out of memory (also raised for std::bad_alloc caught at a boundary).
class MemoryError : public Error {
 public:
  using Error::Error;
  const char* type_name() const noexcept override { return "MemoryError"; }
};

// A download or other network exchange failed. The message carries the library's own text (a
// certificate or TLS failure is recognised from it); the type name alone marks it as "network".
class NetworkError : public Error {
 public:
  using Error::Error;
  const char* type_name() const noexcept override { return "URLError"; }
};

// A file that is damaged or is not a photo. Word the message as "cannot identify image file
// 'name.jpg'" (file name only) or say "truncated" for a cut-off file.
class BadPhotoError : public Error {
 public:
  using Error::Error;
  const char* type_name() const noexcept override { return "UnidentifiedImageError"; }
};

// A model file that cannot be used (damaged, not a usable ONNX file, not put in place).
class ModelError : public Error {
 public:
  using Error::Error;
  const char* type_name() const noexcept override { return "ModelError"; }
};

// The operating-system failure of a file, folder or disk operation. It carries the POSIX error
// number (or none), the Windows system code (only where a Windows call reported it), the one or
// two paths the failed call named (kept whole for comparisons), and a message. `what()` is laid
// out as "[Errno 13] Permission denied: 'photo.jpg'" with the file names only: a folder never
// reaches the log or the classifier (a folder called "Connection" must not look like a network
// failure).
class OSError : public Error {
 public:
  // A failure with an error number; `message` defaults to the system's text for it.
  OSError(std::optional<int> errnum, std::string message = {},
          std::optional<std::string> filename = std::nullopt,
          std::optional<std::string> filename2 = std::nullopt,
          std::optional<int> winerror = std::nullopt,
          std::source_location where = std::source_location::current());
  // A failure with only a message: no error number, no path.
  explicit OSError(const std::string& message,
                   std::source_location where = std::source_location::current());

  // The failure of a call that set errno (or returned it), naming its path(s).
  static OSError from_errno(int errnum, std::optional<std::string> filename = std::nullopt,
                            std::optional<std::string> filename2 = std::nullopt,
                            std::source_location where = std::source_location::current());
  // The failure of a Windows call: errno is the C runtime's translation of `winerror`.
  static OSError from_winerror(int winerror, std::optional<std::string> filename = std::nullopt,
                               std::optional<std::string> filename2 = std::nullopt,
                               std::source_location where = std::source_location::current());
  // Throws the failure for the error number (its type name follows the number: PermissionError,
  // FileNotFoundError, ...).
  [[noreturn]] static void raise(int errnum, std::optional<std::string> filename = std::nullopt,
                                 std::optional<std::string> filename2 = std::nullopt,
                                 std::source_location where = std::source_location::current());

  const char* type_name() const noexcept override;

  const std::optional<int>& errnum() const noexcept { return errno_; }
  const std::optional<int>& winerror() const noexcept { return winerror_; }
  const std::optional<std::string>& filename() const noexcept { return filename_; }
  const std::optional<std::string>& filename2() const noexcept { return filename2_; }
  // The message without the error number and the names ("Permission denied").
  const std::string& strerror() const noexcept { return message_; }
  // errno 1 (EPERM) or 13 (EACCES); on Linux a read-only file system (30) counts too, the way a
  // write-protected drive does on Windows.
  bool is_permission() const noexcept;
  // errno 2 (ENOENT).
  bool is_not_found() const noexcept;

 private:
  std::optional<int> errno_;
  std::optional<int> winerror_;
  std::optional<std::string> filename_;
  std::optional<std::string> filename2_;
  std::string message_;
};

// A save that failed because of where the output was going. It carries one plain sentence (one of
// the reasons in core/file_io.h) as its whole text; no number, no path. `cause()` is the failure it
// replaced, when there was one.
class CannotSave : public OSError {
 public:
  explicit CannotSave(const std::string& reason, std::exception_ptr cause = nullptr,
                      std::source_location where = std::source_location::current());
  const char* type_name() const noexcept override { return "CannotSave"; }
  const std::string& reason() const noexcept { return strerror(); }
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  std::exception_ptr cause_;
};

// ------------------------------------------------------------------------- plain words

// What the shop is shown: a title and a message ending in "\n\nError code NNNN".
struct Shown {
  std::string title;
  std::string message;
  bool operator==(const Shown&) const = default;
};

// Kind name to error code (16 entries; "other" is 1099).
extern const std::map<std::string, int, std::less<>> CODES;

// Place name ("print", "help_file") to its own title and sentence, used when no rule matches.
struct Context {
  std::string title;
  std::string sentence;
};
extern const std::map<std::string, Context, std::less<>> CONTEXTS;

// The failure's text as it is logged: "TypeName: message", with every path reduced to its file
// name. (The rules are matched against detail::match_text.)
std::string text(const std::exception& failure);
std::string text(std::exception_ptr failure);

// The failure's kind name: "save" for a CannotSave, else the first matching rule's kind, else
// "other". Never raises.
std::string kind(const std::exception& failure);
std::string kind(std::exception_ptr failure);
std::string kind(std::string_view failure_text);

// The code of the failure's kind (1001..1099). Never raises.
int code(const std::exception& failure);
int code(std::exception_ptr failure);
int code(std::string_view failure_text);

// The title and message to show for a failure; `context` is a key of CONTEXTS (or empty) naming
// where it happened. Logs under "core.errors". Never raises.
Shown explain(const std::exception& failure, std::string_view context = {});
Shown explain(std::exception_ptr failure, std::string_view context = {});
Shown explain(std::string_view failure_text, std::string_view context = {});

// The title and message for a case the caller already recognised; `name` must be a key of CODES
// (an unknown name is the caller's fault: std::out_of_range).
Shown coded(std::string_view name, const std::string& title, const std::string& message);

// The four digits after the first "Error code " in a shown message, or none.
std::optional<int> code_in(std::optional<std::string_view> message);

namespace detail {
// One row of the rule table.
struct Rule {
  std::string pattern;
  std::string kind;
  std::string title;
  std::string sentence;
  std::string fix;
};
// The nine rules, with the bad-photo fix chosen by whether HEIC/HEIF photos can be opened.
std::vector<Rule> build_rules(bool heif);
// A path reduced to its last component (either separator; trailing separators ignored).
std::string strip_folders(std::string_view path);
// Folders removed from the paths that a foreign library's message text names.
std::string strip_paths(std::string_view text);
// The text the rules are matched against: like text(), but the names of files are reduced to their
// extensions, so that neither a folder nor a file's own name can steer the classifier.
std::string match_text(const std::exception& failure);
}  // namespace detail

}  // namespace core::errors
