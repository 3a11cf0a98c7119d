/*
 * Locates the state file, preferring a non-empty ZENTRIK_PG_STATE, and parses it into a map, which
 * is empty if the file cannot be opened.
 */
#include "support/pg_cluster.h"

#include <fstream>

namespace zentrik::testing {

std::string clusterStateFile() {
  if (const char* f = std::getenv("ZENTRIK_PG_STATE"); f && *f) return f;
  return std::string(ZENTRIK_BINARY_DIR) + "/pgtest-cluster.state";
}

std::map<std::string, std::string> readClusterState() {
  std::map<std::string, std::string> kv;
  std::ifstream in(clusterStateFile());
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // Splits at the first '=', so a value may contain more.
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

}  // namespace zentrik::testing
