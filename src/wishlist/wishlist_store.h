#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/fields.h"
#include "platform/result.h"

namespace zentrik::wishlist {

// The SQL of wishes and their conditions. Every error is the database's own text. Ids that come
// from a request are compared as bigint, so an id no row can have matches nothing instead of
// failing.

using platform::db::BadRowHandler;

// One row of a wish joined with one of its conditions (none: `condition_id` absent). Task and
// project names come only from live rows; `task_live_for_owner` tells whether the condition's
// task is a live task of its owner (the condition's user, else the wish's).
struct WishConditionRow {
  int64_t wish_id = 0;
  int64_t wish_user_id = 0;
  std::string name;
  std::optional<double> price;
  std::optional<std::string> image_path;
  std::optional<std::string> link;
  bool completed = false;
  bool rejected = false;
  std::optional<std::string> group_name;

  std::optional<int64_t> condition_id;
  int64_t display_order = 0;
  std::optional<int64_t> task_condition_id;
  std::optional<int64_t> score_condition_id;
  std::optional<int64_t> condition_user_id;
  std::optional<int64_t> task_id;
  std::optional<std::string> task_name;
  bool task_live_for_owner = false;
  std::optional<int64_t> task_next_show_at_micros;
  std::optional<int64_t> project_id;
  std::optional<std::string> project_name;
  std::optional<double> required_points;
  std::optional<std::string> start_date;  // "YYYY-MM-DD"
};

// The live wishes of a user (completed ones only when admitted) with their conditions, ordered
// by completed, wish id, display order, condition id.
platform::Result<std::vector<WishConditionRow>> selectWishesWithConditions(
    pqxx::transaction_base& tx, int64_t user_id, bool include_completed,
    const BadRowHandler& on_bad_row);

// One live wish with its conditions, by display order and condition id; no rows when the wish
// is not live.
platform::Result<std::vector<WishConditionRow>> selectWishWithConditions(
    pqxx::transaction_base& tx, int64_t wish_id, const BadRowHandler& on_bad_row);

// One live task of the user linked to the wish (the oldest), or nullopt.
struct LinkedTaskRow {
  int64_t id = 0;
  std::string name;
  int64_t completed = 0;
  std::optional<int64_t> next_show_at_micros;
  int64_t user_id = 0;
};
platform::Result<std::optional<LinkedTaskRow>> selectLinkedTask(pqxx::transaction_base& tx,
                                                                int64_t wish_id, int64_t user_id);

// Live tasks of any user linked to the wish that were never completed, `except_task` left out.
platform::Result<int64_t> countUncompletedLinkedTasks(pqxx::transaction_base& tx, int64_t wish_id,
                                                      std::optional<int64_t> except_task);

// The same for many wishes at once, one statement each: each wish's oldest live task of the user
// (wishes without one absent), and every uncompleted live task linked to them as (wish id, task
// id) pairs, for counting without the shown one.
platform::Result<std::map<int64_t, LinkedTaskRow>> selectLinkedTasks(
    pqxx::transaction_base& tx, const std::vector<int64_t>& wish_ids, int64_t user_id);
platform::Result<std::vector<std::pair<int64_t, int64_t>>> selectUncompletedLinkedTasks(
    pqxx::transaction_base& tx, const std::vector<int64_t>& wish_ids);

// The user's live completed wishes (rejected ones included).
platform::Result<int64_t> countCompletedWishes(pqxx::transaction_base& tx, int64_t user_id);

// `user_id` of the wish, deleted or not; the error "no rows in result set" when there is none.
platform::Result<int64_t> selectWishOwner(pqxx::transaction_base& tx, int64_t wish_id);

// `user_id` and `board_id` of a live wish; nullopt when no live wish has the id.
struct WishPlacement {
  int64_t user_id = 0;
  std::optional<int64_t> board_id;
};
platform::Result<std::optional<WishPlacement>> selectLiveWishPlacement(pqxx::transaction_base& tx,
                                                                       int64_t wish_id);

// `owner_id` of a live wish board; nullopt when there is none.
platform::Result<std::optional<int64_t>> selectLiveWishBoardOwner(pqxx::transaction_base& tx,
                                                                  int64_t board_id);
platform::Result<bool> isWishBoardMember(pqxx::transaction_base& tx, int64_t board_id,
                                         int64_t user_id);
// Whether some live wish board has both users as its owner or members.
platform::Result<bool> shareLiveWishBoard(pqxx::transaction_base& tx, int64_t user_id,
                                          int64_t other_user_id);

// Whether a task (a project) with that id belongs to the user, deleted or not.
platform::Result<bool> userHasTask(pqxx::transaction_base& tx, int64_t task_id, int64_t user_id);
platform::Result<bool> userHasProject(pqxx::transaction_base& tx, int64_t project_id,
                                      int64_t user_id);

struct NewWish {
  int64_t user_id = 0;
  int64_t author_id = 0;
  std::optional<int64_t> board_id;
  std::string name;
  std::optional<double> price;
  std::optional<std::string> link;
  std::optional<std::string> group_name;
};
// Inserts an open, live wish without an image; the new id.
platform::Result<int64_t> insertWish(pqxx::transaction_base& tx, const NewWish& wish);

// Sets name, price, link and group (absent ones to NULL) and the change time.
platform::Status updateWishFields(pqxx::transaction_base& tx, int64_t wish_id,
                                  const std::string& name, const std::optional<double>& price,
                                  const std::optional<std::string>& link,
                                  const std::optional<std::string>& group_name);

platform::Status markWishDeleted(pqxx::transaction_base& tx, int64_t wish_id);

// The conditions' rows of a wish as (condition id, owner) pairs.
platform::Result<std::vector<std::pair<int64_t, std::optional<int64_t>>>> selectConditionOwners(
    pqxx::transaction_base& tx, int64_t wish_id, const BadRowHandler& on_bad_row);
platform::Status deleteUserConditions(pqxx::transaction_base& tx, int64_t wish_id, int64_t user_id);

// The shared row of a task condition or of a point target, found or made (an upsert, so two
// requests making the same row at once share it); its id either way. An absent start date
// matches only a row without one.
platform::Result<int64_t> taskConditionFor(pqxx::transaction_base& tx, int64_t task_id);
platform::Result<int64_t> scoreConditionFor(pqxx::transaction_base& tx, int64_t project_id,
                                            double required_points,
                                            const std::optional<std::string>& start_date);

platform::Status insertWishCondition(pqxx::transaction_base& tx, int64_t wish_id, int64_t user_id,
                                     std::optional<int64_t> task_condition_id,
                                     std::optional<int64_t> score_condition_id,
                                     int64_t display_order);

}  // namespace zentrik::wishlist
