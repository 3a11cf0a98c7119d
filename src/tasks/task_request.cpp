/*
 * Reads the JSON body of a task save into plain records and applies the checks that need no
 * database. Parsing goes from the task down through its lists, with one small reader for each kind
 * of list element, and fails with the first error found. The remaining functions take the parsed
 * record and return either a refusal text or the values to store, leaving the record unchanged.
 */
#include "tasks/task_request.h"

#include <utility>

#include "platform/json.h"
#include "platform/text/whitespace.h"

namespace zentrik::tasks {
namespace {

using platform::OrderedJson;
using platform::readArrayInto;
using platform::readInto;
using platform::Result;
using platform::Status;

// Each object reader calls this first, so a list element such as a bare number fails with its type
// named before any member is looked up.
Status requireObject(const OrderedJson& element, std::string_view field) {
  if (element.is_object()) return {};
  return platform::errorf("json: cannot unmarshal {} into Go struct field of type {}",
                          element.type_name(), field);
}

Status readReward(const OrderedJson& o, RewardRequest& r) {
  if (Status s = requireObject(o, "RewardRequest"); !s) return s;
  if (Status s = readInto(o, "position", r.position, platform::getInt64); !s) return s;
  if (Status s = readInto(o, "project_name", r.project_name, platform::getString); !s) return s;
  if (Status s = readInto(o, "value", r.value, platform::getDouble); !s) return s;
  return readInto(o, "use_progression", r.use_progression, platform::getBool);
}

Status readSubtask(const OrderedJson& o, SubtaskRequest& st) {
  if (Status s = requireObject(o, "SubtaskRequest"); !s) return s;
  if (Status s = readInto(o, "id", st.id, platform::getOptionalInt64); !s) return s;
  if (Status s = readInto(o, "name", st.name, platform::getOptionalString); !s) return s;
  if (Status s = readInto(o, "reward_message", st.reward_message, platform::getOptionalString); !s)
    return s;
  if (Status s = readInto(o, "position", st.position, platform::getOptionalInt64); !s) return s;
  return readArrayInto(o, "rewards", st.rewards, readReward);
}

Status readPurchaseBoard(const OrderedJson& o, PurchaseBoardRequest& b) {
  if (Status s = requireObject(o, "PurchaseBoardRequest"); !s) return s;
  if (Status s = readInto(o, "board_id", b.board_id, platform::getInt64); !s) return s;
  return readInto(o, "group_name", b.group_name, platform::getOptionalString);
}

// The list element is itself the number, so it is converted directly instead of being looked up by
// key; the name passed along labels the error.
Status readDictionaryId(const OrderedJson& o, int64_t& id) {
  Result<int64_t> r = platform::asInt64(o, "dictionary_ids");
  if (!r) return std::move(r).error();
  id = *r;
  return {};
}

// Expects text that is already trimmed. "0 day" passes; "0", "00 day" and "0.5 week" do not,
// because the second character must be a space.
bool startsWithZeroStep(std::string_view trimmed) {
  return trimmed.size() >= 2 && trimmed[0] == '0' && trimmed[1] == ' ';
}

// Absent and blank text both come out empty, which leaves callers a single case to test.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? std::string(platform::text::trimSpace(*text)) : std::string();
}

}  // namespace

Result<TaskRequest> parseTaskRequest(std::string_view body) {
  return platform::parseRecord<TaskRequest>(body, [](const OrderedJson& o, TaskRequest& req) {
    // The reads in the braces run in the order written, and all of them run even after one has
    // failed; the earliest failure is the one reported.
    return platform::firstFailure({
        readInto(o, "name", req.name, platform::getString),
        readInto(o, "progression_base", req.progression_base, platform::getOptionalDouble),
        readInto(o, "reward_message", req.reward_message, platform::getOptionalString),
        readInto(o, "repetition_period", req.repetition_period, platform::getOptionalString),
        readInto(o, "repetition_date", req.repetition_date, platform::getOptionalString),
        readInto(o, "wishlist_id", req.wishlist_id, platform::getOptionalInt64),
        readInto(o, "reward_policy", req.reward_policy, platform::getOptionalString),
        readInto(o, "group_name", req.group_name, platform::getOptionalString),
        readArrayInto(o, "rewards", req.rewards, readReward),
        readArrayInto(o, "subtasks", req.subtasks, readSubtask),
        readInto(o, "is_test", req.is_test, platform::getBool),
        readInto(o, "words_count", req.words_count, platform::getOptionalInt64),
        readInto(o, "max_cards", req.max_cards, platform::getOptionalInt64),
        readArrayInto(o, "dictionary_ids", req.dictionary_ids, readDictionaryId),
        readInto(o, "is_purchase", req.is_purchase, platform::getBool),
        readArrayInto(o, "purchase_boards", req.purchase_boards, readPurchaseBoard),
    });
  });
}

std::optional<std::string> checkTaskRequest(const TaskRequest& req) {
  if (platform::text::trimSpace(req.name).empty()) {
    return "Task name is required and must be at least 1 character";
  }
  for (const RewardRequest& r : req.rewards) {
    if (platform::text::trimSpace(r.project_name).empty()) {
      return "Project name is required for all rewards";
    }
  }
  return std::nullopt;
}

// With "0 day" and "0 week" the request passes, and so it does with both fields blank. "0 day"
// alone is refused, because the empty date fails the zero test, and so is "7 days" with any date.
std::optional<std::string> checkWishTaskRules(const TaskRequest& req) {
  const std::string period = trimmed(req.repetition_period);
  const std::string date = trimmed(req.repetition_date);
  if (!period.empty() || !date.empty()) {
    // Only "no repetition" spelled as zero steps in both fields passes.
    if (!startsWithZeroStep(period) || !startsWithZeroStep(date)) {
      return "Tasks linked to wishlist items cannot be periodic";
    }
  }
  // Presence is what counts here: a base of 0 is refused too.
  if (req.progression_base) return "Tasks linked to wishlist items cannot have progression";
  return std::nullopt;
}

std::string creationRewardPolicy(const std::optional<std::string>& sent) {
  if (sent && (*sent == "personal" || *sent == "general")) return *sent;
  return "personal";
}

// At most one of the two results is set. "7 days" sent with "1 week" gives the period alone, and a
// wish task's "0 day" and "0 week" give the period "0 day". Blank fields set neither.
RepetitionChoice chooseRepetition(const TaskRequest& req) {
  RepetitionChoice out;
  std::string period = trimmed(req.repetition_period);
  std::string date = trimmed(req.repetition_date);
  if (!period.empty()) {
    out.period = std::move(period);
  } else if (!date.empty()) {
    out.date = std::move(date);
  }
  return out;
}

}  // namespace zentrik::tasks
