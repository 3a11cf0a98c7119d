#include "tasks/task_completion.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/config.h"
#include "journal/journal.h"
#include "platform/db/pool.h"
#include "platform/db/savepoint.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/text/whitespace.h"
#include "platform/worker_pool.h"
#include "tasks/repetition.h"
#include "tasks/task_completion_store.h"
#include "wishlist/reward_policy.h"
#include "wishlist/unlock.h"

namespace zentrik::tasks {
namespace {

using platform::Error;
using platform::logf;
using platform::Result;
using platform::Status;
using platform::db::underSavepoint;

// A zero period in the text form the database gives back ("0 days", "0"); the clock form
// ("00:00:00") is deliberately not one: it reads as no period at all and clears the next show.
bool isZeroPeriod(std::string_view period) {
  std::string_view t = platform::text::trimSpace(period);
  return t == "0" || (t.size() >= 2 && t[0] == '0' && t[1] == ' ');
}

// The echo of a counted completion's reward message; nothing waits for it, so its failure
// reaches only the log.
void echoRewardMessage(App& app, std::string text, int64_t user_id) {
  App* target = &app;
  auto echo = [target, text = std::move(text), user_id] {
    journal::sendMessageEcho(*target, user_id, text);
  };
  if (app.background) {
    app.background->post(std::move(echo));
  } else {
    echo();
  }
}

// The reward message's subtask part: the chosen live subtasks that carry a template, each with
// its own rewards. A failed read thins the message out; it never fails the completion.
std::vector<SubtaskInfo> loadChosenSubtasks(pqxx::transaction_base& tx, int64_t task_id,
                                            const std::vector<int64_t>& ids) {
  Result<std::vector<SubtaskInfo>> chosen = underSavepoint(tx, [&](pqxx::transaction_base& t) {
    return selectChosenSubtasks(
        t, task_id, ids, [](const std::string& e) { logf("Error scanning subtask: {}", e); });
  });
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
  auto rewards = underSavepoint(tx, [&](pqxx::transaction_base& t) {
    return selectRewardsOfSubtasks(
        t, sub_ids, [](const std::string& e) { logf("Error scanning subtask reward: {}", e); });
  });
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
  // Empty together with kReschedule when the repetition rule gave no time.
  std::optional<platform::Instant> next_show_at;
};

NextStep nextStepFor(const CompletionTask& task) {
  if (task.repetition_date && !platform::text::trimSpace(*task.repetition_date).empty()) {
    // Next show times are counted in TIMEZONE as it is set at this completion.
    core::ZoneInUse zone = core::zoneInUse(core::ZoneWarning::kLog);
    auto next =
        calculateNextShowAtFromRepetitionDate(*task.repetition_date, platform::nowIn(zone.zone));
    return {CompletionStep::kReschedule,
            next ? std::optional<platform::Instant>(next->instant) : std::nullopt};
  }
  if (task.repetition_period) {
    if (isZeroPeriod(*task.repetition_period)) return {CompletionStep::kZeroPeriod, std::nullopt};
    // Next show times are counted in TIMEZONE as it is set at this completion.
    core::ZoneInUse zone = core::zoneInUse(core::ZoneWarning::kLog);
    platform::ZonedTime from = platform::nowIn(zone.zone);
    logf("Calculating next_show_at for task {}: repetition_period='{}', fromDate={} (timezone: {})",
         task.id, *task.repetition_period, platform::describeInstant(from.instant, from.zone),
         zone.name);
    auto next = calculateNextShowAtFromRepetitionPeriod(*task.repetition_period, from);
    if (!next) {
      logf("Failed to calculate next_show_at for task {}: repetition_period='{}' returned nil",
           task.id, *task.repetition_period);
      return {CompletionStep::kReschedule, std::nullopt};
    }
    logf("Calculated next_show_at for task {}: {}", task.id,
         platform::describeInstant(next->instant, next->zone));
    return {CompletionStep::kReschedule, next->instant};
  }
  return {CompletionStep::kRetire, std::nullopt};
}

void removeDraft(pqxx::transaction_base& tx, int64_t task_id) {
  Status s =
      underSavepoint(tx, [&](pqxx::transaction_base& t) { return deleteDraftOfTask(t, task_id); });
  if (!s) logf("Error deleting draft for task {}: {}", task_id, s.error().message);
}

// The checks that refuse a completion. `refused` tells a refusal from a failure to check.
Status checkCompletion(pqxx::transaction_base& tx, const CompletionTask& task, int64_t user_id,
                       const CompleteTaskRequest& req, bool& refused) {
  if (task.wishlist_id) {
    Result<bool> unlocked = wishlist::checkWishlistUnlock(tx, *task.wishlist_id, user_id);
    if (!unlocked) {
      logf("Error checking wishlist unlock status: {}", unlocked.error().message);
      return platform::wrap("error checking wishlist unlock status: ", std::move(unlocked).error());
    }
    if (!*unlocked) {
      refused = true;
      return platform::errorf("cannot complete task: wishlist item is not unlocked");
    }
  }
  if (task.progression_base && !req.value) {
    refused = true;
    return platform::errorf("value is required when progression_base is set");
  }
  return {};
}

struct CompletionOutcome {
  // A check refused a user's completion after its draft was removed: that removal still commits.
  bool keep_draft_removal = false;
  // The reward message as the journal read it, echoed once the completion has committed.
  std::optional<std::string> echo;
};

Status executeOn(pqxx::dbtransaction& tx, int64_t task_id, int64_t user_id,
                 const CompleteTaskRequest& req, CompletionSource source,
                 CompletionOutcome& outcome) {
  Result<std::optional<CompletionTask>> found = selectTaskForCompletion(tx, task_id);
  if (!found) {
    logf("Error querying task: {}", found.error().message);
    return platform::wrap("error querying task: ", std::move(found).error());
  }
  // A task of another user answers exactly like a missing one.
  if (!*found || (*found)->user_id != user_id) return platform::errorf("task not found");
  const CompletionTask& task = **found;

  bool refused = false;
  if (source == CompletionSource::kRequest) {
    removeDraft(tx, task_id);
    if (Status checked = checkCompletion(tx, task, user_id, req, refused); !checked) {
      outcome.keep_draft_removal = refused;
      return checked;
    }
  } else {
    // Nobody is there to see a refusal at the end of the day: the draft stays and the task is
    // tried again the next night.
    if (Status checked = checkCompletion(tx, task, user_id, req, refused); !checked) return checked;
    removeDraft(tx, task_id);
  }

  Result<std::vector<Reward>> rewards = selectRewardsByPosition(
      tx, task_id, [](const std::string& e) { logf("Error scanning reward: {}", e); });
  if (!rewards) {
    logf("Error querying rewards: {}", rewards.error().message);
    return platform::wrap("error querying rewards: ", std::move(rewards).error());
  }

  std::vector<SubtaskInfo> subtasks;
  if (!req.children_task_ids.empty()) {
    subtasks = loadChosenSubtasks(tx, task_id, req.children_task_ids);
  }
  std::string message = buildRewardMessage(task.name, task.reward_message, task.progression_base,
                                           *rewards, req.value, subtasks);

  if (task.wishlist_id) {
    if (Status s = lockWishlistItem(tx, *task.wishlist_id); !s) {
      logf("Error completing wishlist item {}: {}", *task.wishlist_id, s.error().message);
      return platform::errorf("error completing wishlist item {}: {}", *task.wishlist_id,
                              s.error().message);
    }
  }

  NextStep next = nextStepFor(task);
  Result<bool> updated = updateTaskCompletion(tx, task_id, next.step, next.next_show_at);
  if (!updated) {
    logf("Error updating task completion: {}", updated.error().message);
    return platform::wrap("error updating task completion: ", std::move(updated).error());
  }
  // No live row left: a completion running at the same moment retired the task first.
  if (!*updated) return platform::errorf("task not found");

  // The points are stored with the completion that earns them, or not at all.
  Result<journal::ProcessedEntry> entry = journal::recordMessage(tx, message, user_id);
  if (!entry) return std::move(entry).error();
  outcome.echo = std::move(entry->raw);

  if (!req.children_task_ids.empty()) {
    Status s = underSavepoint(tx, [&](pqxx::transaction_base& t) {
      return countSubtaskCompletions(t, task_id, req.children_task_ids);
    });
    if (!s) logf("Error updating subtasks completion: {}", s.error().message);
  }

  if (task.wishlist_id) {
    const int64_t wish_id = *task.wishlist_id;
    if (Status s = completeWishlistItem(tx, wish_id); !s) {
      logf("Error completing wishlist item {}: {}", wish_id, s.error().message);
      return platform::errorf("error completing wishlist item {}: {}", wish_id, s.error().message);
    }
    logf("Wishlist item {} completed automatically after task {} completion", wish_id, task_id);
    wishlist::applyRewardPolicy(tx, wish_id, task_id);
  }
  return {};
}

}  // namespace

// Tells three outcomes apart: an error for a field that cannot be read, an empty optional when
// getArray yields no array, and otherwise the list, which may itself be empty. One bad element
// fails the whole list.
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

// The value stays optional, so a given 0 is distinct from no value and satisfies a task with a
// progression base. A missing id list and an empty one both mean that no subtasks were chosen.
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

Status executeTask(App& app, int64_t taskID, int64_t userID, const CompleteTaskRequest& req,
                   CompletionSource source) {
  if (!app.DB) return platform::errorf("error querying task: database not configured");
  bool leased = false;
  CompletionOutcome outcome;
  Status s = app.DB->withConnection([&](pqxx::connection& c) -> Status {
    leased = true;
    std::optional<pqxx::work> tx;
    try {
      tx.emplace(c);
    } catch (...) {
      platform::Error e = platform::db::errorFromCurrentException();
      logf("Error querying task: {}", e.message);
      return platform::wrap("error querying task: ", std::move(e));
    }
    Status done = executeOn(*tx, taskID, userID, req, source, outcome);
    if (!done && !outcome.keep_draft_removal) return done;  // rolled back as `tx` goes
    try {
      tx->commit();
    } catch (...) {
      platform::Error e = platform::db::errorFromCurrentException();
      if (!done) {
        logf("Error deleting draft for task {}: {}", taskID, e.message);
        return done;
      }
      logf("Error committing task completion: {}", e.message);
      return platform::wrap("error committing task completion: ", std::move(e));
    }
    return done;
  });
  if (!s && !leased) {
    // No connection to be had: the first statement could not run.
    logf("Error querying task: {}", s.error().message);
    return platform::wrap("error querying task: ", std::move(s).error());
  }
  if (s && outcome.echo) echoRewardMessage(app, std::move(*outcome.echo), userID);
  return s;
}

}  // namespace zentrik::tasks
