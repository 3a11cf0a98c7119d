#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/pool.h"
#include "platform/result.h"
#include "statistics/weekly_goals_message.h"

namespace zentrik::statistics {

// The goal statements. The current week is always the ISO week of CURRENT_DATE in the session's
// zone (TIMEZONE), so goals written here and the weeks the views and statistics compute agree.

// Writes the current week's goals of every live project (one set-based upsert).
platform::Status computeWeeklyGoals(pqxx::transaction_base& tx);
// The same for the live projects of one user.
platform::Status computeWeeklyGoalsForUser(pqxx::transaction_base& tx, int64_t user_id);

// The current week's goals of the user's live projects, by project name; a row that cannot be
// read is handed to `skipped` and left out.
platform::Result<std::vector<WeeklyGoalSetup>> selectWeeklyGoalsOfUser(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const std::string&)>& skipped);

// The current week's goals of every user's live projects, by project name. A row that cannot be
// read fails the call, its error handed to `unreadable` first.
platform::Result<std::vector<WeeklyGoalSetup>> selectAllWeeklyGoals(
    pqxx::transaction_base& tx, const std::function<void(const platform::Error&)>& unreadable);

// The two views the Monday job refreshes.
platform::Status refreshWeeklyReportView(pqxx::transaction_base& tx);
platform::Status refreshProjectScoreSampleView(pqxx::transaction_base& tx);

}  // namespace zentrik::statistics
