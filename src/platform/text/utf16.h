#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zentrik::platform::text {

// Number of UTF-16 code units of `text`: two for a code point above U+FFFF, one for any other,
// and one for each byte that is not valid UTF-8 (it stands for U+FFFD).
int64_t utf16Length(std::string_view text);

// Outside protocols (Telegram's message entities) count positions in UTF-16 code units; these
// give the matching byte positions in the UTF-8 text itself. The result is always a code point
// boundary of `text`: an offset that falls between the two units of a surrogate pair counts as
// the start of that code point, so no cut ever splits a UTF-8 sequence. An offset of 0 or less is
// 0, one at or beyond the end is text.size().
size_t utf16OffsetToUTF8(std::string_view text, int64_t utf16_offset);

// The number of bytes covered by `utf16_length` code units starting at `utf16_offset`, cut at the
// end of the text; 0 for a length of 0 or less.
size_t utf16LengthToUTF8(std::string_view text, int64_t utf16_offset, int64_t utf16_length);

}  // namespace zentrik::platform::text
