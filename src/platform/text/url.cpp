/*
 * Percent-encodes text for different parts of a URL. One shared loop does the encoding, and each
 * caller passes a predicate for the bytes that may stay as they are. queryEscape builds on
 * pathEscape, and formEncode on queryEscape.
 */
#include "platform/text/url.h"

#include <cctype>

namespace zentrik::platform::text {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

template <typename Keep>
std::string escape(std::string_view s, Keep keep) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned bytes keep the shift below within 0 to 15, so non-ASCII bytes index kHex correctly.
  for (unsigned char c : s) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string userInfoEscape(std::string_view s) {
  return escape(s, [](unsigned char c) {
    return unreserved(c) || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' ||
           c == '*' || c == '+' || c == ',' || c == ';' || c == '=';
  });
}

std::string pathEscape(std::string_view s) {
  return escape(s, [](unsigned char c) { return unreserved(c); });
}

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t begin = 0;
  // The bound includes s.size() so that text ending in a space gets one last, empty piece. "a b+c"
  // becomes "a+b%2Bc": a literal plus is escaped and stays distinct from a space.
  while (begin <= s.size()) {
    size_t space = s.find(' ', begin);
    out += pathEscape(s.substr(begin, space == std::string_view::npos ? space : space - begin));
    if (space == std::string_view::npos) break;
    out += '+';
    begin = space + 1;
  }
  return out;
}

std::string formEncode(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // Each pair writes at least "=", so out is empty only before the first one, even if its key is
    // empty.
    if (!out.empty()) out += '&';
    out += queryEscape(key);
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

}  // namespace zentrik::platform::text
