#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/json.h"
#include "platform/time.h"

namespace zentrik::statistics {

using core::App;
using platform::http::Request;
using platform::http::Response;

// One row of the score-sample view: a distinct amount a project received, with the latest entry
// that gave it.
struct ProjectScoreSampleMvRow {
  int64_t project_id = 0;
  double score = 0;
  std::string entry_message;
  std::optional<int64_t> user_id;  // left out when NULL
  platform::Instant created_date;
};

// `created_date` is written in TIMEZONE's offset at that instant.
platform::OrderedJson toJson(const ProjectScoreSampleMvRow& row, platform::TimeZone zone);

// POST /admin/recreate-mv (administrators): drops and re-creates weekly_report_mv with its index,
// statement by statement.
Response recreateMaterializedViewHandler(App& app, const Request& req);

// POST /project_score_sample_mv/refresh (administrators): refreshes project_score_sample_mv and
// answers the caller's rows of it, by project and amount.
Response projectScoreSampleMvRefreshHandler(App& app, const Request& req);

}  // namespace zentrik::statistics
