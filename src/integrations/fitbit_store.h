#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::integrations {

// The six task bindings of a connection; nullopt is a binding that is not set (NULL).
struct FitbitBindings {
  std::optional<int64_t> steps_task_id;
  std::optional<int64_t> floors_task_id;
  std::optional<int64_t> steps_goal_task_id;
  std::optional<int64_t> steps_goal_subtask_id;
  std::optional<int64_t> floors_goal_task_id;
  std::optional<int64_t> floors_goal_subtask_id;
};

// One row per user: a new connection replaces the Fitbit id, both (sealed) tokens and the
// expiry, and keeps the bindings.
platform::Status upsertFitbitIntegration(pqxx::transaction_base& tx, int64_t user_id,
                                         const std::string& fitbit_user_id,
                                         const std::string& sealed_access_token,
                                         const std::string& sealed_refresh_token,
                                         platform::Instant expires_at);

// The connection as the status route shows it: only a row that holds an access token counts;
// `fitbit_user_id` is nullopt when NULL.
struct FitbitStatusRow {
  std::optional<std::string> fitbit_user_id;
  FitbitBindings bindings;
};
platform::Result<std::optional<FitbitStatusRow>> selectFitbitStatus(pqxx::transaction_base& tx,
                                                                    int64_t user_id);

platform::Status deleteFitbitIntegration(pqxx::transaction_base& tx, int64_t user_id);

// The bindings of the user's row, whatever its tokens; nullopt without a row.
platform::Result<std::optional<FitbitBindings>> selectFitbitBindings(pqxx::transaction_base& tx,
                                                                     int64_t user_id);

// Which columns a bindings write sets; the others keep their values. False when the user has no
// connection row to write them to.
enum class BindingColumns { kAll, kSteps, kFloors };
platform::Result<bool> updateFitbitBindings(pqxx::transaction_base& tx, int64_t user_id,
                                            BindingColumns columns, const FitbitBindings& bindings);

// Ownership checks, each a database error or the answer.
platform::Result<bool> isLiveTaskOfUser(pqxx::transaction_base& tx, int64_t task_id,
                                        int64_t user_id);
platform::Result<bool> isLiveSubtaskOfUser(pqxx::transaction_base& tx, int64_t subtask_id,
                                           int64_t parent_task_id, int64_t user_id);
platform::Result<bool> isLiveChildOfTask(pqxx::transaction_base& tx, int64_t subtask_id,
                                         int64_t task_id);

// Takes one chosen subtask off a draft; the draft's other choices stay.
platform::Status deleteDraftSubtask(pqxx::transaction_base& tx, int64_t draft_id,
                                    int64_t subtask_id);

// The stored tokens of a user, read with a row lock so that two refreshes of one user queue up
// behind each other instead of spending the same refresh token twice.
struct FitbitTokenRow {
  std::optional<std::string> sealed_access_token;
  std::optional<std::string> sealed_refresh_token;
  std::optional<platform::Instant> expires_at;
};
platform::Result<std::optional<FitbitTokenRow>> selectFitbitTokensForUpdate(
    pqxx::transaction_base& tx, int64_t user_id);
platform::Status updateFitbitTokens(pqxx::transaction_base& tx, int64_t user_id,
                                    const std::string& sealed_access_token,
                                    const std::string& sealed_refresh_token,
                                    platform::Instant expires_at);

// Every user whose row holds an access token, in the database's order; a row whose id does not
// read goes to `on_bad_row` and is skipped.
platform::Result<std::vector<int64_t>> selectConnectedFitbitUsers(
    pqxx::transaction_base& tx, const std::function<void(const platform::Error&)>& on_bad_row);

struct FitbitDayStats {
  int64_t steps = 0;
  int64_t floors = 0;
  int64_t goal_steps = 0;
  int64_t goal_floors = 0;
};
// One row per user and day ("YYYY-MM-DD").
platform::Status upsertFitbitDailyStats(pqxx::transaction_base& tx, int64_t user_id,
                                        const std::string& date, const FitbitDayStats& stats);

// The stored row of a day, NULL numbers read as 0; nullopt without a row. `date` goes to the
// database as given, which reads (or refuses) it as a date.
platform::Result<std::optional<FitbitDayStats>> selectFitbitDailyStats(pqxx::transaction_base& tx,
                                                                       int64_t user_id,
                                                                       const std::string& date);

}  // namespace zentrik::integrations
