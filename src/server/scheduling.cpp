/*
 * Resolves a job's configured time-zone name, substituting UTC when it does not load, and renders
 * instants in the resulting zone for log lines.
 */
#include "server/scheduling.h"

#include "platform/log.h"
#include "platform/time.h"

namespace zentrik::server {

SchedulerZone loadSchedulerZone(const std::string& name, bool with_note) {
  platform::Result<const date::time_zone*> zone = platform::loadZone(name);
  if (zone) return SchedulerZone{*zone, name, false};
  platform::logf("Warning: Invalid timezone '{}': {}. Using UTC instead.", name,
                 zone.error().message);
  if (with_note) {
    platform::logf(
        "Note: Timezone must be in IANA format (e.g., 'Europe/Moscow', 'America/New_York'), not "
        "'UTC+3'");
  }
  return SchedulerZone{platform::utcZone(), "UTC", true};
}

std::string formatSchedulerTime(const SchedulerZone& zone,
                                std::chrono::system_clock::time_point at) {
  // Cut to whole seconds because %S would otherwise print the clock's fractional digits too.
  auto seconds = date::floor<std::chrono::seconds>(at);
  // A default-constructed SchedulerZone holds a null zone, so this branch formats in UTC and
  // writes the label itself.
  if (zone.zone == nullptr) return date::format("%Y-%m-%d %H:%M:%S UTC", seconds);
  return date::format("%Y-%m-%d %H:%M:%S %Z", date::make_zoned(zone.zone, seconds));
}

}  // namespace zentrik::server
