#include "journal/whitespace.h"

#include <cstddef>
#include <cstdint>

namespace zentrik::journal {
namespace {

// Decodes one UTF-8 sequence at the start of `s` into `out`; returns its length, or 0 for a
// byte that does not begin a valid (shortest-form, non-surrogate) sequence.
size_t decodeFirst(std::string_view s, char32_t& out) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

// Length of the white-space character that ends `s`, or 0. Every white-space character is at
// most three bytes long, and a valid sequence is recognised from its own bytes alone, so the
// last one, two or three bytes decide.
size_t trailingSpaceLength(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    char32_t c = 0;
    if (decodeFirst(tail, c) == len) return isUnicodeSpace(c) ? len : 0;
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
    size_t len = decodeFirst(text, c);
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

}  // namespace zentrik::journal
