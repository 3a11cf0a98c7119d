/*
 * Holds the arithmetic behind purchases: which volume counts, when a repeating item shows again,
 * and which zone a day begins in. The functions share no changing state and touch no database.
 * itemBaseVolume yields only values above 0, which is what proportionalNextShow needs in its
 * divisor.
 */
#include "boards/shopping_items_rules.h"

#include <date/tz.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace zentrik::boards {
namespace {

using platform::Instant;

// The span the calendar code and the timestamptz column both hold (4713 BC to about 275,000 AD);
// a next show beyond it cannot be stored.
const Instant kEarliest = platform::makeTime(-4713, 11, 24, 0, 0, 0, 0, nullptr);
// About 8.64e18 microseconds, just under the 9.22e18 that an int64_t can count.
const Instant kLatest =
    Instant(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::days(99'999'999)));

}  // namespace

double itemBaseVolume(std::optional<double> requested) {
  // A NaN also gives 1, because its comparison with 0 is false.
  return requested && *requested > 0 ? *requested : 1;
}

double purchasedVolume(std::optional<double> requested, double volume_base) {
  return requested && *requested > 0 ? *requested : volume_base;
}

std::optional<Instant> proportionalNextShow(Instant midnight, Instant period_end, double bought,
                                            double volume_base) {
  // Buying 3 of a base of 2 gives 1.5, so a period of 7 days becomes 10.5 days. A base of 0 gives
  // infinity or NaN, and the next line stops both.
  const double ratio = bought / volume_base;
  if (!std::isfinite(ratio)) return std::nullopt;
  const long double period_ns = static_cast<long double>((period_end - midnight).count()) * 1000.0L;
  // Buying 1 of 3 over 7 days can give 201,599,999,999,999 ns, because the double nearest to 1/3
  // lies just below it; rounding to microseconds then restores the exact 2 days and 8 hours.
  const long double offset_ns = std::trunc(period_ns * static_cast<long double>(ratio));
  const long double offset_us = std::round(offset_ns / 1000.0L);
  // Checked before the conversion to an integer, which is undefined outside its range.
  const long double lowest = static_cast<long double>((kEarliest - midnight).count());
  const long double highest = static_cast<long double>((kLatest - midnight).count());
  // The limits are relative to midnight, so this bounds the sum below. The negated form also
  // rejects a NaN.
  if (!(offset_us >= lowest && offset_us <= highest)) return std::nullopt;
  return midnight + std::chrono::microseconds(static_cast<int64_t>(offset_us));
}

platform::TimeZone processLocalZone() {
  if (const char* tz = std::getenv("TZ")) {
    std::string_view name(tz);
    // The colon goes first, so that ":/usr/share/zoneinfo/Europe/Berlin" also comes down to
    // "Europe/Berlin".
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";
    if (name.substr(0, kZoneDir.size()) == kZoneDir) name.remove_prefix(kZoneDir.size());
    if (name.empty()) return platform::utcZone();
    platform::Result<platform::TimeZone> zone = platform::loadZone(name);
    return zone ? *zone : platform::utcZone();
  }
  // Reached only when TZ is not set at all. current_zone throws when it cannot determine the
  // system's zone.
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return platform::utcZone();
  }
}

}  // namespace zentrik::boards
