/*
 * Walks UTF-8 text one code point at a time, counting bytes and UTF-16 units side by side. Each
 * conversion scans from the start of the text.
 */
#include "platform/text/utf16.h"

#include <limits>

#include "platform/text/utf8.h"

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
  // Moves on by one byte even here, or the loops below would never end.
  if (len == 0) return {1, 1};
  return {len, c > 0xFFFF ? 2 : 1};
}

}  // namespace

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
    // Stops before a code point that would pass the offset: for offset 1 and a leading U+1F600, 0
    // + 2 > 1 returns 0.
    if (units + s.units > utf16_offset) return pos;
    units += s.units;
    pos += s.bytes;
  }
  return text.size();
}

size_t utf16LengthToUTF8(std::string_view text, int64_t utf16_offset, int64_t utf16_length) {
  if (utf16_length <= 0) return 0;
  if (utf16_offset < 0) utf16_offset = 0;
  // Saturates, because a large offset plus a large length would overflow.
  const int64_t end = utf16_offset > std::numeric_limits<int64_t>::max() - utf16_length
                          ? std::numeric_limits<int64_t>::max()
                          : utf16_offset + utf16_length;
  const size_t start = utf16OffsetToUTF8(text, utf16_offset);
  return utf16OffsetToUTF8(text, end) - start;
}

}  // namespace zentrik::platform::text
