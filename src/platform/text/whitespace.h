#pragma once

#include <string_view>
#include <vector>

namespace zentrik::platform::text {

// Unicode white space (the White_Space property: ASCII blanks and controls \t \n \v \f \r, NEL,
// the no-break space, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isUnicodeSpace(char32_t c);

// `text` without leading and trailing Unicode white space. Bytes that are not valid UTF-8 count
// as non-space, so trimming stops at them.
std::string_view trimSpace(std::string_view text);

// The runs of `text` between runs of Unicode white space: a rule or command typed on a phone may
// hold a no-break space (U+00A0) where a blank was meant. Bytes that are not valid UTF-8 count as
// non-space.
std::vector<std::string_view> splitUnicodeFields(std::string_view text);

}  // namespace zentrik::platform::text
