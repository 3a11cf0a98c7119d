#pragma once

#include <string>

namespace zentrik::testing {

// A request path that the route template matches: every variable filled with a plain value.
inline std::string samplePath(const std::string& tmpl) {
  std::string out;
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] != '{') {
      out += tmpl[i++];
      continue;
    }
    size_t close = tmpl.find('}', i);
    out += tmpl.compare(i, close - i + 1, "{path:.*}") == 0 ? "wishlist/7/a.jpg" : "1";
    i = close + 1;
  }
  return out;
}

}  // namespace zentrik::testing
