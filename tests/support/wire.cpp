/*
 * Opens a fresh loopback connection per call, writes one raw HTTP request and splits the reply at
 * its first blank line into status, head and body.
 */
#include "support/wire.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string_view>

namespace zentrik::testing {

std::optional<WireAnswer> roundTrip(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Bounds each blocking send and receive at ten seconds, so a silent server ends the loop instead
  // of hanging the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string_view out = request;
  while (!out.empty()) {
    ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and stop reading early
    out.remove_prefix(static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_WR);
  std::string in;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t end = in.find("\r\n\r\n");
  // "HTTP/1.1 200 OK" has its code at offset 9, so 12 characters must exist before substr(9, 3).
  if (end == std::string::npos || in.size() < 12) return std::nullopt;
  return WireAnswer{std::stoi(in.substr(9, 3)), in.substr(0, end), in.substr(end + 4)};
}

}  // namespace zentrik::testing
