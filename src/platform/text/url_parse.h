#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace zentrik::platform::text {

// A URL reference split into its parts the lenient way of the common URL readers: a text without
// scheme or host ("example.com/a") reads as a path, and only malformed syntax fails.
struct ParsedUrl {
  std::string scheme;     // lower-cased; empty for a relative reference
  std::string opaque;     // the rest of "mailto:x" style URLs, whose text after ":" has no "/"
  std::string user_info;  // as written (still escaped), without the "@"
  bool has_user_info = false;
  std::string host;       // "host", "host:port" or "[v6]:port", escapes decoded
  std::string raw_path;   // as written, escapes kept
  std::string raw_query;  // after "?", as written
  std::string fragment;   // after "#", decoded
};

// Fails (with the reason, e.g. `invalid port ":x" after host`) on control characters, a leading
// ":", a bad "%" escape, a colon in the first segment of a relative path, a bad port, a
// character that no host may hold, or a "[" without "]". The error text reads
// `parse "<text>": <reason>`.
Result<ParsedUrl> parseUrl(std::string_view text);

// The URL to send a request to: scheme, "://", user info and host, then path and query with
// every byte that may not stand in a request target (blanks, non-ASCII, quotes, ...)
// percent-encoded; existing escapes are kept and the fragment is dropped.
std::string requestUrl(const ParsedUrl& url);

}  // namespace zentrik::platform::text
