/*
 * Flattens a board's wishes into one row per wish and condition, in an open and a completed
 * variant, and counts the completed ones. Each select runs its SQL under guarded, so a failed
 * statement becomes an error result, and then readRows finds the column positions once and
 * converts row by row. A row that cannot be converted goes to the callback and is left out. A wish
 * with three conditions comes back as three adjacent rows that repeat the wish's own fields, so a
 * caller regroups them by wish_id. The transaction belongs to the caller and nothing is kept
 * between calls.
 */
#include "boards/board_wishes_store.h"

#include <exception>
#include <utility>

#include "platform/db/fields.h"
#include "platform/db/transaction.h"

namespace zentrik::boards {
namespace {

using platform::Result;
using platform::db::guarded;
using platform::db::optionalField;

// Both views read the same columns, so one reader serves them; a column that a view does not
// use is NULL there.
constexpr const char* kSelectOpenBoardWishes = R"sql(
  SELECT wi.id AS wish_id, COALESCE(wi.author_id, wi.user_id) AS item_owner_id, wi.name,
         wi.price, wi.image_path, wi.link, wi.group_name, wi.rejected,
         wc.id AS condition_id, wc.display_order, wc.task_condition_id, wc.score_condition_id,
         wc.user_id AS condition_user_id,
         NULL::text AS condition_user_name,
         tc.task_id, t.name AS task_name,
         EXISTS (SELECT 1 FROM tasks o
                  WHERE o.id = tc.task_id
                    AND o.user_id = COALESCE(wc.user_id, wi.author_id, wi.user_id)
                    AND o.deleted = FALSE) AS task_live_for_owner,
         sc.project_id, p.name AS project_name, sc.required_points,
         sc.start_date::text AS start_date
    FROM wishlist_items wi
    LEFT JOIN wishlist_conditions wc ON wc.wishlist_item_id = wi.id
    LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id
    LEFT JOIN tasks t ON t.id = tc.task_id AND t.deleted = FALSE
    LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id
    LEFT JOIN projects p ON p.id = sc.project_id AND p.deleted = FALSE
   WHERE wi.board_id = $1::bigint AND wi.deleted = FALSE AND wi.completed = FALSE
   ORDER BY wi.id, wc.display_order, wc.id)sql";

// The NULL item_owner_id keeps the column names equal to those of the open view, because
// BoardWishColumns looks up every name and a missing one fails the whole read. $2 is the default
// owner: for a condition without a user and viewer 7, task_live_for_owner is true only when the
// task belongs to user 7 and is not deleted. The join on tasks does not test the owner, so
// task_name can be present while task_live_for_owner is false.
constexpr const char* kSelectCompletedBoardWishes = R"sql(
  SELECT wi.id AS wish_id, NULL::bigint AS item_owner_id, wi.name, wi.price, wi.image_path, wi.link,
         wi.group_name, wi.rejected,
         wc.id AS condition_id, wc.display_order, wc.task_condition_id, wc.score_condition_id,
         wc.user_id AS condition_user_id,
         COALESCE(u.name, u.email) AS condition_user_name,
         tc.task_id, t.name AS task_name,
         EXISTS (SELECT 1 FROM tasks o
                  WHERE o.id = tc.task_id
                    AND o.user_id = COALESCE(wc.user_id, $2::bigint)
                    AND o.deleted = FALSE) AS task_live_for_owner,
         sc.project_id, p.name AS project_name, sc.required_points,
         sc.start_date::text AS start_date
    FROM wishlist_items wi
    LEFT JOIN wishlist_conditions wc ON wc.wishlist_item_id = wi.id
    LEFT JOIN users u ON u.id = wc.user_id
    LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id
    LEFT JOIN tasks t ON t.id = tc.task_id AND t.deleted = FALSE
    LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id
    LEFT JOIN projects p ON p.id = sc.project_id AND p.deleted = FALSE
   WHERE wi.board_id = $1::bigint AND wi.deleted = FALSE AND wi.completed = TRUE
   ORDER BY wi.id, wc.display_order, wc.id)sql";

// Counts from wishlist_items alone, since a join with the conditions would count a wish with two
// conditions twice. The filter has to stay equal to the one in kSelectCompletedBoardWishes for the
// number to match the wishes listed there.
constexpr const char* kCountCompletedBoardWishes = R"sql(
  SELECT COUNT(*) FROM wishlist_items
   WHERE board_id = $1::bigint AND deleted = FALSE AND completed = TRUE)sql";

// Where a result of either view holds each column, looked up by name once per result rather
// than per row.
struct BoardWishColumns {
  // column_number throws when the result has no column of that name, so this is built inside
  // guarded. Because the lookup goes by name, the select lists can be reordered without a change
  // here.
  explicit BoardWishColumns(const pqxx::result& rows)
      : wish_id(rows.column_number("wish_id")),
        item_owner_id(rows.column_number("item_owner_id")),
        name(rows.column_number("name")),
        price(rows.column_number("price")),
        image_path(rows.column_number("image_path")),
        link(rows.column_number("link")),
        group_name(rows.column_number("group_name")),
        rejected(rows.column_number("rejected")),
        condition_id(rows.column_number("condition_id")),
        display_order(rows.column_number("display_order")),
        task_condition_id(rows.column_number("task_condition_id")),
        score_condition_id(rows.column_number("score_condition_id")),
        condition_user_id(rows.column_number("condition_user_id")),
        condition_user_name(rows.column_number("condition_user_name")),
        task_id(rows.column_number("task_id")),
        task_name(rows.column_number("task_name")),
        task_live_for_owner(rows.column_number("task_live_for_owner")),
        project_id(rows.column_number("project_id")),
        project_name(rows.column_number("project_name")),
        required_points(rows.column_number("required_points")),
        start_date(rows.column_number("start_date")) {}

  // These positions hold for the result they were looked up in, so they are not to be kept for a
  // result of the other view.
  pqxx::row::size_type wish_id, item_owner_id, name, price, image_path, link, group_name, rejected,
      condition_id, display_order, task_condition_id, score_condition_id, condition_user_id,
      condition_user_name, task_id, task_name, task_live_for_owner, project_id, project_name,
      required_points, start_date;
};

// The columns read with plain as<> have to be non-NULL: a NULL there throws, and readRows then
// drops the row. The columns that the left joins or the other view can leave NULL go through
// optionalField instead.
BoardWishRow readRow(const pqxx::row& r, const BoardWishColumns& at) {
  BoardWishRow row;
  row.wish_id = r[at.wish_id].as<int64_t>();
  row.item_owner_id = optionalField<int64_t>(r[at.item_owner_id]);
  row.name = r[at.name].as<std::string>();
  row.price = optionalField<double>(r[at.price]);
  row.image_path = optionalField<std::string>(r[at.image_path]);
  row.link = optionalField<std::string>(r[at.link]);
  row.group_name = optionalField<std::string>(r[at.group_name]);
  row.rejected = r[at.rejected].as<bool>();
  row.condition_id = optionalField<int64_t>(r[at.condition_id]);
  // A wish without conditions has no display order and gets 0 here. Whether there is a condition
  // is told by condition_id, not by this value.
  row.display_order = optionalField<int64_t>(r[at.display_order]).value_or(0);
  row.task_condition_id = optionalField<int64_t>(r[at.task_condition_id]);
  row.score_condition_id = optionalField<int64_t>(r[at.score_condition_id]);
  row.condition_user_id = optionalField<int64_t>(r[at.condition_user_id]);
  row.condition_user_name = optionalField<std::string>(r[at.condition_user_name]);
  row.task_id = optionalField<int64_t>(r[at.task_id]);
  row.task_name = optionalField<std::string>(r[at.task_name]);
  // EXISTS yields true or false but never NULL, so the plain read also works for a row without a
  // task: comparing o.id with NULL matches no task and gives false.
  row.task_live_for_owner = r[at.task_live_for_owner].as<bool>();
  row.project_id = optionalField<int64_t>(r[at.project_id]);
  row.project_name = optionalField<std::string>(r[at.project_name]);
  row.required_points = optionalField<double>(r[at.required_points]);
  row.start_date = optionalField<std::string>(r[at.start_date]);
  return row;
}

Result<std::vector<BoardWishRow>> readRows(const pqxx::result& rows,
                                           const wishlist::BadRowHandler& on_bad_row) {
  // A missing column concerns the whole result, so it fails the read once here instead of being
  // reported again for each row.
  Result<BoardWishColumns> at = guarded([&] { return BoardWishColumns(rows); });
  if (!at) return std::move(at).error();
  std::vector<BoardWishRow> out;
  out.reserve(rows.size());
  for (const pqxx::row& r : rows) {
    // The try sits inside the loop so that an unreadable row costs only itself. A wish with other
    // readable rows then lacks one condition, and a wish with no other row is absent from the
    // output.
    try {
      out.push_back(readRow(r, *at));
    } catch (const std::exception& e) {
      if (on_bad_row) on_bad_row(e.what());
    }
  }
  return out;
}

}  // namespace

Result<std::vector<BoardWishRow>> selectOpenBoardWishes(pqxx::transaction_base& tx,
                                                        int64_t board_id,
                                                        const wishlist::BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectOpenBoardWishes, board_id); });
  if (!rows) return std::move(rows).error();
  return readRows(*rows, on_bad_row);
}

// The viewer only supplies the default owner of conditions without a user; it does not narrow
// which wishes of the board are returned.
Result<std::vector<BoardWishRow>> selectCompletedBoardWishes(
    pqxx::transaction_base& tx, int64_t board_id, int64_t viewer_id,
    const wishlist::BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectCompletedBoardWishes, board_id, viewer_id); });
  if (!rows) return std::move(rows).error();
  return readRows(*rows, on_bad_row);
}

Result<int64_t> countCompletedBoardWishes(pqxx::transaction_base& tx, int64_t board_id) {
  // exec_params1 throws unless exactly one row comes back. COUNT without GROUP BY gives one row
  // even when nothing matches, so a board without completed wishes yields 0 and not an error.
  return guarded(
      [&] { return tx.exec_params1(kCountCompletedBoardWishes, board_id)[0].as<int64_t>(); });
}

}  // namespace zentrik::boards
