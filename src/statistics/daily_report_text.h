#pragma once

#include <string>

#include "statistics/weekly_stats.h"

namespace zentrik::statistics {

// The daily report (Telegram Markdown): one line per project with the week's total and, once
// the week's priorities are confirmed, its goal range; then the overall progress. The empty text
// for no statistics or no projects, which sends nothing.
std::string formatDailyReport(const WeeklyStatsResponse* stats);

}  // namespace zentrik::statistics
