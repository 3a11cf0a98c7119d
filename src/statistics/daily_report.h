#pragma once

#include "core/app.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"

namespace zentrik::statistics {

// Sends every Telegram-linked user the day's report, one user after another; per-user failures
// are logged and skipped. Fails only when the linked users cannot be listed
// ("error getting users: ...").
platform::Status sendDailyReport(core::App& app);

// POST /daily-report/trigger (administrators): sends every linked user's report now.
platform::http::Response dailyReportTriggerHandler(core::App& app,
                                                   const platform::http::Request& req);

}  // namespace zentrik::statistics
