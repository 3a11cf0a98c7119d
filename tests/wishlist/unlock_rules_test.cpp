/*
 * Pins two rules of the wish list with tables of inputs and wanted results: the Russian text for a
 * number of weeks, and whether a condition still locks its wish. Neither test touches a database
 * or a fixture, and a mismatch prints the input that caused it.
 */
#include "wishlist/unlock_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zentrik::wishlist {
namespace {

// The plural follows the rounded number and halves round up, so 2.5 reads as 3. The limit looks at
// the value before rounding: 99998.6 still prints 99999, while an input of 99999 prints the
// infinity sign.
TEST(WeeksTextTest, RussianPluralsAndSpecialValues) {
  struct Case {
    double weeks;
    const char* want;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {-0.0, ""},
      {-3, ""},
      {0.3, "<1 недели"},
      {0.999, "<1 недели"},
      {1, "1 неделя"},
      {1.49, "1 неделя"},
      {1.5, "2 недели"},
      {2.5, "3 недели"},
      {3, "3 недели"},
      {4, "4 недели"},
      {5, "5 недель"},
      {11, "11 недель"},
      {12, "12 недель"},
      {13, "13 недель"},
      {14, "14 недель"},
      {20, "20 недель"},
      {21, "21 неделя"},
      {22, "22 недели"},
      {25, "25 недель"},
      {101, "101 неделя"},
      {111, "111 недель"},
      {112, "112 недель"},
      {99998.4, "99998 недель"},
      {99998.6, "99999 недель"},
      {99999, "∞ недель"},
      {1e300, "∞ недель"},
      {std::numeric_limits<double>::infinity(), "∞ недель"},
      {std::nan(""), "∞ недель"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatWeeksText(c.weeks), c.want) << c.weeks;
}

struct Shown {
  std::string type;
  std::optional<bool> task_completed;
  std::optional<double> current_points;
  std::optional<double> required_points;
};

// A missing value locks a known kind, reaching the required points exactly unlocks it, and an
// unknown or empty kind never locks.
TEST(ConditionLockTest, ByKind) {
  struct Case {
    Shown c;
    bool locked;
  };
  const std::vector<Case> cases = {
      {{"task_completion", std::nullopt, std::nullopt, std::nullopt}, true},
      {{"task_completion", false, std::nullopt, std::nullopt}, true},
      {{"task_completion", true, std::nullopt, std::nullopt}, false},
      {{"project_points", std::nullopt, std::nullopt, 100.0}, true},
      {{"project_points", std::nullopt, 100.0, std::nullopt}, true},
      {{"project_points", std::nullopt, 99.99, 100.0}, true},
      {{"project_points", std::nullopt, 100.0, 100.0}, false},
      {{"project_points", std::nullopt, 250.0, 100.0}, false},
      {{"", std::nullopt, std::nullopt, std::nullopt}, false},
      {{"something_else", false, 0.0, 100.0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isConditionLocked(c.c), c.locked) << c.c.type;
}

}  // namespace
}  // namespace zentrik::wishlist
