/*
 * Answers the wish endpoints: each handler checks its input, runs its reads or writes through
 * app.DB and turns the outcome into a JSON or error reply. Handlers of one existing wish ask
 * checkWishlistAccess first, so a missing wish (404) and a forbidden one (403) are told apart
 * before anything is shown or changed. Create and update drop foreign conditions, write the wish
 * and its conditions in one transaction, refresh the group suggestions and then read the wish back
 * for the answer. A transaction body can return only a Status, so its ready-made error reply is
 * kept in a local optional beside it.
 */
#include "wishlist/wishlist_handlers.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/reply.h"
#include "journal/group_suggestions.h"
#include "platform/db/transaction.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text/whitespace.h"
#include "platform/time.h"
#include "wishlist/unlock.h"
#include "wishlist/unlock_rules.h"
#include "wishlist/wishlist_conditions.h"
#include "wishlist/wishlist_order.h"
#include "wishlist/wishlist_reader.h"
#include "wishlist/wishlist_request.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::wishlist {
namespace {

using core::sendErrorWithCORS;
using platform::Error;
using platform::Result;
using platform::Status;

// An absent value prints as "<nil>", which keeps it apart in the log from a sent 0 or empty text.
std::string shown(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "<nil>"; }
std::string shown(const std::optional<double>& v) { return v ? platform::formatG(*v) : "<nil>"; }
std::string shown(const std::optional<std::string>& v) { return v ? *v : "<nil>"; }

// How the board of a wish is written in the access log lines: "{id true}", or "{0 false}".
std::string boardText(const std::optional<int64_t>& board) {
  // Doubled braces in a format string stand for literal ones, so board 7 gives "{7 true}"; the
  // other branch is a plain string and needs no doubling.
  return board ? fmt::format("{{{} true}}", *board) : "{0 false}";
}

// Logs one text and answers with another, so ids and database details can go to the log while the
// reply stays short. The log line is passed as an argument, not as the format, because braces
// inside an error message would otherwise be read as placeholders.
Response logged500(const std::string& log_line, const std::string& reply) {
  platform::logf("{}", log_line);
  return sendErrorWithCORS(reply, 500);
}

// For failures whose log line and reply are the same text.
Response logged500(const std::string& text) { return logged500(text, text); }

// The request's conditions without those naming other users' tasks or projects; when the check
// cannot run at all none is kept, so nothing foreign slips through.
std::vector<UnlockConditionRequest> callersConditions(App& app, int64_t user_id,
                                                      std::vector<UnlockConditionRequest> list) {
  // An empty list has nothing to check, so no connection is taken for it.
  if (list.empty()) return list;
  // A nontransaction lets each statement commit on its own, as keepCallersConditions requires:
  // inside one real transaction the first failed check would make PostgreSQL refuse the following
  // ones. The list is moved into the call, so it must not be used afterwards.
  Result<std::vector<UnlockConditionRequest>> kept = app.DB->exec([&](pqxx::nontransaction& tx) {
    return keepCallersConditions(tx, user_id, std::move(list));
  });
  if (!kept) {
    platform::logf("Error checking condition ownership: {}", kept.error().message);
    return {};
  }
  return std::move(*kept);
}

// A failure to begin (a connection not lent counts so) or to commit, or an exception that escaped
// the body, as its answer.
Response transactionFailure(const platform::db::TransactionStatus& s, std::string_view log_prefix) {
  // Reads the error at once, so call it only with a failed status.
  const Error& e = s.error();
  switch (s.failedStep()) {
    case platform::db::TransactionStep::kCommit:
      // Only the log line gets the handler's prefix; the reply carries the bare message.
      platform::logf("{}{}", log_prefix, e.message);
      return sendErrorWithCORS(e.message, 500);
    case platform::db::TransactionStep::kLease:
      // A lease failure gets its "Error beginning transaction: " here, while begin and body errors
      // are passed on just as they come.
      return logged500(fmt::format("Error beginning transaction: {}", e.message));
    case platform::db::TransactionStep::kBegin:
    case platform::db::TransactionStep::kBody:
      break;
  }
  return logged500(e.message);
}

// Runs after the commit. The wish is already stored by then, so a failed refresh is only logged
// and does not change the reply.
void refreshSuggestionsAfterWrite(App& app, const std::optional<std::string>& group_name) {
  if (!group_name || group_name->empty()) return;
  Status s = journal::refreshGroupSuggestionsMV(app);
  if (!s) platform::logf("Warning: Failed to refresh group suggestions MV: {}", s.error().message);
}

}  // namespace

// Loads the open wishes, counts the completed ones and orders the list within one exec body. The
// same cache goes to the loading and to the sort values, so both can share the weeks already
// worked out for this request.
Response getWishlistHandler(App& app, const Request& req, core::UserId user_id) {
  Result<WishlistResponse> response =
      app.DB->exec([&](pqxx::nontransaction& tx) -> Result<WishlistResponse> {
        UnlockWeeksCache cache;
        Result<std::vector<WishlistItem>> items =
            getWishlistItemsWithConditions(tx, *user_id, false, &cache);
        if (!items) return std::move(items).error();
        WishlistResponse out;
        Result<int64_t> completed = countCompletedWishes(tx, *user_id);
        // A failed count is not worth losing the list: it is logged and shown as 0, while a failed
        // list above ends the request with a 500.
        if (!completed) {
          platform::logf("Error counting completed wishlist items: {}", completed.error().message);
        }
        out.completed_count = completed ? *completed : 0;
        // The sort callback uses tx, so the ordering has to happen in here, while the transaction
        // object is still alive.
        orderOpenWishes(
            std::move(*items),
            [&](const WishlistItem& w) {
              return calculateLockedSortValue(tx, *user_id, w, &cache);
            },
            out);
        return out;
      });
  if (!response) {
    return logged500(fmt::format("Error getting wishlist items: {}", response.error().message));
  }
  return core::jsonTextWithCORS(200, wishlistBody(*response));
}

// Needs no weeks cache or sort values, since completed wishes are ordered by price alone.
// orderCompletedWishes also drops any loaded wish that is not marked completed.
Response getWishlistCompletedHandler(App& app, const Request& req, core::UserId user_id) {
  Result<std::vector<WishlistItem>> items = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return getWishlistItemsWithConditions(tx, *user_id, true); });
  if (!items) {
    return logged500(
        fmt::format("Error getting completed wishlist items: {}", items.error().message));
  }
  return core::jsonTextWithCORS(200, wishesBody(orderCompletedWishes(std::move(*items))));
}

// Only an unreadable body is an error here. Later problems are logged or ignored and still give a
// 200, at worst with the text for unknown weeks, so that editing a condition is not interrupted.
Response calculateWeeksHandler(App& app, const Request& req, core::UserId user_id) {
  Result<CalculateWeeksRequest> body = parseCalculateWeeksRequest(req.body());
  if (!body) return sendErrorWithCORS("Invalid request body", 400);

  std::optional<std::string> start_date;
  // A date that does not parse is treated like a missing one: the estimate then runs without a
  // start date.
  if (!body->start_date.empty() && platform::parseDate(body->start_date)) {
    start_date = body->start_date;
  }
  Result<double> weeks = app.DB->exec([&](pqxx::nontransaction& tx) -> double {
    // Another user's points are shown only to someone who shares a live wish board with them.
    int64_t owner = *user_id;
    // An id of 0 or below, or the caller's own id, means the caller's points, so no board check is
    // needed.
    if (body->condition_user_id > 0 && body->condition_user_id != *user_id) {
      Result<bool> shared = shareLiveWishBoard(tx, *user_id, body->condition_user_id);
      if (!shared) platform::logf("Error checking shared boards: {}", shared.error().message);
      // A failed check counts as "not shared". If user 5 asks about user 9 without a common live
      // board, the answer is worked out from user 5's own points, not refused.
      if (shared && *shared) owner = body->condition_user_id;
    }
    return calculateProjectUnlockWeeks(tx, body->project_id, body->required_points, start_date,
                                       owner);
  });
  if (!weeks) {
    platform::logf("Error calculating project points from date: {}", weeks.error().message);
  }
  platform::Json out = {{"weeks_text", formatWeeksText(weeks ? *weeks : kUnlockWeeksUnknown)}};
  return core::jsonWithCORS(200, out);
}

// The access check and the read share one exec body, which returns a finished Response even for
// 403 and 404. A failed `answer` therefore means that exec itself failed, not that the wish was
// refused.
Response getWishlistItemHandler(App& app, const Request& req, core::UserId user_id) {
  std::optional<int64_t> wish_id = platform::parseInt64(req.pathVar("id"));
  if (!wish_id) return sendErrorWithCORS("Invalid wishlist ID", 400);
  const int64_t id = *wish_id, uid = *user_id;

  Result<Response> answer = app.DB->exec([&](pqxx::nontransaction& tx) -> Response {
    Result<WishlistAccess> access = checkWishlistAccess(tx, id, uid);
    // Not found has to be tested before the general failure below, which would turn it into a 500.
    if (!access && access.error().kind == platform::ErrorKind::kNotFound) {
      platform::logf("Wishlist item not found: id={}, userID={}", id, uid);
      return sendErrorWithCORS("Wishlist item not found", 404);
    }
    if (!access) {
      return logged500(fmt::format("Error getting wishlist item (id={}, userID={}): {}", id, uid,
                                   access.error().message),
                       "Error getting wishlist item");
    }
    // The access record may be read only from here on, after both failure cases have returned.
    const std::string board = boardText(access->board_id);
    platform::logf("Wishlist item found: id={}, itemUserID={}, boardID={}, currentUserID={}", id,
                   access->item_user_id, board, uid);
    if (!access->allowed) {
      platform::logf(
          "Access denied for wishlist item: id={}, itemUserID={}, boardID={}, currentUserID={}", id,
          access->item_user_id, board, uid);
      return sendErrorWithCORS("Access denied", 403);
    }
    platform::logf(
        "Access granted for wishlist item: id={}, itemUserID={}, boardID={}, currentUserID={}", id,
        access->item_user_id, board, uid);

    WishViewOptions options;
    // The hook only logs the row's error; the reply depends on what the reader returns below.
    options.on_bad_row = [](const std::string& e) {
      platform::logf("Error scanning wishlist item: {}", e);
    };
    Result<std::optional<WishlistItem>> item = readWishlistItemForViewer(tx, id, uid, options);
    // Two levels are unpacked: a failed Result is a query error (500), while an empty optional
    // inside a good Result means no wish came back (404). The latter can happen even after access
    // was granted, as the two reads are separate statements.
    if (!item) {
      return logged500(fmt::format("Error querying wishlist item: {}", item.error().message),
                       "Error getting wishlist item");
    }
    if (!*item) return sendErrorWithCORS("Wishlist item not found", 404);
    return core::jsonWithCORS(200, toJson(**item));
  });
  if (!answer) {
    return logged500(fmt::format("Error getting wishlist item (id={}, userID={}): {}", id, uid,
                                 answer.error().message),
                     "Error getting wishlist item");
  }
  return std::move(*answer);
}

// Rejects bad input before touching the database, then filters, writes, commits and reads back.
// The order matters: the ownership check cannot run inside the write, and the suggestions and the
// answer must see committed data.
Response createWishlistHandler(App& app, const Request& req, core::UserId user_id) {
  const int64_t uid = *user_id;
  platform::logf("createWishlistHandler: userID={}", uid);

  Result<WishlistRequest> body = parseWishlistRequest(req.body());
  if (!body) {
    platform::logf("createWishlistHandler: Error decoding wishlist request: {}",
                   body.error().message);
    return sendErrorWithCORS("Invalid request body", 400);
  }
  WishlistRequest& wish = *body;
  platform::logf(
      "createWishlistHandler: decoded request - name='{}', price={}, link='{}', "
      "conditions={}",
      wish.name, shown(wish.price), shown(wish.link),
      wish.unlock_conditions ? wish.unlock_conditions->size() : 0);
  // From here on the optional holds a list, which the loop and the move below rely on when they
  // dereference it.
  if (!wish.unlock_conditions) {
    platform::logf(
        "createWishlistHandler: WARNING - UnlockConditions is nil, initializing empty "
        "slice");
    wish.unlock_conditions.emplace();
  }
  for (size_t i = 0; i < wish.unlock_conditions->size(); ++i) {
    const UnlockConditionRequest& c = (*wish.unlock_conditions)[i];
    platform::logf(
        "createWishlistHandler: condition {} - type='{}', task_id={}, project_id={}, "
        "required_points={}, start_date='{}'",
        i, c.type, shown(c.task_id), shown(c.project_id), shown(c.required_points),
        shown(c.start_date));
  }
  // The trimmed copy is what gets stored, and a name made only of whitespace counts as missing;
  // wish.name itself stays as sent.
  const std::string name(platform::text::trimSpace(wish.name));
  if (name.empty()) {
    platform::logf("createWishlistHandler: Name is required");
    return sendErrorWithCORS("Name is required", 400);
  }
  // Has to come before the write transaction opens, because the check needs statements that commit
  // on their own. Afterwards use `conditions` only, as the list in `wish` has been moved from.
  std::vector<UnlockConditionRequest> conditions =
      callersConditions(app, uid, std::move(*wish.unlock_conditions));

  // Set by the transaction body when it already knows the exact reply; still empty when the
  // failure lies in the lease, begin or commit, or in an escaped exception.
  std::optional<Response> failure;
  int64_t new_id = 0;
  platform::db::TransactionStatus written = platform::db::inTransaction(
      *app.DB, "Error beginning transaction: ", "Error committing transaction: ",
      [&](pqxx::work& tx) -> Status {
        // The fields are given by position, so a change of their order in NewWish has to be
        // followed here.
        Result<int64_t> id = insertWish(
            tx, NewWish{uid, uid, std::nullopt, name, wish.price, wish.link, wish.group_name});
        if (!id) {
          failure = logged500(fmt::format("Error creating wishlist item: {}", id.error().message));
          return std::move(id).error();
        }
        new_id = *id;
        if (!conditions.empty()) {
          platform::logf("createWishlistHandler: saving {} conditions", conditions.size());
          // This variant skips incomplete conditions, whereas the one used by
          // updateWishlistHandler fails the save on them.
          Status saved = saveWishlistConditionsWithUserID(tx, new_id, uid, conditions);
          if (!saved) {
            const std::string text =
                fmt::format("Error saving wishlist conditions: {}", saved.error().message);
            // The handler's name goes into the log only; the client gets the text without it.
            failure = logged500("createWishlistHandler: " + text, text);
            return saved;
          }
          platform::logf("createWishlistHandler: conditions saved successfully");
        } else {
          platform::logf("createWishlistHandler: no conditions to save");
        }
        platform::logf("createWishlistHandler: committing transaction");
        return {};
      });
  // Must be tested before `written`, which has failed too in this case but would give a less exact
  // reply.
  if (failure) return std::move(*failure);
  if (!written) return transactionFailure(written, "createWishlistHandler: ");
  platform::logf("createWishlistHandler: transaction committed successfully");

  refreshSuggestionsAfterWrite(app, wish.group_name);

  // Reads the caller's whole open list and picks the new wish from it, so the answer has the same
  // computed fields as the list view. The write is committed by now, so a 500 from here on does
  // not mean that nothing was stored.
  Result<std::vector<WishlistItem>> items = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return getWishlistItemsWithConditions(tx, uid, false); });
  if (!items) {
    return logged500(fmt::format("Error getting created wishlist item: {}", items.error().message));
  }
  for (const WishlistItem& item : *items) {
    if (item.id != new_id) continue;
    platform::logf("createWishlistHandler: Successfully created wishlist item id={}, name='{}'",
                   item.id, item.name);
    return core::jsonWithCORS(200, toJson(item));
  }
  return logged500("createWishlistHandler: Created item not found", "Created item not found");
}

// Checks access before parsing the body, so a caller without access gets 403 or 404 even for
// malformed JSON. Fields and conditions are then written in one transaction, and the wish is read
// again as this viewer sees it.
Response updateWishlistHandler(App& app, const Request& req, core::UserId user_id) {
  platform::logf("updateWishlistHandler called: method={}, path={}", req.method(), req.path());
  std::optional<int64_t> wish_id = platform::parseInt64(req.pathVar("id"));
  if (!wish_id) {
    platform::logf("updateWishlistHandler: Invalid wishlist ID: {}",
                   platform::intParseErrorText(req.pathVar("id")));
    return sendErrorWithCORS("Invalid wishlist ID", 400);
  }
  const int64_t id = *wish_id, uid = *user_id;
  platform::logf("updateWishlistHandler: itemID={}, userID={}", id, uid);

  Result<WishlistAccess> access =
      app.DB->exec([&](pqxx::nontransaction& tx) { return checkWishlistAccess(tx, id, uid); });
  if (!access && access.error().kind == platform::ErrorKind::kNotFound) {
    platform::logf("updateWishlistHandler: Wishlist item not found: id={}, userID={}", id, uid);
    return sendErrorWithCORS("Wishlist item not found", 404);
  }
  if (!access) {
    return logged500(fmt::format("updateWishlistHandler: Error getting wishlist item (id={}, "
                                 "userID={}): {}",
                                 id, uid, access.error().message),
                     "Error getting wishlist item");
  }
  if (!access->allowed) {
    platform::logf("updateWishlistHandler: Access denied: id={}, userID={}", id, uid);
    return sendErrorWithCORS("Access denied", 403);
  }
  platform::logf("updateWishlistHandler: Access granted: id={}, userID={}", id, uid);

  Result<WishlistRequest> body = parseWishlistRequest(req.body());
  if (!body) {
    platform::logf("Error decoding wishlist request: {}", body.error().message);
    return sendErrorWithCORS("Invalid request body", 400);
  }
  WishlistRequest& wish = *body;
  const std::string name(platform::text::trimSpace(wish.name));
  if (name.empty()) {
    platform::logf("Name is required");
    return sendErrorWithCORS("Name is required", 400);
  }
  // A missing list becomes an empty one. As saveWishlistConditions replaces the caller's
  // conditions, leaving the list out removes them; conditions of other owners stay.
  std::vector<UnlockConditionRequest> conditions =
      callersConditions(app, uid,
                        wish.unlock_conditions ? std::move(*wish.unlock_conditions)
                                               : std::vector<UnlockConditionRequest>());

  std::optional<Response> failure;
  platform::db::TransactionStatus written = platform::db::inTransaction(
      *app.DB, "Error beginning transaction: ", "Error committing transaction: ",
      [&](pqxx::work& tx) -> Status {
        Status updated = updateWishFields(tx, id, name, wish.price, wish.link, wish.group_name);
        if (!updated) {
          failure =
              logged500(fmt::format("Error updating wishlist item: {}", updated.error().message));
          return updated;
        }
        // A task condition without a task, or a point condition without project or points, fails
        // here and takes the field update above down with it, as both belong to one transaction.
        Status saved = saveWishlistConditions(tx, id, uid, conditions);
        if (!saved) {
          failure =
              logged500(fmt::format("Error saving wishlist conditions: {}", saved.error().message));
          return saved;
        }
        return {};
      });
  // The body's own reply takes precedence over the general one, as in createWishlistHandler.
  if (failure) return std::move(*failure);
  if (!written) return transactionFailure(written, "");

  refreshSuggestionsAfterWrite(app, wish.group_name);

  Result<Response> answer = app.DB->exec([&](pqxx::nontransaction& tx) -> Response {
    WishViewOptions options;
    // Both parts are switched off for this answer, while getWishlistItemHandler reads with the
    // default options.
    options.task_next_show_at = false;
    options.linked_tasks = false;
    options.on_bad_row = [](const std::string& e) {
      platform::logf("Error scanning updated wishlist item: {}", e);
    };
    Result<std::optional<WishlistItem>> item = readWishlistItemForViewer(tx, id, uid, options);
    if (!item) {
      return logged500(
          fmt::format("Error querying updated wishlist item: {}", item.error().message),
          "Error getting updated wishlist item");
    }
    // A 500 and not a 404: the wish was found and updated a moment ago, so its absence is
    // unexpected.
    if (!*item)
      return logged500(fmt::format("Updated item not found: id={}", id), "Updated item not found");
    return core::jsonWithCORS(200, toJson(**item));
  });
  if (!answer) {
    return logged500(
        fmt::format("Error querying updated wishlist item: {}", answer.error().message),
        "Error getting updated wishlist item");
  }
  return std::move(*answer);
}

// Answers 404 and 403 like the other handlers of one wish, but without logging them.
Response deleteWishlistHandler(App& app, const Request& req, core::UserId user_id) {
  std::optional<int64_t> wish_id = platform::parseInt64(req.pathVar("id"));
  if (!wish_id) return sendErrorWithCORS("Invalid wishlist ID", 400);

  Result<WishlistAccess> access = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return checkWishlistAccess(tx, *wish_id, *user_id); });
  if (!access && access.error().kind == platform::ErrorKind::kNotFound) {
    return sendErrorWithCORS("Wishlist item not found", 404);
  }
  if (!access) {
    return logged500(fmt::format("Error checking wishlist access: {}", access.error().message));
  }
  if (!access->allowed) return sendErrorWithCORS("Access denied", 403);

  // A single mark needs no inTransaction: on a nontransaction the statement takes effect at once.
  Status s = app.DB->exec([&](pqxx::nontransaction& tx) { return markWishDeleted(tx, *wish_id); });
  if (!s) return logged500(fmt::format("Error deleting wishlist item: {}", s.error().message));
  platform::Json out = {{"message", "Wishlist item deleted successfully"}, {"success", true}};
  return core::jsonWithCORS(200, out);
}

}  // namespace zentrik::wishlist
