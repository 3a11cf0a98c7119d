/*
 * Holds the SQL for projects, their weekly goals and the group suggestions, with one small
 * function around each statement. The functions run in a transaction given by the caller and turn
 * database exceptions into error results, so a merge or a deletion is put together by calling
 * several of them in the right order. The project list can be read in two ways, by listProjects on
 * a pqxx transaction or by listProjectsFromNetworkThread through asynchronous reads; both use the
 * same prepared statement.
 */
#include "journal/project_store.h"

#include <utility>

#include "journal/project_colors.h"
#include "platform/db/async_reads.h"
#include "platform/db/prepared.h"
#include "platform/db/transaction.h"
#include "platform/numbers.h"

namespace zentrik::journal {
namespace {

using platform::Result;
using platform::Status;
using platform::db::checkStorableText;
using platform::db::execPrepared;
using platform::db::guarded;

// Every GET /projects runs it: prepared once per pooled connection.
const platform::db::PreparedStatement kListProjects{"journal_list_projects", R"sql(
  SELECT id, name, priority, color FROM projects
  WHERE user_id = $1 AND deleted = FALSE
  ORDER BY priority ASC NULLS LAST, name, id)sql"};

constexpr const char* kSelectProjectOwner = R"sql(
  SELECT user_id FROM projects WHERE id = $1::bigint)sql";

// FALSE sorts before TRUE, so the project with id $3 comes first if it is among the matches;
// otherwise the lowest id wins.
constexpr const char* kSelectLiveProjectByName = R"sql(
  SELECT id FROM projects
  WHERE name = $1 AND user_id = $2 AND deleted = FALSE
  ORDER BY (id <> $3::bigint), id
  LIMIT 1)sql";

// Like the other updates that name a user, it changes no row when the project belongs to somebody
// else, and that is not an error.
constexpr const char* kUpdateProjectPriority = R"sql(
  UPDATE projects SET priority = $1 WHERE id = $2::bigint AND user_id = $3)sql";

constexpr const char* kUpdateProjectColor = R"sql(
  UPDATE projects SET color = $1 WHERE id = $2::bigint AND user_id = $3)sql";

constexpr const char* kRenameProject = R"sql(
  UPDATE projects SET name = $1 WHERE id = $2::bigint AND user_id = $3)sql";

// Has no owner condition: the caller must already know that both projects belong to the user.
constexpr const char* kMoveProjectNodes = R"sql(
  UPDATE nodes SET project_id = $2 WHERE project_id = $1)sql";

// The target's own goal wins for a week both projects have one (one goal per project and week).
constexpr const char* kDeleteConflictingWeeklyGoals = R"sql(
  DELETE FROM weekly_goals g
  WHERE g.project_id = $1
    AND EXISTS (SELECT 1 FROM weekly_goals t
                WHERE t.project_id = $2
                  AND t.goal_year = g.goal_year
                  AND t.goal_week = g.goal_week))sql";

// The owner is written together with the project, so a moved goal carries the user id of the
// project it now belongs to.
constexpr const char* kMoveWeeklyGoals = R"sql(
  UPDATE weekly_goals SET project_id = $2, user_id = $3 WHERE project_id = $1)sql";

constexpr const char* kDeleteProjectWeeklyGoals = R"sql(
  DELETE FROM weekly_goals WHERE project_id = $1::bigint)sql";

// The row stays, and nodes that point to it keep their project; queries for live projects leave it
// out.
constexpr const char* kMarkProjectDeleted = R"sql(
  UPDATE projects SET deleted = TRUE WHERE id = $1::bigint AND user_id = $2)sql";

// Without a priority the new project is listed after those that have one, because the list sorts
// NULLS LAST.
constexpr const char* kCreateProject = R"sql(
  INSERT INTO projects (name, deleted, user_id, priority, color)
  VALUES ($1, FALSE, $2, NULL, $3)
  RETURNING id)sql";

// The view is refreshed separately, so the names are those of its last refresh.
constexpr const char* kSelectGroupSuggestions = R"sql(
  SELECT DISTINCT group_name FROM user_group_suggestions_mv
  WHERE user_id = $1
  ORDER BY group_name)sql";

}  // namespace

// Gives the whole list or an error, never a part of it. `unreadable` is called only when a row
// cannot be converted, before the error is returned; a failed query or a missing column does not
// call it, which lets the caller tell the cases apart.
Result<std::vector<Project>> listProjects(
    pqxx::transaction_base& tx, int64_t user_id,
    const std::function<void(const platform::Error&)>& unreadable) {
  Result<pqxx::result> rows = guarded([&] { return execPrepared(tx, kListProjects, user_id); });
  if (!rows) return std::move(rows).error();
  struct {
    pqxx::row::size_type id, name, priority, color;
  } at{};
  // The columns are looked up by name once, not for each row. column_number throws for an unknown
  // name, hence the guard.
  if (Status found = guarded([&] {
        at = {rows->column_number("id"), rows->column_number("name"),
              rows->column_number("priority"), rows->column_number("color")};
      });
      !found) {
    return std::move(found).error();
  }
  std::vector<Project> out;
  out.reserve(rows->size());
  for (const pqxx::row& r : *rows) {
    // Each row has its own guard so that a conversion error can be reported through `unreadable`.
    Result<Project> p = guarded([&] {
      Project project;
      project.project_id = r[at.id].as<int64_t>();
      project.project_name = r[at.name].as<std::string>();
      if (!r[at.priority].is_null()) project.priority = r[at.priority].as<int64_t>();
      project.color = r[at.color].as<std::string>();  // throws on NULL: an unreadable row
      return project;
    });
    if (!p) {
      unreadable(p.error());
      return std::move(p).error();
    }
    out.push_back(std::move(*p));
  }
  return out;
}

namespace {

// The counterpart of the row loop in listProjects for asynchronous reads. It has no error text to
// give: a single unusable row makes the whole result nullopt, and the caller then reads the list
// the ordinary way.
std::optional<std::vector<Project>> readProjectRows(const platform::db::ReadRows& rows) {
  const int id = rows.column("id"), name = rows.column("name"), priority = rows.column("priority"),
            color = rows.column("color");
  // A negative index means that the result has no column of that name.
  if (id < 0 || name < 0 || priority < 0 || color < 0) return std::nullopt;
  std::vector<Project> out;
  out.reserve(static_cast<size_t>(rows.size()));
  for (int r = 0; r < rows.size(); ++r) {
    Project project;
    std::optional<int64_t> project_id = platform::parseInt64(rows.text(r, id));
    if (!project_id || rows.isNull(r, name) || rows.isNull(r, color)) return std::nullopt;
    project.project_id = *project_id;
    project.project_name = rows.text(r, name);
    if (!rows.isNull(r, priority)) {
      // A priority that is there but cannot be parsed gives up the list; passing it on would show
      // the project as having none.
      project.priority = platform::parseInt64(rows.text(r, priority));
      if (!project.priority) return std::nullopt;
    }
    project.color = rows.text(r, color);
    out.push_back(std::move(project));
  }
  return out;
}

}  // namespace

void listProjectsFromNetworkThread(platform::db::AsyncReads& reads, boost::asio::io_context& io,
                                   int64_t user_id,
                                   std::function<void(std::optional<std::vector<Project>>)> done) {
  // `done` is moved into the callback because the read can finish after this function has
  // returned. A null `rows` stands for a failed read and is passed on as nullopt, like rows that
  // cannot be used.
  reads.run(io, kListProjects, {std::to_string(user_id)},
            [done = std::move(done)](const platform::db::ReadRows* rows) {
              done(rows ? readProjectRows(*rows) : std::nullopt);
            });
}

// Nested optionals keep three findings apart: no such project (outer empty), a project without
// owner (inner empty), and the owner's id. Deleted projects are found too, as the statement does
// not look at the flag.
Result<std::optional<std::optional<int64_t>>> readProjectOwner(pqxx::transaction_base& tx,
                                                               int64_t project_id) {
  return guarded([&] {
    pqxx::result r = tx.exec_params(kSelectProjectOwner, project_id);
    if (r.empty()) return std::optional<std::optional<int64_t>>();
    std::optional<int64_t> owner;
    if (!r[0][0].is_null()) owner = r[0][0].as<int64_t>();
    return std::optional<std::optional<int64_t>>(owner);
  });
}

Result<std::optional<int64_t>> findLiveProjectByName(pqxx::transaction_base& tx,
                                                     const std::string& name, int64_t user_id,
                                                     std::optional<int64_t> prefer_id) {
  if (Status storable = checkStorableText(name); !storable) return std::move(storable).error();
  return guarded([&] {
    // Without a preferred id, 0 is sent. Ids other than 0 then rank alike, and the lowest one is
    // taken.
    pqxx::result r = tx.exec_params(kSelectLiveProjectByName, name, user_id, prefer_id.value_or(0));
    return r.empty() ? std::optional<int64_t>() : std::optional<int64_t>(r[0][0].as<int64_t>());
  });
}

// The priority travels as text and is converted by the database, so a number too large for the
// column is an error here. nullopt is sent as NULL. Success means that the statement ran, not that
// a row matched.
Status setProjectPriority(pqxx::transaction_base& tx, int64_t project_id,
                          const std::optional<std::string>& priority, int64_t user_id) {
  return guarded([&] { tx.exec_params(kUpdateProjectPriority, priority, project_id, user_id); });
}

Status setProjectColor(pqxx::transaction_base& tx, int64_t project_id, const std::string& color,
                       int64_t user_id) {
  if (Status storable = checkStorableText(color); !storable) return storable;
  return guarded([&] { tx.exec_params(kUpdateProjectColor, color, project_id, user_id); });
}

// Expects a name that has passed checkStorableText; moveProjectHandler gets that from calling
// findLiveProjectByName first.
Status renameProject(pqxx::transaction_base& tx, int64_t project_id, const std::string& name,
                     int64_t user_id) {
  return guarded([&] { tx.exec_params(kRenameProject, name, project_id, user_id); });
}

Status moveProjectNodes(pqxx::transaction_base& tx, int64_t source, int64_t target) {
  return guarded([&] { tx.exec_params(kMoveProjectNodes, source, target); });
}

// Must run before moveWeeklyGoals with the same pair of projects, or a week that both have would
// end up twice under the target.
Status deleteConflictingWeeklyGoals(pqxx::transaction_base& tx, int64_t source, int64_t target) {
  return guarded([&] { tx.exec_params(kDeleteConflictingWeeklyGoals, source, target); });
}

Status moveWeeklyGoals(pqxx::transaction_base& tx, int64_t source, int64_t target,
                       int64_t target_owner) {
  return guarded([&] { tx.exec_params(kMoveWeeklyGoals, source, target, target_owner); });
}

Status deleteProjectWeeklyGoals(pqxx::transaction_base& tx, int64_t project_id) {
  return guarded([&] { tx.exec_params(kDeleteProjectWeeklyGoals, project_id); });
}

Status markProjectDeleted(pqxx::transaction_base& tx, int64_t project_id, int64_t user_id) {
  return guarded([&] { tx.exec_params(kMarkProjectDeleted, project_id, user_id); });
}

// exec_params1 throws unless exactly one row comes back, so reading the first field needs no check
// of its own.
Result<int64_t> createProject(pqxx::transaction_base& tx, const std::string& name,
                              int64_t user_id) {
  return guarded([&] {
    return tx.exec_params1(kCreateProject, name, user_id, generateRandomProjectColor())[0]
        .as<int64_t>();
  });
}

// Names that cannot be shown do not fail the list; a reason for each goes into `skipped` instead.
// As the statement is DISTINCT, a user gets at most one entry there for NULL and one for the empty
// name.
Result<std::vector<std::string>> listGroupSuggestions(pqxx::transaction_base& tx, int64_t user_id,
                                                      std::vector<std::string>& skipped) {
  return guarded([&] {
    std::vector<std::string> names;
    for (const pqxx::row& r : tx.exec_params(kSelectGroupSuggestions, user_id)) {
      // NULL is tested first because its size is 0 as well, and it would otherwise be reported as
      // an empty name.
      if (r[0].is_null()) {
        skipped.emplace_back("group name is NULL");
      } else if (r[0].size() == 0) {
        skipped.emplace_back("group name is empty");
      } else {
        names.push_back(r[0].as<std::string>());
      }
    }
    return names;
  });
}

}  // namespace zentrik::journal
