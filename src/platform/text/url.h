#pragma once

#include <string>
#include <string_view>

namespace zentrik::platform::text {

// Percent-encoding as URL user information needs it (unreserved characters and sub-delims stay).
std::string userInfoEscape(std::string_view s);
// Percent-encoding of one path segment.
std::string pathEscape(std::string_view s);
// Percent-encoding of a query key or value (forms too): a space becomes "+", only unreserved
// characters stay.
std::string queryEscape(std::string_view s);

}  // namespace zentrik::platform::text
