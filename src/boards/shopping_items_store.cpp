/*
 * Holds the SQL for shopping items and their purchase history, and the functions that run it. The
 * functions work in the transaction the caller passes in and never commit it, so several of them
 * can form one unit of work. Database calls go through guarded or the shared select helpers and
 * come back as a Result or Status. Item reads share one column list, which ItemColumns locates by
 * name and itemFromRow turns into a ShoppingItem. Retiring an item only sets its deleted flag, so
 * some lookups skip retired rows while others deliberately still find them.
 */
#include "boards/shopping_items_store.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "platform/db/select.h"
#include "platform/db/transaction.h"

namespace zentrik::boards {
namespace {

using platform::Instant;
using platform::Result;
using platform::Status;
using platform::db::guarded;

// Ids are compared as bigint so that a path id beyond the integer columns names no row instead
// of failing the statement. Instants travel as whole microseconds since the epoch, so nothing
// depends on the text form of the session's time zone.
// The live items with the columns ItemColumns reads; a statement goes on with its own conditions
// (`AND …`) and order.
constexpr const char* kSelectLiveItems = R"sql(
  SELECT si.id, si.user_id, si.board_id, si.author_id, si.name, si.description, si.group_name,
         si.volume_base, si.repetition_period::text AS repetition_period,
         (EXTRACT(EPOCH FROM si.next_show_at) * 1000000)::bigint AS next_show_micros, si.completed,
         (EXTRACT(EPOCH FROM si.last_completed_at) * 1000000)::bigint AS last_completed_micros,
         (EXTRACT(EPOCH FROM si.created_at) * 1000000)::bigint AS created_micros
    FROM shopping_items si
   WHERE si.deleted = FALSE)sql";

// The base statement ends inside its WHERE clause, so the text appended here must begin with AND.
// Ordering by id as well gives items created at the same instant a fixed order.
const std::string kSelectLiveBoardItems = std::string(kSelectLiveItems) + R"sql(
     AND si.board_id = $1::bigint
   ORDER BY si.created_at ASC, si.id ASC)sql";

// $2 NULL: the whole board; '': its ungrouped items; any other text: that group exactly.
const std::string kSelectCoveredItems = std::string(kSelectLiveItems) + R"sql(
     AND si.board_id = $1::bigint
     AND CASE WHEN $2::text IS NULL THEN TRUE
              WHEN $2::text = '' THEN COALESCE(si.group_name, '') = ''
              ELSE si.group_name = $2::text END
   ORDER BY si.created_at ASC, si.id ASC)sql";

// Without an order, because an id names at most one item.
const std::string kSelectLiveItem = std::string(kSelectLiveItems) + R"sql(
     AND si.id = $1::bigint)sql";

// Columns not named here, such as completed and deleted, take their table defaults. An absent
// optional arrives as NULL. PostgreSQL parses the interval text itself, so a text it cannot read
// fails the statement.
constexpr const char* kInsertItem = R"sql(
  INSERT INTO shopping_items
         (user_id, board_id, author_id, name, description, group_name, volume_base,
          repetition_period)
  VALUES ($1::bigint, $2::bigint, $3::bigint, $4, $5, $6, $7::double precision, $8::interval)
  RETURNING id)sql";

constexpr const char* kSelectLiveItemBoard =
    "SELECT board_id FROM shopping_items WHERE id = $1::bigint AND deleted = FALSE";

// Without the deleted test, a retired item still leads to its board, which its purchase history
// needs.
constexpr const char* kSelectAnyItemBoard =
    "SELECT board_id FROM shopping_items WHERE id = $1::bigint";

// A deleted board still yields its owner here, so finding one does not show that the board is
// live.
constexpr const char* kSelectAnyBoardOwner =
    "SELECT owner_id FROM shopping_boards WHERE id = $1::bigint";

// The id settles ties: of two purchases at the same instant, the one with the higher id counts as
// the latest.
constexpr const char* kSelectLatestPurchaseVolume = R"sql(
  SELECT volume FROM shopping_item_history WHERE item_id = $1::bigint
   ORDER BY completed_at DESC, id DESC LIMIT 1)sql";

// Overwrites all five editable columns, so a NULL clears the old value instead of keeping it. The
// purchase count and the next show time are not touched. The row is matched by id alone, retired
// or not.
constexpr const char* kUpdateItem = R"sql(
  UPDATE shopping_items
     SET name = $2, description = $3, group_name = $4, volume_base = $5::double precision,
         repetition_period = $6::interval, updated_at = NOW()
   WHERE id = $1::bigint)sql";

// The row stays in place, and with it the item id that the purchase records refer to.
constexpr const char* kSoftDeleteItem =
    "UPDATE shopping_items SET deleted = TRUE, updated_at = NOW() WHERE id = $1::bigint";

// Reads just what a purchase needs: the board, the base volume, the period, and the name to copy
// into the history.
constexpr const char* kSelectPurchaseTarget = R"sql(
  SELECT board_id, volume_base, repetition_period::text AS repetition_period, name
    FROM shopping_items WHERE id = $1::bigint AND deleted = FALSE)sql";

// The count is raised by the database, so two purchases at once both count.
constexpr const char* kRecordRepeatPurchase = R"sql(
  UPDATE shopping_items
     SET completed = completed + 1, last_completed_at = $2::timestamptz,
         next_show_at = COALESCE($3::timestamptz, next_show_at), updated_at = NOW()
   WHERE id = $1::bigint)sql";

// Claims the item: of two purchases at once, the later one finds it already retired.
constexpr const char* kRecordOneOffPurchase = R"sql(
  UPDATE shopping_items
     SET completed = completed + 1, last_completed_at = $2::timestamptz, deleted = TRUE,
         updated_at = NOW()
   WHERE id = $1::bigint AND deleted = FALSE
  RETURNING id)sql";

// The name is stored with the purchase, so renaming the item later leaves older entries as they
// were.
constexpr const char* kInsertPurchaseHistory = R"sql(
  INSERT INTO shopping_item_history (item_id, user_id, name, volume, completed_at)
  VALUES ($1::bigint, $2::bigint, $3, $4::double precision, $5::timestamptz))sql";

// A NULL clears the time here, whereas the statement for a repeat purchase keeps the old time on
// NULL.
constexpr const char* kSetNextShowAt = R"sql(
  UPDATE shopping_items SET next_show_at = $2::timestamptz, updated_at = NOW()
   WHERE id = $1::bigint)sql";

// The LEFT JOIN keeps boards without members, whose owner would otherwise get no names. It also
// yields an item once per member: two items in one group on a board with three members give its
// owner six rows, which DISTINCT reduces to one name.
constexpr const char* kSelectShoppingGroupNames = R"sql(
  SELECT DISTINCT si.group_name
    FROM shopping_items si
    JOIN shopping_boards sb ON sb.id = si.board_id
    LEFT JOIN shopping_board_members sbm ON sbm.board_id = sb.id
   WHERE si.deleted = FALSE AND sb.deleted = FALSE
     AND si.group_name IS NOT NULL AND si.group_name <> ''
     AND (sb.owner_id = $1::bigint OR sbm.user_id = $1::bigint)
   ORDER BY si.group_name)sql";

// Newest first, with the id settling equal times so that the cut at ten rows is stable.
constexpr const char* kSelectItemHistory = R"sql(
  SELECT id, name, volume, (EXTRACT(EPOCH FROM completed_at) * 1000000)::bigint AS completed_micros
    FROM shopping_item_history
   WHERE item_id = $1::bigint
   ORDER BY completed_at DESC, id DESC
   LIMIT 10)sql";

// Leads from a purchase record to its item, from which the board can then be found.
constexpr const char* kSelectHistoryItem =
    "SELECT item_id FROM shopping_item_history WHERE id = $1::bigint";

constexpr const char* kDeleteHistoryEntry =
    "DELETE FROM shopping_item_history WHERE id = $1::bigint";

// Counterpart of the *_micros columns: 1500000 becomes the instant 1.5 seconds after the epoch.
Instant instantFromMicros(int64_t micros) { return Instant(std::chrono::microseconds(micros)); }

// The null test has to come first, because reading a NULL field as a plain integer throws.
std::optional<Instant> optionalInstant(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return instantFromMicros(f.as<int64_t>());
}

// Keeps NULL apart from an empty text, so an item without a group and one with an empty group name
// read back differently.
std::optional<std::string> optionalText(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return f.as<std::string>();
}

// The text carries its own UTC offset, so the ::timestamptz casts read the same instant whatever
// time zone the session uses.
std::string timeParam(Instant t) { return platform::formatRFC3339(t, platform::utcZone()); }

// Where a result of the item statements above holds each column, looked up by name once per
// result rather than per row.
struct ItemColumns {
  // column_number throws when the result lacks a name, so this has to be constructed inside
  // guarded. It works on an empty result too, since column names do not depend on rows. A column
  // added to the item statements needs an entry here and in itemFromRow.
  explicit ItemColumns(const pqxx::result& rows)
      : id(rows.column_number("id")),
        user_id(rows.column_number("user_id")),
        board_id(rows.column_number("board_id")),
        author_id(rows.column_number("author_id")),
        name(rows.column_number("name")),
        description(rows.column_number("description")),
        group_name(rows.column_number("group_name")),
        volume_base(rows.column_number("volume_base")),
        repetition_period(rows.column_number("repetition_period")),
        next_show_micros(rows.column_number("next_show_micros")),
        completed(rows.column_number("completed")),
        last_completed_micros(rows.column_number("last_completed_micros")),
        created_micros(rows.column_number("created_micros")) {}

  // Members are initialized in this order, so keep it in step with the constructor's list when
  // adding one.
  pqxx::row::size_type id, user_id, board_id, author_id, name, description, group_name, volume_base,
      repetition_period, next_show_micros, completed, last_completed_micros, created_micros;
};

// `at` must come from the same result as the row, since the positions mean nothing for another
// statement. A NULL in a column read without an optional helper throws, which the callers turn
// into an error. last_volume is not among the columns and stays unset.
ShoppingItem itemFromRow(const pqxx::row& r, const ItemColumns& at) {
  ShoppingItem item;
  item.id = r[at.id].as<int64_t>();
  item.user_id = r[at.user_id].as<int64_t>();
  item.board_id = r[at.board_id].as<int64_t>();
  item.author_id = r[at.author_id].as<int64_t>();
  item.name = r[at.name].as<std::string>();
  item.description = optionalText(r[at.description]);
  item.group_name = optionalText(r[at.group_name]);
  item.volume_base = r[at.volume_base].as<double>();
  item.repetition_period = optionalText(r[at.repetition_period]);
  item.next_show_at = optionalInstant(r[at.next_show_micros]);
  item.completed = r[at.completed].as<int64_t>();
  item.last_completed_at = optionalInstant(r[at.last_completed_micros]);
  item.created_at = instantFromMicros(r[at.created_micros].as<int64_t>());
  return item;
}

// The items of a result of the item statements; a row that does not read goes to `on_row_error`.
Result<std::vector<ShoppingItem>> readItems(const pqxx::result& rows,
                                            const RowErrorFn& on_row_error) {
  // Columns are located before any row is read, so a missing one fails the whole call once instead
  // of being reported for each row.
  Result<ItemColumns> at = guarded([&] { return ItemColumns(rows); });
  if (!at) return std::move(at).error();
  return platform::db::readRows<ShoppingItem>(
      rows, on_row_error, [&](const pqxx::row& r) { return itemFromRow(r, *at); });
}

// Texts from outside cannot carry a NUL byte into a statement parameter.
Status checkItemTexts(const NewShoppingItem& item) {
  // Goes over pointers to avoid copying the texts. An absent one is skipped because it is sent as
  // NULL and has no bytes to check.
  for (const std::optional<std::string>* text :
       {&item.description, &item.group_name, &item.repetition_period}) {
    if (*text) {
      if (Status s = platform::db::checkStorableText(**text); !s) return s;
    }
  }
  return platform::db::checkStorableText(item.name);
}

}  // namespace

// Errors come at two levels: a failing statement ends the call with an error, while a single
// unreadable row is handed to on_row_error.
Result<std::vector<ShoppingItem>> selectLiveBoardItems(pqxx::transaction_base& tx, int64_t board_id,
                                                       const RowErrorFn& on_row_error) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectLiveBoardItems, board_id); });
  if (!rows) return std::move(rows).error();
  return readItems(*rows, on_row_error);
}

// nullopt is sent as NULL and so selects the whole board, while an empty text selects items whose
// group is either NULL or empty. Callers must not swap one for the other.
Result<std::vector<ShoppingItem>> selectCoveredItems(pqxx::transaction_base& tx, int64_t board_id,
                                                     const std::optional<std::string>& group_name,
                                                     const RowErrorFn& on_row_error) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectCoveredItems, board_id, group_name); });
  if (!rows) return std::move(rows).error();
  return readItems(*rows, on_row_error);
}

// Texts are checked before anything is sent, so a rejected one does not reach the transaction.
// exec_params1 throws unless exactly one row comes back, and the single column of that row is the
// new id.
Result<int64_t> insertShoppingItem(pqxx::transaction_base& tx, const NewShoppingItem& item) {
  if (Status s = checkItemTexts(item); !s) return std::move(s).error();
  return guarded([&] {
    return tx
        .exec_params1(kInsertItem, item.user_id, item.board_id, item.author_id, item.name,
                      item.description, item.group_name, item.volume_base,
                      item.repetition_period)[0]
        .as<int64_t>();
  });
}

// nullopt means that the item is missing or retired; the two are not told apart. Unlike in the
// list reads, a row that does not read fails the call, as there are no other rows to return.
Result<std::optional<ShoppingItem>> selectLiveItem(pqxx::transaction_base& tx, int64_t item_id) {
  return guarded([&]() -> std::optional<ShoppingItem> {
    pqxx::result rows = tx.exec_params(kSelectLiveItem, item_id);
    if (rows.empty()) return std::nullopt;
    return itemFromRow(rows[0], ItemColumns(rows));
  });
}

Result<std::optional<int64_t>> selectLiveItemBoard(pqxx::transaction_base& tx, int64_t item_id) {
  return platform::db::selectOptionalId(tx, kSelectLiveItemBoard, item_id);
}

Result<std::optional<int64_t>> selectAnyItemBoard(pqxx::transaction_base& tx, int64_t item_id) {
  return platform::db::selectOptionalId(tx, kSelectAnyItemBoard, item_id);
}

Result<std::optional<int64_t>> selectAnyBoardOwner(pqxx::transaction_base& tx, int64_t board_id) {
  return platform::db::selectOptionalId(tx, kSelectAnyBoardOwner, board_id);
}

// nullopt means that the item has no purchase on record, which differs from a recorded volume of
// 0.
Result<std::optional<double>> selectLatestPurchaseVolume(pqxx::transaction_base& tx,
                                                         int64_t item_id) {
  return guarded([&]() -> std::optional<double> {
    pqxx::result rows = tx.exec_params(kSelectLatestPurchaseVolume, item_id);
    if (rows.empty()) return std::nullopt;
    return rows[0][0].as<double>();
  });
}

// Takes the same struct as the insert but uses only its editable fields; the user, board and
// author ids in it are ignored. Success means that the statement ran, not that a row matched, so
// the caller has to establish beforehand that the item exists.
Status updateShoppingItem(pqxx::transaction_base& tx, int64_t item_id,
                          const NewShoppingItem& fields) {
  if (Status s = checkItemTexts(fields); !s) return s;
  return guarded([&] {
    tx.exec_params(kUpdateItem, item_id, fields.name, fields.description, fields.group_name,
                   fields.volume_base, fields.repetition_period);
  });
}

// Also succeeds when the item is already retired or the id names no row.
Status softDeleteShoppingItem(pqxx::transaction_base& tx, int64_t item_id) {
  return guarded([&] { tx.exec_params(kSoftDeleteItem, item_id); });
}

// Gives nullopt for a missing or retired item. Takes no row lock, so another purchase may retire
// the item between this read and the write that follows; recordOneOffPurchase reports that case.
Result<std::optional<PurchaseTarget>> selectPurchaseTarget(pqxx::transaction_base& tx,
                                                           int64_t item_id) {
  return guarded([&]() -> std::optional<PurchaseTarget> {
    pqxx::result rows = tx.exec_params(kSelectPurchaseTarget, item_id);
    if (rows.empty()) return std::nullopt;
    const pqxx::row& r = rows[0];
    PurchaseTarget t;
    t.board_id = r["board_id"].as<int64_t>();
    t.volume_base = r["volume_base"].as<double>();
    t.repetition_period = optionalText(r["repetition_period"]);
    t.name = r["name"].as<std::string>();
    return t;
  });
}

// For items that stay live after a purchase. With nullopt the parameter is NULL and COALESCE keeps
// the show time already stored, so a next time that could not be worked out does not erase it.
Status recordRepeatPurchase(pqxx::transaction_base& tx, int64_t item_id, Instant now,
                            std::optional<Instant> next_show_at) {
  std::optional<std::string> next;
  if (next_show_at) next = timeParam(*next_show_at);
  return guarded([&] { tx.exec_params(kRecordRepeatPurchase, item_id, timeParam(now), next); });
}

// The statement returns an id only if it changed a live row, so true means that this call retired
// the item. On false nothing was counted, and a history entry written anyway would have no
// matching purchase.
Result<bool> recordOneOffPurchase(pqxx::transaction_base& tx, int64_t item_id, Instant now) {
  return guarded(
      [&] { return !tx.exec_params(kRecordOneOffPurchase, item_id, timeParam(now)).empty(); });
}

// Adds only the history row; the item's count is raised by the two record functions. Both writes
// belong in one transaction with the same `now`, so that the entry and last_completed_at agree.
Status insertPurchaseHistory(pqxx::transaction_base& tx, int64_t item_id, int64_t buyer_id,
                             const std::string& name, double volume, Instant now) {
  return guarded([&] {
    tx.exec_params(kInsertPurchaseHistory, item_id, buyer_id, name, volume, timeParam(now));
  });
}

// nullopt clears the show time. The optional text carries that through, since an empty optional is
// sent as NULL.
Status setItemNextShowAt(pqxx::transaction_base& tx, int64_t item_id,
                         std::optional<Instant> next_show_at) {
  std::optional<std::string> next;
  if (next_show_at) next = timeParam(*next_show_at);
  return guarded([&] { tx.exec_params(kSetNextShowAt, item_id, next); });
}

// The statement selects a single column, so position 0 is enough and no column lookup is needed.
Result<std::vector<std::string>> selectShoppingGroupNames(pqxx::transaction_base& tx,
                                                          int64_t user_id,
                                                          const RowErrorFn& on_row_error) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(kSelectShoppingGroupNames, user_id); });
  if (!rows) return std::move(rows).error();
  return platform::db::readRows<std::string>(
      *rows, on_row_error, [](const pqxx::row& r) { return r[0].as<std::string>(); });
}

// Filters by item id alone, so purchases of a retired item are returned as well. An item without
// purchases gives an empty list, not an error.
Result<std::vector<HistoryEntry>> selectItemHistory(pqxx::transaction_base& tx, int64_t item_id,
                                                    const RowErrorFn& on_row_error) {
  Result<pqxx::result> rows = guarded([&] { return tx.exec_params(kSelectItemHistory, item_id); });
  if (!rows) return std::move(rows).error();
  struct HistoryColumns {
    pqxx::row::size_type id, name, volume, completed_micros;
  };
  // Same approach as ItemColumns: positions are found once, under guarded because a missing name
  // throws.
  Result<HistoryColumns> at = guarded([&] {
    return HistoryColumns{rows->column_number("id"), rows->column_number("name"),
                          rows->column_number("volume"), rows->column_number("completed_micros")};
  });
  if (!at) return std::move(at).error();
  return platform::db::readRows<HistoryEntry>(*rows, on_row_error, [&](const pqxx::row& r) {
    HistoryEntry h;
    h.id = r[at->id].as<int64_t>();
    h.name = r[at->name].as<std::string>();
    h.volume = r[at->volume].as<double>();
    h.completed_at = instantFromMicros(r[at->completed_micros].as<int64_t>());
    return h;
  });
}

Result<std::optional<int64_t>> selectHistoryItem(pqxx::transaction_base& tx, int64_t history_id) {
  return platform::db::selectOptionalId(tx, kSelectHistoryItem, history_id);
}

// Removes the record only; the item's completed count and last_completed_at keep their values. The
// latest volume does follow: after purchases of 2 and then 5, deleting the second makes
// selectLatestPurchaseVolume return 2.
Status deleteHistoryEntry(pqxx::transaction_base& tx, int64_t history_id) {
  return guarded([&] { tx.exec_params(kDeleteHistoryEntry, history_id); });
}

}  // namespace zentrik::boards
