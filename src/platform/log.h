#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zentrik::platform {

// The one logger. Every line goes to standard error as "YYYY/MM/DD HH:MM:SS message\n"
// (host's local time), in a single write, so lines from concurrent tasks never interleave.
// Control characters inside a message are escaped so outside text cannot split or forge a line.
void logLine(std::string_view message);

template <typename... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
  logLine(fmt::format(f, std::forward<Args>(args)...));
}

// Escapes C0 control characters (tab kept) and DEL: "\n", "\r", others as "\xNN".
std::string escapeLogMessage(std::string_view message);

// Tests capture lines (without the time prefix) through a sink; nullptr restores stderr.
using LogSink = std::function<void(std::string_view escaped_message)>;
void setLogSink(LogSink sink);

}  // namespace zentrik::platform
