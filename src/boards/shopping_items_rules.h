#pragma once

#include <optional>

#include "platform/time.h"

namespace zentrik::boards {

// The base volume an item is stored with: the one sent when above 0, else 1.
double itemBaseVolume(std::optional<double> requested);

// The volume one purchase counts: the one sent when above 0, else the item's base volume.
double purchasedVolume(std::optional<double> requested, double volume_base);

// When a repeating item shows again after a purchase. Its base volume lasts one period, from
// `midnight` to `period_end`; buying `bought` of it lasts that period times bought / base,
// counted from the same midnight (cut toward zero to whole nanoseconds, then rounded to the
// microsecond that the database keeps). nullopt when that cannot be told: a base of 0, or a time
// beyond any date the calendar and the column hold.
std::optional<platform::Instant> proportionalNextShow(platform::Instant midnight,
                                                      platform::Instant period_end, double bought,
                                                      double volume_base);

// The zone of the server process itself, in which a purchase's day begins: the TZ variable as
// the C library reads it (a zone name, ":" name, or a path into the zone database; set but
// empty, or a name the zone database lacks, is UTC), else the system's configured zone, else
// UTC. This is deliberately not TIMEZONE.
platform::TimeZone processLocalZone();

}  // namespace zentrik::boards
