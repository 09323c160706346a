#include "support/log_capture.h"

namespace testsupport {

std::vector<core::log::Record> LogCapture::records() const {
  std::lock_guard lock(records_mutex_);
  return records_;
}

std::vector<core::log::Record> LogCapture::records(std::string_view name) const {
  std::vector<core::log::Record> out;
  std::lock_guard lock(records_mutex_);
  for (const auto& r : records_)
    if (r.name == name) out.push_back(r);
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view name, core::log::Level level) const {
  std::vector<std::string> out;
  std::lock_guard lock(records_mutex_);
  for (const auto& r : records_)
    if (r.name == name && r.level == level) out.push_back(r.message);
  return out;
}

std::vector<std::string> LogCapture::errors(std::string_view name) const {
  std::vector<std::string> out;
  std::lock_guard lock(records_mutex_);
  for (const auto& r : records_)
    if (r.name == name && r.level >= core::log::Level::ERROR) out.push_back(r.message);
  return out;
}

int LogCapture::count(std::string_view name, std::string_view part) const {
  int n = 0;
  std::lock_guard lock(records_mutex_);
  for (const auto& r : records_)
    if (r.name == name && r.message.find(part) != std::string::npos) ++n;
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(records_mutex_);
  records_.clear();
}

void LogCapture::emit(const core::log::Record& record) {
  std::lock_guard lock(records_mutex_);
  records_.push_back(record);
}

ScopedLogCapture::ScopedLogCapture(std::string_view logger) {
  if (!logger.empty()) core::log::get_logger(logger);
  core::log::add_handler(capture_);
}

ScopedLogCapture::~ScopedLogCapture() { core::log::remove_handler(capture_); }

}  // namespace testsupport
