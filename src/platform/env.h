#pragma once

#include <string>
#include <string_view>

namespace zentrik::platform {

// The value of an environment variable, or `fallback` when it is unset or empty.
std::string getEnv(const char* name, std::string_view fallback = {});

}  // namespace zentrik::platform
