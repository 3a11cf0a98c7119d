/*
 * Holds the SQL behind the wish actions and runs it on a transaction supplied by the caller, who
 * decides when it commits. Statements run inside guarded, which turns a thrown database error into
 * the returned Status or Result. The updates match rows by id alone and do not look at who is
 * asking, so permission has to be settled before they are called. The two readers of several rows
 * pass an unreadable row to a callback and carry on with the rest.
 */
#include "wishlist/wish_actions_store.h"

#include <exception>

#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "platform/db/transaction.h"

namespace zentrik::wishlist {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;
using platform::db::optionalField;

constexpr const char* kMarkWishCompleted =
    "UPDATE wishlist_items SET completed = TRUE, updated_at = NOW() WHERE id = $1::bigint";

// Clears both flags because a rejection sets both: resetting `completed` alone would leave a
// rejected wish still marked rejected.
constexpr const char* kMarkWishOpen = R"sql(
  UPDATE wishlist_items SET completed = FALSE, rejected = FALSE, updated_at = NOW()
  WHERE id = $1::bigint)sql";

// A rejected wish also counts as completed, so code that must tell the two apart has to look at
// `rejected` as well.
constexpr const char* kMarkWishRejected = R"sql(
  UPDATE wishlist_items SET completed = TRUE, rejected = TRUE, updated_at = NOW()
  WHERE id = $1::bigint)sql";

// The test on `deleted` keeps the affected-row count to tasks removed by this run. With three
// linked tasks, one of them already deleted, the count is 2, and a second run gives 0.
constexpr const char* kDeleteLinkedTasks =
    "UPDATE tasks SET deleted = TRUE WHERE wishlist_id = $1::bigint AND deleted = FALSE";

constexpr const char* kSelectImagePath =
    "SELECT image_path FROM wishlist_items WHERE id = $1::bigint";

constexpr const char* kUpdateImagePath =
    "UPDATE wishlist_items SET image_path = $2, updated_at = NOW() WHERE id = $1::bigint";

// Unlike kUpdateImagePath, this leaves `updated_at` alone, so the copy's row keeps the value it
// had from its insertion.
constexpr const char* kSetCopyImagePath =
    "UPDATE wishlist_items SET image_path = $2 WHERE id = $1::bigint";

// A soft-deleted wish yields no row, which copyWishlistHandler answers like an unknown id. The
// reader takes these columns by name, so a renamed column must be changed there too.
constexpr const char* kSelectWishCopySource = R"sql(
  SELECT user_id, name, price, link, image_path, board_id, author_id, group_name
  FROM wishlist_items
  WHERE id = $1::bigint AND deleted = FALSE)sql";

// A condition's kind is told by which of its two links is set, as the readers do. Another
// member's condition stays behind: re-owned by the copier, a task condition on that member's task
// would count as met at once, and a point condition on that member's project could never be met.
constexpr const char* kSelectConditionsForCopy = R"sql(
  SELECT wc.display_order, wc.task_condition_id IS NOT NULL AS has_task_condition, tc.task_id,
         wc.score_condition_id IS NOT NULL AS has_score_condition, sc.project_id,
         sc.required_points, sc.start_date::text AS start_date
  FROM wishlist_conditions wc
  LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id
  LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id
  WHERE wc.wishlist_item_id = $1::bigint AND (wc.user_id IS NULL OR wc.user_id = $2::bigint)
  ORDER BY wc.display_order, wc.id)sql";

// An excluded id of 0 turns the exclusion off: with 0 all live tasks of the wish are returned,
// with 7 all but task 7. The reader takes the columns by position, so their order here must match
// it.
constexpr const char* kSelectLiveTasksOfWish = R"sql(
  SELECT id, user_id, reward_policy
  FROM tasks
  WHERE wishlist_id = $1::bigint AND deleted = FALSE AND ($2::bigint = 0 OR id <> $2::bigint))sql";

constexpr const char* kSoftDeleteTaskById = "UPDATE tasks SET deleted = TRUE WHERE id = $1::bigint";

// In `tasks`, `completed` is a counter, while in `wishlist_items` it is a flag. The addition
// happens inside the statement, so two completions at the same moment both count; running it twice
// for one completion also counts twice.
constexpr const char* kCountTaskCompletion = R"sql(
  UPDATE tasks
  SET completed = completed + 1, last_completed_at = NOW()
  WHERE id = $1::bigint)sql";

// Where a result of kSelectConditionsForCopy holds each column, looked up by name once per result
// rather than per row.
struct ConditionForCopyColumns {
  // column_number throws for a name the result lacks, so this is constructed inside guarded. It
  // works on a result without rows too, since the columns are known even then.
  explicit ConditionForCopyColumns(const pqxx::result& rows)
      : display_order(rows.column_number("display_order")),
        has_task_condition(rows.column_number("has_task_condition")),
        task_id(rows.column_number("task_id")),
        has_score_condition(rows.column_number("has_score_condition")),
        project_id(rows.column_number("project_id")),
        required_points(rows.column_number("required_points")),
        start_date(rows.column_number("start_date")) {}

  pqxx::row::size_type display_order, has_task_condition, task_id, has_score_condition, project_id,
      required_points, start_date;
};

// Needs both the link and the id behind it, as the LEFT JOIN or a null column can leave the id
// empty. A row with a task link and task_id 12 becomes "task_completion" for task 12; the task
// link is tried first if both are set. A row that fits neither kind is still returned, with just
// its display order filled in. A null display_order makes as<int32_t> throw, and the caller treats
// that as a bad row.
UnlockConditionRequest readConditionForCopy(const pqxx::row& r, const ConditionForCopyColumns& at) {
  UnlockConditionRequest c;
  c.display_order = r[at.display_order].as<int32_t>();
  std::optional<int64_t> task_id = optionalField<int64_t>(r[at.task_id]);
  std::optional<int64_t> project_id = optionalField<int64_t>(r[at.project_id]);
  if (r[at.has_task_condition].as<bool>() && task_id) {
    c.type = "task_completion";
    c.task_id = task_id;
  } else if (r[at.has_score_condition].as<bool>() && project_id) {
    c.type = "project_points";
    c.project_id = project_id;
    c.required_points = optionalField<double>(r[at.required_points]);
    c.start_date = optionalField<std::string>(r[at.start_date]);
  }
  return c;
}

}  // namespace

// The result of the update is not inspected, so an id that matches no wish is reported as success.
// The same holds for the other updates here that return a plain Status.
Status markWishCompleted(pqxx::transaction_base& tx, int64_t wish_id) {
  return guarded([&] { tx.exec_params(kMarkWishCompleted, wish_id); });
}

Status markWishOpen(pqxx::transaction_base& tx, int64_t wish_id) {
  return guarded([&] { tx.exec_params(kMarkWishOpen, wish_id); });
}

Status markWishRejected(pqxx::transaction_base& tx, int64_t wish_id) {
  return guarded([&] { tx.exec_params(kMarkWishRejected, wish_id); });
}

Result<int64_t> deleteLinkedTasks(pqxx::transaction_base& tx, int64_t wish_id) {
  return guarded([&] {
    return static_cast<int64_t>(tx.exec_params(kDeleteLinkedTasks, wish_id).affected_rows());
  });
}

Result<std::optional<std::string>> selectImagePath(pqxx::transaction_base& tx, int64_t wish_id) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectImagePath, wish_id); });
  if (!rows) return std::move(rows).error();
  // Separates a missing wish, which is an error, from a wish without a picture, which is a success
  // holding an empty optional.
  if (rows->empty()) return platform::errorf("no rows in result set");
  return guarded([&] { return optionalField<std::string>((*rows)[0][0]); });
}

Status updateImagePath(pqxx::transaction_base& tx, int64_t wish_id,
                       const std::optional<std::string>& image_path) {
  // An empty optional is sent as SQL NULL and so clears the stored picture path.
  return guarded([&] { tx.exec_params(kUpdateImagePath, wish_id, image_path); });
}

Status setCopyImagePath(pqxx::transaction_base& tx, int64_t wish_id,
                        const std::string& image_path) {
  return guarded([&] { tx.exec_params(kSetCopyImagePath, wish_id, image_path); });
}

Result<std::optional<WishCopySource>> selectWishCopySource(pqxx::transaction_base& tx,
                                                           int64_t wish_id) {
  // The return type is spelled out because the lambda returns both std::nullopt and a
  // WishCopySource. Reading the fields happens inside guarded as well, so a null in `user_id` or
  // `name` comes back as an error instead of an exception.
  return guarded([&]() -> std::optional<WishCopySource> {
    pqxx::result rows = tx.exec_params(kSelectWishCopySource, wish_id);
    if (rows.empty()) return std::nullopt;
    // Indexing the result gives a row by value; binding it to a const reference keeps that row
    // alive until the lambda ends.
    const pqxx::row& r = rows[0];
    WishCopySource w;
    w.user_id = r["user_id"].as<int64_t>();
    w.name = r["name"].as<std::string>();
    w.price = optionalField<double>(r["price"]);
    w.link = optionalField<std::string>(r["link"]);
    w.image_path = optionalField<std::string>(r["image_path"]);
    w.board_id = optionalField<int64_t>(r["board_id"]);
    w.author_id = optionalField<int64_t>(r["author_id"]);
    w.group_name = optionalField<std::string>(r["group_name"]);
    return w;
  });
}

Result<std::vector<UnlockConditionRequest>> selectConditionsForCopy(
    pqxx::transaction_base& tx, int64_t wish_id, int64_t copier, const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectConditionsForCopy, wish_id, copier); });
  if (!rows) return std::move(rows).error();
  // A failed query or a missing column affects the whole result and ends the call, unlike a bad
  // value in one row, which is handled in the loop below.
  Result<ConditionForCopyColumns> at = guarded([&] { return ConditionForCopyColumns(*rows); });
  if (!at) return std::move(at).error();
  std::vector<UnlockConditionRequest> out;
  for (const pqxx::row& r : *rows) {
    // The try block sits inside the loop so that one unreadable row is dropped without losing the
    // others. The handler may be empty, in which case the row is skipped silently.
    try {
      out.push_back(readConditionForCopy(r, *at));
    } catch (const std::exception& e) {
      if (on_bad_row) on_bad_row(e.what());
    }
  }
  return out;
}

Result<std::vector<WishLinkedTask>> selectLiveTasksOfWish(pqxx::transaction_base& tx,
                                                          int64_t wish_id, int64_t excluded_task_id,
                                                          const BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectLiveTasksOfWish, wish_id, excluded_task_id); });
  if (!rows) return std::move(rows).error();
  return platform::db::readRows<WishLinkedTask>(*rows, on_bad_row, [](const pqxx::row& r) {
    // The id and the user id must be present, or the row goes to `on_bad_row`; a null reward
    // policy is allowed and stays an empty optional.
    return WishLinkedTask{r[0].as<int64_t>(), r[1].as<int64_t>(), optionalField<std::string>(r[2])};
  });
}

Status softDeleteTaskById(pqxx::transaction_base& tx, int64_t task_id) {
  return guarded([&] { tx.exec_params(kSoftDeleteTaskById, task_id); });
}

Status countTaskCompletion(pqxx::transaction_base& tx, int64_t task_id) {
  return guarded([&] { tx.exec_params(kCountTaskCompletion, task_id); });
}

}  // namespace zentrik::wishlist
