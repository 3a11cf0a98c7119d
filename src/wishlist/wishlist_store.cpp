/*
 * Runs the SQL for wishes, their conditions, linked tasks and boards, and turns result rows into
 * plain records. Each function works in the transaction its caller passes and does not commit, so
 * several calls can take effect together. Statements and most conversions run inside guarded,
 * which turns a thrown database error into a failed Result or Status. A condition is written in
 * two steps: taskConditionFor or scoreConditionFor yields the id of a shared row, then
 * insertWishCondition ties that id to a wish and a user.
 */
#include "wishlist/wishlist_store.h"

#include <exception>

#include "platform/db/arrays.h"
#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "platform/db/prepared.h"
#include "platform/db/select.h"
#include "platform/db/transaction.h"

namespace zentrik::wishlist {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;
using platform::db::optionalField;

// The wish columns, then the condition's, its task's and its point target's. A task's and a
// project's name show only while that row is live; the task of a condition counts only while it
// is a live task of the condition owner.
#define WISH_CONDITION_COLUMNS                                                                   \
  "SELECT wi.id AS wish_id, wi.user_id AS wish_user_id, wi.name, wi.price, wi.image_path,"       \
  "       wi.link, wi.completed, wi.rejected, wi.group_name,"                                    \
  "       wc.id AS condition_id, wc.display_order, wc.task_condition_id, wc.score_condition_id," \
  "       wc.user_id AS condition_user_id,"                                                      \
  "       tc.task_id, t.name AS task_name,"                                                      \
  "       EXISTS (SELECT 1 FROM tasks o WHERE o.id = tc.task_id"                                 \
  "                 AND o.user_id = COALESCE(wc.user_id, wi.user_id) AND o.deleted = FALSE)"     \
  "         AS task_live_for_owner,"                                                             \
  "       (EXTRACT(EPOCH FROM t.next_show_at) * 1000000)::bigint AS task_next_show_micros,"      \
  "       sc.project_id, p.name AS project_name, sc.required_points,"                            \
  "       sc.start_date::text AS start_date"                                                     \
  " FROM wishlist_items wi"                                                                      \
  " LEFT JOIN wishlist_conditions wc ON wc.wishlist_item_id = wi.id"                             \
  " LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id"                                \
  " LEFT JOIN tasks t ON t.id = tc.task_id AND t.deleted = FALSE"                                \
  " LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id"                              \
  " LEFT JOIN projects p ON p.id = sc.project_id AND p.deleted = FALSE"

// With $2 true the last test passes for every wish; with false it keeps the open ones. Ordering by
// wish id before display order keeps the rows of one wish adjacent, so a wish with three
// conditions is three rows in a run. The literals are joined as they stand, so the space before
// WHERE is needed to separate it from the macro's final FALSE.
const platform::db::PreparedStatement kSelectUserWishesWithConditions{
    "wishlist_select_user_wishes_with_conditions", WISH_CONDITION_COLUMNS
    " WHERE wi.user_id = $1 AND wi.deleted = FALSE AND ($2 OR wi.completed = FALSE)"
    " ORDER BY wi.completed, wi.id, wc.display_order, wc.id"};

// Fixes one wish, so the order needs just the condition's keys. A live wish without conditions
// still gives one row because of the left joins, which sets it apart from a wish that is not live.
constexpr const char* kSelectWishWithConditions = WISH_CONDITION_COLUMNS
    " WHERE wi.id = $1::bigint AND wi.deleted = FALSE"
    " ORDER BY wc.display_order, wc.id";

#undef WISH_CONDITION_COLUMNS

// Several live tasks of one user may point at the same wish; the oldest is the one shown.
constexpr const char* kSelectLinkedTask = R"sql(
  SELECT id, name, completed,
         (EXTRACT(EPOCH FROM next_show_at) * 1000000)::bigint AS next_show_micros, user_id
  FROM tasks
  WHERE wishlist_id = $1 AND user_id = $2 AND deleted = FALSE
  ORDER BY id
  LIMIT 1)sql";

// A null $2 counts every match. The IS NULL test is needed because `id <> NULL` is itself null and
// would reject every row. The cast gives the parameter a type there, where no column would supply
// one.
constexpr const char* kCountUncompletedLinkedTasks = R"sql(
  SELECT COUNT(*)
  FROM tasks
  WHERE wishlist_id = $1 AND deleted = FALSE AND completed = 0
    AND ($2::bigint IS NULL OR id <> $2::bigint))sql";

// DISTINCT ON keeps the first row of each wishlist_id in the sort order, so wishlist_id must lead
// the ORDER BY and id must follow it. With tasks 7 and 12 on one wish, task 7 is kept; without id
// in the order either could be.
const platform::db::PreparedStatement kSelectLinkedTasksOfWishes{
    "wishlist_select_linked_tasks_of_wishes", R"sql(
  SELECT DISTINCT ON (wishlist_id) wishlist_id, id, name, completed,
         (EXTRACT(EPOCH FROM next_show_at) * 1000000)::bigint AS next_show_micros, user_id
  FROM tasks
  WHERE wishlist_id = ANY($1::bigint[]) AND user_id = $2 AND deleted = FALSE
  ORDER BY wishlist_id, id)sql"};

// Has no user filter, unlike the statement above, because tasks of other users count too. The rows
// come in no set order, and an empty array matches none.
const platform::db::PreparedStatement kSelectUncompletedLinkedTasks{
    "wishlist_select_uncompleted_linked_tasks", R"sql(
  SELECT wishlist_id, id
  FROM tasks
  WHERE wishlist_id = ANY($1::bigint[]) AND deleted = FALSE AND completed = 0)sql"};

const platform::db::PreparedStatement kCountCompletedWishes{"wishlist_count_completed_wishes",
                                                            R"sql(
  SELECT COUNT(*) FROM wishlist_items
  WHERE user_id = $1 AND deleted = FALSE AND completed = TRUE)sql"};

// Has no test of `deleted`, so a wish keeps its owner here after markWishDeleted.
constexpr const char* kSelectWishOwner = "SELECT user_id FROM wishlist_items WHERE id = $1::bigint";

constexpr const char* kSelectLiveWishPlacement =
    "SELECT user_id, board_id FROM wishlist_items WHERE id = $1::bigint AND deleted = FALSE";

constexpr const char* kSelectLiveWishBoardOwner =
    "SELECT owner_id FROM wishlist_boards WHERE id = $1 AND deleted = FALSE";

// Looks at member rows alone: an owner without such a row gives false, and whether the board is
// live is not tested. kSelectLiveWishBoardOwner covers both points.
constexpr const char* kIsWishBoardMember = R"sql(
  SELECT EXISTS (SELECT 1 FROM wishlist_board_members WHERE board_id = $1 AND user_id = $2))sql";

// Both users must match on the same board `b`, each as owner or as member in either combination.
// An owner therefore needs no member row, and two users who are on different boards do not match.
constexpr const char* kShareLiveWishBoard = R"sql(
  SELECT EXISTS (
    SELECT 1 FROM wishlist_boards b
    WHERE b.deleted = FALSE
      AND (b.owner_id = $1::bigint OR EXISTS (
            SELECT 1 FROM wishlist_board_members m WHERE m.board_id = b.id AND m.user_id = $1::bigint))
      AND (b.owner_id = $2::bigint OR EXISTS (
            SELECT 1 FROM wishlist_board_members m WHERE m.board_id = b.id AND m.user_id = $2::bigint))))sql";

constexpr const char* kUserHasTask =
    "SELECT EXISTS (SELECT 1 FROM tasks WHERE id = $1::bigint AND user_id = $2)";

constexpr const char* kUserHasProject =
    "SELECT EXISTS (SELECT 1 FROM projects WHERE id = $1::bigint AND user_id = $2)";

// Writes `completed` and `deleted` outright, while columns not named here, such as `rejected` and
// `image_path`, take the table's defaults.
constexpr const char* kInsertWish = R"sql(
  INSERT INTO wishlist_items (user_id, author_id, board_id, name, price, link, group_name,
                              completed, deleted)
  VALUES ($1, $2, $3, $4, $5, $6, $7, FALSE, FALSE)
  RETURNING id)sql";

// Overwrites all four fields, so a caller that wants to keep a value has to pass it again.
constexpr const char* kUpdateWishFields = R"sql(
  UPDATE wishlist_items
  SET name = $2, price = $3, link = $4, group_name = $5, updated_at = NOW()
  WHERE id = $1::bigint)sql";

constexpr const char* kMarkWishDeleted =
    "UPDATE wishlist_items SET deleted = TRUE, updated_at = NOW() WHERE id = $1::bigint";

constexpr const char* kSelectConditionOwners =
    "SELECT id, user_id FROM wishlist_conditions WHERE wishlist_item_id = $1";

// Rows whose user_id is NULL do not match the equality and stay, as do those of other users. The
// shared task_conditions and score_conditions rows are not touched.
constexpr const char* kDeleteUserConditions =
    "DELETE FROM wishlist_conditions WHERE wishlist_item_id = $1 AND user_id = $2";

// Tried before the upsert below, whose DO UPDATE would lock and rewrite an existing row on each
// use.
constexpr const char* kSelectTaskCondition =
    "SELECT id FROM task_conditions WHERE task_id = $1::bigint";

// DO UPDATE rather than DO NOTHING so that RETURNING gives the existing row's id too.
constexpr const char* kUpsertTaskCondition = R"sql(
  INSERT INTO task_conditions (task_id) VALUES ($1)
  ON CONFLICT (task_id) DO UPDATE SET task_id = EXCLUDED.task_id
  RETURNING id)sql";

// A plain `=` against a null date would never be true, so an undated target would not be found; IS
// NOT DISTINCT FROM lets null match null. Points are compared exactly, so 50 and 50.5 are separate
// targets.
constexpr const char* kSelectScoreCondition = R"sql(
  SELECT id FROM score_conditions
  WHERE project_id = $1::bigint AND required_points = $2
    AND start_date IS NOT DISTINCT FROM $3::date)sql";

// The key treats NULL start dates as equal, so a target counted over all time is found too.
constexpr const char* kUpsertScoreCondition = R"sql(
  INSERT INTO score_conditions (project_id, required_points, start_date) VALUES ($1, $2, $3::date)
  ON CONFLICT (project_id, required_points, start_date)
  DO UPDATE SET project_id = EXCLUDED.project_id
  RETURNING id)sql";

// Exactly these five values are stored; the task or the project itself is reached through the
// shared condition row.
constexpr const char* kInsertWishCondition = R"sql(
  INSERT INTO wishlist_conditions (wishlist_item_id, user_id, task_condition_id,
                                   score_condition_id, display_order)
  VALUES ($1, $2, $3, $4, $5))sql";

// Where a result of either wish statement holds each column, looked up by name once per result
// rather than per row.
struct WishConditionColumns {
  // column_number throws for a name the result lacks, so a renamed alias in the select list fails
  // the whole read at once. Reordering the list is harmless, since no position is written down
  // here.
  explicit WishConditionColumns(const pqxx::result& rows)
      : wish_id(rows.column_number("wish_id")),
        wish_user_id(rows.column_number("wish_user_id")),
        name(rows.column_number("name")),
        price(rows.column_number("price")),
        image_path(rows.column_number("image_path")),
        link(rows.column_number("link")),
        completed(rows.column_number("completed")),
        rejected(rows.column_number("rejected")),
        group_name(rows.column_number("group_name")),
        condition_id(rows.column_number("condition_id")),
        display_order(rows.column_number("display_order")),
        task_condition_id(rows.column_number("task_condition_id")),
        score_condition_id(rows.column_number("score_condition_id")),
        condition_user_id(rows.column_number("condition_user_id")),
        task_id(rows.column_number("task_id")),
        task_name(rows.column_number("task_name")),
        task_live_for_owner(rows.column_number("task_live_for_owner")),
        task_next_show_micros(rows.column_number("task_next_show_micros")),
        project_id(rows.column_number("project_id")),
        project_name(rows.column_number("project_name")),
        required_points(rows.column_number("required_points")),
        start_date(rows.column_number("start_date")) {}

  pqxx::row::size_type wish_id, wish_user_id, name, price, image_path, link, completed, rejected,
      group_name, condition_id, display_order, task_condition_id, score_condition_id,
      condition_user_id, task_id, task_name, task_live_for_owner, task_next_show_micros, project_id,
      project_name, required_points, start_date;
};

// Converts one joined row. `as` throws on a null or unreadable value, so the fields read that way
// must be non-null in the table, while those read through optionalField may be null, as the
// condition columns are for a wish without conditions.
WishConditionRow readWishConditionRow(const pqxx::row& r, const WishConditionColumns& at) {
  WishConditionRow row;
  row.wish_id = r[at.wish_id].as<int64_t>();
  row.wish_user_id = r[at.wish_user_id].as<int64_t>();
  row.name = r[at.name].as<std::string>();
  row.price = optionalField<double>(r[at.price]);
  row.image_path = optionalField<std::string>(r[at.image_path]);
  row.link = optionalField<std::string>(r[at.link]);
  row.completed = r[at.completed].as<bool>();
  row.rejected = r[at.rejected].as<bool>();
  row.group_name = optionalField<std::string>(r[at.group_name]);
  row.condition_id = optionalField<int64_t>(r[at.condition_id]);
  // A null order becomes 0, also on a row without a condition. PostgreSQL sorts nulls last when
  // ascending, so such a row can follow one with order 5; the sequence of the rows, not this
  // number, gives the position.
  row.display_order = optionalField<int64_t>(r[at.display_order]).value_or(0);
  row.task_condition_id = optionalField<int64_t>(r[at.task_condition_id]);
  row.score_condition_id = optionalField<int64_t>(r[at.score_condition_id]);
  row.condition_user_id = optionalField<int64_t>(r[at.condition_user_id]);
  row.task_id = optionalField<int64_t>(r[at.task_id]);
  row.task_name = optionalField<std::string>(r[at.task_name]);
  // EXISTS yields true or false even when there is no task, so this column is not null and needs
  // no optional.
  row.task_live_for_owner = r[at.task_live_for_owner].as<bool>();
  row.task_next_show_at_micros = optionalField<int64_t>(r[at.task_next_show_micros]);
  row.project_id = optionalField<int64_t>(r[at.project_id]);
  row.project_name = optionalField<std::string>(r[at.project_name]);
  row.required_points = optionalField<double>(r[at.required_points]);
  row.start_date = optionalField<std::string>(r[at.start_date]);
  return row;
}

// Separates two kinds of failure: a result without an expected column fails as a whole, while a
// row that does not convert is reported and left out. Five rows with one bad one give four records
// and one call of the handler. A wish whose single row is bad is therefore missing from the
// output.
Result<std::vector<WishConditionRow>> readWishConditionRows(const pqxx::result& rows,
                                                            const BadRowHandler& on_bad_row) {
  // Built inside guarded because the constructor can throw, and before the loop so that a missing
  // column is not reported again for each row.
  Result<WishConditionColumns> at = guarded([&] { return WishConditionColumns(rows); });
  if (!at) return std::move(at).error();
  std::vector<WishConditionRow> out;
  for (const pqxx::row& r : rows) {
    try {
      out.push_back(readWishConditionRow(r, *at));
    } catch (const std::exception& e) {
      // The handler may be empty, in which case the row is dropped without a report.
      if (on_bad_row) on_bad_row(e.what());
    }
  }
  return out;
}

// Checks text before it is sent. A statement that PostgreSQL rejects aborts the transaction around
// it, whereas a failure here comes before any statement and leaves the transaction usable. Absent
// text passes, since it is stored as NULL.
Status storable(const std::optional<std::string>& text) {
  return text ? platform::db::checkStorableText(*text) : Status();
}

}  // namespace

// A failed query is returned as the error, but a bad row is not: a successful Result may hold
// fewer rows than the query gave, and on_bad_row is the one place that tells.
Result<std::vector<WishConditionRow>> selectWishesWithConditions(pqxx::transaction_base& tx,
                                                                 int64_t user_id,
                                                                 bool include_completed,
                                                                 const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows = guarded([&] {
    return platform::db::execPrepared(tx, kSelectUserWishesWithConditions, user_id,
                                      include_completed);
  });
  if (!rows) return std::move(rows).error();
  return readWishConditionRows(*rows, on_bad_row);
}

// An empty vector means that the wish is not live or that its rows could not be read; the
// handler's calls tell these apart.
Result<std::vector<WishConditionRow>> selectWishWithConditions(pqxx::transaction_base& tx,
                                                               int64_t wish_id,
                                                               const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectWishWithConditions, wish_id); });
  if (!rows) return std::move(rows).error();
  return readWishConditionRows(*rows, on_bad_row);
}

Result<std::optional<LinkedTaskRow>> selectLinkedTask(pqxx::transaction_base& tx, int64_t wish_id,
                                                      int64_t user_id) {
  // The return type is spelled out because the lambda returns both nullopt and a LinkedTaskRow,
  // from which no common type could be deduced.
  return guarded([&]() -> std::optional<LinkedTaskRow> {
    pqxx::result r = tx.exec_params(kSelectLinkedTask, wish_id, user_id);
    if (r.empty()) return std::nullopt;
    LinkedTaskRow t;
    t.id = r[0]["id"].as<int64_t>();
    t.name = r[0]["name"].as<std::string>();
    // Read as a number, not a flag: the statements of this file treat 0 as not completed.
    t.completed = r[0]["completed"].as<int64_t>();
    t.next_show_at_micros = optionalField<int64_t>(r[0]["next_show_micros"]);
    t.user_id = r[0]["user_id"].as<int64_t>();
    return t;
  });
}

// Passing the id of the task already shown gives the number of others still open; nullopt gives
// the full number.
Result<int64_t> countUncompletedLinkedTasks(pqxx::transaction_base& tx, int64_t wish_id,
                                            std::optional<int64_t> except_task) {
  return guarded([&] {
    // exec_params1 throws unless exactly one row comes back. COUNT returns one row even when
    // nothing matches, so no tasks reads as 0, not as an error.
    return tx.exec_params1(kCountUncompletedLinkedTasks, wish_id, except_task)[0].as<int64_t>();
  });
}

// Does for a list of wishes what selectLinkedTask does for one, and must choose the same task:
// both take the lowest id among the user's live tasks. A wish without such a task has no key in
// the map, so look it up with find, not with an index that would add an empty row.
Result<std::map<int64_t, LinkedTaskRow>> selectLinkedTasks(pqxx::transaction_base& tx,
                                                           const std::vector<int64_t>& wish_ids,
                                                           int64_t user_id) {
  return guarded([&] {
    pqxx::result r = platform::db::execPrepared(tx, kSelectLinkedTasksOfWishes,
                                                platform::db::bigintArray(wish_ids), user_id);
    // Column positions are resolved once, ahead of the loop, and a missing name throws into
    // guarded even when there are no rows.
    const pqxx::row::size_type wishlist_id_column = r.column_number("wishlist_id");
    const pqxx::row::size_type id_column = r.column_number("id");
    const pqxx::row::size_type name_column = r.column_number("name");
    const pqxx::row::size_type completed_column = r.column_number("completed");
    const pqxx::row::size_type next_show_column = r.column_number("next_show_micros");
    const pqxx::row::size_type user_id_column = r.column_number("user_id");
    std::map<int64_t, LinkedTaskRow> out;
    for (const pqxx::row& row : r) {
      LinkedTaskRow t;
      t.id = row[id_column].as<int64_t>();
      t.name = row[name_column].as<std::string>();
      t.completed = row[completed_column].as<int64_t>();
      t.next_show_at_micros = optionalField<int64_t>(row[next_show_column]);
      t.user_id = row[user_id_column].as<int64_t>();
      // DISTINCT ON leaves one row per wish, so no earlier entry is replaced.
      out.insert_or_assign(row[wishlist_id_column].as<int64_t>(), std::move(t));
    }
    return out;
  });
}

// Returns pairs, not counts, so that the caller can leave out a different task for each wish. If
// wish 3 has open tasks 7 and 12, the pairs are (3, 7) and (3, 12); leaving out 7 gives 1, the
// same as countUncompletedLinkedTasks with 7 as the exception.
Result<std::vector<std::pair<int64_t, int64_t>>> selectUncompletedLinkedTasks(
    pqxx::transaction_base& tx, const std::vector<int64_t>& wish_ids) {
  return guarded([&] {
    pqxx::result r = platform::db::execPrepared(tx, kSelectUncompletedLinkedTasks,
                                                platform::db::bigintArray(wish_ids));
    std::vector<std::pair<int64_t, int64_t>> out;
    // Columns are taken by position, so the statement must keep wishlist_id first and id second.
    for (const pqxx::row& row : r) out.emplace_back(row[0].as<int64_t>(), row[1].as<int64_t>());
    return out;
  });
}

Result<int64_t> countCompletedWishes(pqxx::transaction_base& tx, int64_t user_id) {
  return guarded([&] {
    return platform::db::execPrepared1(tx, kCountCompletedWishes, user_id)[0].as<int64_t>();
  });
}

// The outer Result carries a database failure and the inner optional a missing row; both end up as
// errors here, so a caller that must tell them apart has to look at the text.
Result<int64_t> selectWishOwner(pqxx::transaction_base& tx, int64_t wish_id) {
  Result<std::optional<int64_t>> owner =
      platform::db::selectOptionalId(tx, kSelectWishOwner, wish_id);
  if (!owner) return std::move(owner).error();
  if (!*owner) return platform::errorf("no rows in result set");
  return **owner;
}

// Has three outcomes: an error, nullopt for no live wish, or a placement. Within a placement an
// absent board_id is a null column, not a missing wish.
Result<std::optional<WishPlacement>> selectLiveWishPlacement(pqxx::transaction_base& tx,
                                                             int64_t wish_id) {
  return guarded([&]() -> std::optional<WishPlacement> {
    pqxx::result r = tx.exec_params(kSelectLiveWishPlacement, wish_id);
    if (r.empty()) return std::nullopt;
    return WishPlacement{r[0][0].as<int64_t>(), optionalField<int64_t>(r[0][1])};
  });
}

Result<std::optional<int64_t>> selectLiveWishBoardOwner(pqxx::transaction_base& tx,
                                                        int64_t board_id) {
  return platform::db::selectOptionalId(tx, kSelectLiveWishBoardOwner, board_id);
}

// EXISTS yields one row in either case, so exec_params1 does not throw for a user who is not a
// member; the same holds for the three checks that follow.
Result<bool> isWishBoardMember(pqxx::transaction_base& tx, int64_t board_id, int64_t user_id) {
  return guarded(
      [&] { return tx.exec_params1(kIsWishBoardMember, board_id, user_id)[0].as<bool>(); });
}

// The order of the two users does not matter. Passing the same user twice asks whether that user
// is on some live board at all.
Result<bool> shareLiveWishBoard(pqxx::transaction_base& tx, int64_t user_id,
                                int64_t other_user_id) {
  return guarded(
      [&] { return tx.exec_params1(kShareLiveWishBoard, user_id, other_user_id)[0].as<bool>(); });
}

Result<bool> userHasTask(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id) {
  return guarded([&] { return tx.exec_params1(kUserHasTask, task_id, user_id)[0].as<bool>(); });
}

Result<bool> userHasProject(pqxx::transaction_base& tx, int64_t project_id, int64_t user_id) {
  return guarded(
      [&] { return tx.exec_params1(kUserHasProject, project_id, user_id)[0].as<bool>(); });
}

// Each text is checked before the insert, and the first one that cannot be stored ends the call
// with nothing written. Conditions are added separately, with the id returned here.
Result<int64_t> insertWish(pqxx::transaction_base& tx, const NewWish& w) {
  // The name is wrapped in an optional so that the braced list has a single element type; its
  // elements are copies, and `w` is not changed.
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(w.name), w.link, w.group_name}) {
    if (Status s = storable(text); !s) return std::move(s).error();
  }
  return guarded([&] {
    return tx
        .exec_params1(kInsertWish, w.user_id, w.author_id, w.board_id, w.name, w.price, w.link,
                      w.group_name)[0]
        .as<int64_t>();
  });
}

// Checks texts as insertWish does. The number of changed rows is not looked at, so an id without a
// row is a success too, and a deleted wish would be updated; test the wish first where that
// matters.
Status updateWishFields(pqxx::transaction_base& tx, int64_t wish_id, const std::string& name,
                        const std::optional<double>& price, const std::optional<std::string>& link,
                        const std::optional<std::string>& group_name) {
  for (const std::optional<std::string>& text :
       {std::optional<std::string>(name), link, group_name}) {
    if (Status s = storable(text); !s) return s;
  }
  return guarded(
      [&] { tx.exec_params(kUpdateWishFields, wish_id, name, price, link, group_name); });
}

// Sets the flag and leaves the conditions and linked tasks in place. Afterwards the live selects
// skip the wish, while selectWishOwner still finds it. Marking it again succeeds and moves the
// change time.
Status markWishDeleted(pqxx::transaction_base& tx, int64_t wish_id) {
  return guarded([&] { tx.exec_params(kMarkWishDeleted, wish_id); });
}

// Treats bad rows as readWishConditionRows does: a condition that does not convert is reported and
// missing from the pairs. A null owner is not a bad row and comes back as nullopt.
Result<std::vector<std::pair<int64_t, std::optional<int64_t>>>> selectConditionOwners(
    pqxx::transaction_base& tx, int64_t wish_id, const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectConditionOwners, wish_id); });
  if (!rows) return std::move(rows).error();
  std::vector<std::pair<int64_t, std::optional<int64_t>>> out;
  for (const pqxx::row& r : *rows) {
    try {
      out.emplace_back(r[0].as<int64_t>(), optionalField<int64_t>(r[1]));
    } catch (const std::exception& e) {
      if (on_bad_row) on_bad_row(e.what());
    }
  }
  return out;
}

// Succeeds when the user has no conditions on the wish, since the number of deleted rows is not
// checked.
Status deleteUserConditions(pqxx::transaction_base& tx, int64_t wish_id, int64_t user_id) {
  return guarded([&] { tx.exec_params(kDeleteUserConditions, wish_id, user_id); });
}

// Looks first and writes only when nothing is found. Another request may insert the same task
// between the two statements; the upsert then meets that row and returns its id instead of failing
// on the unique key. Whether the task belongs to the user is not checked here, which is what
// userHasTask answers.
Result<int64_t> taskConditionFor(pqxx::transaction_base& tx, int64_t task_id) {
  return guarded([&] {
    pqxx::result found = tx.exec_params(kSelectTaskCondition, task_id);
    if (!found.empty()) return found[0][0].as<int64_t>();
    return tx.exec_params1(kUpsertTaskCondition, task_id)[0].as<int64_t>();
  });
}

Result<int64_t> scoreConditionFor(pqxx::transaction_base& tx, int64_t project_id,
                                  double required_points,
                                  const std::optional<std::string>& start_date) {
  // The date travels as text and is cast in the SQL, so this check covers what can be stored as
  // text, not whether it is a date; a malformed one fails in the select below.
  if (Status s = storable(start_date); !s) return std::move(s).error();
  return guarded([&] {
    // All three values form the key. Project 4 with 50 points and no date shares one row among all
    // its users, while the same target with a start date gets a row of its own.
    pqxx::result found =
        tx.exec_params(kSelectScoreCondition, project_id, required_points, start_date);
    if (!found.empty()) return found[0][0].as<int64_t>();
    return tx.exec_params1(kUpsertScoreCondition, project_id, required_points, start_date)[0]
        .as<int64_t>();
  });
}

// Takes the ids returned by taskConditionFor and scoreConditionFor, and stores an absent one as
// NULL. The user given here is the owner that deleteUserConditions later matches and the one whose
// live task the joined select looks for.
Status insertWishCondition(pqxx::transaction_base& tx, int64_t wish_id, int64_t user_id,
                           std::optional<int64_t> task_condition_id,
                           std::optional<int64_t> score_condition_id, int64_t display_order) {
  return guarded([&] {
    tx.exec_params(kInsertWishCondition, wish_id, user_id, task_condition_id, score_condition_id,
                   display_order);
  });
}

}  // namespace zentrik::wishlist
