/*
 * Checks which destination addresses the filter lets through, given as text, as socket addresses
 * or as host names. A default filter refuses loopback, private, link-local, multicast and other
 * special ranges, and a list of networks passed to its constructor opens exceptions. The tables
 * pair each address with the expected verdict, and the allowed-networks table is run through both
 * the text and the socket form, which must agree. The rest covers reading network lists and
 * checking hosts.
 */
#include "platform/destination_filter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

namespace zentrik::platform {
namespace {

// `address` as the socket address of its family.
bool allowsSocketAddress(const DestinationFilter& filter, const std::string& address) {
  if (address.find(':') == std::string::npos) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &v4.sin_addr), 1) << address;
    return filter.allows(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  EXPECT_EQ(::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr), 1) << address;
  return filter.allows(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
}

TEST(DestinationFilterTest, RefusesTheServersOwnAndSpecialRangesInEveryForm) {
  const struct {
    const char* address;
    bool allowed;
  } cases[] = {
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"10.1.2.3", false},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"100.128.0.0", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"169.254.169.254", false},  // cloud metadata
      {"172.15.255.255", true},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"192.0.0.8", false},
      {"192.0.1.0", true},
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"198.20.0.0", true},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"8.8.8.8", true},
      {"93.184.216.34", true},
      {"::", false},
      {"::1", false},
      {"fc00::1", false},
      {"fdff:ffff::1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"ff02::1", false},
      {"2001:db8::1", true},
      {"2606:4700::1111", true},
      // IPv4 written as IPv6 is judged as the IPv4 address it names.
      {"::ffff:127.0.0.1", false},
      {"::ffff:7f00:1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:169.254.169.254", false},
      {"::ffff:8.8.8.8", true},
      {"::127.0.0.1", false},
      {"::10.0.0.1", false},
      {"::8.8.8.8", true},
      // What is no single address is never allowed.
      {"example.com", false},
      {"8.8.8.0/24", false},
      {"", false},
  };
  DestinationFilter filter;
  for (const auto& c : cases) EXPECT_EQ(filter.allows(c.address), c.allowed) << c.address;
}

TEST(DestinationFilterTest, AllowedNetworksOpenOnlyWhatTheyName) {
  auto allowed =
      parseIpNetworkList(" 127.0.0.2/32, ,10.20.0.0/16,fd00:1::/32,::ffff:192.168.7.0/120");
  ASSERT_TRUE(allowed) << allowed.error().message;
  DestinationFilter filter(*allowed);
  const struct {
    const char* address;
    bool allowed;
  } cases[] = {
      {"127.0.0.2", true},      {"::ffff:127.0.0.2", true}, {"127.0.0.1", false},
      {"127.0.0.3", false},     {"10.20.255.1", true},      {"10.21.0.1", false},
      {"fd00:1:ffff::1", true}, {"fd00:2::1", false},       {"192.168.7.200", true},
      {"192.168.8.1", false},   {"8.8.8.8", true},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.allows(c.address), c.allowed) << c.address;

  // The socket addresses that the client's connection hook checks.
  for (const auto& c : cases)
    EXPECT_EQ(allowsSocketAddress(filter, c.address), c.allowed) << c.address;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, "::ffff:127.0.0.2", &v6.sin6_addr);
  // The address itself is allowed, but the stated length is that of the smaller IPv4 structure,
  // too short for an IPv6 one, so the answer is no.
  EXPECT_FALSE(filter.allows(reinterpret_cast<sockaddr*>(&v6), sizeof(sockaddr_in)));
}

TEST(DestinationFilterTest, NetworkListsReadOrNameTheBadEntry) {
  EXPECT_TRUE(parseIpNetworkList("")->empty());
  EXPECT_EQ(parseIpNetworkList("10.0.0.0/8,127.0.0.1")->size(), 2u);
  auto masked = parseIpNetwork("10.1.2.3/8");  // bits past the prefix do not count
  ASSERT_TRUE(masked);
  EXPECT_TRUE(DestinationFilter({*masked}).allows("10.200.0.1"));

  // Prefixes beyond 32 or 128 bits, a missing octet, an empty, negative, doubled or non-numeric
  // prefix, a host name, and a blank inside an entry.
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0/8", "10.0.0.0/", "10.0.0.0/-1",
                          "10.0.0.0/8/8", "localhost", "10.0.0.0 /8", "fd00::/1x"}) {
    // A valid entry comes first, so one bad entry must fail the whole list and the message must
    // quote that entry alone.
    auto list = parseIpNetworkList(std::string("127.0.0.2/32,") + bad);
    ASSERT_FALSE(list) << bad;
    EXPECT_EQ(list.error().message, std::string("invalid network \"") + bad + "\"") << bad;
  }
}

TEST(DestinationFilterTest, HostCheckResolvesNamesAndLiterals) {
  DestinationFilter filter;
  // The name itself is not on any list; it is refused for the loopback address it resolves to.
  auto refused = filter.checkHost("localhost");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "destination address not allowed");
  EXPECT_FALSE(filter.checkHost("10.0.0.1"));
  EXPECT_FALSE(filter.checkHost("::1"));
  EXPECT_TRUE(filter.checkHost("8.8.8.8"));  // a literal needs no lookup and sends nothing
  EXPECT_TRUE(DestinationFilter(*parseIpNetworkList("127.0.0.0/8,::1/128")).checkHost("localhost"));
}

}  // namespace
}  // namespace zentrik::platform
