#pragma once

#include <date/tz.h>

#include <chrono>
#include <string>

namespace zentrik::server {

// The zone a job's cron schedule is read in, with the name its log lines show.
struct SchedulerZone {
  const date::time_zone* zone = nullptr;
  std::string name;
  bool fell_back = false;  // the configured name did not load and UTC stands in
};

// Resolves `name` for a job. A name that does not load logs "Warning: Invalid timezone ..." (and,
// with `with_note`, the hint on the IANA form) and falls back to UTC under the name "UTC".
SchedulerZone loadSchedulerZone(const std::string& name, bool with_note);

// The current time as the jobs log it: "2025-03-14 21:05:09 MSK".
std::string formatSchedulerTime(const SchedulerZone& zone,
                                std::chrono::system_clock::time_point at);

}  // namespace zentrik::server
