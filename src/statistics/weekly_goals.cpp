/*
 * Runs the weekly goals setup: it computes and stores the goals, reads them back, and sends them
 * by Telegram or returns them as JSON. The SQL lives in the store functions, which these functions
 * call inside app.DB->exec while adding logging and error prefixes. Goals must be stored before
 * they are read, since both the messages and the listing come from the table and not from the
 * computation.
 */
#include "statistics/weekly_goals.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "notify/telegram_messages.h"
#include "platform/json.h"
#include "platform/log.h"
#include "server/reply.h"
#include "statistics/weekly_goals_store.h"

namespace zentrik::statistics {

using platform::logf;
using platform::Result;
using platform::Status;

Status setupWeeklyGoals(server::App& app) {
  Status computed = app.DB->exec([](pqxx::nontransaction& tx) { return computeWeeklyGoals(tx); });
  if (!computed) {
    logf("Error setting up weekly goals: {}", computed.error().message);
    return platform::wrap("error setting up weekly goals: ", std::move(computed).error());
  }
  logf("Weekly goals setup completed successfully");
  // A failure here is only logged: the goals are already stored, so the setup still counts as
  // successful.
  if (Status sent = sendWeeklyGoalsTelegramMessage(app); !sent) {
    logf("Error sending weekly goals Telegram message: {}", sent.error().message);
  }
  return {};
}

Status setupWeeklyGoalsForUser(server::App& app, int64_t user_id) {
  Status computed = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return computeWeeklyGoalsForUser(tx, user_id); });
  if (!computed) {
    // The error is returned with the user's id and not logged here; only success is.
    return platform::wrap(fmt::format("error setting up weekly goals for user {}: ", user_id),
                          std::move(computed).error());
  }
  logf("Weekly goals setup completed for user {}", user_id);
  return {};
}

Result<std::vector<WeeklyGoalSetup>> getWeeklyGoalsForUser(server::App& app, int64_t user_id) {
  Result<std::vector<WeeklyGoalSetup>> goals = app.DB->exec([&](pqxx::nontransaction& tx) {
    // Called for each row that cannot be read. Such a goal is logged and missing from the result,
    // while the call still succeeds.
    return selectWeeklyGoalsOfUser(tx, user_id, [](const std::string& err) {
      logf("Error scanning weekly goal row: {}", err);
    });
  });
  if (!goals) return platform::wrap("error querying weekly goals: ", std::move(goals).error());
  return goals;
}

Status sendWeeklyGoalsTelegramMessage(server::App& app) {
  Result<std::vector<int64_t>> users = notify::getAllUsersWithTelegram(app);
  if (!users) return std::move(users).error();
  for (int64_t user_id : *users) {
    Result<std::vector<WeeklyGoalSetup>> goals = getWeeklyGoalsForUser(app, user_id);
    if (!goals) {
      logf("Error getting goals for user {}: {}", user_id, goals.error().message);
      // One user's failure must not keep the remaining users from getting their message.
      continue;
    }
    std::string text = formatWeeklyGoalsMessage(*goals);
    // An empty text means the user has no goals this week, so nothing is sent.
    if (text.empty()) continue;
    if (Status sent = notify::sendTelegramMessageToUser(app, user_id, text); !sent) {
      logf("Error sending weekly goals to user {}: {}", user_id, sent.error().message);
    }
  }
  return {};
}

platform::http::Response weeklyGoalsSetupHandler(server::App& app,
                                                 const platform::http::Request& req) {
  // Runs the full setup, so a call to this route also sends the Telegram messages before it
  // answers.
  if (Status setup = setupWeeklyGoals(app); !setup) {
    return server::sendErrorWithCORS(setup.error().message, 500);
  }

  // selectAllWeeklyGoals returns an error both for a failed query and for an unreadable row. The
  // callback sets this flag only in the second case, which selects the matching log line and
  // reply.
  bool unreadable_row = false;
  Result<std::vector<WeeklyGoalSetup>> goals = app.DB->exec([&](pqxx::nontransaction& tx) {
    return selectAllWeeklyGoals(tx, [&](const platform::Error&) { unreadable_row = true; });
  });
  if (!goals) {
    const std::string& err = goals.error().message;
    if (unreadable_row) {
      logf("Error scanning weekly goal row: {}", err);
      return server::sendErrorWithCORS(fmt::format("Error scanning data: {}", err), 500);
    }
    logf("Error querying weekly goals: {}", err);
    return server::sendErrorWithCORS(fmt::format("Error querying weekly goals: {}", err), 500);
  }

  platform::OrderedJson out = platform::OrderedJson::array();
  for (const WeeklyGoalSetup& goal : *goals) {
    platform::OrderedJson item = platform::OrderedJson::object();
    item["project_name"] = goal.project_name;
    item["min_goal_score"] = goal.min_goal_score;
    // The listing has no "absent": a week without a maximum reads as 0 here.
    item["max_goal_score"] = goal.max_goal_score.value_or(0.0);
    out.push_back(std::move(item));
  }
  return server::jsonWithCORS(200, out);
}

}  // namespace zentrik::statistics
