#pragma once

#include <cstdint>
#include <vector>

#include "core/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "statistics/weekly_goals_message.h"

namespace zentrik::statistics {

// Computes the current week's goals of every live project, then sends every Telegram-linked
// user the goals message. Fails only when the computation fails
// ("error setting up weekly goals: ...").
platform::Status setupWeeklyGoals(core::App& app);

// The same computation for one user's live projects; sends nothing. Fails with
// "error setting up weekly goals for user <id>: ...".
platform::Status setupWeeklyGoalsForUser(core::App& app, int64_t user_id);

// The current week's goals of the user's live projects, by project name
// ("error querying weekly goals: ..." when they cannot be read).
platform::Result<std::vector<WeeklyGoalSetup>> getWeeklyGoalsForUser(core::App& app,
                                                                     int64_t user_id);

// Sends each Telegram-linked user their goals message, one user after another; per-user
// failures are logged and skipped. Fails only when the linked users cannot be listed.
platform::Status sendWeeklyGoalsTelegramMessage(core::App& app);

// POST /weekly_goals/setup (administrators): runs setupWeeklyGoals and answers the current
// week's goals of every user.
platform::http::Response weeklyGoalsSetupHandler(core::App& app,
                                                 const platform::http::Request& req);

}  // namespace zentrik::statistics
