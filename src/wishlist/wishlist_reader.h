#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <pqxx/pqxx>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/app.h"
#include "platform/result.h"
#include "platform/time.h"
#include "wishlist/unlock_batch.h"
#include "wishlist/wishlist_model.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::wishlist {

using core::App;

// Reading wishes back for a viewer. The operations on a transaction expect one whose statements
// commit on their own (a pqxx::nontransaction): a failed read is reported and the reading goes
// on, which an aborted pqxx::work would not allow. The caller leases the connection.

// The unlock figures of one request: each estimate computed once however often the sorts ask,
// and, once `prefetch` has read them, the points and goals of all the request's conditions taken
// from two statements instead of one or two per condition.
class UnlockWeeksCache {
 public:
  // Reads the points of every target and the current week's goal of each target's project for
  // its owner. A failed read leaves those figures to the one-condition readers, which log.
  void prefetch(pqxx::transaction_base& tx, const std::vector<PointsTarget>& targets);

  // calculateProjectPointsFromDate, from the prefetched sums where they hold the target.
  platform::Result<double> points(pqxx::transaction_base& tx, int64_t project_id,
                                  const std::optional<std::string>& start_date, int64_t owner_id);

  // calculateProjectUnlockWeeks, from the prefetched sums and goals where they hold the target.
  double weeks(pqxx::transaction_base& tx, int64_t project_id, double required_points,
               const std::optional<std::string>& start_date, int64_t owner_id);

 private:
  std::map<PointsTarget, double> points_;
  std::map<std::pair<int64_t, int64_t>, std::optional<double>> goals_;  // read, maybe without row
  std::map<std::tuple<int64_t, double, std::optional<std::string>, int64_t>, double> weeks_;
};

// The address a wish's image is shown at: an uploaded image's path with the current time
// appended, so that a browser fetches a replaced image afresh; a full address elsewhere as it is.
std::string imageUrlForView(const std::string& path);

// The point targets among the rows' conditions, each condition counted for its own user or else
// `default_owner` (the list's user); nullopt takes the wish's user of each row as the default.
std::vector<PointsTarget> pointsTargetsOf(const std::vector<WishConditionRow>& rows,
                                          std::optional<int64_t> default_owner);

// Each wish's linked task of the viewer (the oldest live one) and the count of the other
// uncompleted live tasks linked to it, two statements for the whole list.
void fillLinkedTasks(pqxx::transaction_base& tx, std::vector<WishlistItem>& items, int64_t viewer,
                     platform::TimeZone zone);

// The estimate that orders locked point conditions: 0 for any other kind, the unknown estimate
// without project or required points, else the weeks for the condition's owner (its `user_id`,
// else `userID`) from its start date (an unreadable one counts every point).
double getConditionUnlockWeeks(pqxx::transaction_base& tx, int64_t user_id,
                               const UnlockConditionDisplay& condition,
                               UnlockWeeksCache* cache = nullptr);

// Puts one wish's shown conditions in their shown order (unlockConditionBefore), `userID` being
// the default owner of the estimates. Call it once `current_points`, `task_completed` and
// `weeks_text` are filled in.
void sortUnlockConditions(pqxx::transaction_base& tx,
                          std::vector<UnlockConditionDisplay>& conditions, int64_t user_id,
                          UnlockWeeksCache* cache = nullptr);

// The locked sort value of a wish (lockedSortValueFrom); a condition without `user_id` counts
// for the wish's own user, read from wishlist_items. `userID` is not used: the value is the same
// for every viewer.
double calculateLockedSortValue(pqxx::transaction_base& tx, int64_t user_id,
                                const WishlistItem& item, UnlockWeeksCache* cache = nullptr);

// The user's live wishes (completed ones only with `includeCompleted`) with their shown
// conditions in order, lock state, first locked condition and counts, each point condition's
// current points and weeks text, the user's linked task and the count of other uncompleted
// linked tasks; in no defined order. Fails when the wishes cannot be read; later failures only
// leave single fields out (logged).
platform::Result<std::vector<WishlistItem>> getWishlistItemsWithConditions(
    pqxx::transaction_base& tx, int64_t user_id, bool include_completed,
    UnlockWeeksCache* cache = nullptr);

// Whether a user may act on one wish: its own user, or the owner or a member of its live wish
// board. A wish that is not live is an error of kind kNotFound; other read failures of the wish
// are errors too; failures of the board reads only refuse access.
struct WishlistAccess {
  bool allowed = false;
  int64_t item_user_id = 0;
  std::optional<int64_t> board_id;
};
platform::Result<WishlistAccess> checkWishlistAccess(pqxx::transaction_base& tx,
                                                     int64_t wishlist_id, int64_t user_id);

// One live wish as a viewer sees it on its own: conditions default to the wish's user as owner,
// the image URL carries "?t=<unix seconds>" (unless it is a full "http..." address) and is left
// out when empty, the lock state is worked out from the shown conditions and then replaced by the
// unlock rule's verdict for the viewer when that succeeds, and the conditions are sorted for the
// viewer. No first-locked fields. nullopt when the wish is not live.
struct WishViewOptions {
  bool task_next_show_at = true;  // each task condition's next-show time
  bool linked_tasks = true;       // the viewer's linked task and the count of the others
  BadRowHandler on_bad_row;       // rows that do not read are skipped
};
platform::Result<std::optional<WishlistItem>> readWishlistItemForViewer(
    pqxx::transaction_base& tx, int64_t wish_id, int64_t viewer_id, const WishViewOptions& options,
    UnlockWeeksCache* cache = nullptr);

}  // namespace zentrik::wishlist
