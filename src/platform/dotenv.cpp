/*
 * Turns dotenv text into a map of variables and copies that map into the process environment. The
 * parser walks the text by byte offset, one line per round, and each round works out `next`, where
 * the following one starts; a quoted value that runs over several lines pushes it further. The
 * first malformed line ends the parse with an error, so loadDotenv() sets nothing from such a
 * file.
 */
#include "platform/dotenv.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace zentrik::platform {
namespace {

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool validKey(std::string_view k) {
  if (k.empty()) return false;
  for (char c : k) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::map<std::string, std::string>> parseDotenv(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  int line_no = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    // Without a newline the offset goes one past the size. That ends the loop, because pos == size
    // still runs a round on an empty last line.
    size_t next = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    std::string_view line = trim(raw);
    if (line.empty() || line[0] == '#') {
      pos = next;
      continue;
    }
    // The seven characters include the space, so `export=1` still assigns to a key named `export`.
    if (line.substr(0, 7) == "export ") line = trim(line.substr(7));
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return errorf("line {}: expected KEY=VALUE", line_no);
    std::string_view key = trim(line.substr(0, eq));
    if (!validKey(key)) return errorf("line {}: invalid variable name", line_no);
    std::string_view rest = trim(line.substr(eq + 1));
    std::string value;
    // `rest` is a view into the same text as `raw`, so the distance between their pointers is the
    // column of the opening quote.
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
      char quote = rest[0];
      // A quoted value may run over several lines.
      std::string_view tail = text.substr(pos + (rest.data() - raw.data()) + 1);
      size_t i = 0;
      bool closed = false;
      for (; i < tail.size(); ++i) {
        char c = tail[i];
        if (c == quote) {
          closed = true;
          break;
        }
        if (quote == '"' && c == '\\' && i + 1 < tail.size()) {
          char n = tail[++i];
          switch (n) {
            case 'n':
              value += '\n';
              break;
            case 'r':
              value += '\r';
              break;
            case 't':
              value += '\t';
              break;
            default:
              value += n;
              break;
          }
          continue;
        }
        value += c;
      }
      if (!closed) return errorf("line {}: unterminated quoted value", line_no);
      // For `A="x"` and a newline, `tail` starts at offset 3 and i is 1, so end is 5 and next is
      // 6.
      size_t end = (tail.data() - text.data()) + i + 1;
      size_t eol = text.find('\n', end);
      next = eol == std::string_view::npos ? text.size() + 1 : eol + 1;
    } else {
      size_t hash = rest.find(" #");
      if (hash != std::string_view::npos) rest = trim(rest.substr(0, hash));
      value = std::string(rest);
    }
    // A key given twice keeps its last value.
    out[std::string(key)] = std::move(value);
    pos = next;
  }
  return out;
}

Status loadDotenv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errorf("open {}: cannot read file", path);
  std::ostringstream ss;
  ss << in.rdbuf();
  Result<std::map<std::string, std::string>> vars = parseDotenv(ss.str());
  if (!vars) return std::move(vars).error();
  for (const auto& [k, v] : *vars) {
    if (std::getenv(k.c_str()) != nullptr) continue;  // set, even to "", wins over the file
    ::setenv(k.c_str(), v.c_str(), 0);
  }
  return {};
}

}  // namespace zentrik::platform
