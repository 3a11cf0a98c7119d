#include "tasks/task_completion.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "journal/journal.h"
#include "journal/whitespace.h"
#include "platform/db/pool.h"
#include "platform/env.h"
#include "platform/executor.h"
#include "platform/json.h"
#include "platform/log.h"
#include "tasks/repetition.h"
#include "tasks/task_completion_store.h"
#include "wishlist/unlock.h"

namespace zentrik::tasks {
namespace {

using platform::Error;
using platform::logf;
using platform::Result;
using platform::Status;

// TIMEZONE as completion counts next show times in it, read at each completion.
struct CompletionZone {
  platform::TimeZone zone;
  std::string name;
};

CompletionZone completionZone() {
  std::string name = platform::getEnv("TIMEZONE", "UTC");
  Result<platform::TimeZone> zone = platform::loadZone(name);
  if (zone) return {*zone, std::move(name)};
  logf("Warning: Invalid timezone '{}': {}. Using UTC instead.", name, zone.error().message);
  return {platform::utcZone(), "UTC"};
}

// "2025-03-14 21:05:09.5 +0300 MSK": date, clock, numeric offset and zone abbreviation.
std::string describeTime(platform::Instant t, platform::TimeZone zone) {
  platform::LocalTime lt = platform::localTime(t, zone);
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", lt.year, lt.month, lt.day,
                                lt.hour, lt.minute, lt.second);
  if (lt.microsecond != 0) {
    std::string frac = fmt::format("{:06}", lt.microsecond);
    while (frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  const int64_t minutes = lt.utc_offset.count() / 60;
  out += fmt::format(" {}{:02}{:02}", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                     std::abs(minutes) % 60);
  std::string abbrev = "UTC";
  if (zone != nullptr) abbrev = zone->get_info(std::chrono::floor<std::chrono::seconds>(t)).abbrev;
  return out + " " + abbrev;
}

// A zero period in the text form the database gives back ("0 days", "0"); the clock form
// ("00:00:00") is deliberately not one: it reads as no period at all and clears the next show.
bool isZeroPeriod(std::string_view period) {
  std::string_view t = journal::trimSpace(period);
  return t == "0" || (t.size() >= 2 && t[0] == '0' && t[1] == ' ');
}

// The journal stores the message (when it holds a token) and echoes it to the user's chat.
// Nothing waits for it, so its failure reaches only the log.
void recordRewardMessage(App& app, std::string message, int64_t user_id) {
  App* target = &app;
  auto record = [target, message = std::move(message), user_id] {
    Result<journal::ProcessedEntry> entry = journal::processMessage(*target, message, user_id);
    if (!entry) logf("Error sending message to Telegram: {}", entry.error().message);
  };
  if (app.background) {
    app.background->post(std::move(record));
  } else {
    record();  // no executor (a bare App): the points must not be lost
  }
}

// The reward message's subtask part: the chosen live subtasks that carry a template, each with
// its own rewards. A failed read thins the message out; it never fails the completion.
std::vector<SubtaskInfo> loadChosenSubtasks(pqxx::transaction_base& tx, int64_t task_id,
                                            const std::vector<int64_t>& ids) {
  Result<std::vector<SubtaskInfo>> chosen = selectChosenSubtasks(
      tx, task_id, ids, [](const std::string& e) { logf("Error scanning subtask: {}", e); });
  if (!chosen) {
    logf("Error querying subtasks: {}", chosen.error().message);
    return {};
  }
  std::vector<SubtaskInfo> with_template;
  for (SubtaskInfo& s : *chosen) {
    if (s.rewardMessage && !s.rewardMessage->empty()) with_template.push_back(std::move(s));
  }
  if (with_template.empty()) return with_template;

  std::vector<int64_t> sub_ids;
  std::map<int64_t, size_t> index;
  for (size_t i = 0; i < with_template.size(); ++i) {
    sub_ids.push_back(with_template[i].id);
    index.emplace(with_template[i].id, i);
  }
  auto rewards = selectRewardsOfSubtasks(
      tx, sub_ids, [](const std::string& e) { logf("Error scanning subtask reward: {}", e); });
  if (!rewards) {
    logf("Error querying subtask rewards batch: {}", rewards.error().message);
    return with_template;
  }
  for (auto& [owner, reward] : *rewards) {
    auto it = index.find(owner);
    if (it != index.end()) with_template[it->second].rewards.push_back(std::move(reward));
  }
  return with_template;
}

struct NextStep {
  CompletionStep step;
  std::optional<platform::Instant> next_show_at;
};

NextStep nextStepFor(const CompletionTask& task) {
  if (task.repetition_date && !journal::trimSpace(*task.repetition_date).empty()) {
    CompletionZone zone = completionZone();
    auto next =
        calculateNextShowAtFromRepetitionDate(*task.repetition_date, platform::nowIn(zone.zone));
    return {CompletionStep::kReschedule,
            next ? std::optional<platform::Instant>(next->instant) : std::nullopt};
  }
  if (task.repetition_period) {
    if (isZeroPeriod(*task.repetition_period)) return {CompletionStep::kZeroPeriod, std::nullopt};
    CompletionZone zone = completionZone();
    platform::ZonedTime from = platform::nowIn(zone.zone);
    logf("Calculating next_show_at for task {}: repetition_period='{}', fromDate={} (timezone: {})",
         task.id, *task.repetition_period, describeTime(from.instant, from.zone), zone.name);
    auto next = calculateNextShowAtFromRepetitionPeriod(*task.repetition_period, from);
    if (!next) {
      logf("Failed to calculate next_show_at for task {}: repetition_period='{}' returned nil",
           task.id, *task.repetition_period);
      return {CompletionStep::kReschedule, std::nullopt};
    }
    logf("Calculated next_show_at for task {}: {}", task.id,
         describeTime(next->instant, next->zone));
    return {CompletionStep::kReschedule, next->instant};
  }
  return {CompletionStep::kRetire, std::nullopt};
}

void applyRewardPolicy(pqxx::transaction_base& tx, int64_t wishlistItemID,
                       int64_t completedTaskID) {
  auto tasks = selectLiveTasksOfWish(tx, wishlistItemID, completedTaskID, [](const std::string& e) {
    logf("Error scanning task: {}", e);
  });
  if (!tasks) {
    logf("Error querying tasks for wishlist item {}: {}", wishlistItemID, tasks.error().message);
    return;
  }
  for (const WishLinkedTask& t : *tasks) {
    const std::string policy = t.reward_policy.value_or("personal");
    if (policy == "personal") {
      if (Status s = softDeleteTaskById(tx, t.id); !s) {
        logf("Error deleting task {}: {}", t.id, s.error().message);
      } else {
        logf(
            "Task {} deleted because wishlist item {} was completed by another user (personal "
            "policy)",
            t.id, wishlistItemID);
      }
    } else if (policy == "general") {
      if (Status s = countTaskCompletion(tx, t.id); !s) {
        logf("Error completing task {}: {}", t.id, s.error().message);
      } else {
        logf("Task {} completed automatically after wishlist item {} completion (general policy)",
             t.id, wishlistItemID);
      }
    }
  }
}

Status executeOn(App& app, pqxx::transaction_base& tx, int64_t taskID, int64_t userID,
                 const CompleteTaskRequest& req) {
  Result<std::optional<CompletionTask>> found = selectTaskForCompletion(tx, taskID);
  if (!found) {
    logf("Error querying task: {}", found.error().message);
    return platform::wrap("error querying task: ", std::move(found).error());
  }
  // A task of another user answers exactly like a missing one.
  if (!*found || (*found)->user_id != userID) return platform::errorf("task not found");
  const CompletionTask& task = **found;

  if (Status s = deleteDraftOfTask(tx, taskID); !s) {
    logf("Error deleting draft for task {}: {}", taskID, s.error().message);
  }

  if (task.wishlist_id) {
    Result<bool> unlocked = wishlist::checkWishlistUnlock(tx, *task.wishlist_id, userID);
    if (!unlocked) {
      logf("Error checking wishlist unlock status: {}", unlocked.error().message);
      return platform::wrap("error checking wishlist unlock status: ", std::move(unlocked).error());
    }
    if (!*unlocked) return platform::errorf("cannot complete task: wishlist item is not unlocked");
  }

  if (task.progression_base && !req.value) {
    return platform::errorf("value is required when progression_base is set");
  }

  Result<std::vector<Reward>> rewards = selectRewardsByPosition(
      tx, taskID, [](const std::string& e) { logf("Error scanning reward: {}", e); });
  if (!rewards) {
    logf("Error querying rewards: {}", rewards.error().message);
    return platform::wrap("error querying rewards: ", std::move(rewards).error());
  }

  std::vector<SubtaskInfo> subtasks;
  if (!req.children_task_ids.empty()) {
    subtasks = loadChosenSubtasks(tx, taskID, req.children_task_ids);
  }
  std::string message = buildRewardMessage(task.name, task.reward_message, task.progression_base,
                                           *rewards, req.value, subtasks);

  NextStep next = nextStepFor(task);
  Result<bool> updated = updateTaskCompletion(tx, taskID, next.step, next.next_show_at);
  if (!updated) {
    logf("Error updating task completion: {}", updated.error().message);
    return platform::wrap("error updating task completion: ", std::move(updated).error());
  }
  // No live row left: a completion running at the same moment retired the task first.
  if (!*updated) return platform::errorf("task not found");

  // Handed over only once the completion is counted, so a failed completion records no points
  // that a retry would record a second time.
  recordRewardMessage(app, std::move(message), userID);

  if (!req.children_task_ids.empty()) {
    if (Status s = countSubtaskCompletions(tx, taskID, req.children_task_ids); !s) {
      logf("Error updating subtasks completion: {}", s.error().message);
    }
  }

  if (task.wishlist_id) {
    const int64_t wish_id = *task.wishlist_id;
    if (Status s = completeWishlistItem(tx, wish_id); !s) {
      logf("Error completing wishlist item {}: {}", wish_id, s.error().message);
    } else {
      logf("Wishlist item {} completed automatically after task {} completion", wish_id, taskID);
      applyRewardPolicy(tx, wish_id, taskID);
    }
  }
  return {};
}

}  // namespace

Result<std::optional<std::vector<int64_t>>> readTaskIdList(const platform::OrderedJson& object,
                                                           std::string_view name) {
  Result<const platform::OrderedJson*> array = platform::getArray(object, name);
  if (!array) return std::move(array).error();
  if (*array == nullptr) return std::optional<std::vector<int64_t>>();
  std::vector<int64_t> ids;
  for (const platform::OrderedJson& element : **array) {
    // A null element decodes as 0, which no task has.
    if (element.is_null()) {
      ids.push_back(0);
      continue;
    }
    Result<int64_t> id = platform::asInt64(element, name);
    if (!id) return std::move(id).error();
    ids.push_back(*id);
  }
  return std::optional<std::vector<int64_t>>(std::move(ids));
}

Result<CompleteTaskRequest> parseCompleteTaskRequest(std::string_view body) {
  Result<platform::OrderedJson> object = platform::parseJsonObject(body);
  if (!object) return std::move(object).error();
  CompleteTaskRequest req;
  Result<std::optional<double>> value = platform::getOptionalDouble(*object, "value");
  if (!value) return std::move(value).error();
  req.value = *value;
  auto ids = readTaskIdList(*object, "children_task_ids");
  if (!ids) return std::move(ids).error();
  if (*ids) req.children_task_ids = std::move(**ids);
  return req;
}

Status executeTask(App& app, int64_t taskID, int64_t userID, const CompleteTaskRequest& req) {
  if (!app.DB) return platform::errorf("error querying task: database not configured");
  bool ran = false;
  Status s = app.DB->exec([&](pqxx::nontransaction& tx) {
    ran = true;
    return executeOn(app, tx, taskID, userID, req);
  });
  if (!s && !ran) {
    // No connection to be had: the first statement could not run.
    logf("Error querying task: {}", s.error().message);
    return platform::wrap("error querying task: ", std::move(s).error());
  }
  return s;
}

void processWishlistRewardPolicy(App& app, int64_t wishlistItemID, int64_t completedTaskID) {
  if (!app.DB) return;
  // Only a connection that cannot be lent fails here; the statements log their own failures.
  Status s = app.DB->exec(
      [&](pqxx::nontransaction& tx) { applyRewardPolicy(tx, wishlistItemID, completedTaskID); });
  if (!s) {
    logf("Error querying tasks for wishlist item {}: {}", wishlistItemID, s.error().message);
  }
}

}  // namespace zentrik::tasks
