#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentrik::platform::db {

// Array literals for statements that take a whole list as one parameter (`= ANY($1::bigint[])`,
// `unnest($1::bigint[], $2::date[])`), so that a list is read in one statement however long it is.
inline std::string bigintArray(const std::vector<int64_t>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(values[i]);
  }
  out += '}';
  return out;
}

// Each text double-quoted (quotes and backslashes escaped), an absent one NULL.
inline std::string textArray(const std::vector<std::optional<std::string>>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    if (!values[i]) {
      out += "NULL";
      continue;
    }
    out += '"';
    for (char c : *values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

}  // namespace zentrik::platform::db
