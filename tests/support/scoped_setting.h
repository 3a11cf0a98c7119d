#pragma once

#include <string>
#include <utility>

namespace zentrik::testing {

// Gives one text setting of a Config another value for the life of the object, then puts the old
// value back: what ScopedEnv does for code that reads the environment.
class ScopedSetting {
 public:
  ScopedSetting(std::string& setting, std::string value) : setting_(setting), old_(setting) {
    setting_ = std::move(value);
  }
  ~ScopedSetting() { setting_ = std::move(old_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::string& setting_;
  std::string old_;
};

}  // namespace zentrik::testing
