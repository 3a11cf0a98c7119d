/*
 * Takes the database settings and the extra outbound networks from the environment and writes the
 * former as a libpq connection string. Each value is quoted on its way into that string, so spaces
 * or quotes inside it cannot start a new key.
 */
#include "server/config.h"

#include "platform/env.h"

namespace zentrik::server {
namespace {

// A libpq value in single quotes, with backslash and quote escaped.
std::string quoted(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// Inside `options`, white space separates arguments, so it is escaped with a backslash.
std::string optionValue(const std::string& v) {
  std::string out;
  for (char c : v) {
    if (c == ' ' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

DatabaseSettings readDatabaseSettings() {
  DatabaseSettings s;
  s.host = platform::getEnv("DB_HOST", "localhost");
  s.port = platform::getEnv("DB_PORT", "5432");
  s.user = platform::getEnv("DB_USER", "brenvox");
  s.password = platform::getEnv("DB_PASSWORD");
  s.name = platform::getEnv("DB_NAME", "brenvox");
  s.timezone = platform::getEnv("TIMEZONE", "UTC");
  return s;
}

std::string buildConninfo(const DatabaseSettings& s) {
  std::string c = "host=" + quoted(s.host) + " port=" + quoted(s.port) + " user=" + quoted(s.user);
  if (!s.password.empty()) c += " password=" + quoted(s.password);
  c += " dbname=" + quoted(s.name) + " sslmode=disable";
  c += " options=" + quoted("-c timezone=" + optionValue(s.timezone));
  return c;
}

platform::Result<std::vector<platform::IpNetwork>> readOutboundAllowedNetworks() {
  return platform::parseIpNetworkList(platform::getEnv("OUTBOUND_ALLOWED_NETWORKS"));
}

}  // namespace zentrik::server
