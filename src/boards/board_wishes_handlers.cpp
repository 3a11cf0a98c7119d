/*
 * Answers the HTTP requests that list a wish board's open wishes, list its completed ones, and add
 * a wish. Each handler parses the board id, then checks the caller's access before it reads or
 * writes the board's wishes. The two lists do all their database work inside one `exec` block.
 * Creation goes through separate steps instead: access and owner, body, ownership of conditions, a
 * write transaction, then a refresh of group suggestions. Helpers hand back an optional response,
 * and a set one ends the request at once.
 */
#include "boards/board_wishes_handlers.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "boards/board_access.h"
#include "boards/board_wishes_reader.h"
#include "boards/board_wishes_store.h"
#include "core/reply.h"
#include "journal/group_suggestions.h"
#include "platform/db/transaction.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text/whitespace.h"
#include "wishlist/wishlist_conditions.h"
#include "wishlist/wishlist_model.h"
#include "wishlist/wishlist_order.h"
#include "wishlist/wishlist_reader.h"
#include "wishlist/wishlist_request.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::boards {
namespace {

using core::sendErrorWithCORS;
using platform::Result;
using platform::Status;
using wishlist::UnlockConditionRequest;
using wishlist::WishlistItem;

// The caller and the board of a request, or the answer that ends it first.
struct Start {
  // When this is set the two ids below are still 0 and must not be used.
  std::optional<Response> answer;
  int64_t caller = 0;
  int64_t board_id = 0;
};

// Parses the path only. Access is not checked here, so a handler must still pass
// `checkBoardAccess` through `refusal` before it touches the board.
Start beginBoardRequest(const Request& req, core::UserId caller) {
  std::optional<int64_t> board_id = platform::parseInt64(req.pathVar("boardId"));
  if (!board_id) return {sendErrorWithCORS("Invalid board ID", 400)};
  return {std::nullopt, *caller, *board_id};
}

// Turns an access level into the answer that ends the request, or nullopt to go on. `kNotFound` is
// tested first so that a missing board gives 404 and not the 403 of the second test.
std::optional<Response> refusal(BoardAccess access) {
  if (access == BoardAccess::kNotFound) return sendErrorWithCORS("Board not found", 404);
  if (!canUseBoard(access)) return sendErrorWithCORS("Access denied", 403);
  return std::nullopt;
}

// Text for log lines only; an absent value prints as `<nil>`, so it can be told from 0 or an empty
// link.
std::string shown(const std::optional<double>& v) { return v ? platform::formatG(*v) : "<nil>"; }
std::string shown(const std::optional<std::string>& v) { return v ? *v : "<nil>"; }

// Who may add a wish, and the board owner the wish is stored under.
struct Creator {
  // When set, `owner` is not filled in; test this first.
  std::optional<Response> refused;
  int64_t owner = 0;
};

// Finds the user the new wish is stored under. An owner needs one lookup; a member needs a second
// one for the board's owner. Refusals travel inside the `Creator`, so the outer `Result` fails
// only when `exec` itself does.
Creator creatorOf(App& app, int64_t board_id, int64_t caller) {
  Result<Creator> creator = app.DB->exec([&](pqxx::nontransaction& tx) -> Creator {
    const BoardAccess access = checkBoardAccess(tx, BoardKind::kWish, board_id, caller);
    if (std::optional<Response> r = refusal(access)) return {std::move(r)};
    if (access == BoardAccess::kOwner) return {std::nullopt, caller};
    // A member may add wishes, but the wish belongs to the owner: without one there is nothing
    // to store it under.
    Result<std::optional<int64_t>> owner = selectLiveBoardOwner(tx, BoardKind::kWish, board_id);
    // The query worked but found no live board. A nontransaction gives the two reads no common
    // snapshot, so the board can be deleted between them; that is a 404, while a failed query is a
    // 500.
    if (owner && !*owner) return {sendErrorWithCORS("Board not found", 404)};
    if (!owner) {
      platform::logf("createBoardItemHandler: Error getting board owner: {}",
                     owner.error().message);
      return {sendErrorWithCORS("Error creating item", 500)};
    }
    // Two dereferences: the first opens the `Result`, the second the optional, both tested above.
    return {std::nullopt, **owner};
  });
  if (!creator) return {sendErrorWithCORS("Access denied", 403)};  // a connection not lent
  return std::move(*creator);
}

}  // namespace

Response getBoardItemsHandler(App& app, const Request& req, core::UserId user_id) {
  Start s = beginBoardRequest(req, user_id);
  if (s.answer) return std::move(*s.answer);

  Result<Response> answer = app.DB->exec([&](pqxx::nontransaction& tx) -> Response {
    if (std::optional<Response> r =
            refusal(checkBoardAccess(tx, BoardKind::kWish, s.board_id, s.caller))) {
      return std::move(*r);
    }
    // One cache serves both steps: the reader prefetches into it, and the sort key function below
    // gets the same object, so it must outlive both calls.
    wishlist::UnlockWeeksCache cache;
    Result<std::vector<WishlistItem>> items =
        getWishlistItemsByBoard(tx, s.board_id, s.caller, &cache);
    if (!items) {
      platform::logf("Error getting board items: {}", items.error().message);
      return sendErrorWithCORS("Error getting items", 500);
    }
    wishlist::WishlistResponse out;
    Result<int64_t> completed = countCompletedBoardWishes(tx, s.board_id);
    // A failed count does not fail the request: the wishes are still sent with 200, and the number
    // of completed ones is given as 0.
    if (!completed) {
      platform::logf("Error counting completed board items: {}", completed.error().message);
    }
    out.completed_count = completed ? *completed : 0;
    // The key function uses `tx`, so the ordering has to happen inside this block and not after
    // `exec` returns. `items` is moved from here and must not be read again.
    wishlist::orderOpenWishes(
        std::move(*items),
        [&](const WishlistItem& w) {
          return wishlist::calculateLockedSortValue(tx, s.caller, w, &cache);
        },
        out);
    return core::jsonTextWithCORS(200, wishlist::wishlistBody(out));
  });
  // Reached only when `exec` fails as a whole; failures of the item query were already turned into
  // an answer inside the block.
  if (!answer) {
    platform::logf("Error getting board items: {}", answer.error().message);
    return sendErrorWithCORS("Error getting items", 500);
  }
  return std::move(*answer);
}

Response getBoardCompletedHandler(App& app, const Request& req, core::UserId user_id) {
  Start s = beginBoardRequest(req, user_id);
  if (s.answer) return std::move(*s.answer);

  // Shared by a failed query and a failed `exec`, so both leave the same log line and the same
  // 500.
  auto failed = [&](const platform::Error& e) {
    platform::logf("Error executing query for board completed items (boardID={}): {}", s.board_id,
                   e.message);
    return sendErrorWithCORS(fmt::format("Error getting completed items: {}", e.message), 500);
  };
  Result<Response> answer = app.DB->exec([&](pqxx::nontransaction& tx) -> Response {
    if (std::optional<Response> r =
            refusal(checkBoardAccess(tx, BoardKind::kWish, s.board_id, s.caller))) {
      return std::move(*r);
    }
    Result<std::vector<WishlistItem>> items = getBoardCompletedItems(tx, s.board_id, s.caller);
    if (!items) return failed(items.error());
    return core::jsonTextWithCORS(
        200, wishlist::wishesBody(wishlist::orderCompletedWishes(std::move(*items))));
  });
  if (!answer) return failed(answer.error());
  return std::move(*answer);
}

// Checks run from cheapest to latest needed: board id, access, body, name, conditions. Nothing is
// written until all of them pass, so an early return leaves no trace in the wish tables.
Response createBoardItemHandler(App& app, const Request& req, core::UserId user_id) {
  const int64_t caller = *user_id;
  const std::string_view board_text = req.pathVar("boardId");
  std::optional<int64_t> parsed_board = platform::parseInt64(board_text);
  if (!parsed_board) {
    platform::logf(
        "createBoardItemHandler: Error parsing boardId from URL: {}, vars['boardId']='{}'",
        platform::intParseErrorText(board_text), board_text);
    return sendErrorWithCORS("Invalid board ID", 400);
  }
  const int64_t board_id = *parsed_board;

  // Access comes before the body, so an outsider learns nothing from how a body reads.
  Creator creator = creatorOf(app, board_id, caller);
  if (creator.refused) return std::move(*creator.refused);

  Result<wishlist::WishlistRequest> body = wishlist::parseWishlistRequest(req.body());
  if (!body) {
    platform::logf("createBoardItemHandler: Error decoding wishlist request: {}",
                   body.error().message);
    return sendErrorWithCORS("Invalid request body", 400);
  }
  wishlist::WishlistRequest& wish = *body;
  platform::logf(
      "createBoardItemHandler: decoded request - name='{}', price={}, link='{}', conditions={}",
      wish.name, shown(wish.price), shown(wish.link),
      wish.unlock_conditions ? wish.unlock_conditions->size() : 0);
  // An absent list is treated like an empty one; without this the dereference below would read an
  // empty optional.
  if (!wish.unlock_conditions) {
    platform::logf(
        "createBoardItemHandler: WARNING - UnlockConditions is nil, initializing empty slice");
    wish.unlock_conditions.emplace();
  }
  // The trimmed copy is what gets stored: "  Bike " becomes "Bike", and a name of blanks only is
  // refused. `wish.name` itself stays as sent.
  const std::string name(platform::text::trimSpace(wish.name));
  if (name.empty()) {
    platform::logf("createBoardItemHandler: Name is required");
    return sendErrorWithCORS("Name is required", 400);
  }

  // The conditions become the caller's, so they may only name the caller's own tasks and
  // projects: a foreign id would tie the wish to a stranger's progress and show the board the
  // name of that task or project.
  std::vector<UnlockConditionRequest> conditions = std::move(*wish.unlock_conditions);
  if (!conditions.empty()) {
    // Taken before the list is moved into the check below, since it is compared with the number
    // kept afterwards.
    const size_t sent = conditions.size();
    // A condition without an order takes its place in the list as sent, so the ones left out
    // below keep their places and do not move the others up.
    if (sent > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return sendErrorWithCORS("Invalid request body", 400);  // no order column holds the places
    }
    // Orders sent as (none, 7, none) become 0, 7, 2. Explicit orders are left alone, so a sent 2
    // in first place and a missing one in third place both end up as 2.
    for (size_t i = 0; i < sent; ++i) {
      if (!conditions[i].display_order) conditions[i].display_order = static_cast<int32_t>(i);
    }
    Result<std::vector<UnlockConditionRequest>> kept = app.DB->exec([&](pqxx::nontransaction& tx) {
      return wishlist::keepCallersConditions(tx, caller, std::move(conditions));
    });
    if (!kept) {
      platform::logf("createBoardItemHandler: Error checking condition ownership: {}",
                     kept.error().message);
      return sendErrorWithCORS("Error saving conditions", 500);
    }
    conditions = std::move(*kept);
    // Foreign conditions are dropped without failing the request. If all of them go, the wish is
    // still created, through the branch without conditions.
    if (conditions.size() != sent) {
      platform::logf(
          "createBoardItemHandler: left out {} conditions naming another user's task or project",
          sent - conditions.size());
    }
  }

  // Set inside the transaction body so that the answer can name the step that failed; the returned
  // status alone would only say that the write failed.
  std::optional<Response> failure;
  int64_t new_id = 0;
  platform::db::TransactionStatus written =
      platform::db::inTransaction(*app.DB, "", "", [&](pqxx::work& tx) -> Status {
        // Two users are stored: the board's owner as the wish's owner and the caller as its
        // author. For a member these differ, and the conditions below are saved under the caller.
        Result<int64_t> id =
            wishlist::insertWish(tx, wishlist::NewWish{creator.owner, caller, board_id, name,
                                                       wish.price, wish.link, wish.group_name});
        if (!id) {
          platform::logf("createBoardItemHandler: Error creating board item: {}",
                         id.error().message);
          failure = sendErrorWithCORS("Error creating item", 500);
          return std::move(id).error();
        }
        // Known before the commit, but sent to the client only after `written` has been found
        // good.
        new_id = *id;
        platform::logf("createBoardItemHandler: created wishlist item id={}", new_id);
        if (conditions.empty()) {
          platform::logf("createBoardItemHandler: no conditions to save");
          return {};
        }
        platform::logf("createBoardItemHandler: saving {} conditions", conditions.size());
        Status saved = wishlist::saveWishlistConditionsWithUserID(tx, new_id, caller, conditions);
        if (!saved) {
          platform::logf("createBoardItemHandler: Error saving wishlist conditions: {}",
                         saved.error().message);
          failure = sendErrorWithCORS("Error saving conditions", 500);
          return saved;
        }
        platform::logf("createBoardItemHandler: conditions saved successfully");
        return {};
      });
  // Comes before the test of `written`, because a failed insert or a failed save of conditions
  // already has its own answer and log line.
  if (failure) return std::move(*failure);
  if (!written) {
    if (written.failedStep() == platform::db::TransactionStep::kCommit) {
      platform::logf("Error committing transaction: {}", written.error().message);
    } else {
      platform::logf("Error starting transaction: {}", written.error().message);
    }
    return sendErrorWithCORS("Error creating item", 500);
  }

  // Not trimmed for this test: a group of blanks is a group name too.
  if (wish.group_name && !wish.group_name->empty()) {
    // Runs after the commit, so the new wish is visible to the refresh. By now the wish is stored,
    // so a failure is only logged and the client still gets 201.
    Status refreshed = journal::refreshGroupSuggestionsMV(app);
    if (!refreshed) {
      platform::logf("Warning: Failed to refresh group suggestions MV: {}",
                     refreshed.error().message);
    }
  }
  platform::Json out = {{"id", new_id}};
  return core::jsonWithCORS(201, out);
}

}  // namespace zentrik::boards
