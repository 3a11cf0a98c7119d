#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zentrik::wishlist {

// One unlock condition in a wish body. `id` names an existing condition row; only the update
// looks at it, to leave other owners' conditions alone.
struct UnlockConditionRequest {
  std::optional<int64_t> id;
  std::string type;
  std::optional<int64_t> task_id;
  std::optional<int64_t> project_id;
  std::optional<double> required_points;
  std::optional<std::string> start_date;
  std::optional<int32_t> display_order;
};

// The body of creating or updating a wish (also of creating a wish on a board). Absent and null
// keys are absent; `unlock_conditions` is nullopt when the key is absent or null, which the
// handlers log before treating it as the empty list.
struct WishlistRequest {
  std::string name;
  std::optional<double> price;
  std::optional<std::string> link;
  std::optional<std::string> group_name;
  std::optional<std::vector<UnlockConditionRequest>> unlock_conditions;
};

// The body of the weeks calculation for a point condition being edited.
struct CalculateWeeksRequest {
  int64_t project_id = 0;
  double required_points = 0;
  std::string start_date;
  int64_t condition_user_id = 0;
};

// Read the way a JSON decoder fills the record: keys matched exactly, else without regard to
// case; unknown keys ignored; a null list element is a condition with no fields. A value of the
// wrong type, or a number that does not fit its field (a display order beyond the 32-bit column
// among them), fails.
platform::Result<WishlistRequest> parseWishlistRequest(std::string_view body);
platform::Result<CalculateWeeksRequest> parseCalculateWeeksRequest(std::string_view body);

}  // namespace zentrik::wishlist
