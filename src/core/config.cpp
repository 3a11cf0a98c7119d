/*
 * Turns the process environment into settings and into the forms other code needs: a libpq
 * connection string, a database URL and a loaded time zone. readConfig takes one snapshot; it
 * range-checks numbers through readNumber but does not report a bad one, which numberOr does
 * later, when the caller supplies the fallback. The time zone and uploads directory also have
 * functions of their own that read the environment again at each call, so their answers can differ
 * from the snapshot. buildConninfo and buildDatabaseURL work only from the DatabaseSettings passed
 * in.
 */
#include "core/config.h"

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/log.h"
#include "platform/text/url.h"

namespace zentrik::core {
namespace {

// A libpq value in single quotes, with backslash and quote escaped.
std::string quoted(const std::string& v) {
  // For example, it's becomes 'it\'s'. The quotes also keep an empty value or one with spaces as a
  // single value in the key=value string.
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

// The whole text must be the number: "40x" is refused like "abc" or an out-of-range value.
NumberSetting readNumber(const char* name, long lo, long hi) {
  NumberSetting s;
  s.name = name;
  s.text = platform::getEnv(name);
  // Unset leaves both text and value empty, which lets numberOr use its fallback without a
  // warning.
  if (s.text.empty()) return s;
  // std::stol throws when no number starts the text or when it does not fit a long; either way
  // value stays empty while text keeps what was written.
  try {
    size_t used = 0;
    long n = std::stol(s.text, &used);
    // For "40x" stol gives 40 with used = 2, but the size is 3, so it is refused. Leading white
    // space is skipped by stol and counted in used, so " 40" passes while "40 " does not. Both
    // bounds are inclusive.
    if (used == s.text.size() && n >= lo && n <= hi) s.value = n;
  } catch (...) {
  }
  return s;
}

// Shared by readConfig and configuredZone, so the sessions' zone and the application's zone have
// the same default.
std::string timezoneName() { return platform::getEnv("TIMEZONE", "UTC"); }

}  // namespace

Config readConfig() {
  Config c;
  DatabaseSettings& db = c.database;
  db.host = platform::getEnv("DB_HOST", "localhost");
  db.port = platform::getEnv("DB_PORT", "5432");
  db.user = platform::getEnv("DB_USER", "brenvox");
  db.password = platform::getEnv("DB_PASSWORD");
  db.name = platform::getEnv("DB_NAME", "brenvox");
  db.timezone = timezoneName();
  c.db_pool_size = readNumber("DB_POOL_SIZE", 1, 1000);
  // Zero is within range here, unlike for the other numeric settings, whose lowest value is 1.
  c.http_io_threads = readNumber("HTTP_IO_THREADS", 0, 256);
  c.http_worker_threads = readNumber("HTTP_WORKER_THREADS", 1, 4096);
  c.http_head_timeout = readNumber("HTTP_HEAD_TIMEOUT", 1, 86400);
  c.http_idle_timeout = readNumber("HTTP_IDLE_TIMEOUT", 1, 86400);
  c.http_progress_timeout = readNumber("HTTP_PROGRESS_TIMEOUT", 1, 86400);
  c.background_threads = readNumber("BACKGROUND_THREADS", 1, 256);
  // Where the field itself is passed as the default, the value comes from its initializer in
  // Config, so such a default is changed there and not here.
  c.port = platform::getEnv("PORT", c.port);
  c.jwt_secret = platform::getEnv("JWT_SECRET");
  c.telegram_bot_token = platform::getEnv("TELEGRAM_BOT_TOKEN");
  c.telegram_api_base_url = platform::getEnv("TELEGRAM_API_BASE_URL", c.telegram_api_base_url);
  c.telegram_webhook_secret = platform::getEnv("TELEGRAM_WEBHOOK_SECRET");
  c.message_webhook_secret = platform::getEnv("MESSAGE_WEBHOOK_SECRET");
  c.webhook_base_url = platform::getEnv("WEBHOOK_BASE_URL");
  c.todoist_client_id = platform::getEnv("TODOIST_CLIENT_ID");
  c.todoist_client_secret = platform::getEnv("TODOIST_CLIENT_SECRET");
  c.todoist_webhook_secret = platform::getEnv("TODOIST_WEBHOOK_SECRET");
  c.todoist_oauth_base_url = platform::getEnv("TODOIST_OAUTH_BASE_URL", c.todoist_oauth_base_url);
  c.todoist_api_base_url = platform::getEnv("TODOIST_API_BASE_URL", c.todoist_api_base_url);
  c.fitbit_client_id = platform::getEnv("FITBIT_CLIENT_ID");
  c.fitbit_client_secret = platform::getEnv("FITBIT_CLIENT_SECRET");
  c.fitbit_oauth_base_url = platform::getEnv("FITBIT_OAUTH_BASE_URL", c.fitbit_oauth_base_url);
  c.fitbit_api_base_url = platform::getEnv("FITBIT_API_BASE_URL", c.fitbit_api_base_url);
  c.token_encryption_key = platform::getEnv("TOKEN_ENCRYPTION_KEY");
  c.uploads_dir = uploadsDirectory();
  c.chromium_path = platform::getEnv("CHROMIUM_PATH");
  c.chromium_user = platform::getEnv("CHROMIUM_USER", c.chromium_user);
  auto networks = platform::parseIpNetworkList(platform::getEnv("OUTBOUND_ALLOWED_NETWORKS"));
  if (networks) {
    c.outbound_allowed_networks = std::move(*networks);
  } else {
    c.outbound_allowed_networks_error = networks.error().message;
  }
  return c;
}

// Kept by hand beside readConfig: a variable added there needs an entry here too. The list is
// built on the first call and lives until the process ends, so callers may hold the reference.
const std::vector<std::string_view>& settingNames() {
  static const std::vector<std::string_view> kNames = {
      "DB_HOST",
      "DB_PORT",
      "DB_USER",
      "DB_NAME",
      "DB_PASSWORD",
      "DB_POOL_SIZE",
      "HTTP_IO_THREADS",
      "HTTP_WORKER_THREADS",
      "HTTP_HEAD_TIMEOUT",
      "HTTP_IDLE_TIMEOUT",
      "HTTP_PROGRESS_TIMEOUT",
      "BACKGROUND_THREADS",
      "TIMEZONE",
      "PORT",
      "JWT_SECRET",
      "TELEGRAM_BOT_TOKEN",
      "TELEGRAM_API_BASE_URL",
      "TELEGRAM_WEBHOOK_SECRET",
      "MESSAGE_WEBHOOK_SECRET",
      "WEBHOOK_BASE_URL",
      "TODOIST_CLIENT_ID",
      "TODOIST_CLIENT_SECRET",
      "TODOIST_WEBHOOK_SECRET",
      "TODOIST_OAUTH_BASE_URL",
      "TODOIST_API_BASE_URL",
      "FITBIT_CLIENT_ID",
      "FITBIT_CLIENT_SECRET",
      "FITBIT_OAUTH_BASE_URL",
      "FITBIT_API_BASE_URL",
      "TOKEN_ENCRYPTION_KEY",
      "UPLOADS_DIR",
      "CHROMIUM_PATH",
      "CHROMIUM_USER",
      "OUTBOUND_ALLOWED_NETWORKS",
  };
  return kNames;
}

// The fallback is returned as given, without a check against the setting's range. With
// DB_POOL_SIZE=0 and a fallback of 10, the range 1 to 1000 refuses the 0, so a warning is logged
// and 10 returned.
long numberOr(const NumberSetting& setting, long fallback) {
  if (setting.value) return *setting.value;
  if (!setting.text.empty())
    platform::logf("Warning: invalid {}={}, using {}", setting.name, setting.text, fallback);
  return fallback;
}

std::string buildConninfo(const DatabaseSettings& s) {
  std::string c = "host=" + quoted(s.host) + " port=" + quoted(s.port) + " user=" + quoted(s.user);
  if (!s.password.empty()) c += " password=" + quoted(s.password);
  c += " dbname=" + quoted(s.name) + " sslmode=disable";
  c += " options=" + quoted("-c timezone=" + optionValue(s.timezone));
  return c;
}

std::string buildDatabaseURL(const DatabaseSettings& s) {
  // A socket directory as host must be percent-encoded to survive inside the URL.
  std::string host_part =
      s.host.find('/') != std::string::npos ? platform::text::pathEscape(s.host) : s.host;
  // User, password and name are escaped so that characters such as '@', ':' or '/' in them are not
  // read as URL delimiters. The port goes in as it stands.
  return fmt::format("postgres://{}:{}@{}:{}/{}?sslmode=disable",
                     platform::text::userInfoEscape(s.user),
                     platform::text::userInfoEscape(s.password), host_part, s.port,
                     platform::text::pathEscape(s.name));
}

std::string uploadsDirectory() { return platform::getEnv("UPLOADS_DIR", "/app/uploads"); }

ConfiguredZone configuredZone() {
  std::string name = timezoneName();
  // The zone must be loaded before the next line moves the name away.
  platform::Result<platform::TimeZone> zone = platform::loadZone(name);
  return {std::move(name), std::move(zone)};
}

ZoneInUse zoneInUse(ZoneWarning warning) {
  ConfiguredZone configured = configuredZone();
  // The name is moved out only on this returning path, so the warning below can still print it.
  if (configured.zone) return {*configured.zone, std::move(configured.name)};
  if (warning == ZoneWarning::kLog)
    platform::logf("Warning: Invalid timezone '{}': {}. Using UTC instead.", configured.name,
                   configured.zone.error().message);
  return {platform::utcZone(), "UTC"};
}

platform::TimeZone zoneOrUtc(ZoneWarning warning) { return zoneInUse(warning).zone; }

}  // namespace zentrik::core
