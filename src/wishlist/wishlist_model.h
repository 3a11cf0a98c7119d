#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace zentrik::wishlist {

// One unlock condition as every wish view shows it. Absent optionals are left out of the JSON; a
// present empty `weeks_text` is written (it says the target is reached).
struct UnlockConditionDisplay {
  int64_t id = 0;
  std::string type;  // "task_completion", "project_points", or "" for a row with neither link
  std::optional<int64_t> task_id;
  std::optional<std::string> task_name;
  std::optional<std::string> task_next_show_at;  // RFC 3339
  std::optional<int64_t> project_id;
  std::optional<std::string> project_name;
  std::optional<double> required_points;
  std::optional<std::string> start_date;  // "YYYY-MM-DD"
  int64_t display_order = 0;
  std::optional<double> current_points;
  std::optional<bool> task_completed;
  std::optional<int64_t> user_id;  // the condition owner
  std::optional<std::string> user_name;
  std::optional<std::string> weeks_text;
};

inline constexpr const char* kTaskCondition = "task_completion";
inline constexpr const char* kPointCondition = "project_points";

// The viewer's live task linked to a wish.
struct LinkedTask {
  int64_t id = 0;
  std::string name;
  int64_t completed = 0;                    // completion count
  std::optional<std::string> next_show_at;  // RFC 3339
  std::optional<int64_t> user_id;
};

// A wish as every wish view shows it. Counts are left out when 0, lists when empty, `is_ready`
// when false, `group_name` also when empty.
struct WishlistItem {
  int64_t id = 0;
  std::string name;
  std::optional<double> price;
  std::optional<std::string> image_url;
  std::optional<std::string> link;
  bool unlocked = false;
  bool completed = false;
  bool rejected = false;
  std::optional<UnlockConditionDisplay> first_locked_condition;
  int64_t more_locked_conditions = 0;
  int64_t locked_conditions_count = 0;
  std::vector<UnlockConditionDisplay> unlock_conditions;
  std::optional<LinkedTask> linked_task;
  int64_t tasks_count = 0;
  std::optional<std::string> group_name;
  bool is_ready = false;
};

// The answer of a wish list: `unlocked` and `locked` always written (empty lists, never null),
// `completed` left out when empty.
struct WishlistResponse {
  std::vector<WishlistItem> unlocked;
  std::vector<WishlistItem> locked;
  std::vector<WishlistItem> completed;
  int64_t completed_count = 0;
};

// The records in field order.
platform::OrderedJson toJson(const UnlockConditionDisplay& c);
platform::OrderedJson toJson(const LinkedTask& t);
platform::OrderedJson toJson(const WishlistItem& item);
platform::OrderedJson toJson(const WishlistResponse& response);
platform::OrderedJson toJson(const std::vector<WishlistItem>& items);

// The same records, byte for byte, written straight onto `out`, so that a list of wishes goes
// into its answer without a document of the whole answer (or into a document being built).
void writeWish(platform::JsonWriter& out, const WishlistItem& item);
void writeWishes(platform::JsonWriter& out, const std::vector<WishlistItem>& items);
void writeWishes(platform::JsonBuilder& out, const std::vector<WishlistItem>& items);
void writeWishlist(platform::JsonWriter& out, const WishlistResponse& response);

// The answer bodies of a wish list and of a list of wishes: the JSON text and its final "\n".
std::string wishlistBody(const WishlistResponse& response);
std::string wishesBody(const std::vector<WishlistItem>& items);

}  // namespace zentrik::wishlist
