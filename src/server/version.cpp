/*
 * Finds the version text by trying paths in order; a file that is missing, unreadable or blank
 * passes the search on to the next.
 */
#include "server/version.h"

#include <fstream>
#include <sstream>

namespace zentrik::server {

std::string readVersionFrom(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    std::string s = ss.str();
    size_t b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) continue;
    size_t e = s.find_last_not_of(" \t\r\n\v\f");
    // Both positions are inclusive, hence the + 1: " 1.2\n" has b = 1 and e = 3, giving 3
    // characters.
    return s.substr(b, e - b + 1);
  }
  return "unknown";
}

std::string readVersion() {
  return readVersionFrom({"/app/VERSION", "../VERSION", "../../VERSION", "VERSION"});
}

}  // namespace zentrik::server
