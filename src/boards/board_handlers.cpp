/*
 * Serves the HTTP operations on shared boards for two kinds of board with one set of functions.
 * Each public handler forwards to a shared function with kWish or kShopping, and that value
 * selects the tables, the invite path and the log texts. The shared functions check path ids and,
 * when creating, the body before asking for a database connection; owner-only operations pass
 * through requireOwner before they show or change anything. They work on a pqxx::nontransaction,
 * where each statement takes effect by itself, so an earlier write stays when a later one fails.
 * Errors are logged in detail while the client gets a fixed text.
 */
#include "boards/board_handlers.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boards/board_access.h"
#include "boards/board_store.h"
#include "core/config.h"
#include "core/db_answer.h"
#include "core/reply.h"
#include "core/tokens.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text/whitespace.h"
#include "platform/time.h"

namespace zentrik::boards {
namespace {

using core::sendErrorWithCORS;
using core::withDb;
using platform::Result;
using platform::Status;

// What tells the two kinds apart besides their tables: the front-end path of invite links and
// the texts of the log lines. Client messages are the same for both.
struct KindTexts {
  // Passed to every store call; the store turns it into table names.
  BoardKind kind;
  // Placed between the base URL and the token, so it needs its slash at both ends.
  const char* invite_path;
  // Each log line is one of these, ": " and the error's text.
  const char* log_list;
  // Used for a single unreadable row, which is dropped while the rest of the list is still
  // answered; log_list is for a failure of the whole query.
  const char* log_scan_board;
  const char* log_create;
  const char* log_get;
  const char* log_update_name;
  // Shared by switching invites on and switching them off.
  const char* log_update_invite;
  const char* log_delete;
  // Logged without changing the answer: by then the board itself is deleted.
  const char* log_delete_items;
  const char* log_regenerate;
  const char* log_members;
  // The per-row counterpart of log_members, as log_scan_board is to log_list.
  const char* log_scan_member;
  const char* log_remove_member;
  const char* log_leave;
  const char* log_invite_info;
  // Used when the token look-up fails during a join; the same failure on the invite page is logged
  // with log_invite_info.
  const char* log_by_token;
  const char* log_join;
};

// The values are matched to the fields by position. Apart from the kind they are all plain
// strings, so two swapped lines would still compile and only show up as wrong log texts or links.
constexpr KindTexts kWish = {
    BoardKind::kWish,
    "/invite/",
    "Error getting boards",
    "Error scanning board",
    "Error creating board",
    "Error getting board",
    "Error updating board name",
    "Error updating board invite_enabled",
    "Error deleting board",
    "Error deleting board items",
    "Error regenerating invite token",
    "Error getting members",
    "Error scanning member",
    "Error removing member",
    "Error leaving board",
    "Error getting invite info",
    "Error getting board by token",
    "Error joining board",
};

// Must keep the same order as kWish, for the same reason.
constexpr KindTexts kShopping = {
    BoardKind::kShopping,
    "/shopping-invite/",
    "Error getting shopping boards",
    "Error scanning shopping board",
    "Error creating shopping board",
    "Error getting shopping board",
    "Error updating shopping board name",
    "Error updating shopping board invite_enabled",
    "Error deleting shopping board",
    "Error deleting shopping board items",
    "Error regenerating shopping invite token",
    "Error getting shopping board members",
    "Error scanning shopping board member",
    "Error removing shopping board member",
    "Error leaving shopping board",
    "Error getting shopping invite info",
    "Error getting shopping board by token",
    "Error joining shopping board",
};

// Sent to the client as the "message" of a successful join.
constexpr const char* kJoinedMessage = "Вы успешно присоединились к доске!";

// The creation time of the board in a join answer is not read (the invite look-up has none); it
// is written as the zero time, 0001-01-01T00:00:00Z.
constexpr platform::Instant kZeroInstant{std::chrono::microseconds(-62135596800LL * 1000000LL)};

// Writes the internal error text to the log only; the handlers answer with their own fixed
// message.
void logError(const char* what, const platform::Error& e) {
  platform::logf("{}: {}", what, e.message);
}

// The token and its link go to the owner alone, whenever the board has a token (invites on or
// off); the link only while WEBHOOK_BASE_URL is set. The base is used as it stands, a trailing
// "/" included.
platform::OrderedJson boardJson(const BoardRow& b, const KindTexts& k, const std::string& base_url,
                                platform::TimeZone zone) {
  // Shared by the list, create, get, update and join answers, so a change to a field here reaches
  // all of them.
  platform::OrderedJson out = platform::OrderedJson::object();
  out["id"] = b.id;
  out["owner_id"] = b.owner_id;
  // Left out rather than sent empty. A newly created board has no owner_name in its answer,
  // because createBoard does not look the name up.
  if (!b.owner_name.empty()) out["owner_name"] = b.owner_name;
  out["name"] = b.name;
  out["invite_enabled"] = b.invite_enabled;
  // Depends on the caller having set is_owner correctly for the current user: a wrong true would
  // hand the token to a member. An empty stored token is treated like a missing one.
  if (b.is_owner && b.invite_token && !b.invite_token->empty()) {
    out["invite_token"] = *b.invite_token;
    // With token "abc" a wish board's link ends in "/invite/abc" and a shopping board's in
    // "/shopping-invite/abc". A base that ends in "/" gives "//invite/abc".
    if (!base_url.empty()) out["invite_url"] = base_url + k.invite_path + *b.invite_token;
  }
  out["member_count"] = b.member_count;
  out["is_owner"] = b.is_owner;
  out["created_at"] = platform::formatRFC3339(b.created_at, zone);
  return out;
}

// The bodiless success answer for deleting a board, removing a member and leaving. It is built by
// hand, so the CORS headers have to be added here.
Response noContent() {
  Response res;
  res.status = 204;
  core::setCORSHeaders(res);
  return res;
}

// The body of both create and update. Create uses the name alone, but an invite_enabled that
// cannot be read still makes its request invalid.
struct BoardRequest {
  std::string name;
  std::optional<bool> invite_enabled;  // absent or null leaves the invite setting alone
};

// Stops at the first part that cannot be read and passes that error on. Both callers turn any
// error into the same 400, so the detail does not reach the client. The name is returned
// untrimmed; trimming is left to the callers.
Result<BoardRequest> readBoardRequest(const std::string& body) {
  Result<platform::OrderedJson> json = platform::parseJsonObject(body);
  if (!json) return std::move(json).error();
  Result<std::string> name = platform::getString(*json, "name");
  if (!name) return std::move(name).error();
  Result<std::optional<bool>> invite = platform::getOptionalBool(*json, "invite_enabled");
  if (!invite) return std::move(invite).error();
  return BoardRequest{std::move(*name), *invite};
}

// The owner look-up and owner check of the owner-only operations: 404 for a missing or deleted
// board, 403 `refusal` for anyone but the owner. A look-up that fails for another reason leaves
// the owner unknown, which no caller matches.
std::optional<Response> requireOwner(pqxx::transaction_base& tx, BoardKind kind, int64_t board_id,
                                     int64_t caller, std::string_view refusal) {
  // Three outcomes are packed in here: a failed query, a query that found no live board, and an
  // owner id. The next two checks take them apart in that order of need.
  Result<std::optional<int64_t>> owner = selectLiveBoardOwner(tx, kind, board_id);
  // The query worked and found nothing. Testing owner first matters, because a failed result has
  // no value to look into.
  if (owner && !*owner) return sendErrorWithCORS("Board not found", 404);
  // After the line above, a successful result surely holds an id, so the double dereference is
  // valid. For owner 7 and caller 9 this answers 403; a failed query answers the same 403.
  if (!owner || **owner != caller) return sendErrorWithCORS(refusal, 403);
  // No response means the caller is the owner and the operation may go on.
  return std::nullopt;
}

// Empty when the path text is not a number that parseInt64 accepts; callers answer 400 before
// using the database.
std::optional<int64_t> boardIdOf(const Request& req) {
  return platform::parseInt64(req.pathVar("id"));
}

// Lists the boards the caller owns or has joined, in the order the store query gives. The store
// fills is_owner for each row, which decides whether that board's token is included.
Response listBoards(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  const std::string base = app.config.webhook_base_url;
  return withDb(app, k.log_list, "Error getting boards", [&](pqxx::nontransaction& tx) {
    // The callback is called for a row that cannot be read. That row is missing from the answer,
    // which is still a 200.
    Result<std::vector<BoardRow>> boards = selectUserBoards(
        tx, k.kind, *caller,
        [&](const std::string& e) { platform::logf("{}: {}", k.log_scan_board, e); });
    if (!boards) {
      logError(k.log_list, boards.error());
      return sendErrorWithCORS("Error getting boards", 500);
    }
    const platform::TimeZone zone = core::zoneOrUtc();
    // Starting from an array makes a user without boards get [] instead of null.
    platform::OrderedJson out = platform::OrderedJson::array();
    for (const BoardRow& b : *boards) out.push_back(boardJson(b, k, base, zone));
    return core::jsonWithCORS(200, out);
  });
}

// Creates a board owned by the caller and answers 201 with a record put together here, without
// reading the row back.
Response createBoard(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  Result<BoardRequest> body = readBoardRequest(req.body());
  if (!body) return sendErrorWithCORS("Invalid request body", 400);
  // Trimming comes before the empty check, so a name of spaces alone is refused, and the trimmed
  // form is the one stored.
  const std::string name(platform::text::trimSpace(body->name));
  if (name.empty()) return sendErrorWithCORS("Name is required", 400);
  return withDb(app, k.log_create, "Error creating board", [&](pqxx::nontransaction& tx) {
    Result<int64_t> id = insertBoard(tx, k.kind, *caller, name);
    if (!id) {
      logError(k.log_create, id.error());
      return sendErrorWithCORS("Error creating board", 500);
    }
    // Only what is known without a second query is filled in. The invite token stays unset, so
    // boardJson writes neither token nor link.
    BoardRow b;
    b.id = *id;
    b.owner_id = *caller;
    b.name = name;
    b.is_owner = true;
    // This is the server's clock, not the stored created_at, so a later read can show a slightly
    // different time.
    b.created_at = platform::now();
    return core::jsonWithCORS(201, boardJson(b, k, app.config.webhook_base_url, core::zoneOrUtc()));
  });
}

// Shows one live board to its owner or a member. A missing board is answered before access is
// considered, so 404 and 403 stay distinct.
Response getBoard(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  std::optional<int64_t> board_id = boardIdOf(req);
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  return withDb(app, k.log_get, "Error getting board", [&](pqxx::nontransaction& tx) {
    // The last argument asks for live boards only; a deleted one comes back empty and becomes a
    // 404.
    Result<std::optional<BoardRow>> board = selectBoard(tx, k.kind, *board_id, true);
    if (!board) {
      logError(k.log_get, board.error());
      return sendErrorWithCORS("Error getting board", 500);
    }
    if (!*board) return sendErrorWithCORS("Board not found", 404);
    BoardRow& b = **board;
    // selectBoard does not compute this flag. It must be set before boardJson runs, since the
    // token depends on it.
    b.is_owner = b.owner_id == *caller;
    if (!b.is_owner) {
      // Only someone other than the owner needs this second query, because an owner has no member
      // row. A failed query counts as not being a member.
      Result<bool> member = isBoardMember(tx, k.kind, *board_id, *caller);
      if (!member || !*member) return sendErrorWithCORS("Access denied", 403);
    }
    return core::jsonWithCORS(200, boardJson(b, k, app.config.webhook_base_url, core::zoneOrUtc()));
  });
}

// Changes the name, the invite setting or both, then answers with the board as stored. A failed
// write is logged and does not end the request, so the re-read record is what tells the client the
// values in force.
Response updateBoard(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  std::optional<int64_t> board_id = boardIdOf(req);
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  return withDb(app, k.log_get, "Error getting board", [&](pqxx::nontransaction& tx) {
    // Ownership is settled before the body is looked at.
    if (auto refusal =
            requireOwner(tx, k.kind, *board_id, *caller, "Only owner can update board")) {
      // Moving out of the optional avoids copying the response.
      return std::move(*refusal);
    }
    Result<BoardRequest> body = readBoardRequest(req.body());
    if (!body) return sendErrorWithCORS("Invalid request body", 400);

    const std::string name(platform::text::trimSpace(body->name));
    // A name that is empty after trimming means "keep the current name" here, whereas createBoard
    // refuses it.
    if (!name.empty()) {
      if (Status st = updateBoardName(tx, k.kind, *board_id, name); !st) {
        logError(k.log_update_name, st.error());
      }
    }
    // This tests whether the setting was sent, not whether it is true: a sent false enters the
    // block and switches invites off.
    if (body->invite_enabled) {
      // A new token is generated on every enable, but the store uses it only if the board has
      // none. With "abc" stored and "xyz" generated, "abc" stays and links already handed out keep
      // working.
      Status st = *body->invite_enabled
                      ? enableBoardInvite(tx, k.kind, *board_id, core::generateInviteToken())
                      : disableBoardInvite(tx, k.kind, *board_id);
      if (!st) logError(k.log_update_invite, st.error());
    }

    // The re-read does not look at the deletion flag. When it fails there is no board to show:
    // answering 200 with an empty record would pass a failure off as the updated board.
    Result<std::optional<BoardRow>> board = selectBoard(tx, k.kind, *board_id, false);
    if (!board || !*board) {
      // Only a failed query has an error to log. A row that is gone gives the same 500 without a
      // log line.
      if (!board) logError(k.log_get, board.error());
      return sendErrorWithCORS("Error getting board", 500);
    }
    BoardRow& b = **board;
    // requireOwner has already established this, so no comparison is repeated; it lets the token
    // and link into the answer.
    b.is_owner = true;
    return core::jsonWithCORS(200, boardJson(b, k, app.config.webhook_base_url, core::zoneOrUtc()));
  });
}

// Marks the board deleted and then its items. The order matters: once the board is marked, the
// live-board checks refuse it, even if the second statement fails.
Response deleteBoard(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  std::optional<int64_t> board_id = boardIdOf(req);
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  return withDb(app, k.log_delete, "Error deleting board", [&](pqxx::nontransaction& tx) {
    if (auto refusal =
            requireOwner(tx, k.kind, *board_id, *caller, "Only owner can delete board")) {
      return std::move(*refusal);
    }
    if (Status st = softDeleteBoard(tx, k.kind, *board_id); !st) {
      logError(k.log_delete, st.error());
      return sendErrorWithCORS("Error deleting board", 500);
    }
    // The board is gone for every route already; its items follow, and a failure here only
    // leaves them behind a board nobody can reach.
    if (Status st = softDeleteBoardItems(tx, k.kind, *board_id); !st) {
      logError(k.log_delete_items, st.error());
    }
    return noContent();
  });
}

// Gives the board a new token and switches invites on even if they were off. The old token is
// overwritten, so links made from it stop matching.
Response regenerateInvite(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  std::optional<int64_t> board_id = boardIdOf(req);
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  return withDb(app, k.log_regenerate, "Error regenerating invite", [&](pqxx::nontransaction& tx) {
    if (auto refusal =
            requireOwner(tx, k.kind, *board_id, *caller, "Only owner can regenerate invite")) {
      return std::move(*refusal);
    }
    // The same local value is stored and answered, so no re-read is needed to show the client its
    // token.
    const std::string token = core::generateInviteToken();
    if (Status st = replaceBoardInviteToken(tx, k.kind, *board_id, token); !st) {
      logError(k.log_regenerate, st.error());
      return sendErrorWithCORS("Error regenerating invite", 500);
    }
    const std::string base = app.config.webhook_base_url;
    platform::Json out = platform::Json::object();
    out["invite_token"] = token;
    // Without a base URL this key is still present with an empty string, unlike in boardJson,
    // which leaves it out.
    out["invite_url"] = base.empty() ? std::string() : base + k.invite_path + token;
    return core::jsonWithCORS(200, out);
  });
}

// Shows the members' names and e-mail addresses, which is why it is limited to the owner; ordinary
// members get 403.
Response listMembers(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  std::optional<int64_t> board_id = boardIdOf(req);
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  return withDb(app, k.log_members, "Error getting members", [&](pqxx::nontransaction& tx) {
    if (auto refusal =
            requireOwner(tx, k.kind, *board_id, *caller, "Only owner can view members")) {
      return std::move(*refusal);
    }
    // As with the board list, an unreadable member row is logged and left out while the others are
    // returned.
    Result<std::vector<MemberRow>> members = selectBoardMembers(
        tx, k.kind, *board_id,
        [&](const std::string& e) { platform::logf("{}: {}", k.log_scan_member, e); });
    if (!members) {
      logError(k.log_members, members.error());
      return sendErrorWithCORS("Error getting members", 500);
    }
    // Fetched once before the loop, so all join times in one answer use the same zone.
    const platform::TimeZone zone = core::zoneOrUtc();
    platform::OrderedJson out = platform::OrderedJson::array();
    for (const MemberRow& m : *members) {
      platform::OrderedJson row = platform::OrderedJson::object();
      row["id"] = m.id;
      row["user_id"] = m.user_id;
      row["name"] = m.name;
      row["email"] = m.email;
      row["joined_at"] = platform::formatRFC3339(m.joined_at, zone);
      out.push_back(std::move(row));
    }
    return core::jsonWithCORS(200, out);
  });
}

// Both path ids are checked before the database is used, the board id first, so a request with two
// bad ids is told about the board.
Response removeMember(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  std::optional<int64_t> board_id = boardIdOf(req);
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  std::optional<int64_t> user_id = platform::parseInt64(req.pathVar("userId"));
  if (!user_id) return sendErrorWithCORS("Invalid user ID", 400);
  return withDb(app, k.log_remove_member, "Error removing member", [&](pqxx::nontransaction& tx) {
    if (auto refusal =
            requireOwner(tx, k.kind, *board_id, *caller, "Only owner can remove members")) {
      return std::move(*refusal);
    }
    // The store does not report whether a row was removed. Removing someone who is not a member
    // therefore also gives 204, and repeating the request is harmless.
    if (Status st = deleteBoardMember(tx, k.kind, *board_id, *user_id); !st) {
      logError(k.log_remove_member, st.error());
      return sendErrorWithCORS("Error removing member", 500);
    }
    return noContent();
  });
}

// Removes the caller's own membership. It does not use requireOwner because the rule is reversed:
// the owner is the one who is refused.
Response leaveBoard(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  std::optional<int64_t> board_id = boardIdOf(req);
  if (!board_id) return sendErrorWithCORS("Invalid board ID", 400);
  return withDb(app, k.log_leave, "Error leaving board", [&](pqxx::nontransaction& tx) {
    Result<std::optional<int64_t>> owner = selectLiveBoardOwner(tx, k.kind, *board_id);
    if (owner && !*owner) return sendErrorWithCORS("Board not found", 404);
    // A failed owner look-up passes both checks and goes on to the delete, which can touch no row
    // but the caller's own on this board.
    if (owner && **owner == *caller) {
      return sendErrorWithCORS("Owner cannot leave board, delete it instead", 400);
    }
    // A caller who was not a member gets 204 as well, because deleting no row counts as success.
    if (Status st = deleteBoardMember(tx, k.kind, *board_id, *caller); !st) {
      logError(k.log_leave, st.error());
      return sendErrorWithCORS("Error leaving board", 500);
    }
    return noContent();
  });
}

// Open to anyone who holds the token; it shows neither the token nor the members.
Response inviteInfo(App& app, const Request& req, const KindTexts& k) {
  const std::string token(req.pathVar("token"));
  return withDb(app, k.log_invite_info, "Error getting invite info", [&](pqxx::nontransaction& tx) {
    // Finds a board only while it is live and has invites on, so an unknown token, a disabled
    // invite and a deleted board all get the same 404 below.
    Result<std::optional<InviteRow>> invite = selectBoardByInviteToken(tx, k.kind, token);
    if (!invite) {
      logError(k.log_invite_info, invite.error());
      return sendErrorWithCORS("Error getting invite info", 500);
    }
    if (!*invite) return sendErrorWithCORS("Invalid or expired invite link", 404);
    const InviteRow& i = **invite;
    platform::OrderedJson out = platform::OrderedJson::object();
    out["board_id"] = i.board_id;
    out["name"] = i.name;
    out["owner_name"] = i.owner_name;
    out["member_count"] = i.member_count;
    return core::jsonWithCORS(200, out);
  });
}

// Adds the caller as a member of the board the token opens. The owner and existing members are
// refused with 400, and the insert itself settles the case of two joins at the same moment.
Response joinBoard(App& app, const Request& req, core::UserId caller, const KindTexts& k) {
  const std::string token(req.pathVar("token"));
  return withDb(app, k.log_join, "Error joining board", [&](pqxx::nontransaction& tx) {
    Result<std::optional<InviteRow>> invite = selectBoardByInviteToken(tx, k.kind, token);
    if (!invite) {
      logError(k.log_by_token, invite.error());
      return sendErrorWithCORS("Error joining board", 500);
    }
    if (!*invite) return sendErrorWithCORS("Invalid or expired invite link", 404);
    const InviteRow& i = **invite;
    // The owner must be stopped here, since nothing in the insert statement prevents a member row
    // for the owner.
    if (i.owner_id == *caller) return sendErrorWithCORS("You are the owner of this board", 400);
    Result<bool> member = isBoardMember(tx, k.kind, i.board_id, *caller);
    // A failed question is not treated as an answer: the code goes on to the insert, where a
    // duplicate is caught anyway.
    if (member && *member) {
      return sendErrorWithCORS("You are already a member of this board", 400);
    }
    Result<bool> inserted = insertBoardMember(tx, k.kind, i.board_id, *caller);
    if (!inserted) {
      logError(k.log_join, inserted.error());
      return sendErrorWithCORS("Error joining board", 500);
    }
    // The insert succeeded as a statement but added no row, which means another request added the
    // same member after the question above.
    if (!*inserted) return sendErrorWithCORS("You are already a member of this board", 400);
    // Counted after the insert so that the newcomer is included: with two members before, the
    // answer says three, while the look-up's own member_count would still say two.
    Result<int64_t> count = countBoardMembers(tx, k.kind, i.board_id);

    // invite_token is not filled in, so the answer to the new member carries neither token nor
    // link.
    BoardRow b;
    b.id = i.board_id;
    b.owner_id = i.owner_id;
    b.owner_name = i.owner_name;
    b.name = i.name;
    // Known without reading it, because the token look-up matches only boards with invites on.
    b.invite_enabled = true;
    // The join is already stored, so a failed count shows as 0 instead of turning the answer into
    // an error.
    b.member_count = count ? *count : 0;
    b.created_at = kZeroInstant;
    platform::OrderedJson out = platform::OrderedJson::object();
    // UTC is used here, not the configured zone, so that the placeholder time is not shifted by an
    // offset.
    out["board"] = boardJson(b, k, app.config.webhook_base_url, platform::utcZone());
    out["message"] = kJoinedMessage;
    return core::jsonWithCORS(201, out);
  });
}

}  // namespace

// From here on the handlers only choose the kind; rules and answers belong to the shared functions
// above.
Response getBoardsHandler(App& app, const Request& req, core::UserId user_id) {
  return listBoards(app, req, user_id, kWish);
}
Response createBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return createBoard(app, req, user_id, kWish);
}
Response getBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return getBoard(app, req, user_id, kWish);
}
Response updateBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return updateBoard(app, req, user_id, kWish);
}
Response deleteBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return deleteBoard(app, req, user_id, kWish);
}
Response regenerateBoardInviteHandler(App& app, const Request& req, core::UserId user_id) {
  return regenerateInvite(app, req, user_id, kWish);
}
Response getBoardMembersHandler(App& app, const Request& req, core::UserId user_id) {
  return listMembers(app, req, user_id, kWish);
}
Response removeBoardMemberHandler(App& app, const Request& req, core::UserId user_id) {
  return removeMember(app, req, user_id, kWish);
}
Response leaveBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return leaveBoard(app, req, user_id, kWish);
}
// No user id is taken, so the page can be shown before the visitor logs in.
Response getBoardInviteInfoHandler(App& app, const Request& req) {
  return inviteInfo(app, req, kWish);
}
Response joinBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return joinBoard(app, req, user_id, kWish);
}

// The shopping handlers mirror the wish handlers one for one, so a handler added to one group
// needs its twin in the other.
Response getShoppingBoardsHandler(App& app, const Request& req, core::UserId user_id) {
  return listBoards(app, req, user_id, kShopping);
}
Response createShoppingBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return createBoard(app, req, user_id, kShopping);
}
Response getShoppingBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return getBoard(app, req, user_id, kShopping);
}
Response updateShoppingBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return updateBoard(app, req, user_id, kShopping);
}
Response deleteShoppingBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return deleteBoard(app, req, user_id, kShopping);
}
Response regenerateShoppingBoardInviteHandler(App& app, const Request& req, core::UserId user_id) {
  return regenerateInvite(app, req, user_id, kShopping);
}
Response getShoppingBoardMembersHandler(App& app, const Request& req, core::UserId user_id) {
  return listMembers(app, req, user_id, kShopping);
}
Response removeShoppingBoardMemberHandler(App& app, const Request& req, core::UserId user_id) {
  return removeMember(app, req, user_id, kShopping);
}
Response leaveShoppingBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return leaveBoard(app, req, user_id, kShopping);
}
// Public like its wish counterpart: the token in the path is the only key.
Response getShoppingBoardInviteInfoHandler(App& app, const Request& req) {
  return inviteInfo(app, req, kShopping);
}
Response joinShoppingBoardHandler(App& app, const Request& req, core::UserId user_id) {
  return joinBoard(app, req, user_id, kShopping);
}

}  // namespace zentrik::boards
