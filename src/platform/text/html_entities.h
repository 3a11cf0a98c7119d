#pragma once

#include <string>
#include <string_view>

namespace zentrik::platform::text {

// Decodes HTML character references in text taken from a page ("&amp;", "&#8212;", "&#x41;",
// "&nbsp" without its ";" where the HTML standard allows that), the way an HTML parser does in
// text content: a reference that names nothing stays as written, numeric references to
// 0x80..0x9F mean their Windows-1252 characters, and NUL, surrogates or values beyond U+10FFFF
// become U+FFFD. Bytes outside references are copied unchanged, valid UTF-8 or not.
std::string unescapeHtml(std::string_view text);

}  // namespace zentrik::platform::text
