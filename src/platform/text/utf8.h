#pragma once

#include <cstddef>
#include <string_view>

namespace zentrik::platform::text {

// Every reader of UTF-8 here decodes through this one function, so that a byte sequence is valid
// or not alike in JSON, white-space trimming and UTF-16 offsets.
// Decodes the UTF-8 sequence at the start of `s` into `out` and returns its length in bytes, or 0
// when `s` is empty or does not begin with a valid (shortest-form, non-surrogate, at most
// U+10FFFF) sequence; `out` is left as it was then.
size_t decodeUtf8(std::string_view s, char32_t& out);

}  // namespace zentrik::platform::text
