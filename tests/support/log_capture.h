#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace testsupport {

// Keeps every record that reaches it, from any thread, so that a test can look at what a module
// logged. Install it on the root logger (core::log::add_handler, or ScopedLogCapture below).
class LogCapture : public core::log::Handler {
 public:
  // Every record kept so far, oldest first (a copy: logging may go on meanwhile).
  std::vector<core::log::Record> records() const;
  // The records of one logger.
  std::vector<core::log::Record> records(std::string_view name) const;
  // The messages one logger wrote at exactly that level.
  std::vector<std::string> messages(std::string_view name, core::log::Level level) const;
  // The messages one logger wrote at ERROR or above.
  std::vector<std::string> errors(std::string_view name) const;
  // How many of one logger's messages contain `part`.
  int count(std::string_view name, std::string_view part) const;
  void clear();

 protected:
  void emit(const core::log::Record& record) override;

 private:
  mutable std::mutex records_mutex_;
  std::vector<core::log::Record> records_;
};

// A LogCapture on the root logger for the guard's lifetime. When a logger's name is given, that
// logger is asked for first: it sets logging up, so the set-up does not happen while the capture
// is in place.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(std::string_view logger = {});
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  LogCapture* operator->() const { return capture_.get(); }
  LogCapture& operator*() const { return *capture_; }

 private:
  std::shared_ptr<LogCapture> capture_ = std::make_shared<LogCapture>();
};

}  // namespace testsupport
