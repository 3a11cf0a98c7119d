/*
 * Rebuilds or refreshes materialized views on request and reports the outcome as an HTTP reply.
 * The rebuild drops and creates weekly_report_mv in one transaction; the refresh reloads
 * project_score_sample_mv, then selects the caller's rows from it and turns them into JSON through
 * toJson. Database work runs inside callbacks handed to app.DB, and flags captured by reference
 * (dropped, scan_failed) carry out which step was reached, so the reply can name it.
 */
#include "statistics/view_handlers.h"

#include <utility>
#include <vector>

#include "core/config.h"
#include "core/reply.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "statistics/week_scores.h"
#include "statistics/weekly_report_view.h"

namespace zentrik::statistics {
namespace {

using core::sendErrorWithCORS;
using platform::logf;
using platform::Result;
using platform::Status;

// Without CONCURRENTLY, PostgreSQL locks readers of the view out until the refresh ends.
constexpr const char* kRefreshScoreSampleView = "REFRESH MATERIALIZED VIEW project_score_sample_mv";

// The instant travels as whole microseconds since the epoch, so no timestamp text has to be
// parsed: 1.5 seconds after the epoch arrives as 1500000. The ORDER BY also fixes the order of the
// JSON array.
constexpr const char* kSelectScoreSampleRowsOfUser = R"sql(
  SELECT project_id, score, entry_message, user_id,
         (EXTRACT(EPOCH FROM created_date) * 1000000)::bigint AS created_micros
  FROM project_score_sample_mv
  WHERE user_id = $1
  ORDER BY project_id, score)sql";

// Each statement on its own, outside a transaction: a failed step leaves what the steps before
// it did.
Status runStatement(App& app, const std::string& sql) {
  if (!app.DB) return platform::errorf("no database");
  return app.DB->exec([&](pqxx::nontransaction& tx) { tx.exec(sql); });
}

}  // namespace

platform::OrderedJson toJson(const ProjectScoreSampleMvRow& row, platform::TimeZone zone) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["project_id"] = row.project_id;
  out["score"] = row.score;
  out["entry_message"] = row.entry_message;
  if (row.user_id) out["user_id"] = *row.user_id;
  out["created_date"] = platform::formatRFC3339(row.created_date, zone);
  return out;
}

Response recreateMaterializedViewHandler(App& app, const Request& req) {
  logf("Recreating materialized view weekly_report_mv with ISOYEAR fix");
  if (!app.DB) return sendErrorWithCORS("Error dropping materialized view: no database", 500);

  // One transaction, so a failed creation leaves the previous view for every statistics route
  // that reads it; until the commit those readers wait on the drop's lock instead of failing.
  bool dropped = false;
  Status done = app.DB->withConnection([&](pqxx::connection& c) {
    // Leaving this callback before commit(), by an exception, destroys `tx` and rolls the drop
    // back.
    pqxx::work tx(c);
    tx.exec(kDropWeeklyReportView);
    dropped = true;
    tx.exec(kCreateWeeklyReportView);
    // The index is worth a warning, not the view: a savepoint keeps its failure from
    // aborting the transaction.
    try {
      pqxx::subtransaction index(tx, "weekly_report_mv_index");
      index.exec(kCreateWeeklyReportViewIndex);
      index.commit();
    } catch (const pqxx::broken_connection&) {
      // Must stay ahead of the std::exception handler, which would match this type too. With the
      // connection gone there is no transaction left to commit, so the whole rebuild has to fail,
      // not just the index.
      throw;
    } catch (const std::exception& e) {
      logf("Warning: Failed to create materialized view index: {}",
           platform::db::errorFromException(e).message);
    }
    tx.commit();
  });
  if (!done) {
    // `dropped` turns true right after the drop succeeds, so a failed commit is also reported as
    // an error creating the view.
    const char* step =
        dropped ? "Error creating materialized view" : "Error dropping materialized view";
    logf("{}: {}", step, done.error().message);
    return sendErrorWithCORS(fmt::format("{}: {}", step, done.error().message), 500);
  }
  return core::messageWithCORS(200, "Materialized view recreated successfully with ISOYEAR fix");
}

Response projectScoreSampleMvRefreshHandler(App& app, const Request& req) {
  // The refresh comes before the select below, so the rows answered already include its result.
  if (Status refreshed = runStatement(app, kRefreshScoreSampleView); !refreshed) {
    logf("Error refreshing project_score_sample_mv: {}", refreshed.error().message);
    return sendErrorWithCORS(fmt::format("Error refreshing MV: {}", refreshed.error().message),
                             500);
  }
  std::optional<int64_t> user_id = core::getUserIDFromContext(req);
  if (!user_id) return sendErrorWithCORS("Unauthorized", 401);

  bool scan_failed = false;
  // Starts as an error, so a null pool takes the same reply path as a failed query.
  Result<std::vector<ProjectScoreSampleMvRow>> rows = platform::errorf("no database");
  if (app.DB) {
    rows =
        app.DB->exec([&](pqxx::nontransaction& tx) -> Result<std::vector<ProjectScoreSampleMvRow>> {
          pqxx::result result = tx.exec_params(kSelectScoreSampleRowsOfUser, *user_id);
          // Columns are found by name once, before the loop. A missing name throws outside the
          // inner try, so scan_failed stays false and it counts as a query error.
          const auto project = result.column_number("project_id"),
                     score = result.column_number("score"),
                     message = result.column_number("entry_message"),
                     owner = result.column_number("user_id"),
                     created = result.column_number("created_micros");
          std::vector<ProjectScoreSampleMvRow> out;
          for (const pqxx::row& row : result) {
            ProjectScoreSampleMvRow r;
            // One unreadable row, such as one with a NULL score, discards the rows read so far and
            // fails the request. Only user_id may be NULL.
            try {
              r.project_id = row[project].as<int64_t>();
              r.score = row[score].as<double>();
              r.entry_message = row[message].as<std::string>();
              if (!row[owner].is_null()) r.user_id = row[owner].as<int64_t>();
              r.created_date =
                  platform::Instant(std::chrono::microseconds(row[created].as<int64_t>()));
            } catch (const std::exception& e) {
              scan_failed = true;
              return platform::db::errorFromException(e);
            }
            out.push_back(std::move(r));
          }
          return out;
        });
  }
  if (!rows) {
    if (scan_failed) {
      logf("Error scanning project_score_sample_mv row: {}", rows.error().message);
      return sendErrorWithCORS(fmt::format("Error scanning data: {}", rows.error().message), 500);
    }
    logf("Error querying project_score_sample_mv: {}", rows.error().message);
    return sendErrorWithCORS(fmt::format("Error querying MV: {}", rows.error().message), 500);
  }

  const platform::TimeZone zone = core::zoneOrUtc();
  platform::OrderedJson out = platform::OrderedJson::array();
  for (const ProjectScoreSampleMvRow& r : *rows) out.push_back(toJson(r, zone));
  return core::jsonWithCORS(200, out);
}

}  // namespace zentrik::statistics
