#include "wishlist/unlock_rules.h"

#include <fmt/format.h>

#include <cmath>

namespace zentrik::wishlist {

std::string formatWeeksText(double weeks) {
  if (weeks == 0) return "";
  // NaN would pass every comparison below and reach the integer conversion; it is no estimate.
  if (std::isnan(weeks) || weeks >= kUnlockWeeksUnknown) return "∞ недель";
  if (weeks < 0) return "";
  if (weeks < 1) return "<1 недели";
  // Here 1 <= weeks < 99999, so the rounded value fits an int.
  const int n = static_cast<int>(std::round(weeks));
  const char* word = "недель";
  if (n % 100 >= 11 && n % 100 <= 14) {
    word = "недель";
  } else if (n % 10 == 1) {
    word = "неделя";
  } else if (n % 10 >= 2 && n % 10 <= 4) {
    word = "недели";
  }
  return fmt::format("{} {}", n, word);
}

bool isConditionLocked(std::string_view type, std::optional<bool> task_completed,
                       std::optional<double> current_points,
                       std::optional<double> required_points) {
  if (type == "task_completion") return !(task_completed && *task_completed);
  if (type == "project_points") {
    return !(current_points && required_points && *current_points >= *required_points);
  }
  return false;
}

}  // namespace zentrik::wishlist
