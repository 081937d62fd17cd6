/*
 * Adds a sink to the process-wide logger that stores records in memory, and offers searches over
 * them. The filter and the standard error switch are global too, so captures should not overlap:
 * the first to end would undo the settings of the other. The sink has its own mutex, as records
 * may be written while a test reads.
 */
#include "testing/log_capture.h"

namespace korva_testing {

class LogCapture::Sink final : public korva_sf_core::log::Sink {
 public:
  void write(const korva_sf_core::log::Record& r) override {
    std::lock_guard lock(mu);
    // The target and message are copied into strings, so a line does not depend on the record
    // after the call.
    lines.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  mutable std::mutex mu;
  std::vector<CapturedLine> lines;
};

LogCapture::LogCapture(std::string_view filter) : sink_(std::make_shared<Sink>()) {
  korva_sf_core::log::set_filter(filter);
  korva_sf_core::log::set_stderr_enabled(false);
  korva_sf_core::log::add_sink(sink_);
}

LogCapture::~LogCapture() {
  // Detached first, so the capture gets nothing more once the usual settings return.
  korva_sf_core::log::remove_sink(sink_.get());
  korva_sf_core::log::set_stderr_enabled(true);
  korva_sf_core::log::init_from_env();
}

std::vector<CapturedLine> LogCapture::lines() const {
  std::lock_guard lock(sink_->mu);
  return sink_->lines;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
  std::vector<std::string> out;
  // lines() returns a copy, so the lock is not held during the search.
  for (const auto& l : lines())
    if (l.target == target) out.push_back(l.message);
  return out;
}

std::vector<std::string> LogCapture::messages(std::string_view target,
                                              korva_sf_core::log::Level level) const {
  std::vector<std::string> out;
  for (const auto& l : lines())
    if (l.target == target && l.level == level) out.push_back(l.message);
  return out;
}

// Looks in the messages of all targets, but not in the target names.
bool LogCapture::contains(std::string_view needle) const {
  for (const auto& l : lines())
    if (l.message.find(needle) != std::string::npos) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(sink_->mu);
  sink_->lines.clear();
}

}  // namespace korva_testing
