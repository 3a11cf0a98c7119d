/*
 * Saves a user's project priorities and records the current ISO week as confirmed. The handler
 * parses the body, notes whether the week was already confirmed, writes the priorities in one
 * transaction, then stores the confirmation and, if there was none for this week, sets up the
 * user's weekly goals. An empty update list or a failed transaction makes the request fail; errors
 * in the steps around the transaction are logged and the answer is still 200.
 */
#include "statistics/priorities.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/transaction.h"
#include "platform/json.h"
#include "platform/log.h"
#include "server/reply.h"
#include "statistics/priorities_request.h"
#include "statistics/priority_confirmation.h"
#include "statistics/week_scores.h"
#include "statistics/weekly_goals.h"

namespace zentrik::statistics {
namespace {

using platform::logf;
using platform::Result;
using platform::Status;

constexpr const char* kUpdatePrioritiesConfirmed = R"sql(
  UPDATE users SET priorities_confirmed_year = $1, priorities_confirmed_week = $2
   WHERE id = $3)sql";

// Ids are compared as bigint: an id no project can have matches nothing instead of failing.
constexpr const char* kSetProjectPriority = R"sql(
  UPDATE projects SET priority = $1 WHERE id = $2::bigint AND user_id = $3)sql";

// The user id in the WHERE clause makes an update of someone else's project match no row. That is
// not treated as an error, since the row count is not looked at.
constexpr const char* kClearProjectPriority = R"sql(
  UPDATE projects SET priority = NULL WHERE id = $1::bigint AND user_id = $2)sql";

}  // namespace

Status setPrioritiesConfirmed(server::App& app, int64_t user_id, platform::Instant now) {
  platform::IsoWeek current = currentWeekKey(now);
  return app.DB->exec([&](pqxx::nontransaction& tx) {
    tx.exec_params(kUpdatePrioritiesConfirmed, current.year, current.week, user_id);
  });
}

platform::http::Response confirmPrioritiesHandler(server::App& app,
                                                  const platform::http::Request& req,
                                                  server::UserId user_id) {
  return confirmPrioritiesHandler(app, req, user_id, platform::now());
}

platform::http::Response confirmPrioritiesHandler(server::App& app,
                                                  const platform::http::Request& req,
                                                  server::UserId user_id, platform::Instant now) {
  std::vector<ProjectPriorityUpdate> updates = readPriorityUpdates(req.body());
  if (updates.empty()) return server::sendErrorWithCORS("No projects to update", 400);

  bool confirmed_before = false;
  // Has to be read before setPrioritiesConfirmed below, which would make it true for this week. If
  // the check fails, the flag stays false and the goals are computed rather than left out.
  if (Result<bool> confirmed = isPrioritiesConfirmedForUser(app, *user_id, now); !confirmed) {
    logf("Error checking priorities confirmation for user {}: {}", *user_id,
         confirmed.error().message);
  } else {
    confirmed_before = *confirmed;
  }

  platform::db::TransactionStatus saved = platform::db::inTransaction(
      *app.DB, "Error beginning transaction: ", "Error committing transaction: ",
      [&](pqxx::work& tx) -> Status {
        // Items are applied in the order of the body, so the last one wins for a repeated id:
        // priority 1 and then no priority for project 3 leaves it cleared.
        for (const ProjectPriorityUpdate& update : updates) {
          if (!update.project_id) continue;  // no project has such an id: nothing to change
          Status s = platform::db::guarded([&] {
            if (update.priority) {
              tx.exec_params(kSetProjectPriority, *update.priority, *update.project_id, *user_id);
            } else {
              tx.exec_params(kClearProjectPriority, *update.project_id, *user_id);
            }
          });
          if (!s) {
            platform::Error e = std::move(s).error();
            // The database's text is replaced by one naming the project, which reaches the client
            // through the last 500 below. Returning the error also gives up the updates made
            // earlier in this transaction.
            e.message = fmt::format("Error updating project {}", update.id_text);
            return e;
          }
        }
        return {};
      });
  if (!saved) {
    // Begin and commit failures get fixed texts; the other two steps leave the switch and answer
    // with the error's own message.
    switch (saved.failedStep()) {
      case platform::db::TransactionStep::kBegin:
        return server::sendErrorWithCORS("Error beginning transaction", 500);
      case platform::db::TransactionStep::kCommit:
        return server::sendErrorWithCORS("Error committing transaction", 500);
      case platform::db::TransactionStep::kLease:
      case platform::db::TransactionStep::kBody:
        break;
    }
    return server::sendErrorWithCORS(saved.error().message, 500);
  }

  if (Status marked = setPrioritiesConfirmed(app, *user_id, now); !marked) {
    logf("Error setting priorities confirmed for user {}: {}", *user_id, marked.error().message);
  }

  bool goals_updated = false;
  if (!confirmed_before) {
    if (Status goals = setupWeeklyGoalsForUser(app, *user_id); !goals) {
      logf("Error setting up weekly goals for user {}: {}", *user_id, goals.error().message);
    } else {
      goals_updated = true;
    }
  }

  platform::Json out = platform::Json::object();
  out["message"] = "Priorities confirmed";
  // False both when the week was already confirmed and when the goal setup failed.
  out["goals_updated"] = goals_updated;
  return server::jsonWithCORS(200, out);
}

}  // namespace zentrik::statistics
