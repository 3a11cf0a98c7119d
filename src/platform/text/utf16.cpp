/*
 * Decodes UTF-8 and translates between byte positions and UTF-16 positions. Each conversion walks
 * the text from its start through stepAt, which asks decodeUtf8 for one code point at a time, so
 * the cost grows with the text and no state is kept between calls.
 */
#include "platform/text/utf16.h"

#include <limits>

namespace zentrik::platform::text {
namespace {

// One step through the text: the bytes and UTF-16 units of the code point (or stray byte) at
// `pos`.
struct Step {
  size_t bytes;
  int64_t units;
};

Step stepAt(std::string_view text, size_t pos) {
  char32_t c = 0;
  size_t len = decodeUtf8(text.substr(pos), c);
  // A stray byte still moves one byte forward; with a step of zero the loops below would never
  // end.
  if (len == 0) return {1, 1};
  return {len, c > 0xFFFF ? 2 : 1};
}

}  // namespace

size_t decodeUtf8(std::string_view s, char32_t& out) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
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
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
  // reach.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

int64_t utf16Length(std::string_view text) {
  int64_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    Step s = stepAt(text, pos);
    pos += s.bytes;
    units += s.units;
  }
  return units;
}

size_t utf16OffsetToUTF8(std::string_view text, int64_t utf16_offset) {
  if (utf16_offset <= 0) return 0;
  int64_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    Step s = stepAt(text, pos);
    if (units + s.units > utf16_offset) return pos;
    units += s.units;
    pos += s.bytes;
  }
  return text.size();
}

size_t utf16LengthToUTF8(std::string_view text, int64_t utf16_offset, int64_t utf16_length) {
  if (utf16_length <= 0) return 0;
  if (utf16_offset < 0) utf16_offset = 0;
  // The sum is capped at the largest value, since a huge length would overflow it; the text end
  // then limits the result.
  const int64_t end = utf16_offset > std::numeric_limits<int64_t>::max() - utf16_length
                          ? std::numeric_limits<int64_t>::max()
                          : utf16_offset + utf16_length;
  const size_t start = utf16OffsetToUTF8(text, utf16_offset);
  return utf16OffsetToUTF8(text, end) - start;
}

}  // namespace zentrik::platform::text
