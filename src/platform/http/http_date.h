#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace zentrik::platform::http {

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate).
std::string formatHttpDate(std::time_t t);

// Reads the three date forms HTTP allows: IMF-fixdate, RFC 850 and asctime.
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace zentrik::platform::http
