#pragma once

#include <cstdint>
#include <string>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/json.h"
#include "platform/time.h"
#include "server/app.h"
#include "server/handler.h"

namespace zentrik::statistics {

using platform::http::Request;
using platform::http::Response;
using server::App;

// One project's ISO week in the full statistics. `normalized_total_score` is 0 on history rows
// where the week's maximum did not cap the total.
struct FullStatisticsItem {
  std::string project_name;
  int64_t report_year = 0;  // ISO year
  int64_t report_week = 0;  // ISO week
  double total_score = 0;
  double min_goal_score = 0;
  double max_goal_score = 0;
  double normalized_total_score = 0;
  std::string color;
};

// Writes one item of the answer: project_name, report_year, report_week, total_score,
// min_goal_score, max_goal_score, normalized_total_score, color.
void writeItem(platform::JsonWriter& out, const FullStatisticsItem& item);

// GET /7f61e5c8-3b27-4e9d-95c6-e8f4d70c2a15: the caller's weeks from the weekly report view and
// the goals, newest first, the current week summed live (pending draft points included), then
// the live projects that have no current-week view row.
Response getFullStatisticsHandler(App& app, const Request& req, server::UserId user_id);
// The same at a given moment (the current week follows `now`).
Response getFullStatisticsHandler(App& app, const Request& req, server::UserId user_id,
                                  platform::Instant now);

}  // namespace zentrik::statistics
