/*
 * Turns a message into one timestamped line on standard error, or hands it to an installed sink.
 * logLine escapes the text before it takes the lock, then holds the mutex while it picks the
 * target and delivers. setLogSink takes the same mutex, so a swap waits until the current line is
 * out.
 */
#include "platform/log.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

namespace zentrik::platform {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

// write may accept only part of the buffer, so the loop continues after the accepted bytes; an
// error other than EINTR drops the rest.
void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string escapeLogMessage(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (unsigned char c : message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void logLine(std::string_view message) {
  std::string escaped = escapeLogMessage(message);
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sink()) {
    // Runs with the non-recursive mutex held, so a sink must not call logLine or setLogSink.
    sink()(escaped);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + escaped.size() + 1);
  line.append(prefix, n);
  line += escaped;
  line += '\n';
  writeAll(STDERR_FILENO, line.data(), line.size());
}

void setLogSink(LogSink s) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = std::move(s);
}

}  // namespace zentrik::platform
