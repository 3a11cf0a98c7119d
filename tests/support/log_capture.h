/*
 * Installs a sink that appends each log line to a vector, and passes a null sink on destruction.
 * One mutex guards the vector, so lines may be logged on one thread and read on another.
 */
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace zentrik::testing {

// Collects the logger's lines while alive (instead of writing them to standard error).
class LogCapture {
 public:
  LogCapture() {
    platform::setLogSink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { platform::setLogSink(nullptr); }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned by value, so the caller's copy stays unchanged while more lines arrive.
    return lines_;
  }
  bool contains(std::string_view needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zentrik::testing
