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
  SELECT wi.id, COALESCE(wi.author_id, wi.user_id), wi.name, wi.price, wi.image_path, wi.link,
         wi.group_name, wi.rejected,
         wc.id, wc.display_order, wc.task_condition_id, wc.score_condition_id, wc.user_id,
         NULL::text,
         tc.task_id, t.name,
         EXISTS (SELECT 1 FROM tasks o
                  WHERE o.id = tc.task_id
                    AND o.user_id = COALESCE(wc.user_id, wi.author_id, wi.user_id)
                    AND o.deleted = FALSE),
         sc.project_id, p.name, sc.required_points, sc.start_date::text
    FROM wishlist_items wi
    LEFT JOIN wishlist_conditions wc ON wc.wishlist_item_id = wi.id
    LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id
    LEFT JOIN tasks t ON t.id = tc.task_id AND t.deleted = FALSE
    LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id
    LEFT JOIN projects p ON p.id = sc.project_id AND p.deleted = FALSE
   WHERE wi.board_id = $1::bigint AND wi.deleted = FALSE AND wi.completed = FALSE
   ORDER BY wi.id, wc.display_order, wc.id)sql";

constexpr const char* kSelectCompletedBoardWishes = R"sql(
  SELECT wi.id, NULL::bigint, wi.name, wi.price, wi.image_path, wi.link,
         wi.group_name, wi.rejected,
         wc.id, wc.display_order, wc.task_condition_id, wc.score_condition_id, wc.user_id,
         COALESCE(u.name, u.email),
         tc.task_id, t.name,
         EXISTS (SELECT 1 FROM tasks o
                  WHERE o.id = tc.task_id
                    AND o.user_id = COALESCE(wc.user_id, $2::bigint)
                    AND o.deleted = FALSE),
         sc.project_id, p.name, sc.required_points, sc.start_date::text
    FROM wishlist_items wi
    LEFT JOIN wishlist_conditions wc ON wc.wishlist_item_id = wi.id
    LEFT JOIN users u ON u.id = wc.user_id
    LEFT JOIN task_conditions tc ON tc.id = wc.task_condition_id
    LEFT JOIN tasks t ON t.id = tc.task_id AND t.deleted = FALSE
    LEFT JOIN score_conditions sc ON sc.id = wc.score_condition_id
    LEFT JOIN projects p ON p.id = sc.project_id AND p.deleted = FALSE
   WHERE wi.board_id = $1::bigint AND wi.deleted = FALSE AND wi.completed = TRUE
   ORDER BY wi.id, wc.display_order, wc.id)sql";

constexpr const char* kCountCompletedBoardWishes = R"sql(
  SELECT COUNT(*) FROM wishlist_items
   WHERE board_id = $1::bigint AND deleted = FALSE AND completed = TRUE)sql";

BoardWishRow readRow(const pqxx::row& r) {
  BoardWishRow row;
  row.wish_id = r[0].as<int64_t>();
  row.item_owner_id = optionalField<int64_t>(r[1]);
  row.name = r[2].as<std::string>();
  row.price = optionalField<double>(r[3]);
  row.image_path = optionalField<std::string>(r[4]);
  row.link = optionalField<std::string>(r[5]);
  row.group_name = optionalField<std::string>(r[6]);
  row.rejected = r[7].as<bool>();
  row.condition_id = optionalField<int64_t>(r[8]);
  row.display_order = optionalField<int64_t>(r[9]).value_or(0);
  row.task_condition_id = optionalField<int64_t>(r[10]);
  row.score_condition_id = optionalField<int64_t>(r[11]);
  row.condition_user_id = optionalField<int64_t>(r[12]);
  row.condition_user_name = optionalField<std::string>(r[13]);
  row.task_id = optionalField<int64_t>(r[14]);
  row.task_name = optionalField<std::string>(r[15]);
  row.task_live_for_owner = r[16].as<bool>();
  row.project_id = optionalField<int64_t>(r[17]);
  row.project_name = optionalField<std::string>(r[18]);
  row.required_points = optionalField<double>(r[19]);
  row.start_date = optionalField<std::string>(r[20]);
  return row;
}

std::vector<BoardWishRow> readRows(const pqxx::result& rows,
                                   const wishlist::BadRowHandler& on_bad_row) {
  std::vector<BoardWishRow> out;
  out.reserve(rows.size());
  for (const pqxx::row& r : rows) {
    try {
      out.push_back(readRow(r));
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

Result<std::vector<BoardWishRow>> selectCompletedBoardWishes(
    pqxx::transaction_base& tx, int64_t board_id, int64_t viewer_id,
    const wishlist::BadRowHandler& on_bad_row) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectCompletedBoardWishes, board_id, viewer_id); });
  if (!rows) return std::move(rows).error();
  return readRows(*rows, on_bad_row);
}

Result<int64_t> countCompletedBoardWishes(pqxx::transaction_base& tx, int64_t board_id) {
  return guarded(
      [&] { return tx.exec_params1(kCountCompletedBoardWishes, board_id)[0].as<int64_t>(); });
}

}  // namespace zentrik::boards
