#pragma once

#include <string>
#include <string_view>

namespace zentrik::platform::text {

// Percent-encoding as URL user information needs it (unreserved characters and sub-delims stay).
std::string userInfoEscape(std::string_view s);
// Percent-encoding of one path segment.
std::string pathEscape(std::string_view s);
// Percent-encoding of a query key or value ("+" for a blank).
std::string queryEscape(std::string_view s);
// Decodes "%XX" (and "+" as blank when `plus_is_space`); false on a malformed escape.
bool percentDecode(std::string_view s, std::string& out, bool plus_is_space);

}  // namespace zentrik::platform::text
