#pragma once

#include <string>
#include <vector>

namespace zentrik::server {

// The first non-empty trimmed content among the version files, else "unknown".
std::string readVersion();
std::string readVersionFrom(const std::vector<std::string>& candidates);

}  // namespace zentrik::server
