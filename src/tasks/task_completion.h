#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace zentrik::tasks {

using core::App;

// The body of both completion routes, and what the end-of-day run completes a draft with.
struct CompleteTaskRequest {
  std::optional<double> value;             // the progression value: how much was done
  std::vector<int64_t> children_task_ids;  // the chosen subtasks; absent and [] mean the same
};

// A list of ids in a JSON body: nullopt when the key is absent or null, [] when empty. A null
// element reads as 0, which no row has.
platform::Result<std::optional<std::vector<int64_t>>> readTaskIdList(
    const platform::OrderedJson& object, std::string_view name);

// Reads a completion body: a JSON object (or null); unknown keys are ignored, null counts as
// absent. An empty body is an error, as for every JSON body.
platform::Result<CompleteTaskRequest> parseCompleteTaskRequest(std::string_view body);

// Who asks for a completion: the order of the draft removal and the checks follows from it.
enum class CompletionSource {
  kRequest,   // a user's own: the draft goes first, also when a check then refuses
  kEndOfDay,  // the end-of-day run: a draft whose task a check refuses stays for the next run
};

// Completes a live task of `userID` in one transaction: removes its draft, checks the linked
// wish and the progression value, moves the task on by its repetition rule (or retires a one-off
// task), stores the reward message in the journal, counts the chosen subtasks, completes the
// linked wish and applies its reward policy. Either all of it commits or none of it does (a
// refusal of a user's own completion commits the draft removal alone); the reward message is
// echoed to the user's chat on app.background after the commit. The error texts are the ones the
// completion routes map to statuses: "task not found", "cannot complete task: wishlist item is
// not unlocked", "value is required when progression_base is set", "error querying task: ...",
// "error checking wishlist unlock status: ...", "error querying rewards: ...", "error updating
// task completion: ...", "error inserting data: ...", "error completing wishlist item <id>: ...",
// "error committing task completion: ...".
platform::Status executeTask(App& app, int64_t task_id, int64_t user_id,
                             const CompleteTaskRequest& req,
                             CompletionSource source = CompletionSource::kRequest);

}  // namespace zentrik::tasks
