/*
 * Completes, reopens, rejects and copies wishes in answer to HTTP requests. The three routes that
 * change a wish's state go through openWishRoute and reply with its refusal if there is one; the
 * copy route makes its own, narrower check. State changes are written one statement at a time, so
 * a later step that fails does not undo the mark already made. The copy writes its row, conditions
 * and picture path in one transaction, with the source read before it and the finished item read
 * back after it.
 */
#include "wishlist/wish_actions_handlers.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/group_suggestions.h"
#include "platform/db/transaction.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "server/config.h"
#include "server/reply.h"
#include "wishlist/reward_policy.h"
#include "wishlist/wish_actions_store.h"
#include "wishlist/wish_pictures.h"
#include "wishlist/wish_route_guard.h"
#include "wishlist/wishlist_conditions.h"
#include "wishlist/wishlist_model.h"
#include "wishlist/wishlist_reader.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::wishlist {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::Status;
using server::sendErrorWithCORS;

// The suffix of a copied wish's name: " (copy)".
constexpr std::string_view kCopySuffix = " (копия)";

// The same text goes to the log and to the client. It is passed as an argument of "{}" rather than
// as the format itself, so braces inside a database message are not read as placeholders.
Response logged500(const std::string& text) {
  platform::logf("{}", text);
  return sendErrorWithCORS(text, 500);
}

Response success(std::string_view message) {
  platform::Json out = {{"message", message}, {"success", true}};
  return server::jsonWithCORS(200, out);
}

// Runs one statement on its own (autocommit), as these routes write: no transaction spans them.
template <typename F>
auto single(App& app, F&& f) {
  // Returns whatever `f` yields, a Status or a Result, so callers test it directly. The store
  // functions take a pqxx::transaction_base, which lets the same ones run here and inside the
  // copy's real transaction.
  return app.DB->exec([&](pqxx::nontransaction& tx) { return f(tx); });
}

// Copies the source wish's picture file for the copy `copy_id` into the caller's directory and
// points the copy at it inside `tx`. Failures of the file work are logged and leave the copy
// without a picture; a failed update of the copy's row is returned, since it leaves the
// transaction unusable.
Status copyPicture(pqxx::work& tx, const std::string& image_path, int64_t copy_id,
                   int64_t user_id) {
  const fs::path uploads = fs::path(server::uploadsDirectory());
  const std::string clean_path = cleanImagePath(image_path);
  std::optional<fs::path> original = fileBehindImagePath(uploads, clean_path);
  platform::logf("Copying image: imagePath={}, cleanPath={}, originalPath={}", image_path,
                 clean_path, original ? original->string() : "");
  // Passing `ec` keeps is_regular_file from throwing. It stays unset when `original` is empty or
  // the path leads outside the uploads directory, and the log line then falls back to its fixed
  // text.
  std::error_code ec;
  // A stored path that leads out of the uploads directory (or through a link out of it) names no
  // picture of ours: its bytes must not end up served under /uploads/.
  if (!original || !fs::is_regular_file(*original, ec) || !resolvesInside(uploads, *original)) {
    platform::logf("Original image file not found: {}, error: {}",
                   original ? original->string() : clean_path,
                   ec ? ec.message() : "no such picture file in the uploads directory");
    // An empty Status means success: the caller goes on to commit, and the copy keeps no picture
    // because NewWish was given none.
    return {};
  }

  const fs::path dir = pictureDirectory(uploads, user_id);
  // This does not return on failure. If the directory is really missing, copyPictureFile below
  // cannot create the target, and that is where the attempt ends.
  if (Status made = makePictureDirectory(dir); !made) {
    platform::logf("Error creating image dir: {}", made.error().message);
  }
  Result<std::string> token = randomFileToken();
  if (!token) {
    platform::logf("Error creating dest file: {}", token.error().message);
    return {};
  }
  const std::string file_name = copyFileName(copy_id, *token, pathExtension(clean_path));
  const fs::path target = dir / file_name;
  platform::logf("New image path: {}", target.string());

  if (PictureFileStatus copied = copyPictureFile(*original, target); !copied) {
    const char* what =
        copied.error().step == PictureFileStep::kOpenSource ? "Error opening source file"
        : copied.error().step == PictureFileStep::kCreate   ? "Error creating dest file"
                                                            : "Error copying file";
    platform::logf("{}: {}", what, copied.error().message);
    return {};
  }

  // The path is stored after the file has been copied, so the row is not pointed at a picture that
  // failed to copy.
  const std::string new_path = storedImagePath(user_id, file_name);
  platform::logf("Updating image_path in DB to: {}", new_path);
  // This has to run on `tx`: the copy's row was inserted by this still open transaction, and
  // another connection would not see it and would update nothing.
  Status updated = setCopyImagePath(tx, copy_id, new_path);
  if (!updated) platform::logf("Error updating image_path in DB: {}", updated.error().message);
  return updated;
}

}  // namespace

Response completeWishlistHandler(App& app, const Request& req, server::UserId user_id) {
  WishRoute route = openWishRoute(app, req, user_id);
  if (route.refusal) return std::move(*route.refusal);
  const int64_t id = route.wish_id, uid = route.user_id;

  Status completed = single(app, [&](auto& tx) { return markWishCompleted(tx, id); });
  if (!completed) {
    return logged500(fmt::format("Error completing wishlist item: {}", completed.error().message));
  }

  // Looked up to learn which task the reward policy must leave alone. Having no linked task is a
  // normal outcome, hence the optional inside the Result: the outer level tells a failed read, the
  // inner one a missing task.
  Result<std::optional<LinkedTaskRow>> own_task =
      single(app, [&](auto& tx) { return selectLinkedTask(tx, id, uid); });
  // 0 stands for "spare no task", the same convention as the excluded id of selectLiveTasksOfWish.
  // It stays 0 both when the caller has no linked task and when the lookup fails.
  int64_t spared = 0;
  if (!own_task) {
    platform::logf("Error finding user task for wishlist item {}: {}", id,
                   own_task.error().message);
  } else if (*own_task) {
    spared = (*own_task)->id;
  }
  // No result is taken from this call, so the reply reports that the wish was marked, not what
  // became of the linked tasks.
  processWishlistRewardPolicy(app, id, spared);
  return success("Wishlist item completed successfully");
}

Response uncompleteWishlistHandler(App& app, const Request& req, server::UserId user_id) {
  WishRoute route = openWishRoute(app, req, user_id);
  if (route.refusal) return std::move(*route.refusal);

  Status reopened = single(app, [&](auto& tx) { return markWishOpen(tx, route.wish_id); });
  if (!reopened) {
    return logged500(fmt::format("Error uncompleting wishlist item: {}", reopened.error().message));
  }
  return success("Wishlist item uncompleted successfully");
}

Response rejectWishlistHandler(App& app, const Request& req, server::UserId user_id) {
  WishRoute route = openWishRoute(app, req, user_id);
  if (route.refusal) return std::move(*route.refusal);
  const int64_t id = route.wish_id;

  Status rejected = single(app, [&](auto& tx) { return markWishRejected(tx, id); });
  if (!rejected) {
    return logged500(fmt::format("Error rejecting wishlist item: {}", rejected.error().message));
  }
  // The rejection is already stored here, so a failure is logged and the reply is still a success.
  // Sending the request again repeats both statements and picks up tasks that are still live.
  Result<int64_t> deleted = single(app, [&](auto& tx) { return deleteLinkedTasks(tx, id); });
  if (deleted) {
    platform::logf("Rejected wishlist item {}: deleted {} tasks", id, *deleted);
  } else {
    platform::logf("Error deleting tasks for rejected wishlist item {}: {}", id,
                   deleted.error().message);
  }
  return success("Wishlist item rejected successfully");
}

// Parses the id itself instead of using openWishRoute, because that guard also admits the board's
// owner and members, who may not copy another user's wish.
Response copyWishlistHandler(App& app, const Request& req, server::UserId user_id) {
  std::optional<int64_t> wish_id = platform::parseInt64(req.pathVar("id"));
  if (!wish_id) return sendErrorWithCORS("Invalid wishlist ID", 400);
  const int64_t id = *wish_id, uid = *user_id;

  Result<std::optional<WishCopySource>> source =
      single(app, [&](auto& tx) { return selectWishCopySource(tx, id); });
  if (!source) {
    return logged500(fmt::format("Error getting wishlist item: {}", source.error().message));
  }
  // Only the wish's own user copies it; a board member gets the same answer as for no wish.
  if (!*source || (*source)->user_id != uid) {
    return sendErrorWithCORS("Wishlist item not found", 404);
  }
  // A reference into `source`, which must therefore stay unmoved until the handler ends. Both
  // levels of the optional Result were checked above.
  const WishCopySource& wish = **source;

  // Passing `uid` as the copier leaves out conditions that belong to another user. A row that
  // cannot be read is logged and skipped, so the copy may hold fewer conditions than the source.
  Result<std::vector<UnlockConditionRequest>> conditions = single(app, [&](auto& tx) {
    return selectConditionsForCopy(tx, id, uid, [](const std::string& e) {
      platform::logf("Error scanning condition row: {}", e);
    });
  });
  if (!conditions) {
    return logged500(
        fmt::format("Error getting wishlist conditions: {}", conditions.error().message));
  }

  // Set inside the transaction's lambda and sent after it. The lambda can hand inTransaction
  // nothing but a Status, so the full response for a failed step travels through this variable.
  std::optional<Response> failure;
  int64_t copy_id = 0;
  Status written = platform::db::inTransaction(
      *app.DB, "Error beginning transaction: ", "Error committing transaction: ",
      [&](pqxx::work& tx) -> Status {
        // The copy belongs to the caller but keeps the source's author: author 5 stays 5, and a
        // missing author becomes `uid`. A wish named "Книга" gives "Книга (копия)", and copying
        // that one adds the suffix a second time.
        Result<int64_t> inserted =
            insertWish(tx, NewWish{uid, wish.author_id.value_or(uid), wish.board_id,
                                   wish.name + std::string(kCopySuffix), wish.price, wish.link,
                                   wish.group_name});
        if (!inserted) {
          // The response is built before the return, since the return moves the error out of
          // `inserted`.
          failure =
              logged500(fmt::format("Error creating wishlist copy: {}", inserted.error().message));
          return std::move(inserted).error();
        }
        copy_id = *inserted;
        if (!conditions->empty()) {
          Status saved = saveWishlistConditions(tx, copy_id, uid, *conditions);
          if (!saved) {
            failure = logged500(
                fmt::format("Error saving wishlist conditions: {}", saved.error().message));
            return saved;
          }
        }
        if (!wish.image_path || wish.image_path->empty()) {
          platform::logf("No image to copy: imagePath.Valid={}, imagePath.String={}",
                         wish.image_path.has_value(), wish.image_path.value_or(""));
          return {};
        }
        Status pictured = copyPicture(tx, *wish.image_path, copy_id, uid);
        if (!pictured) {
          // The failed statement has aborted the transaction, so it cannot commit.
          failure =
              logged500(fmt::format("Error committing transaction: {}", pictured.error().message));
          return pictured;
        }
        return {};
      });
  // Checked before `written`, because a failed step sets both and this response names the step.
  // With `failure` empty, an error in `written` comes from inTransaction itself, such as beginning
  // or committing.
  if (failure) return std::move(*failure);
  if (!written) return logged500(written.error().message);

  // Runs after the commit, so the refresh can see the new row. The copy already exists by then,
  // which is why a failure is just a warning; a wish without a group name needs no refresh.
  if (wish.group_name && !wish.group_name->empty()) {
    Status refreshed = journal::refreshGroupSuggestionsMV(app);
    if (!refreshed) {
      platform::logf("Warning: Failed to refresh group suggestions MV: {}",
                     refreshed.error().message);
    }
  }

  // Reads the caller's list and picks the copy out of it by id, so the reply has the form the list
  // uses. The copy is committed by now: an error from here on concerns the reply and does not undo
  // the copy.
  Result<std::vector<WishlistItem>> items = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return getWishlistItemsWithConditions(tx, uid, false); });
  if (!items) {
    return logged500(fmt::format("Error getting created wishlist item: {}", items.error().message));
  }
  for (const WishlistItem& item : *items) {
    if (item.id == copy_id) return server::jsonWithCORS(200, toJson(item));
  }
  return logged500("Created item not found");
}

}  // namespace zentrik::wishlist
