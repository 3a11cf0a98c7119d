#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/destination_filter.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::core {

// Database settings as start-up reads them (defaults applied; empty counts as unset).
struct DatabaseSettings {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string name;
  std::string timezone;
};

// A whole-number setting as it was set: `value` holds it when it is a number within the setting's
// range, while `text` keeps what was written, so that a refused value can be named in the warning
// once its fall-back is known.
struct NumberSetting {
  const char* name = "";
  std::string text;  // empty when unset
  std::optional<long> value;
};

// Every setting of the process, read once at start-up (after the .env files) with the defaults
// applied; empty counts as unset. Field names follow the variables of the same name.
struct Config {
  DatabaseSettings database;  // DB_HOST, DB_PORT, DB_USER, DB_PASSWORD, DB_NAME, TIMEZONE
  NumberSetting db_pool_size;
  NumberSetting http_io_threads;
  NumberSetting http_worker_threads;
  NumberSetting http_head_timeout;
  NumberSetting http_idle_timeout;
  NumberSetting http_progress_timeout;
  NumberSetting background_threads;
  std::string port = "8080";
  std::string jwt_secret;
  std::string telegram_bot_token;
  std::string telegram_api_base_url = "https://api.telegram.org";
  std::string telegram_webhook_secret;
  std::string message_webhook_secret;
  std::string webhook_base_url;
  std::string todoist_client_id;
  std::string todoist_client_secret;
  std::string todoist_webhook_secret;
  std::string todoist_oauth_base_url = "https://todoist.com";
  std::string todoist_api_base_url = "https://api.todoist.com";
  std::string fitbit_client_id;
  std::string fitbit_client_secret;
  std::string fitbit_oauth_base_url = "https://www.fitbit.com";
  std::string fitbit_api_base_url = "https://api.fitbit.com";
  std::string token_encryption_key;
  std::string uploads_dir = "/app/uploads";  // as at start-up; pictures use uploadsDirectory()
  std::string chromium_path;
  std::string chromium_user = "nobody";
  // OUTBOUND_ALLOWED_NETWORKS: the ranges that link previews and the image proxy may reach
  // although the destination filter refuses them otherwise (a closed network's own sites). An
  // entry that is no range leaves the list empty and the reason in the error, which stops start-up.
  std::vector<platform::IpNetwork> outbound_allowed_networks;
  std::string outbound_allowed_networks_error;
};

// Reads every setting from the environment.
Config readConfig();

// The names of the variables Config reads, in the order of the settings table.
const std::vector<std::string_view>& settingNames();

// The number, or `fallback` when the setting is unset; a value that was refused logs
// "Warning: invalid NAME=text, using fallback" and gives `fallback`.
long numberOr(const NumberSetting& setting, long fallback);

// libpq key=value settings: every session of the pool runs in `timezone`; no password key when
// the password is empty.
std::string buildConninfo(const DatabaseSettings& s);

// The migration runner's address for the same database (never logged).
std::string buildDatabaseURL(const DatabaseSettings& s);

// TIMEZONE as it is set at the moment of the call, with the default applied. The one place the
// zone is read: it is read afresh at each call, since days, weeks and messages follow a changed
// setting without a restart.
struct ConfiguredZone {
  std::string name;
  platform::Result<platform::TimeZone> zone;
};
ConfiguredZone configuredZone();

// UPLOADS_DIR as it is set at the moment of the call ("/app/uploads" when unset). Like the zone it
// is read afresh at each call, so pictures follow a changed directory without a restart.
std::string uploadsDirectory();

// How a name that does not load is reported.
enum class ZoneWarning { kSilent, kLog };

// The configured zone with its name, or UTC under the name "UTC" when the name does not load;
// with kLog the fall-back logs "Warning: Invalid timezone '<name>': <reason>. Using UTC instead."
struct ZoneInUse {
  platform::TimeZone zone;
  std::string name;
};
ZoneInUse zoneInUse(ZoneWarning warning = ZoneWarning::kSilent);

// zoneInUse's zone alone.
platform::TimeZone zoneOrUtc(ZoneWarning warning = ZoneWarning::kSilent);

}  // namespace zentrik::core
