/*
 * Builds and sends the daily Telegram report for linked users, both for scheduled runs and for the
 * manual trigger, which share sendDailyReport. For each user the weekly statistics are loaded,
 * turned into text and sent before the next user's are read.
 */
#include "statistics/daily_report.h"

#include <string>
#include <utility>
#include <vector>

#include "notify/telegram_messages.h"
#include "platform/log.h"
#include "server/reply.h"
#include "statistics/daily_report_text.h"
#include "statistics/weekly_stats.h"

namespace zentrik::statistics {

using platform::logf;
using platform::Result;
using platform::Status;

Status sendDailyReport(server::App& app) {
  logf("Scheduled task: Sending daily reports");
  Result<std::vector<int64_t>> users = notify::getAllUsersWithTelegram(app);
  if (!users) return platform::wrap("error getting users: ", std::move(users).error());
  if (users->empty()) {
    logf("No users with Telegram connected, skipping daily report");
    return {};
  }
  for (int64_t user_id : *users) {
    Result<WeeklyStatsResponse> stats = getWeeklyStatsDataForUser(app, user_id);
    if (!stats) {
      logf("Error getting data for user {}: {}", user_id, stats.error().message);
      continue;
    }
    std::string text = formatDailyReport(&*stats);
    // The text is empty when the user has no projects; nothing is sent or logged then.
    if (text.empty()) continue;
    if (Status sent = notify::sendTelegramMessageToUser(app, user_id, text); !sent) {
      logf("Error sending daily report to user {}: {}", user_id, sent.error().message);
    } else {
      logf("Daily report sent to user {}", user_id);
    }
  }
  // Success means the user list was read, not that messages arrived: if one send of three fails,
  // the result is still success.
  return {};
}

// Sends within the request, so the answer waits for the last user. Status 500 is given only when
// the users cannot be listed; failures for single users appear in the log alone.
platform::http::Response dailyReportTriggerHandler(server::App& app,
                                                   const platform::http::Request& req) {
  logf("Manual trigger: Sending daily report");
  if (Status sent = sendDailyReport(app); !sent) {
    logf("Error in manual daily report trigger: {}", sent.error().message);
    return server::sendErrorWithCORS(sent.error().message, 500);
  }
  return server::messageWithCORS(200, "Daily report sent successfully");
}

}  // namespace zentrik::statistics
