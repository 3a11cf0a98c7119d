#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zentrik::testing {

// What came back over the wire for one request.
struct WireAnswer {
  int status = 0;
  std::string head, body;
};

// A deliberately plain client on loopback `port`: the request goes out whole, the sending side
// is shut, and the answer is read as sent until the server closes. Nothing when it cannot
// connect or no head came back.
std::optional<WireAnswer> roundTrip(std::uint16_t port, const std::string& request);

}  // namespace zentrik::testing
