#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zentrik::platform {

// The reason a connection the filter refused fails with.
inline constexpr const char* kDestinationNotAllowed = "destination address not allowed";

// An IPv4 or IPv6 address range. IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible (::a.b.c.d)
// forms are kept as the IPv4 range they name, so one entry covers every way of writing it.
struct IpNetwork {
  bool v4 = true;
  std::array<uint8_t, 16> bytes{};  // an IPv4 range uses the first 4
  int prefix = 0;                   // bits that count

  bool contains(const IpNetwork& address) const;  // `address` with a full prefix
};

// "10.0.0.0/8", "fd00::/8", or a single address without "/" (the whole address counts). Bits
// past the prefix are ignored, as the usual CIDR readers do.
Result<IpNetwork> parseIpNetwork(std::string_view text);

// A comma-separated list of ranges; blanks around entries and empty entries are ignored. An
// entry that does not read fails with its text.
Result<std::vector<IpNetwork>> parseIpNetworkList(std::string_view list);

// Decides which addresses a fetch that an outside user asked for may connect to: none of the
// server's own host, the local network, link-local (cloud metadata) and other special-purpose
// ranges, except those a deployment opened on purpose.
class DestinationFilter {
 public:
  DestinationFilter() = default;
  explicit DestinationFilter(std::vector<IpNetwork> allowed) : allowed_(std::move(allowed)) {}

  bool allows(const sockaddr* address, socklen_t length) const;
  // The same for an address in text form; anything that is no address is refused.
  bool allows(std::string_view address) const;

  // Resolves `host` (a name or an address, without port or brackets) and fails with
  // kDestinationNotAllowed when none of its addresses is allowed: a quick refusal before costly
  // work. A name that does not resolve here (an international name the client converts first,
  // say) is not refused. It is no guarantee for the connection itself, which must still be
  // checked on the address it is made to.
  Status checkHost(const std::string& host) const;

 private:
  bool allowsNormalised(const IpNetwork& address) const;

  std::vector<IpNetwork> allowed_;
};

}  // namespace zentrik::platform
