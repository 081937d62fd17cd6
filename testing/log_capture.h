// Captures log records by target and level for the lifetime of the object; silences standard error
// while it lives so test output stays readable.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/base/log.h"

namespace korva_testing {

struct CapturedLine {
  korva_sf_core::log::Level level;
  std::string target;
  std::string message;
  bool operator==(const CapturedLine&) const = default;
};

class LogCapture {
 public:
  // `filter` replaces the log filter while the capture lives (restored to KORVA_LOG afterwards).
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> lines() const;
  // Lines of one target (and optionally one level).
  std::vector<std::string> messages(std::string_view target) const;
  std::vector<std::string> messages(std::string_view target, korva_sf_core::log::Level level) const;
  bool contains(std::string_view needle) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace korva_testing
