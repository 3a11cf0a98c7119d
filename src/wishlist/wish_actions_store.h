#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"
#include "wishlist/wishlist_request.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::wishlist {

// The SQL of a wish's end states, its reward policy, its picture column and its copies. Every error
// is the database's own text; ids from a request are compared as bigint, so one no row can have
// matches nothing.

// completed true; completed and rejected false; completed and rejected true. Each also stamps
// updated_at.
platform::Status markWishCompleted(pqxx::transaction_base& tx, int64_t wish_id);
platform::Status markWishOpen(pqxx::transaction_base& tx, int64_t wish_id);
platform::Status markWishRejected(pqxx::transaction_base& tx, int64_t wish_id);

// Soft-deletes every live task linked to the wish, of any user; how many were changed.
platform::Result<int64_t> deleteLinkedTasks(pqxx::transaction_base& tx, int64_t wish_id);

// `image_path` of the wish (NULL: nullopt); the error "no rows in result set" without a row.
platform::Result<std::optional<std::string>> selectImagePath(pqxx::transaction_base& tx,
                                                             int64_t wish_id);
// Sets (or, with nullopt, clears) `image_path` and stamps updated_at.
platform::Status updateImagePath(pqxx::transaction_base& tx, int64_t wish_id,
                                 const std::optional<std::string>& image_path);
// Sets `image_path` of a freshly made copy, leaving updated_at as the insert wrote it.
platform::Status setCopyImagePath(pqxx::transaction_base& tx, int64_t wish_id,
                                  const std::string& image_path);

// What a copy takes over from a live wish.
struct WishCopySource {
  int64_t user_id = 0;
  std::string name;
  std::optional<double> price;
  std::optional<std::string> link;
  std::optional<std::string> image_path;
  std::optional<int64_t> board_id;
  std::optional<int64_t> author_id;
  std::optional<std::string> group_name;
};
// nullopt when no live wish has the id.
platform::Result<std::optional<WishCopySource>> selectWishCopySource(pqxx::transaction_base& tx,
                                                                     int64_t wish_id);

// The conditions of the wish that `copier` may take over (their own and those without an owner),
// by display order (then id), as the body of a condition save: "task_completion" with its task,
// else "project_points" with its project, required points and start date, else no type (a save
// skips it). No `id`, so a save never takes one for an existing row.
platform::Result<std::vector<UnlockConditionRequest>> selectConditionsForCopy(
    pqxx::transaction_base& tx, int64_t wish_id, int64_t copier, const BadRowHandler& on_bad_row);

// A live task linked to a wish, as its reward policy reads it.
struct WishLinkedTask {
  int64_t id = 0;
  int64_t user_id = 0;
  std::optional<std::string> reward_policy;
};

// Every live task linked to the wish, of any user, except `excluded_task_id` (0: none).
platform::Result<std::vector<WishLinkedTask>> selectLiveTasksOfWish(
    pqxx::transaction_base& tx, int64_t wish_id, int64_t excluded_task_id,
    const BadRowHandler& on_bad_row);

// Sets `deleted` on the task with that id.
platform::Status softDeleteTaskById(pqxx::transaction_base& tx, int64_t task_id);

// One more completion and the time, nothing else (no points, next show kept).
platform::Status countTaskCompletion(pqxx::transaction_base& tx, int64_t task_id);

}  // namespace zentrik::wishlist
