#pragma once

#include <optional>
#include <string_view>

#include "platform/time.h"

namespace zentrik::tasks {

// When a repeating task or shopping item is shown next. Both rules count in the zone that
// `fromDate` carries and give a result in that zone, or nothing for a rule they cannot read.

// A period such as "7 days", "2 hours" or the database's interval text ("1 year 2 mons",
// "1 day 02:00:00", "01:00:00"), added step by step to the midnight that begins fromDate's day.
std::optional<platform::ZonedTime> calculateNextShowAtFromRepetitionPeriod(
    std::string_view repetition_period, const platform::ZonedTime& from_date);

// A date rule "<weekday 1-7> week", "<day 1-31> month" or "<MM-DD> year": the first such day after
// tomorrow's midnight (week) or strictly after fromDate (month, year), at 00:00.
std::optional<platform::ZonedTime> calculateNextShowAtFromRepetitionDate(
    std::string_view repetition_date, const platform::ZonedTime& from_date);

}  // namespace zentrik::tasks
