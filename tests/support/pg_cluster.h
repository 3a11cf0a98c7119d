#pragma once

#include <map>
#include <string>

namespace zentrik::testing {

inline constexpr const char* kClusterUser = "zentrik_test";
inline constexpr const char* kTemplateDatabase = "zentrik_template";

// The file where the fixture records the running cluster (key=value lines: dir, port).
std::string clusterStateFile();
std::map<std::string, std::string> readClusterState();

}  // namespace zentrik::testing
