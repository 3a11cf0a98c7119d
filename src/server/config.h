#pragma once

#include <string>
#include <vector>

#include "platform/destination_filter.h"
#include "platform/result.h"

namespace zentrik::server {

// Database settings as start-up reads them (defaults applied; empty counts as unset).
struct DatabaseSettings {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string name;
  std::string timezone;
};

DatabaseSettings readDatabaseSettings();

// libpq key=value settings: every session of the pool runs in `timezone`; no password key when
// the password is empty.
std::string buildConninfo(const DatabaseSettings& s);

// OUTBOUND_ALLOWED_NETWORKS: the ranges that link previews and the image proxy may reach although
// the destination filter refuses them otherwise (a closed network's own sites); none when unset.
// Fails on an entry that is no range.
platform::Result<std::vector<platform::IpNetwork>> readOutboundAllowedNetworks();

}  // namespace zentrik::server
