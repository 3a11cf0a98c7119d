#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zentrik::wishlist {

// The weeks-to-unlock value that stands for "cannot be estimated" (no goal this week, a goal of
// 0, a failed read); shown as infinity.
constexpr double kUnlockWeeksUnknown = 99999;

// The Russian text shown beside a point condition: "" for 0 or less, "∞ недель" from 99999 on,
// "<1 недели" below 1, else the rounded count with its plural form ("1 неделя", "2 недели",
// "5 недель", "11 недель", "21 неделя").
std::string formatWeeksText(double weeks);

// Whether a shown condition is still locked: a task condition until its task is reported
// completed, a point condition until the current points reach the required ones; any other kind
// never.
bool isConditionLocked(std::string_view type, std::optional<bool> task_completed,
                       std::optional<double> current_points, std::optional<double> required_points);

// The same for any record with the fields of a shown condition (UnlockConditionDisplay).
template <typename Condition>
bool isConditionLocked(const Condition& c) {
  return isConditionLocked(c.type, c.task_completed, c.current_points, c.required_points);
}

}  // namespace zentrik::wishlist
