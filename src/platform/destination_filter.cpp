/*
 * Decides whether an address may be connected to by matching it against two lists of ranges, the
 * ones opened at construction and a built-in refused table. Socket addresses and text both become
 * an IpNetwork with a full prefix, and IPv4 written inside IPv6 is folded to plain IPv4 on the
 * way. Table entries pass through the same folding, so both sides of a match have one form. The
 * host check resolves a name and puts each result through the same decision.
 */
#include "platform/destination_filter.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zentrik::platform {
namespace {

// What no outside user may make this server connect to: "this network", private ranges, shared
// address space (carrier NAT), loopback, link-local (where clouds answer metadata requests), IETF
// protocol assignments, benchmarking, multicast and the reserved rest of IPv4; and the IPv6
// unspecified, loopback, unique-local, link-local and multicast ranges.
constexpr const char* kRefused[] = {
    "0.0.0.0/8",     "10.0.0.0/8",   "100.64.0.0/10",  "127.0.0.0/8",   "169.254.0.0/16",
    "172.16.0.0/12", "192.0.0.0/24", "192.168.0.0/16", "198.18.0.0/15", "224.0.0.0/3",
    "::/128",        "::1/128",      "fc00::/7",       "fe80::/10",     "ff00::/8",
};

// Built once, on first use, and never freed, so it stays usable while other statics are destroyed.
// The parse result is dereferenced unchecked: every literal in kRefused must parse.
const std::vector<IpNetwork>& refusedNetworks() {
  static const std::vector<IpNetwork>* networks = [] {
    auto* out = new std::vector<IpNetwork>();
    for (const char* text : kRefused) out->push_back(*parseIpNetwork(text));
    return out;
  }();
  return *networks;
}

// An IPv6 range that names IPv4 addresses becomes that IPv4 range.
IpNetwork normalised(IpNetwork n) {
  if (n.v4 || n.prefix < 96) return n;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr uint8_t kCompatible[12] = {};
  if (std::memcmp(n.bytes.data(), kMapped, 12) != 0 &&
      std::memcmp(n.bytes.data(), kCompatible, 12) != 0)
    return n;
  IpNetwork v4;
  std::copy(n.bytes.begin() + 12, n.bytes.end(), v4.bytes.begin());
  v4.prefix = n.prefix - 96;
  return v4;
}

IpNetwork hostAddress(bool v4, const void* bytes) {
  IpNetwork a;
  a.v4 = v4;
  a.prefix = v4 ? 32 : 128;
  std::memcpy(a.bytes.data(), bytes, v4 ? 4 : 16);
  return normalised(a);
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool IpNetwork::contains(const IpNetwork& address) const {
  if (address.v4 != v4) return false;
  int full = prefix / 8;
  if (std::memcmp(bytes.data(), address.bytes.data(), static_cast<size_t>(full)) != 0) return false;
  int rest = prefix % 8;
  // Also keeps a /128 from reading bytes[16], past the end of the array.
  if (rest == 0) return true;
  auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (bytes[full] & mask) == (address.bytes[full] & mask);
}

Result<IpNetwork> parseIpNetwork(std::string_view text) {
  auto bad = [&] { return errorf("invalid network \"{}\"", text); };
  std::string_view address = text;
  std::string_view bits;
  if (size_t slash = text.find('/'); slash != std::string_view::npos) {
    address = text.substr(0, slash);
    bits = text.substr(slash + 1);
    // At most three digits reach std::stoi below, so it cannot throw.
    if (bits.empty() || bits.size() > 3) return bad();
    if (!std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return bad();
  }
  IpNetwork n;
  std::string literal(address);
  if (::inet_pton(AF_INET, literal.c_str(), n.bytes.data()) == 1) {
    n.v4 = true;
    n.prefix = 32;
  } else if (::inet_pton(AF_INET6, literal.c_str(), n.bytes.data()) == 1) {
    n.v4 = false;
    n.prefix = 128;
  } else {
    return bad();
  }
  if (!bits.empty()) {
    int prefix = std::stoi(std::string(bits));
    // Checked against the family as written, before folding: /33 fails on IPv4, /104 is fine on a
    // mapped address.
    if (prefix > n.prefix) return bad();
    n.prefix = prefix;
  }
  return normalised(n);
}

Result<std::vector<IpNetwork>> parseIpNetworkList(std::string_view list) {
  std::vector<IpNetwork> out;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = trimBlanks(list.substr(0, comma));
    // The last entry has no comma, so the rest becomes empty and the loop ends.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    auto network = parseIpNetwork(entry);
    if (!network) return network.error();
    out.push_back(*network);
  }
  return out;
}

bool DestinationFilter::allowsNormalised(const IpNetwork& address) const {
  for (const IpNetwork& n : allowed_)
    if (n.contains(address)) return true;
  for (const IpNetwork& n : refusedNetworks())
    if (n.contains(address)) return false;
  return true;
}

bool DestinationFilter::allows(const sockaddr* address, socklen_t length) const {
  if (!address) return false;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return allowsNormalised(hostAddress(true, &in->sin_addr));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    return allowsNormalised(hostAddress(false, &in6->sin6_addr));
  }
  // Other families and truncated structures are refused.
  return false;
}

bool DestinationFilter::allows(std::string_view address) const {
  auto parsed = parseIpNetwork(address);
  // A range would parse too, but contains() expects a single address.
  if (!parsed || address.find('/') != std::string_view::npos) return false;
  return allowsNormalised(*parsed);
}

Status DestinationFilter::checkHost(const std::string& host) const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return {};
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next)
    if (allows(a->ai_addr, a->ai_addrlen)) return {};
  return errorf("{}", kDestinationNotAllowed);
}

}  // namespace zentrik::platform
