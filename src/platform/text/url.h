#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zentrik::platform::text {

// Percent-encoding as URL user information needs it (unreserved characters and sub-delims stay).
std::string userInfoEscape(std::string_view s);
// Percent-encoding of one path segment.
std::string pathEscape(std::string_view s);
// Percent-encoding of a query key or value (forms too): a space becomes "+", only unreserved
// characters stay.
std::string queryEscape(std::string_view s);

// An application/x-www-form-urlencoded body: key=value pairs joined by "&", each side
// query-escaped.
std::string formEncode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace zentrik::platform::text
