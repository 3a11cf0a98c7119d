#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>

#include "core/app.h"
#include "platform/result.h"
#include "wishlist/unlock_rules.h"

namespace zentrik::wishlist {

using core::App;

// The unlock rule of wishes. Each operation comes twice: on a transaction the caller already
// holds (any pqxx transaction, also a nontransaction), and on App, which lends a pooled
// connection for the one call. Start dates are date texts as the database writes them
// ("2024-03-15"); nullopt counts every point.

// The user's points on the project (nodes of that user on a project of that user) since the
// calendar date `startDate`, in the database's zone. Failures are logged and returned.
platform::Result<double> calculateProjectPointsFromDate(
    pqxx::transaction_base& tx, int64_t project_id, const std::optional<std::string>& start_date,
    int64_t user_id);
platform::Result<double> calculateProjectPointsFromDate(
    App& app, int64_t project_id, const std::optional<std::string>& start_date, int64_t user_id);

// The project's minimum goal of the current ISO week; "min_goal_score not found for project %d
// (current week)" without a goal row.
platform::Result<double> getProjectMinGoalScoreCurrentWeek(pqxx::transaction_base& tx,
                                                           int64_t project_id);
platform::Result<double> getProjectMinGoalScoreCurrentWeek(App& app, int64_t project_id);

// Weeks still needed to reach `requiredPoints` at this week's minimum goal: 0 once reached,
// kUnlockWeeksUnknown when it cannot be estimated, also for a project not of `userID`. Never
// fails.
double calculateProjectUnlockWeeks(pqxx::transaction_base& tx, int64_t project_id,
                                   double required_points,
                                   const std::optional<std::string>& start_date, int64_t user_id);
double calculateProjectUnlockWeeks(App& app, int64_t project_id, double required_points,
                                   const std::optional<std::string>& start_date, int64_t user_id);

// Whether every condition of the wish is met, each counted for its own owner or else for
// `userID`. A wish without conditions is unlocked. The first broken condition row is the error.
platform::Result<bool> checkWishlistUnlock(pqxx::transaction_base& tx, int64_t wishlist_id,
                                           int64_t user_id);
platform::Result<bool> checkWishlistUnlock(App& app, int64_t wishlist_id, int64_t user_id);

}  // namespace zentrik::wishlist
