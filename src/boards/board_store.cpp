/*
 * Holds the SQL for shared boards and turns its rows into plain records. Each statement is written
 * once with table placeholders, rendered for both kinds on first use and picked by BoardKind on
 * every call. Database calls run inside guarded or a select helper, so failures reach the caller
 * as a Result or Status. The functions run on the caller's transaction and do not commit. Apart
 * from checkBoardAccess they apply no access rule: the write functions trust the caller to have
 * settled who may act.
 */
#include "boards/board_store.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <utility>

#include "platform/db/select.h"
#include "platform/db/transaction.h"

namespace zentrik::boards {
namespace {

using platform::Result;
using platform::Status;
using platform::db::guarded;

// The tables of each kind. The statements below are written once with {boards}, {members} and
// {items} in place of the table names and rendered for both kinds at first use; nothing from a
// request ever reaches these names.
struct Tables {
  // Field names match the placeholders in the SQL, and render ties the two together.
  const char* boards;
  const char* members;
  // Used by one statement alone, the one that marks a board's items deleted.
  const char* items;
};
// Filled by position: boards, members, items.
constexpr Tables kWishTables = {"wishlist_boards", "wishlist_board_members", "wishlist_items"};
constexpr Tables kShoppingTables = {"shopping_boards", "shopping_board_members", "shopping_items"};

// Instants travel as whole microseconds since the epoch, so nothing depends on the text form of
// the session's time zone.
constexpr const char* kSelectUserBoards = R"sql(
  SELECT b.id, b.owner_id, COALESCE(u.name, u.email) AS owner_name, b.name, b.invite_enabled,
         b.invite_token, (EXTRACT(EPOCH FROM b.created_at) * 1000000)::bigint AS created_micros,
         (SELECT COUNT(*) FROM {members} m WHERE m.board_id = b.id) AS member_count,
         b.owner_id = $1::bigint AS is_owner
    FROM {boards} b
    LEFT JOIN users u ON u.id = b.owner_id
   WHERE b.deleted = FALSE
     AND (b.owner_id = $1::bigint
          OR EXISTS (SELECT 1 FROM {members} m WHERE m.board_id = b.id AND m.user_id = $1::bigint))
   ORDER BY is_owner DESC, b.created_at DESC, b.id DESC)sql";

// Only owner and name are given; the other columns take the defaults of the table. RETURNING hands
// back the new id without a second query.
constexpr const char* kInsertBoard =
    "INSERT INTO {boards} (owner_id, name) VALUES ($1::bigint, $2) RETURNING id";

// $2 is the live-only switch. When it is true, NOT $2 is false and only undeleted boards match;
// when it is false, NOT $2 is true and the deletion flag no longer matters. There is no is_owner
// column, because this query does not know the user.
constexpr const char* kSelectBoard = R"sql(
  SELECT b.id, b.owner_id, COALESCE(u.name, u.email) AS owner_name, b.name, b.invite_enabled,
         b.invite_token, (EXTRACT(EPOCH FROM b.created_at) * 1000000)::bigint AS created_micros,
         (SELECT COUNT(*) FROM {members} m WHERE m.board_id = b.id) AS member_count
    FROM {boards} b
    LEFT JOIN users u ON u.id = b.owner_id
   WHERE b.id = $1::bigint AND (b.deleted = FALSE OR NOT $2::boolean))sql";

// The deletion check belongs to the query, so a deleted board looks the same as one that was never
// there.
constexpr const char* kSelectLiveBoardOwner =
    "SELECT owner_id FROM {boards} WHERE id = $1::bigint AND deleted = FALSE";

// EXISTS yields exactly one row, true or false, also for a board that does not exist.
constexpr const char* kSelectMembership = R"sql(
  SELECT EXISTS (SELECT 1 FROM {members} WHERE board_id = $1::bigint AND user_id = $2::bigint))sql";

// Does not check the deletion flag or the owner; the caller must have done so.
constexpr const char* kUpdateBoardName =
    "UPDATE {boards} SET name = $2, updated_at = NOW() WHERE id = $1::bigint";

// An existing token survives, so switching invites off and on again brings the old links back.
// Only a NULL or empty token is replaced by $2. The choice is made inside the one statement,
// leaving no gap between reading the token and writing it.
constexpr const char* kEnableInvite = R"sql(
  UPDATE {boards}
     SET invite_enabled = TRUE,
         invite_token = CASE WHEN invite_token IS NULL OR invite_token = '' THEN $2
                             ELSE invite_token END,
         updated_at = NOW()
   WHERE id = $1::bigint)sql";

// The token is kept. Invite look-ups stop matching because they require invite_enabled.
constexpr const char* kDisableInvite =
    "UPDATE {boards} SET invite_enabled = FALSE, updated_at = NOW() WHERE id = $1::bigint";

// Unlike enabling, this overwrites whatever token is there, which cuts off the old links.
constexpr const char* kReplaceInviteToken = R"sql(
  UPDATE {boards} SET invite_token = $2, invite_enabled = TRUE, updated_at = NOW()
   WHERE id = $1::bigint)sql";

// The row stays in the table, and so do its member rows; queries that require deleted = FALSE stop
// seeing it.
constexpr const char* kSoftDeleteBoard =
    "UPDATE {boards} SET deleted = TRUE, updated_at = NOW() WHERE id = $1::bigint";

constexpr const char* kSoftDeleteBoardItems =
    "UPDATE {items} SET deleted = TRUE, updated_at = NOW() WHERE board_id = $1::bigint";

// The inner join drops a member row whose user no longer exists. A missing name becomes '' so that
// reading it as text succeeds. The id breaks ties between equal join times and keeps the order
// stable.
constexpr const char* kSelectMembers = R"sql(
  SELECT m.id, m.user_id, COALESCE(u.name, '') AS name, u.email,
         (EXTRACT(EPOCH FROM m.joined_at) * 1000000)::bigint AS joined_micros
    FROM {members} m
    JOIN users u ON u.id = m.user_id
   WHERE m.board_id = $1::bigint
   ORDER BY m.joined_at DESC, m.id DESC)sql";

// Matches at most one row, given the unique pair that the insert below relies on.
constexpr const char* kDeleteMember =
    "DELETE FROM {members} WHERE board_id = $1::bigint AND user_id = $2::bigint";

// Two joins at once both pass the membership question; the unique key lets one of them in.
constexpr const char* kInsertMember =
    "INSERT INTO {members} (board_id, user_id) VALUES ($1::bigint, $2::bigint) "
    "ON CONFLICT (board_id, user_id) DO NOTHING";

constexpr const char* kCountMembers = "SELECT COUNT(*) FROM {members} WHERE board_id = $1::bigint";

// All three conditions must hold, so disabling invites or deleting the board closes the link
// without touching the token.
constexpr const char* kSelectBoardByInviteToken = R"sql(
  SELECT b.id, b.owner_id, b.name, COALESCE(u.name, u.email) AS owner_name,
         (SELECT COUNT(*) FROM {members} m WHERE m.board_id = b.id) AS member_count
    FROM {boards} b
    LEFT JOIN users u ON u.id = b.owner_id
   WHERE b.invite_token = $1 AND b.invite_enabled = TRUE AND b.deleted = FALSE)sql";

// The rendered SQL of one kind. renderAll fills it by position, and all fields are strings, so the
// order here and there must agree: a swap would compile and run the wrong statement.
struct Statements {
  std::string select_user_boards, insert_board, select_board, select_live_board_owner,
      select_membership, update_board_name, enable_invite, disable_invite, replace_invite_token,
      soft_delete_board, soft_delete_board_items, select_members, delete_member, insert_member,
      count_members, select_board_by_invite_token;
};

// For wish boards "FROM {members}" becomes "FROM wishlist_board_members". fmt ignores arguments
// that a statement does not use, but an unknown name in braces throws when rendering, and a
// literal brace in the SQL would have to be doubled.
std::string render(const char* sql, const Tables& t) {
  return fmt::format(fmt::runtime(sql), fmt::arg("boards", t.boards),
                     fmt::arg("members", t.members), fmt::arg("items", t.items));
}

// The order of these calls is the order of the fields in Statements.
Statements renderAll(const Tables& t) {
  return Statements{
      render(kSelectUserBoards, t),     render(kInsertBoard, t),
      render(kSelectBoard, t),          render(kSelectLiveBoardOwner, t),
      render(kSelectMembership, t),     render(kUpdateBoardName, t),
      render(kEnableInvite, t),         render(kDisableInvite, t),
      render(kReplaceInviteToken, t),   render(kSoftDeleteBoard, t),
      render(kSoftDeleteBoardItems, t), render(kSelectMembers, t),
      render(kDeleteMember, t),         render(kInsertMember, t),
      render(kCountMembers, t),         render(kSelectBoardByInviteToken, t),
  };
}

// Function-local statics are initialised once, even when threads race for the first call, and live
// until the program ends, so returning a reference is fine. Both kinds are rendered on that first
// call, whichever one is asked for.
const Statements& statements(BoardKind kind) {
  static const Statements wish = renderAll(kWishTables);
  static const Statements shopping = renderAll(kShoppingTables);
  return kind == BoardKind::kWish ? wish : shopping;
}

// Reverses the conversion in the SQL: 1.5 seconds after the epoch is selected as 1500000 and comes
// back as that many microseconds.
platform::Instant instantFromMicros(int64_t micros) {
  return platform::Instant(std::chrono::microseconds(micros));
}

// pqxx throws when a NULL is read as a string. Owner names can be NULL here, since the LEFT JOIN
// keeps a board whose user row is missing.
std::string textOrEmpty(const pqxx::field& f) { return f.is_null() ? "" : f.as<std::string>(); }

// Where a result of kSelectUserBoards or kSelectBoard holds the board columns, looked up by name
// once per result rather than per row.
struct BoardColumns {
  // column_number throws for a name the result does not have, so this must be built inside
  // guarded. It works for an empty result too, because the columns are known without rows.
  explicit BoardColumns(const pqxx::result& rows)
      : id(rows.column_number("id")),
        owner_id(rows.column_number("owner_id")),
        owner_name(rows.column_number("owner_name")),
        name(rows.column_number("name")),
        invite_enabled(rows.column_number("invite_enabled")),
        invite_token(rows.column_number("invite_token")),
        created_micros(rows.column_number("created_micros")),
        member_count(rows.column_number("member_count")) {}

  pqxx::row::size_type id, owner_id, owner_name, name, invite_enabled, invite_token, created_micros,
      member_count;
};

// Throws if a required column is NULL or cannot be converted, so callers wrap it. is_owner is left
// for the caller to set, as only one of the two queries selects it.
BoardRow boardFromRow(const pqxx::row& r, const BoardColumns& at) {
  BoardRow b;
  b.id = r[at.id].as<int64_t>();
  b.owner_id = r[at.owner_id].as<int64_t>();
  b.owner_name = textOrEmpty(r[at.owner_name]);
  b.name = r[at.name].as<std::string>();
  b.invite_enabled = r[at.invite_enabled].as<bool>();
  // A NULL token leaves the optional empty; an empty string is kept as it is.
  if (!r[at.invite_token].is_null()) b.invite_token = r[at.invite_token].as<std::string>();
  b.created_at = instantFromMicros(r[at.created_micros].as<int64_t>());
  b.member_count = r[at.member_count].as<int64_t>();
  return b;
}

}  // namespace

// Fails as a whole only if the query or the column look-up fails. A single row that cannot be read
// is reported through on_scan_error and skipped, so the result may be shorter than what the
// database returned.
Result<std::vector<BoardRow>> selectUserBoards(pqxx::transaction_base& tx, BoardKind kind,
                                               int64_t user_id, const ScanErrorFn& on_scan_error) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(statements(kind).select_user_boards, user_id); });
  if (!rows) return std::move(rows).error();
  // Resolved before the loop so that a missing column is one error for the call, not one report
  // for every row.
  Result<BoardColumns> at = guarded([&] { return BoardColumns(*rows); });
  Result<pqxx::row::size_type> is_owner_column =
      guarded([&] { return rows->column_number("is_owner"); });
  if (!at) return std::move(at).error();
  if (!is_owner_column) return std::move(is_owner_column).error();
  std::vector<BoardRow> out;
  for (const pqxx::row& r : *rows) {
    try {
      BoardRow b = boardFromRow(r, *at);
      b.is_owner = r[*is_owner_column].as<bool>();
      // Reached only when every field was read, so no half-filled board gets into the list.
      out.push_back(std::move(b));
    } catch (const std::exception& e) {
      // The callback may be empty; the row is then skipped silently.
      if (on_scan_error) on_scan_error(e.what());
    }
  }
  return out;
}

Result<int64_t> insertBoard(pqxx::transaction_base& tx, BoardKind kind, int64_t owner_id,
                            std::string_view name) {
  // Refuses text that could not be stored whole, such as a name with a NUL byte, before any
  // statement is sent.
  if (Status s = platform::db::checkStorableText(name); !s) return std::move(s).error();
  return guarded([&] {
    // exec_params1 insists on exactly one row, which a successful insert with RETURNING provides.
    return tx.exec_params1(statements(kind).insert_board, owner_id, std::string(name))[0]
        .as<int64_t>();
  });
}

// An Error means the query or the reading failed, while an empty optional means no such board.
// live_only = false also finds deleted boards.
Result<std::optional<BoardRow>> selectBoard(pqxx::transaction_base& tx, BoardKind kind,
                                            int64_t board_id, bool live_only) {
  return guarded([&]() -> std::optional<BoardRow> {
    pqxx::result rows = tx.exec_params(statements(kind).select_board, board_id, live_only);
    if (rows.empty()) return std::nullopt;
    // Unlike in the list, an unreadable row here fails the call, since there is nothing else to
    // return.
    return boardFromRow(rows[0], BoardColumns(rows));
  });
}

Result<std::optional<int64_t>> selectLiveBoardOwner(pqxx::transaction_base& tx, BoardKind kind,
                                                    int64_t board_id) {
  return platform::db::selectOptionalId(tx, statements(kind).select_live_board_owner, board_id);
}

Result<bool> isBoardMember(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                           int64_t user_id) {
  // The answer false also covers a board that does not exist, so it says nothing about the board
  // itself.
  return guarded([&] {
    return tx.exec_params1(statements(kind).select_membership, board_id, user_id)[0].as<bool>();
  });
}

BoardAccess checkBoardAccess(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                             int64_t user_id) {
  Result<std::optional<int64_t>> owner = selectLiveBoardOwner(tx, kind, board_id);
  // Only a successful look-up that found nothing ends here; a failed one goes on to the membership
  // question.
  if (owner && !*owner) return BoardAccess::kNotFound;
  if (owner && **owner == user_id) return BoardAccess::kOwner;
  // With the owner unknown, a member is still recognised, but the owner ends as kDenied for having
  // no member row.
  Result<bool> member = isBoardMember(tx, kind, board_id, user_id);
  return member && *member ? BoardAccess::kMember : BoardAccess::kDenied;
}

// Updating no row is still a success, so an unknown board id is not reported.
Status updateBoardName(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                       std::string_view name) {
  if (Status s = platform::db::checkStorableText(name); !s) return s;
  return guarded(
      [&] { tx.exec_params(statements(kind).update_board_name, board_id, std::string(name)); });
}

Status enableBoardInvite(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                         std::string_view fresh_token) {
  // fresh_token is only an offer: the statement drops it if the board already has a token, and the
  // caller has to re-read the board to learn which one holds.
  return guarded(
      [&] { tx.exec_params(statements(kind).enable_invite, board_id, std::string(fresh_token)); });
}

Status disableBoardInvite(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id) {
  return guarded([&] { tx.exec_params(statements(kind).disable_invite, board_id); });
}

Status replaceBoardInviteToken(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                               std::string_view token) {
  return guarded(
      [&] { tx.exec_params(statements(kind).replace_invite_token, board_id, std::string(token)); });
}

Status softDeleteBoard(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id) {
  return guarded([&] { tx.exec_params(statements(kind).soft_delete_board, board_id); });
}

// Separate from softDeleteBoard, so the caller decides the order and what a failure of either
// means.
Status softDeleteBoardItems(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id) {
  return guarded([&] { tx.exec_params(statements(kind).soft_delete_board_items, board_id); });
}

Result<std::vector<MemberRow>> selectBoardMembers(pqxx::transaction_base& tx, BoardKind kind,
                                                  int64_t board_id,
                                                  const ScanErrorFn& on_scan_error) {
  Result<pqxx::result> rows =
      guarded([&] { return tx.exec_params(statements(kind).select_members, board_id); });
  if (!rows) return std::move(rows).error();
  // A local counterpart of BoardColumns, needed by this query alone.
  struct MemberColumns {
    pqxx::row::size_type id, user_id, name, email, joined_micros;
  };
  Result<MemberColumns> at = guarded([&] {
    return MemberColumns{rows->column_number("id"), rows->column_number("user_id"),
                         rows->column_number("name"), rows->column_number("email"),
                         rows->column_number("joined_micros")};
  });
  if (!at) return std::move(at).error();
  std::vector<MemberRow> out;
  for (const pqxx::row& r : *rows) {
    try {
      MemberRow m;
      m.id = r[at->id].as<int64_t>();
      m.user_id = r[at->user_id].as<int64_t>();
      m.name = r[at->name].as<std::string>();
      // The query does not replace a NULL e-mail, so such a row throws here and is reported and
      // skipped.
      m.email = r[at->email].as<std::string>();
      m.joined_at = instantFromMicros(r[at->joined_micros].as<int64_t>());
      out.push_back(std::move(m));
    } catch (const std::exception& e) {
      if (on_scan_error) on_scan_error(e.what());
    }
  }
  return out;
}

// Succeeds whether or not a row was there; callers cannot tell the difference.
Status deleteBoardMember(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                         int64_t user_id) {
  return guarded([&] { tx.exec_params(statements(kind).delete_member, board_id, user_id); });
}

Result<bool> insertBoardMember(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                               int64_t user_id) {
  return guarded([&] {
    // One affected row means the user was added. Zero means the conflict rule found an existing
    // membership, which is reported as false and not as an error.
    return tx.exec_params(statements(kind).insert_member, board_id, user_id).affected_rows() > 0;
  });
}

Result<int64_t> countBoardMembers(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id) {
  // COUNT returns one row even for a board without members, so the result is 0 and not a failure.
  return guarded(
      [&] { return tx.exec_params1(statements(kind).count_members, board_id)[0].as<int64_t>(); });
}

Result<std::optional<InviteRow>> selectBoardByInviteToken(pqxx::transaction_base& tx,
                                                          BoardKind kind, std::string_view token) {
  // A parameter travels as a C string: a token with a NUL byte would be cut short and could match
  // the token it begins with. No stored token holds that byte, so such a text opens nothing.
  if (!platform::db::checkStorableText(token)) return std::optional<InviteRow>();
  return guarded([&]() -> std::optional<InviteRow> {
    // The string must be an exact match for a stored token; no trimming or case folding is done.
    pqxx::result rows =
        tx.exec_params(statements(kind).select_board_by_invite_token, std::string(token));
    if (rows.empty()) return std::nullopt;
    const pqxx::row& r = rows[0];
    InviteRow i;
    // Looking columns up by name is enough here, as only one row is read. A missing column throws
    // and is turned into an Error by guarded.
    i.board_id = r["id"].as<int64_t>();
    i.owner_id = r["owner_id"].as<int64_t>();
    i.name = r["name"].as<std::string>();
    i.owner_name = textOrEmpty(r["owner_name"]);
    i.member_count = r["member_count"].as<int64_t>();
    return i;
  });
}

}  // namespace zentrik::boards
