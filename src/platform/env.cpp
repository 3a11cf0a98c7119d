/*
 * Reads one environment variable and returns a copy of its value or the fallback.
 */
#include "platform/env.h"

#include <cstdlib>

namespace zentrik::platform {

std::string getEnv(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::string(fallback);
  return v;
}

}  // namespace zentrik::platform
