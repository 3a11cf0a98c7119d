#pragma once

#include <string>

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

}  // namespace zentrik::server
