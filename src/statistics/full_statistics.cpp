/*
 * Builds a JSON list of a user's project weeks from three sources: stored history, the current
 * week's scores summed live, and the live projects for which the view has no current-week row. The
 * handler first fills the live score map, then reads the history and overwrites the totals of
 * current-week rows from that map while writing them. The project ids met on the way decide which
 * remaining projects are appended. A failure of the live scores or the history fails the request;
 * a failure of the draft points or the remaining projects only leaves them out.
 */
#include "statistics/full_statistics.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/reply.h"
#include "platform/db/pool.h"
#include "platform/db/prepared.h"
#include "platform/log.h"
#include "statistics/week_scores.h"

namespace zentrik::statistics {
namespace {

using core::sendErrorWithCORS;
using platform::logf;
using platform::Result;

// Weeks that have a view row, a goal row or both; the year and week come from whichever side
// has them. Only the caller's live projects: each side is narrowed to them before the outer join,
// so the work follows the caller's rows, not everyone's.
const platform::db::PreparedStatement kSelectFullStatisticsHistory{
    "statistics_select_full_statistics_history", R"sql(
  SELECT p.name,
         COALESCE(wr.report_year, wg.goal_year) AS year,
         COALESCE(wr.report_week, wg.goal_week) AS week,
         COALESCE(wr.total_score, 0.0000) AS total_score,
         COALESCE(wr.normalized_total_score, 0.0000) AS normalized_total_score,
         COALESCE(wg.min_goal_score, 0.0000) AS min_goal_score,
         COALESCE(wg.max_goal_score, 0.0000) AS max_goal_score,
         p.id,
         p.color
  FROM (SELECT r.* FROM weekly_report_mv r JOIN projects o ON o.id = r.project_id
        WHERE o.deleted = FALSE AND o.user_id = $1) wr
  FULL OUTER JOIN (SELECT g.* FROM weekly_goals g JOIN projects o ON o.id = g.project_id
                   WHERE o.deleted = FALSE AND o.user_id = $1) wg
    ON wg.project_id = wr.project_id AND wg.goal_year = wr.report_year
   AND wg.goal_week = wr.report_week
  JOIN projects p ON p.id = COALESCE(wr.project_id, wg.project_id)
  WHERE p.deleted = FALSE AND p.user_id = $1
    AND COALESCE(wr.report_year, wg.goal_year) IS NOT NULL
  ORDER BY year DESC, week DESC, p.name)sql"};

// The year and week tests sit in the ON clause, so a project without a goal for the week still
// comes back, with both goals 0. A project with a goal but no view row matches both here and in
// the history query; the handler drops the second copy. Without an ORDER BY, the order of these
// rows is not fixed.
const platform::db::PreparedStatement kSelectProjectsWithoutCurrentWeekRow{
    "statistics_select_projects_without_current_week_row", R"sql(
  SELECT p.id, p.name, p.color,
         COALESCE(wg.min_goal_score, 0.0000) AS min_goal_score,
         COALESCE(wg.max_goal_score, 0.0000) AS max_goal_score
  FROM projects p
  LEFT JOIN weekly_goals wg
    ON wg.project_id = p.id AND wg.goal_year = $2 AND wg.goal_week = $3
  WHERE p.deleted = FALSE AND p.user_id = $1
    AND NOT EXISTS (
      SELECT 1 FROM weekly_report_mv wr
      WHERE wr.project_id = p.id AND wr.report_year = $2 AND wr.report_week = $3))sql"};

struct HistoryRow {
  FullStatisticsItem item;
  // Kept beside the item because the answer does not carry it: it is the key into the live scores
  // and into the set of projects already listed.
  int64_t project_id = 0;
};

// Where a history result holds each column, looked up by name once per result rather than per
// row.
struct HistoryColumns {
  explicit HistoryColumns(const pqxx::result& rows)
      : name(rows.column_number("name")),
        year(rows.column_number("year")),
        week(rows.column_number("week")),
        total_score(rows.column_number("total_score")),
        normalized_total_score(rows.column_number("normalized_total_score")),
        min_goal_score(rows.column_number("min_goal_score")),
        max_goal_score(rows.column_number("max_goal_score")),
        id(rows.column_number("id")),
        color(rows.column_number("color")) {}

  pqxx::row::size_type name, year, week, total_score, normalized_total_score, min_goal_score,
      max_goal_score, id, color;
};

// Tells the caller of readHistory which kind of error came back, since both kinds arrive in the
// same Result type. It stays false until a row fails to convert, so a query that fails outright is
// reported as a query error.
struct HistoryFailure {
  bool scan = false;
};

// One row that does not convert gives up the whole history, whereas readMissingProjects passes
// over such a row. The rows are gathered before any text is written, so a failure can still become
// a plain 500.
Result<std::vector<HistoryRow>> readHistory(App& app, int64_t user_id, HistoryFailure& failure) {
  if (!app.DB) return platform::errorf("no database");
  return app.DB->exec([&](pqxx::nontransaction& tx) -> Result<std::vector<HistoryRow>> {
    pqxx::result rows = platform::db::execPrepared(tx, kSelectFullStatisticsHistory, user_id);
    const HistoryColumns at(rows);
    std::vector<HistoryRow> out;
    for (const pqxx::row& row : rows) {
      HistoryRow r;
      // as<T>() throws on NULL as well as on unreadable text. COALESCE keeps NULL out of the score
      // columns.
      try {
        r.item.project_name = row[at.name].as<std::string>();
        r.item.report_year = row[at.year].as<int64_t>();
        r.item.report_week = row[at.week].as<int64_t>();
        r.item.total_score = row[at.total_score].as<double>();
        r.item.normalized_total_score = row[at.normalized_total_score].as<double>();
        r.item.min_goal_score = row[at.min_goal_score].as<double>();
        r.item.max_goal_score = row[at.max_goal_score].as<double>();
        r.project_id = row[at.id].as<int64_t>();
        r.item.color = row[at.color].as<std::string>();
      } catch (const std::exception& e) {
        failure.scan = true;
        return platform::db::errorFromException(e);
      }
      out.push_back(std::move(r));
    }
    return out;
  });
}

struct MissingProject {
  int64_t project_id = 0;
  std::string name;
  std::string color;
  double min_goal_score = 0;
  double max_goal_score = 0;
};

// Rows that do not read are skipped; a failed query gives nothing (the history stands alone).
std::vector<MissingProject> readMissingProjects(App& app, int64_t user_id, platform::IsoWeek week) {
  if (!app.DB) return {};
  Result<std::vector<MissingProject>> read =
      app.DB->exec([&](pqxx::nontransaction& tx) -> std::vector<MissingProject> {
        pqxx::result rows = platform::db::execPrepared(tx, kSelectProjectsWithoutCurrentWeekRow,
                                                       user_id, week.year, week.week);
        const pqxx::row::size_type id_column = rows.column_number("id");
        const pqxx::row::size_type name_column = rows.column_number("name");
        const pqxx::row::size_type color_column = rows.column_number("color");
        const pqxx::row::size_type min_goal_column = rows.column_number("min_goal_score");
        const pqxx::row::size_type max_goal_column = rows.column_number("max_goal_score");
        std::vector<MissingProject> out;
        for (const pqxx::row& row : rows) {
          MissingProject m;
          try {
            m.project_id = row[id_column].as<int64_t>();
            m.name = row[name_column].as<std::string>();
            m.color = row[color_column].as<std::string>();
            m.min_goal_score = row[min_goal_column].as<double>();
            m.max_goal_score = row[max_goal_column].as<double>();
          } catch (const std::exception&) {
            continue;
          }
          out.push_back(std::move(m));
        }
        return out;
      });
  return read ? std::move(*read) : std::vector<MissingProject>{};
}

// The live total capped by a positive maximum.
double capped(double total, double max_goal) {
  // The queries turn a missing goal into 0, so a maximum of 0 must not cap anything: 12 with
  // maximum 10 gives 10, 8 with maximum 10 gives 8, 12 with maximum 0 stays 12.
  return max_goal > 0 ? std::min(total, max_goal) : total;
}

}  // namespace

void writeItem(platform::JsonWriter& out, const FullStatisticsItem& item) {
  out.beginObject();
  out.member("project_name", item.project_name);
  out.member("report_year", item.report_year);
  out.member("report_week", item.report_week);
  out.member("total_score", item.total_score);
  out.member("min_goal_score", item.min_goal_score);
  out.member("max_goal_score", item.max_goal_score);
  out.member("normalized_total_score", item.normalized_total_score);
  out.member("color", item.color);
  out.endObject();
}

Response getFullStatisticsHandler(App& app, const Request& req, core::UserId user_id) {
  return getFullStatisticsHandler(app, req, user_id, platform::now());
}

Response getFullStatisticsHandler(App& app, const Request& req, core::UserId user_id,
                                  platform::Instant now) {
  // The same `now` gives the current week key below, so the live sums and the rows they replace
  // belong to one week even if the week changes while the request runs.
  Result<ScoreMap> week_scores = getCurrentWeekScores(app, *user_id, now);
  if (!week_scores) {
    logf("Error getting current week scores: {}", week_scores.error().message);
    return sendErrorWithCORS(
        fmt::format("Error getting current week scores: {}", week_scores.error().message), 500);
  }
  Result<ScoreMap> pending = getDraftPendingScores(app, *user_id);
  if (pending) {
    addScores(*week_scores, *pending);
  } else {
    logf("Error getting draft pending scores for full statistics: {}", pending.error().message);
  }

  const platform::IsoWeek current = currentWeekKey(now);
  auto is_current = [&](const FullStatisticsItem& item) {
    return item.report_year == current.year && item.report_week == current.week;
  };

  HistoryFailure failure;
  Result<std::vector<HistoryRow>> history = readHistory(app, *user_id, failure);
  if (!history) {
    if (failure.scan) {
      logf("Error scanning full statistics row: {}", history.error().message);
      return sendErrorWithCORS(fmt::format("Error scanning data: {}", history.error().message),
                               500);
    }
    logf("Error querying full statistics: {}", history.error().message);
    return sendErrorWithCORS(
        fmt::format("Error querying full statistics: {}", history.error().message), 500);
  }

  // Years of weeks: the items go straight into the answer's text.
  std::string body;
  // The writer appends to `body`, so the array has to be closed before `body` is extended and
  // moved into the response.
  platform::JsonWriter out(body);
  out.beginArray();
  std::set<int64_t> listed_this_week;
  for (HistoryRow& row : *history) {
    FullStatisticsItem& item = row.item;
    if (is_current(item)) {
      // Recorded even when there is no live score: a row made from a goal alone is listed here and
      // would otherwise come again from readMissingProjects.
      listed_this_week.insert(row.project_id);
      // The view holds the week as of its last refresh, so the live sum replaces its total.
      // Without a live entry the view's figures stay.
      if (auto it = week_scores->find(row.project_id); it != week_scores->end()) {
        item.total_score = it->second;
        // With a maximum of 10, a live total of 12 gives 10 here and is written so; a total of 8
        // gives 8, equals the total and is turned to 0 below.
        item.normalized_total_score = capped(it->second, item.max_goal_score);
      }
    }
    // A history row shows a normalized score only where the cap took effect.
    if (item.normalized_total_score == item.total_score) item.normalized_total_score = 0;
    writeItem(out, item);
  }

  for (const MissingProject& m : readMissingProjects(app, *user_id, current)) {
    // Example: project 5 has a goal for this week but no view row. The outer join of the history
    // returned it already, so its id is in the set and this second copy is skipped.
    if (listed_this_week.count(m.project_id)) continue;
    FullStatisticsItem item;
    item.project_name = m.name;
    item.report_year = current.year;
    item.report_week = current.week;
    auto it = week_scores->find(m.project_id);
    // No entry in the map means no points this week, hence 0.
    item.total_score = it != week_scores->end() ? it->second : 0;
    item.min_goal_score = m.min_goal_score;
    item.max_goal_score = m.max_goal_score;
    // Unlike on history rows, an uncapped total is kept here: 8 with maximum 10 is written as 8,
    // not 0.
    item.normalized_total_score = capped(item.total_score, m.max_goal_score);
    item.color = m.color;
    writeItem(out, item);
  }
  out.endArray();
  body += '\n';
  return core::jsonTextWithCORS(200, std::move(body));
}

}  // namespace zentrik::statistics
