#include "platform/text/whitespace.h"

#include <cstddef>

#include "platform/text/utf8.h"

namespace zentrik::platform::text {
namespace {

// Length of the white-space character that ends `s`, or 0. Every white-space character is at
// most three bytes long, and a valid sequence is recognised from its own bytes alone, so the
// last one, two or three bytes decide.
size_t trailingSpaceLength(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    char32_t c = 0;
    if (decodeUtf8(tail, c) == len) return isUnicodeSpace(c) ? len : 0;
  }
  return 0;
}

}  // namespace

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    char32_t c = 0;
    size_t len = decodeUtf8(text, c);
    if (len == 0 || !isUnicodeSpace(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    size_t len = trailingSpaceLength(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

std::vector<std::string_view> splitUnicodeFields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t word_start = std::string_view::npos;
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    size_t len = decodeUtf8(text.substr(pos), c);
    const bool space = len != 0 && isUnicodeSpace(c);
    if (len == 0) len = 1;
    if (space && word_start != std::string_view::npos) {
      out.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += len;
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

}  // namespace zentrik::platform::text
