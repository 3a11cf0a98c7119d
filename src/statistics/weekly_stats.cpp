/*
 * Answers for one user's ISO week: project rows from the database get live score sums laid over
 * their stored totals, are scored, and are reduced to group and overall progress. The HTTP handler
 * and the data function for the report run the same steps: score maps, then rows, then the pure
 * buildWeeklyStats, then the wishes, which need the minimum goals of the finished project list.
 * The handler alone adds pending draft points and turns failures into 500 responses; the data
 * function returns them wrapped. Reading for several users stops at the rows and leaves the
 * building to its caller. One pair of templates writes the JSON for both kinds of output.
 */
#include "statistics/weekly_stats.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/reply.h"
#include "platform/db/arrays.h"
#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "statistics/priority_confirmation.h"
#include "statistics/week_scores.h"
#include "wishlist/wishlist_order.h"
#include "wishlist/wishlist_reader.h"

namespace zentrik::statistics {
namespace {

using core::sendErrorWithCORS;
using platform::logf;
using platform::Result;
using platform::db::optionalField;

// Ordered by the view's stored total of the week, not by the live totals that replace it later:
// the list keeps the order of the last refresh during the week. `user` names the user's id: the
// parameter of the one-user statement or the column of the many-users one.
std::string projectWeekRowsOf(std::string_view user) {
  // `user` is pasted into the SQL as it stands, so pass a parameter or column name, not a value.
  // Year and week belong in the ON clauses: in WHERE they would drop projects that have no goal
  // row or view row for the week. ORDER BY total_score means the coalesced output column, so a
  // project without a view row sorts as 0; a NULL would come first under DESC.
  return fmt::format(R"sql(
  SELECT p.id, p.name, COALESCE(wr.total_score, 0.0000) AS total_score,
         wg.min_goal_score, wg.max_goal_score, wg.priority, p.color
  FROM projects p
  LEFT JOIN weekly_goals wg
    ON wg.project_id = p.id AND wg.goal_year = $2 AND wg.goal_week = $3
  LEFT JOIN weekly_report_mv wr
    ON wr.project_id = p.id AND wr.report_year = $2 AND wr.report_week = $3
  WHERE p.deleted = FALSE AND p.user_id = {}
  ORDER BY total_score DESC)sql",
                     user);
}

// $1 is the user id here and the array of ids in the many-users statement; $2 (ISO year) and $3
// (ISO week) mean the same in both, which lets them share one inner query.
const std::string kSelectProjectWeekRows = projectWeekRowsOf("$1");

// The same rows for several users, each user's in the order of the one-user statement (its
// ORDER BY runs per user; the numbering keeps that order).
const std::string kSelectProjectWeekRowsOfUsers = fmt::format(R"sql(
  SELECT u.id AS user_id, s.id, s.name, s.total_score, s.min_goal_score, s.max_goal_score, s.priority,
         s.color
  FROM unnest($1::bigint[]) WITH ORDINALITY AS u(id, position)
  CROSS JOIN LATERAL (SELECT r.*, row_number() OVER () AS n FROM ({}) r) s
  ORDER BY u.position, s.n)sql",
                                                              projectWeekRowsOf("u.id"));

// Filled in by readRows beside its error, which does not itself say which step failed. Callers
// choose the wording of their message by it. A missing database leaves `scan` false and so is
// reported as a query failure.
struct RowsFailure {
  bool scan = false;  // a row did not read (else the query failed)
};

// Where a result of either statement holds the project columns, looked up by name once per
// result rather than per row.
struct ProjectWeekColumns {
  // column_number throws for a name the result does not have, so a column renamed in one of the
  // statements fails here even when no row came back.
  explicit ProjectWeekColumns(const pqxx::result& rows)
      : id(rows.column_number("id")),
        name(rows.column_number("name")),
        total_score(rows.column_number("total_score")),
        min_goal_score(rows.column_number("min_goal_score")),
        max_goal_score(rows.column_number("max_goal_score")),
        priority(rows.column_number("priority")),
        color(rows.column_number("color")) {}

  pqxx::row::size_type id, name, total_score, min_goal_score, max_goal_score, priority, color;
};

// Throws when a value is NULL or does not convert, and callers must catch that. Only the three
// goal columns may be NULL, for a project without a goal row; total_score is coalesced in the
// statement.
ProjectWeekRow projectWeekRow(const pqxx::row& row, const ProjectWeekColumns& at) {
  ProjectWeekRow r;
  r.project_id = row[at.id].as<int64_t>();
  r.project_name = row[at.name].as<std::string>();
  r.stored_total = row[at.total_score].as<double>();
  r.min_goal_score = optionalField<double>(row[at.min_goal_score]);
  r.max_goal_score = optionalField<double>(row[at.max_goal_score]);
  r.priority = optionalField<int64_t>(row[at.priority]);
  r.color = row[at.color].as<std::string>();
  return r;
}

// Returns the whole list or an error: the first unreadable row ends the read. Only the conversion
// of rows is caught here, because that is where `scan` has to be set; an exception from the query
// itself passes out to exec.
Result<std::vector<ProjectWeekRow>> readRows(App& app, int64_t user_id, platform::IsoWeek week,
                                             RowsFailure& failure) {
  if (!app.DB) return platform::errorf("no database");
  return app.DB->exec([&](pqxx::nontransaction& tx) -> Result<std::vector<ProjectWeekRow>> {
    pqxx::result rows = tx.exec_params(kSelectProjectWeekRows, user_id, week.year, week.week);
    const ProjectWeekColumns at(rows);
    std::vector<ProjectWeekRow> out;
    for (const pqxx::row& row : rows) {
      try {
        out.push_back(projectWeekRow(row, at));
      } catch (const std::exception& e) {
        failure.scan = true;
        return platform::db::errorFromException(e);
      }
    }
    return out;
  });
}

// The wishes that matter this week, judged by each listed project's minimum goal.
std::vector<wishlist::WishlistItem> weekWishes(App& app, int64_t user_id,
                                               const std::vector<WeeklyProjectStats>& projects) {
  // Uses app.DB without testing it. Both callers get here after readRows has succeeded, and that
  // returns an error when there is no database; keep this order.
  Result<std::vector<wishlist::WishlistItem>> items = app.DB->exec([&](pqxx::nontransaction& tx) {
    return wishlist::getWishlistItemsWithConditions(tx, user_id, false);
  });
  std::vector<wishlist::WishlistItem> wishes;
  if (items) {
    wishes = std::move(*items);
  } else {
    // Wishes are an extra to the answer, so a failed read is logged and the list goes on empty.
    logf("Error getting wishlist items for weekly stats: {}", items.error().message);
  }
  // A project without a goal row goes in with 0, while a project that is not listed, such as a
  // deleted one, has no key at all.
  std::map<int64_t, double> min_goals;
  for (const WeeklyProjectStats& p : projects) min_goals[p.project_id] = p.min_goal_score;
  return wishlist::filterWishesForWeekProgress(wishes, min_goals);
}

// A failed check counts as not confirmed, so the flag is false both for a plain no and for an
// error; the log tells them apart.
bool prioritiesConfirmed(App& app, int64_t user_id, platform::Instant now) {
  Result<bool> confirmed = isPrioritiesConfirmedForUser(app, user_id, now);
  if (!confirmed) {
    logf("Error checking priorities confirmation for user {}: {}", user_id,
         confirmed.error().message);
    return false;
  }
  return *confirmed;
}

// One writer, a template over its output: a JsonWriter puts the answer straight into its body, a
// JsonBuilder makes a document of it.

template <typename Out>
void writeProjectTo(Out& out, const WeeklyProjectStats& p) {
  out.beginObject();
  out.member("project_id", p.project_id);
  out.member("project_name", p.project_name);
  out.member("total_score", p.total_score);
  out.member("min_goal_score", p.min_goal_score);
  out.memberIfPresent("max_goal_score", p.max_goal_score);
  out.memberIfPresent("priority", p.priority);
  out.member("calculated_score", p.calculated_score);
  out.memberIfPresent("today_change", p.today_change);
  out.member("color", p.color);
  out.endObject();
}

// toJson and writeWeeklyStats both end up here, so a field added once reaches both outputs, in the
// order of these calls.
template <typename Out>
void writeWeeklyStatsTo(Out& out, const WeeklyStatsResponse& r) {
  out.beginObject();
  out.memberIfPresent("total", r.total);
  out.memberIfPresent("group_progress_1", r.group_progress_1);
  out.memberIfPresent("group_progress_2", r.group_progress_2);
  out.memberIfPresent("group_progress_0", r.group_progress_0);
  out.key("projects");
  out.beginArray();
  for (const WeeklyProjectStats& p : r.projects) writeProjectTo(out, p);
  out.endArray();
  if (!r.wishes.empty()) {
    out.key("wishes");
    wishlist::writeWishes(out, r.wishes);
  }
  if (!r.pending_scores_by_project.empty()) {
    // Keys in the order of their decimal texts ("10" before "9"), as a map keyed by text sorts.
    std::map<std::string, double> by_text;
    for (const auto& [id, points] : r.pending_scores_by_project) {
      by_text[std::to_string(id)] = points;
    }
    out.key("pending_scores_by_project");
    out.beginObject();
    for (const auto& [key, points] : by_text) out.member(key, points);
    out.endObject();
  }
  out.member("priorities_confirmed", r.priorities_confirmed);
  out.endObject();
}

}  // namespace

platform::OrderedJson toJson(const WeeklyProjectStats& p) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeProjectTo(out, p); });
}

platform::OrderedJson toJson(const WeeklyStatsResponse& r) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeWeeklyStatsTo(out, r); });
}

// The templates are local to this file's unnamed namespace; this is the way in for callers
// elsewhere that write into a JsonWriter.
void writeWeeklyStats(platform::JsonWriter& out, const WeeklyStatsResponse& r) {
  writeWeeklyStatsTo(out, r);
}

WeeklyStatsResponse buildWeeklyStats(const std::vector<ProjectWeekRow>& rows,
                                     const ScoreMap* week_scores, const ScoreMap* today_scores) {
  WeeklyStatsResponse out;
  GroupLists groups;
  for (const ProjectWeekRow& row : rows) {
    WeeklyProjectStats p;
    p.project_id = row.project_id;
    p.project_name = row.project_name;
    p.total_score = row.stored_total;
    // A project missing from the map keeps its stored total and is not reset to 0. With a stored
    // total of 12, an entry of 15 gives 15, an entry of 0 gives 0 and no entry gives 12.
    if (week_scores) {
      if (auto it = week_scores->find(row.project_id); it != week_scores->end()) {
        p.total_score = it->second;
      }
    }
    p.min_goal_score = row.min_goal_score.value_or(0);
    p.max_goal_score = row.max_goal_score;
    p.priority = row.priority;
    // Scored from the total as it stands after the replacement above, so the score follows live
    // points even while the list order follows stored ones.
    p.calculated_score =
        calculateGoalScore(p.total_score, p.min_goal_score, p.max_goal_score, p.priority);
    if (today_scores) {
      // A sum of exactly 0, as from +2 and -2 on one day, is treated like no entry: today_change
      // stays absent.
      if (auto it = today_scores->find(row.project_id);
          it != today_scores->end() && it->second != 0) {
        p.today_change = it->second;
      }
    }
    p.color = row.color;
    // Reads p, so it has to come before the move into the list.
    addToGroups(groups, p.min_goal_score, p.priority, p.calculated_score);
    out.projects.push_back(std::move(p));
  }
  // Group values need every project, hence after the loop; the total is then derived from the
  // group values and not from the projects. With no rows the same calls run on empty groups.
  GroupsProgress progress = calculateGroupsProgress(groups);
  out.group_progress_1 = progress.Group1;
  out.group_progress_2 = progress.Group2;
  out.group_progress_0 = progress.Group0;
  out.total = calculateOverallProgress(progress);
  return out;
}

// Adds a prefix naming the failed step. The handler calls readRows directly instead, because it
// puts the prefix in its log and sends the client the bare message.
Result<std::vector<ProjectWeekRow>> readProjectWeekRows(App& app, int64_t user_id,
                                                        platform::IsoWeek week) {
  RowsFailure failure;
  Result<std::vector<ProjectWeekRow>> rows = readRows(app, user_id, week, failure);
  if (rows) return rows;
  return platform::wrap(
      failure.scan ? "error scanning weekly stats row: " : "error querying weekly stats: ",
      std::move(rows).error());
}

// All or nothing: one unreadable row fails the call for all the users. The ids should be distinct,
// since unnest yields a repeated id twice and its projects would then be listed twice.
Result<std::map<int64_t, std::vector<ProjectWeekRow>>> readProjectWeekRowsOfUsers(
    App& app, const std::vector<int64_t>& user_ids, platform::IsoWeek week) {
  if (!app.DB) return platform::errorf("no database");
  return app.DB->exec(
      [&](pqxx::nontransaction& tx) -> Result<std::map<int64_t, std::vector<ProjectWeekRow>>> {
        try {
          pqxx::result rows =
              tx.exec_params(kSelectProjectWeekRowsOfUsers, platform::db::bigintArray(user_ids),
                             week.year, week.week);
          const ProjectWeekColumns at(rows);
          const pqxx::row::size_type user_column = rows.column_number("user_id");
          std::map<int64_t, std::vector<ProjectWeekRow>> out;
          // The bare lookup creates an empty list, so a user without live projects is in the map
          // too.
          for (const int64_t id : user_ids) out[id];
          for (const pqxx::row& row : rows) {
            // The statement sorts by user position and then by row number, so appending keeps each
            // user's projects in the order of the one-user query.
            out[row[user_column].as<int64_t>()].push_back(projectWeekRow(row, at));
          }
          return out;
        } catch (const std::exception& e) {
          return platform::db::errorFromException(e);
        }
      });
}

Result<WeeklyStatsResponse> getWeeklyStatsDataForUser(App& app, int64_t user_id,
                                                      platform::Instant now) {
  Result<ScoreMap> week = getCurrentWeekScores(app, user_id, now);
  if (!week) {
    logf("Error getting current week scores: {}", week.error().message);
    return platform::wrap("error getting current week scores: ", std::move(week).error());
  }
  Result<ScoreMap> today = getTodayScores(app, user_id, now);
  if (!today) {
    logf("Error getting today scores: {}", today.error().message);
    return platform::wrap("error getting today scores: ", std::move(today).error());
  }
  Result<std::vector<ProjectWeekRow>> rows = readProjectWeekRows(app, user_id, currentWeekKey(now));
  if (!rows) return std::move(rows).error();

  WeeklyStatsResponse out = buildWeeklyStats(*rows, &*week, &*today);
  out.wishes = weekWishes(app, user_id, out.projects);
  out.priorities_confirmed = prioritiesConfirmed(app, user_id, now);
  return out;
}

Response getWeeklyStatsHandler(App& app, const Request& req, core::UserId user_id) {
  // The clock is read once per request, so the sums, the rows and the confirmation flag cannot
  // fall into different weeks around midnight on Monday.
  return getWeeklyStatsHandler(app, req, user_id, platform::now());
}

Response getWeeklyStatsHandler(App& app, const Request& req, core::UserId user_id,
                               platform::Instant now) {
  logf("getWeeklyStatsHandler called from {}, path: {}, user: {}", req.remoteAddress(), req.path(),
       *user_id);

  Result<ScoreMap> week = getCurrentWeekScores(app, *user_id, now);
  if (!week) {
    logf("Error getting current week scores: {}", week.error().message);
    return sendErrorWithCORS(week.error().message, 500);
  }
  // Pending points are optional: when they cannot be read, the answer goes out with sums that lack
  // them and without the per-project list.
  Result<ScoreMap> pending = getDraftPendingScores(app, *user_id);
  if (pending) {
    addScores(*week, *pending);
  } else {
    logf("Error getting draft pending scores: {}", pending.error().message);
  }
  Result<ScoreMap> today = getTodayScores(app, *user_id, now);
  if (!today) {
    logf("Error getting today scores: {}", today.error().message);
    return sendErrorWithCORS(today.error().message, 500);
  }
  // Pending points count in both sums. With 10 for the week, 4 today and 3 pending, a project
  // shows a total of 13 and a change of 7, and is scored on 13.
  if (pending) addScores(*today, *pending);

  RowsFailure failure;
  Result<std::vector<ProjectWeekRow>> rows = readRows(app, *user_id, currentWeekKey(now), failure);
  if (!rows) {
    logf("{}{}",
         failure.scan ? "Error scanning weekly stats row: " : "Error querying weekly stats: ",
         rows.error().message);
    return sendErrorWithCORS(rows.error().message, 500);
  }

  WeeklyStatsResponse out = buildWeeklyStats(*rows, &*week, &*today);
  out.wishes = weekWishes(app, *user_id, out.projects);
  // The map can be given away now, since both addScores calls have already read it.
  if (pending) out.pending_scores_by_project = std::move(*pending);
  out.priorities_confirmed = prioritiesConfirmed(app, *user_id, now);
  // Written straight from the records: no document of the whole answer beside them.
  std::string body;
  platform::JsonWriter writer(body);
  writeWeeklyStats(writer, out);
  // The newline is not part of the JSON value, so it is appended by hand once the outer object is
  // closed.
  body += '\n';
  return core::jsonTextWithCORS(200, std::move(body));
}

}  // namespace zentrik::statistics
