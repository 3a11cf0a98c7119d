/*
 * Compares the year and week stored for a user with the ISO week of a given instant, read in one
 * query, and reports trouble as an error result instead of a plain false.
 */
#include "statistics/priority_confirmation.h"

#include "platform/db/pool.h"
#include "statistics/week_scores.h"

namespace zentrik::statistics {
namespace {

constexpr const char* kSelectPrioritiesConfirmed = R"sql(
  SELECT priorities_confirmed_year, priorities_confirmed_week FROM users WHERE id = $1)sql";

}  // namespace

platform::Result<bool> isPrioritiesConfirmedForUser(App& app, int64_t user_id,
                                                    platform::Instant now) {
  const platform::IsoWeek current = currentWeekKey(now);
  if (!app.DB) return platform::errorf("no database");
  return app.DB->exec([&](pqxx::nontransaction& tx) -> platform::Result<bool> {
    pqxx::result rows = tx.exec_params(kSelectPrioritiesConfirmed, user_id);
    if (rows.empty()) return platform::errorf("sql: no rows in result set");
    // A NULL in either column fails the conversion: never confirmed.
    const int64_t year = rows[0][0].as<int64_t>();
    const int64_t week = rows[0][1].as<int64_t>();
    // Both halves must match: a stored week 5 of 2024 is not current in week 5 of 2025.
    return year == current.year && week == current.week;
  });
}

}  // namespace zentrik::statistics
