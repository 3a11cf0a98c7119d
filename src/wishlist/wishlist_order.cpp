/*
 * Orders wishes and their conditions, and picks the wishes shown beside the week's progress. It
 * runs no queries itself: weeks and sort values come from callbacks or from fields already filled
 * in, and are worked out before a sort starts, so the comparators only compare stored numbers.
 * Elements are moved into groups or value pairs, sorted and moved out again. The std::sort orders
 * end with the id, which keeps equal elements in a fixed order; completed wishes rely on a stable
 * sort instead.
 */
#include "wishlist/wishlist_order.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log.h"
#include "platform/numbers.h"
#include "wishlist/unlock_rules.h"

namespace zentrik::wishlist {
namespace {

// Rows with neither link are placed after the task and point conditions; the rule for the two
// real kinds alone would not give them a consistent place.
int kindRank(const UnlockConditionDisplay& c) {
  if (c.type == kTaskCondition) return 0;
  if (c.type == kPointCondition) return 1;
  return 2;
}

// An absent name equals an empty one and sorts first. The view borrows the optional's text, so it
// must not outlive it.
std::string_view nameOr(const std::optional<std::string>& name) {
  return name ? std::string_view(*name) : std::string_view();
}

bool isPointWithProject(const UnlockConditionDisplay& c) {
  return c.type == kPointCondition && c.project_id.has_value();
}

// The weeks behind a shown weeks text, for ordering the wishes beside the week's progress.
double weeksValue(std::string_view text) {
  // An empty text means the target is reached, so -1 puts it before 0.5 and 1. The texts must
  // match letter for letter; any other one shares the unknown value, which leaves the order among
  // those wishes to their names.
  if (text.empty()) return -1;
  if (text == "<1 недели") return 0.5;
  if (text == "1 неделя") return 1;
  return kUnlockWeeksUnknown;
}

// The text of the first locked condition wins, else that of the first point condition that has
// one. Without either the wish gets -1, the same as a reached target.
double weeksValueOf(const WishlistItem& w) {
  if (w.first_locked_condition && w.first_locked_condition->weeks_text) {
    return weeksValue(*w.first_locked_condition->weeks_text);
  }
  for (const UnlockConditionDisplay& c : w.unlock_conditions) {
    if (c.type == kPointCondition && c.weeks_text) return weeksValue(*c.weeks_text);
  }
  return weeksValue("");
}

// Projects come in ascending order, as std::map iterates by key; an empty table gives "map[]".
std::string formatGoalTable(const std::map<int64_t, double>& table) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [project, goal] : table) {
    if (!first) out += ' ';
    first = false;
    out += std::to_string(project) + ":" + platform::formatG(goal);
  }
  return out + "]";
}

const UnlockConditionDisplay* firstPointWithProject(const WishlistItem& w) {
  for (const UnlockConditionDisplay& c : w.unlock_conditions) {
    if (isPointWithProject(c)) return &c;
  }
  return nullptr;
}

// The point condition by which a wish is judged for the week, or null. A returned condition has a
// project id, so the caller may dereference it. A locked wish whose first locked condition has no
// project gives null, unless its locked count is 0. The pointer leads into `w` and is valid only
// while that stays unchanged.
const UnlockConditionDisplay* decidingCondition(const WishlistItem& w) {
  if (w.unlocked) return firstPointWithProject(w);
  if (w.first_locked_condition && w.first_locked_condition->project_id) {
    return &*w.first_locked_condition;
  }
  if (w.locked_conditions_count == 0) return firstPointWithProject(w);
  return nullptr;
}

}  // namespace

// Locked conditions come first, then tasks before points before the rest, then weeks or name, and
// last the id. It must stay a strict ordering, since std::sort relies on it.
bool unlockConditionBefore(const UnlockConditionDisplay& a, double a_weeks,
                           const UnlockConditionDisplay& b, double b_weeks) {
  const bool a_locked = isConditionLocked(a);
  const bool b_locked = isConditionLocked(b);
  if (a_locked != b_locked) return a_locked;
  const int a_kind = kindRank(a), b_kind = kindRank(b);
  if (a_kind != b_kind) return a_kind < b_kind;
  if (a_kind == 0) {
    if (nameOr(a.task_name) != nameOr(b.task_name))
      return nameOr(a.task_name) < nameOr(b.task_name);
  } else if (a_kind == 1) {
    // Both conditions have the same lock state here, so testing one is enough. Locked ones with 2
    // and 5 weeks sort by weeks whatever their names; met ones go straight to the project name.
    if (a_locked && a_weeks != b_weeks) return a_weeks < b_weeks;
    if (nameOr(a.project_name) != nameOr(b.project_name)) {
      return nameOr(a.project_name) < nameOr(b.project_name);
    }
  }
  return a.id < b.id;
}

void sortUnlockConditionsBy(std::vector<UnlockConditionDisplay>& conditions,
                            const std::function<double(const UnlockConditionDisplay&)>& weeks) {
  std::vector<std::pair<UnlockConditionDisplay, double>> keyed;
  keyed.reserve(conditions.size());
  for (UnlockConditionDisplay& c : conditions) {
    // The estimate is asked for only where the comparator reads it; the others get a 0 that is not
    // looked at. It has to be taken before the condition is moved on the next line.
    const double w = c.type == kPointCondition && isConditionLocked(c) ? weeks(c) : 0;
    keyed.emplace_back(std::move(c), w);
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return unlockConditionBefore(a.first, a.second, b.first, b.second);
  });
  conditions.clear();
  for (auto& [c, w] : keyed) conditions.push_back(std::move(c));
}

// The wish waits for its slowest point condition: estimates of 0, 3 and 8 weeks give 8. Without
// point conditions it returns kNoPointConditionSortValue, and with all of them met 0.
double lockedSortValueFrom(
    const WishlistItem& item,
    const std::function<std::optional<double>(const UnlockConditionDisplay&)>& estimate) {
  bool has_points = false;
  bool unmet = false;
  double largest = 0;
  for (const UnlockConditionDisplay& c : item.unlock_conditions) {
    if (c.type != kPointCondition) continue;
    has_points = true;
    // A condition without a target still counts as a point condition, but there is nothing to
    // estimate.
    if (!c.required_points) continue;
    std::optional<double> weeks = estimate(c);
    if (!weeks || *weeks == 0) continue;
    unmet = true;
    // Negative and unknown estimates do not raise the value.
    if (*weeks > 0 && *weeks < kUnlockWeeksUnknown) largest = std::max(largest, *weeks);
  }
  if (!has_points) return kNoPointConditionSortValue;
  return unmet ? largest : 0;
}

// An absent task_completed counts as not done.
bool hasOpenTaskCondition(const WishlistItem& item) {
  return std::any_of(item.unlock_conditions.begin(), item.unlock_conditions.end(),
                     [](const UnlockConditionDisplay& c) {
                       return c.type == kTaskCondition && !c.task_completed.value_or(false);
                     });
}

// Locked wishes that wait only for points come before those with an open task, whatever their
// values: points wishes with 2 and 1 and a task wish with 0 give 1, 2, 0. Only the two open lists
// of `out` are set, so the caller fills in the completed count itself.
void orderOpenWishes(std::vector<WishlistItem> items,
                     const std::function<double(const WishlistItem&)>& sort_value,
                     WishlistResponse& out) {
  std::vector<WishlistItem> unlocked;
  std::vector<std::pair<WishlistItem, double>> waiting_points, waiting_tasks;
  for (WishlistItem& w : items) {
    if (w.unlocked) {
      unlocked.push_back(std::move(w));
      continue;
    }
    // The value and the group must both be settled before the wish is moved into its group.
    const double v = sort_value(w);
    auto& group = hasOpenTaskCondition(w) ? waiting_tasks : waiting_points;
    group.emplace_back(std::move(w), v);
  }
  std::sort(unlocked.begin(), unlocked.end(), [](const WishlistItem& a, const WishlistItem& b) {
    // A missing price counts as 0, so such wishes stand among the cheapest.
    const double pa = a.price.value_or(0), pb = b.price.value_or(0);
    if (pa != pb) return pa < pb;
    return a.id < b.id;
  });
  auto by_value = [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return a.first.id < b.first.id;
  };
  std::sort(waiting_points.begin(), waiting_points.end(), by_value);
  std::sort(waiting_tasks.begin(), waiting_tasks.end(), by_value);
  out.unlocked = std::move(unlocked);
  out.locked.clear();
  for (auto& [w, v] : waiting_points) out.locked.push_back(std::move(w));
  for (auto& [w, v] : waiting_tasks) out.locked.push_back(std::move(w));
}

std::vector<WishlistItem> orderCompletedWishes(std::vector<WishlistItem> items) {
  std::vector<WishlistItem> out;
  for (WishlistItem& w : items) {
    if (w.completed) out.push_back(std::move(w));
  }
  // Equal prices, missing ones counted as 0, keep the order in which the wishes came in.
  std::stable_sort(out.begin(), out.end(), [](const WishlistItem& a, const WishlistItem& b) {
    return a.price.value_or(0) > b.price.value_or(0);
  });
  return out;
}

std::vector<WishlistItem> filterWishesForWeekProgress(
    const std::vector<WishlistItem>& wishes,
    const std::map<int64_t, double>& project_min_goal_scores) {
  platform::logf("filterWishesForWeekProgress: total wishes={}, projectMinGoalScores={}",
                 wishes.size(), formatGoalTable(project_min_goal_scores));
  std::vector<WishlistItem> selected;
  for (const WishlistItem& w : wishes) {
    if (w.completed) continue;
    const UnlockConditionDisplay* c = decidingCondition(w);
    // A project id of 0 is treated as no project.
    if (c == nullptr || *c->project_id == 0) continue;

    auto goal = project_min_goal_scores.find(*c->project_id);
    // One seventh of the project's goal is the room above the target in which a wish is still
    // ready. With a goal of 70 that is 10: for 100 required points, 105 is ready, 99 and 111 are
    // not. Without a goal only an exact hit is ready.
    const double daily_score = (goal == project_min_goal_scores.end() ? 0 : goal->second) / 7;
    const double required = c->required_points.value_or(0);
    const double current = c->current_points.value_or(0);
    const double overflow = current - required;
    platform::logf(
        "  Wish id={} name='{}' unlocked={} lockedCount={} projectID={} required={} current={} "
        "overflow={} dailyScore={}",
        w.id, w.name, w.unlocked, w.locked_conditions_count, *c->project_id,
        platform::formatF(required, 2), platform::formatF(current, 2),
        platform::formatF(overflow, 2), platform::formatF(daily_score, 2));
    const bool ready = 0 <= overflow && overflow <= daily_score;

    // Three outcomes: empty skips the wish, true adds it as ready, false adds it as an ordinary
    // one. More than one locked condition is ruled out before readiness is looked at, so a met
    // deciding condition does not help there.
    std::optional<bool> chosen_ready;
    if (w.unlocked) {
      if (ready) {
        platform::logf("    -> ADDED as ready (unlocked)");
        chosen_ready = true;
      } else {
        platform::logf("    -> SKIPPED (unlocked but overflow out of range)");
      }
    } else if (w.locked_conditions_count > 1) {
      platform::logf("    -> SKIPPED (lockedCount > 1)");
    } else if (ready) {
      platform::logf("    -> ADDED as ready (locked but condition met)");
      chosen_ready = true;
    } else if (w.locked_conditions_count == 1) {
      const std::string text = c->weeks_text.value_or("");
      platform::logf("    weeksText='{}'", text);
      // Exactly one condition is left, and the wish is taken only if its text says a week or less.
      if (text == "1 неделя" || text == "<1 недели") {
        platform::logf("    -> ADDED as normal (weeks match)");
        chosen_ready = false;
      } else {
        platform::logf("    -> SKIPPED (weeks don't match)");
      }
    } else {
      platform::logf("    -> SKIPPED (lockedCount != 1 and not ready)");
    }
    if (chosen_ready) {
      // A copy is stored, since the input is const; is_ready is set on that copy alone.
      selected.push_back(w);
      if (*chosen_ready) selected.back().is_ready = true;
    }
  }

  std::vector<std::pair<WishlistItem, double>> keyed;
  for (WishlistItem& w : selected) {
    // Read before the move, which would leave the wish without its conditions.
    const double v = weeksValueOf(w);
    keyed.emplace_back(std::move(w), v);
  }
  // Ready wishes lead, then fewer weeks, then name and id.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first.is_ready != b.first.is_ready) return a.first.is_ready;
    if (a.second != b.second) return a.second < b.second;
    if (a.first.name != b.first.name) return a.first.name < b.first.name;
    return a.first.id < b.first.id;
  });
  std::vector<WishlistItem> out;
  for (auto& [w, v] : keyed) out.push_back(std::move(w));

  platform::logf("filterWishesForWeekProgress: returning {} wishes", out.size());
  for (const WishlistItem& w : out) {
    platform::logf("  Result: id={} name='{}' isReady={}", w.id, w.name, w.is_ready);
  }
  return out;
}

}  // namespace zentrik::wishlist
