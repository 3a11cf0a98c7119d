/*
 * Runs the shopping rules over tables of inputs: how a sent volume falls back, how the next show
 * date stretches with the amount bought, and which zone the process takes as local. The volume and
 * date tests compare each result with a value written in the table. The zone tests change the TZ
 * variable, which the whole process shares, so they set it through a guard object that puts the
 * old value back when its scope ends.
 */
#include "boards/shopping_items_rules.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/time.h"

namespace zentrik::boards {
namespace {

using platform::Instant;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;

struct VolumeCase {
  std::optional<double> sent;
  double base;  // for purchasedVolume
  double stored;
  double bought;
};

TEST(ShoppingVolumesTest, NonPositiveOrAbsentVolumesFallBack) {
  const VolumeCase cases[] = {
      {std::nullopt, 2.5, 1, 2.5}, {0.0, 2.5, 1, 2.5}, {-3.0, 2.5, 1, 2.5},
      {0.25, 2.5, 0.25, 0.25},     {4.0, 2.5, 4, 4},
  };
  // A positive volume passes through both functions, so 0.25 gives 0.25 twice. Otherwise the
  // stored volume becomes 1 and the bought one the given base, 2.5 here.
  for (const VolumeCase& c : cases) {
    EXPECT_EQ(itemBaseVolume(c.sent), c.stored) << c.sent.value_or(-99);
    EXPECT_EQ(purchasedVolume(c.sent, c.base), c.bought) << c.sent.value_or(-99);
  }
}

struct NextShowCase {
  const char* label;
  microseconds period;  // period end minus midnight
  double bought;
  double base;
  std::optional<microseconds> offset;  // next show minus midnight
};

TEST(ProportionalNextShowTest, StretchesThePeriodByVolumeOverBase) {
  const Instant midnight = platform::makeTime(2024, 3, 5, 0, 0, 0, 0, nullptr);  // a Tuesday
  const microseconds week = days(7);
  // The expected offset is the period times bought over base: a week at 0.5 over 1 is 3.5 days. A
  // zero base, or a product too large for a date, must give no value.
  const NextShowCase cases[] = {
      {"base volume", week, 1, 1, week},
      {"twice the base", week, 2, 1, days(14)},
      {"half the base: Friday noon", week, 0.5, 1, days(3) + hours(12)},
      {"base of two", week, 1, 2, days(3) + hours(12)},
      // One third of a day is not exact in binary; the result still lands on 08:00:00.
      {"a third", days(1), 1.0 / 3.0, 1, hours(8)},
      {"a negative period", -days(1), 2, 1, -days(2)},
      {"a long stretch", days(1), 100000, 1, days(100000)},
      {"base of zero", week, 1, 0, std::nullopt},
      {"nothing of nothing", week, 0, 0, std::nullopt},
      {"beyond any date", week, 1e300, 1, std::nullopt},
      {"before any date", week, -1e300, 1, std::nullopt},
  };
  for (const NextShowCase& c : cases) {
    std::optional<Instant> got =
        proportionalNextShow(midnight, midnight + c.period, c.bought, c.base);
    if (!c.offset) {
      EXPECT_FALSE(got) << c.label;
      continue;
    }
    ASSERT_TRUE(got) << c.label;
    // Whole microseconds are compared, so a third of a day has to come out as exactly
    // 28,800,000,000.
    EXPECT_EQ((*got - midnight).count(), c.offset->count()) << c.label;
  }
}

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // The old value is copied because the pointer from getenv may not outlive the setenv below.
    if (const char* old = std::getenv("TZ")) old_ = old;
    if (value) {
      ::setenv("TZ", value, 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(ProcessLocalZoneTest, FollowsTzAsTheCLibraryReadsIt) {
  struct Case {
    const char* tz;
    const char* zone;  // nullptr: UTC
  };
  const Case cases[] = {
      {"Asia/Tokyo", "Asia/Tokyo"},
      {":Europe/Moscow", "Europe/Moscow"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {"", nullptr},
      {"Nowhere/Atlantis", nullptr},
  };
  for (const Case& c : cases) {
    // The guard ends with each pass, so the previous value is back before the next case.
    ScopedTz tz(c.tz);
    platform::TimeZone zone = processLocalZone();
    if (c.zone == nullptr) {
      EXPECT_EQ(zone, platform::utcZone()) << c.tz;
    } else {
      ASSERT_NE(zone, nullptr) << c.tz;
      EXPECT_EQ(zone->name(), c.zone) << c.tz;
    }
  }
}

TEST(ProcessLocalZoneTest, WithoutTzUsesTheSystemZone) {
  ScopedTz tz(nullptr);
  EXPECT_EQ(processLocalZone(), date::current_zone());
}

}  // namespace
}  // namespace zentrik::boards
