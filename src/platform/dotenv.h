#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zentrik::platform {

// Parses dotenv text: KEY=VALUE lines, optional "export " prefix, "#" comments, single-quoted
// values taken literally, double-quoted values with \n \r \t \" \\ escapes, unquoted values cut at
// " #" and trimmed. A line without "=" is an error.
Result<std::map<std::string, std::string>> parseDotenv(std::string_view text);

// Loads a dotenv file into the environment without ever overriding a variable that is already
// set, even to the empty text. A missing or unreadable file is an error the caller may ignore.
Status loadDotenv(const std::string& path);

}  // namespace zentrik::platform
