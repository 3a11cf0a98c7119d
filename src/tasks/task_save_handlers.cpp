/*
 * Creates and replaces tasks from a request body and answers with the stored task read back. Both
 * handlers parse and check the body and look up what they need about a linked wish before the
 * write transaction starts, then do their writes in a single saveInTransaction call. The helpers
 * inside it return an error whose kind and text are the final answer, so a refusal at any depth
 * ends the transaction and reaches the caller through respond. Once the commit has succeeded, the
 * group suggestions are refreshed and the reply is read.
 */
#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/reply.h"
#include "journal/group_suggestions.h"
#include "platform/db/transaction.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text/whitespace.h"
#include "platform/time.h"
#include "tasks/repetition.h"
#include "tasks/task_handlers.h"
#include "tasks/task_model.h"
#include "tasks/task_request.h"
#include "tasks/task_save_store.h"
#include "tasks/task_store.h"
#include "wishlist/wishlist_store.h"

namespace zentrik::tasks {
namespace {

using core::sendErrorWithCORS;
using platform::Error;
using platform::Result;
using platform::Status;

// The $name mark is stored as part of the message; nothing in the saving steps replaces it.
constexpr std::string_view kWishTaskDefaultTemplate = "Выполнить желание: $name";

// Answers decided while saving: the kind picks the status (respond), the text is the message
// (already logged where the text says so).
Error invalid(std::string text) {
  return platform::errorOfKind(platform::ErrorKind::kInvalidInput, std::move(text));
}
Error notFound(std::string text) {
  return platform::errorOfKind(platform::ErrorKind::kNotFound, std::move(text));
}
Error internal(std::string text) {
  return platform::errorOfKind(platform::ErrorKind::kInternal, std::move(text));
}

// Logs `text` and makes it a 500 answer.
Error logged500(std::string text) {
  platform::logf("{}", text);
  return internal(std::move(text));
}

// The message goes out word for word, so any text put into an Error by the helpers below is also
// what the caller reads.
Response respond(const Error& e) {
  return sendErrorWithCORS(e.message, core::httpStatusOf(e.kind));
}

std::string trimmedText(std::string_view text) {
  return std::string(platform::text::trimSpace(text));
}

// A name for a subtask row: trimmed, or NULL when absent or blank (the table then refuses it).
std::optional<std::string> subtaskName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string t = trimmedText(*name);
  if (t.empty()) return std::nullopt;
  return t;
}

// How a raw optional request text is shown in a log line.
std::string rawField(const std::optional<std::string>& v) { return v ? *v : "<nil>"; }

// Where a failed project lookup is logged from, as the log line's words after the name.
enum class RewardOwner { kTask, kSubtask, kNewSubtask };

// Resolves the project name to an id for this user, then inserts the reward under the task or
// subtask id. The owner argument changes log and error wording, not what is written.
Status writeReward(pqxx::transaction_base& tx, int64_t task_id, const RewardRequest& reward,
                   int64_t user_id, RewardOwner owner) {
  Result<int64_t> project = findProjectByNameTx(tx, reward.project_name, user_id);
  if (!project) {
    // Each non-empty phrase starts with its own space, so the line reads "Error finding project X
    // for subtask: ..." and a task's line has no gap before the colon.
    const char* where = owner == RewardOwner::kTask      ? ""
                        : owner == RewardOwner::kSubtask ? " for subtask"
                                                         : " for new subtask";
    platform::logf("Error finding project {}{}: {}", reward.project_name, where,
                   project.error().message);
    // A failed lookup is answered as invalid input with the lookup's own message, while a failed
    // insert below becomes a 500.
    return invalid(project.error().message);
  }
  Status s = insertReward(tx, task_id, *project, reward);
  if (!s && owner == RewardOwner::kTask) {
    return logged500(fmt::format("Error creating reward: {}", s.error().message));
  }
  if (!s) return logged500(fmt::format("Error creating subtask reward: {}", s.error().message));
  return {};
}

// Task rewards had their names checked before the transaction; those of subtasks are checked here,
// one by one. A blank name may thus turn up after earlier rows were written, and the refusal
// relies on the transaction to undo them.
Status writeSubtaskRewards(pqxx::transaction_base& tx, int64_t subtask_id, const SubtaskRequest& st,
                           int64_t user_id, RewardOwner owner) {
  for (const RewardRequest& reward : st.rewards) {
    if (platform::text::trimSpace(reward.project_name).empty()) {
      return invalid("Project name is required for all rewards");
    }
    if (Status s = writeReward(tx, subtask_id, reward, user_id, owner); !s) return s;
  }
  return {};
}

// Builds the row for both inserting and rewriting a subtask, so the two paths store the same
// values for the same entry.
NewSubtaskRow subtaskRow(const TaskRequest& req, const SubtaskRequest& st, size_t index,
                         int64_t user_id, int64_t parent_id) {
  NewSubtaskRow row;
  row.user_id = user_id;
  row.parent_task_id = parent_id;
  row.name = subtaskName(st.name);
  row.reward_message = st.reward_message;
  // Subtasks always share their parent's base, whatever they send.
  row.progression_base = req.progression_base;
  // Without a position the entry's place in the request is used, counted from 0: the third subtask
  // gets 2. A sent 0 is kept, since presence is tested and not the value.
  row.position = st.position ? *st.position : static_cast<int64_t>(index);
  return row;
}

// The subtask goes in first because its rewards need the new id. An id sent in the entry plays no
// part here.
Status insertSubtaskWithRewards(pqxx::transaction_base& tx, const TaskRequest& req,
                                const SubtaskRequest& st, size_t index, int64_t user_id,
                                int64_t parent_id, RewardOwner owner) {
  Result<int64_t> id = insertSubtask(tx, subtaskRow(req, st, index, user_id, parent_id));
  if (!id) return logged500(fmt::format("Error creating subtask: {}", id.error().message));
  return writeSubtaskRewards(tx, *id, st, user_id, owner);
}

// Checks 1 and 2 of a test link: a words count of at least 1, at least one dictionary, all of
// them the caller's.
Status checkTestLink(pqxx::transaction_base& tx, const TaskRequest& req, int64_t user_id) {
  // Later steps read words_count without testing it again, so this check has to run before
  // createTestConfig and before an existing configuration is updated.
  if (!req.words_count || *req.words_count < 1) {
    return invalid("Words count is required for test tasks and must be at least 1");
  }
  if (req.dictionary_ids.empty()) {
    return invalid("At least one dictionary is required for test tasks");
  }
  Result<bool> owned = allDictionariesOfUser(tx, req.dictionary_ids, user_id);
  if (!owned) platform::logf("Error checking dictionaries: {}", owned.error().message);
  // A failed check and a dictionary of another user give the same answer; the failure is told
  // apart only in the log. The order of the two tests keeps a failed result from being read.
  if (!owned || !*owned) return notFound("Dictionary not found");
  return {};
}

// Adds links without removing old ones, so a caller reusing a configuration must clear its links
// first. The log names the dictionary that failed; the answer leaves it out.
Status linkConfigDictionaries(pqxx::transaction_base& tx, int64_t config_id,
                              const std::vector<int64_t>& dictionary_ids) {
  for (int64_t dictionary_id : dictionary_ids) {
    Status s = insertConfigDictionary(tx, config_id, dictionary_id);
    if (!s) {
      platform::logf("Error linking dictionary {} to config: {}", dictionary_id, s.error().message);
      return internal(fmt::format("Error linking dictionary to config: {}", s.error().message));
    }
  }
  return {};
}

// A new test configuration for the task (after checkTestLink).
Status createTestConfig(pqxx::transaction_base& tx, int64_t task_id, const TaskRequest& req,
                        int64_t user_id, bool log_created) {
  // The configuration is inserted first because both the dictionary links and the task's reference
  // need its id.
  Result<int64_t> config = insertConfig(tx, user_id, *req.words_count, req.max_cards);
  if (!config) return logged500(fmt::format("Error creating config: {}", config.error().message));
  if (Status s = linkConfigDictionaries(tx, *config, req.dictionary_ids); !s) return s;
  Status linked = setTaskConfig(tx, task_id, *config);
  if (!linked) {
    return logged500(fmt::format("Error linking config to task: {}", linked.error().message));
  }
  // Creation asks for this line; an update that has to make a new configuration does not.
  if (log_created) platform::logf("Created test config {} for task {}", *config, task_id);
  return {};
}

// Must pass before any board is linked. As with dictionaries, a failed check and an unusable board
// share one answer, and the failure itself goes to the log.
Status checkPurchaseLink(pqxx::transaction_base& tx, const TaskRequest& req, int64_t user_id) {
  if (req.purchase_boards.empty()) {
    return invalid("At least one board is required for purchase tasks");
  }
  std::vector<int64_t> ids;
  // Ids are taken over as sent, so a board listed once for each of two groups appears twice.
  for (const PurchaseBoardRequest& b : req.purchase_boards) ids.push_back(b.board_id);
  Result<bool> usable = allShoppingBoardsUsable(tx, ids, user_id);
  if (!usable) platform::logf("Error checking boards: {}", usable.error().message);
  if (!usable || !*usable) return notFound("Board not found");
  return {};
}

// Each entry gives one row with its own group, so the same board may be linked through several
// groups. Old rows must be cleared first when a configuration is reused.
Status linkPurchaseBoards(pqxx::transaction_base& tx, int64_t purchase_config_id,
                          const std::vector<PurchaseBoardRequest>& boards) {
  for (const PurchaseBoardRequest& board : boards) {
    Status s = insertPurchaseConfigBoard(tx, purchase_config_id, board);
    if (!s) {
      platform::logf("Error linking board {} to purchase config: {}", board.board_id,
                     s.error().message);
      return internal(fmt::format("Error linking board to purchase config: {}", s.error().message));
    }
  }
  return {};
}

// Follows the order of createTestConfig: the configuration first for its id, then its boards, then
// the reference on the task. The request must have passed checkPurchaseLink.
Status createPurchaseConfig(pqxx::transaction_base& tx, int64_t task_id, const TaskRequest& req,
                            int64_t user_id, bool log_created) {
  Result<int64_t> config = insertPurchaseConfig(tx, user_id);
  if (!config) {
    return logged500(fmt::format("Error creating purchase config: {}", config.error().message));
  }
  if (Status s = linkPurchaseBoards(tx, *config, req.purchase_boards); !s) return s;
  Status linked = setTaskPurchaseConfig(tx, task_id, *config);
  if (!linked) {
    return logged500(
        fmt::format("Error linking purchase config to task: {}", linked.error().message));
  }
  if (log_created) platform::logf("Created purchase config {} for task {}", *config, task_id);
  return {};
}

// Runs `body` in one transaction. A connection not lent, a failure to begin or commit and an
// exception escaping the body are logged and answered 500 (the first with the begin prefix); the
// body's own answers come back as they are.
template <typename Body>
Status saveInTransaction(App& app, Body&& body) {
  platform::db::TransactionStatus s = platform::db::inTransaction(
      *app.DB, "Error beginning transaction: ", "Error committing transaction: ",
      [&](pqxx::work& tx) -> Status {
        // Catching inside the body turns an exception into an ordinary body error, already logged,
        // so it takes the kBody path below. The current exception can be read only while its
        // handler is running.
        try {
          return body(tx);
        } catch (...) {
          return logged500(platform::db::errorFromCurrentException().message);
        }
      });
  if (s) return {};
  switch (s.failedStep()) {
    case platform::db::TransactionStep::kLease:
      // The prefix is joined on here for the lease step alone; the begin and commit prefixes were
      // handed to inTransaction above, and those messages are used as they come.
      return logged500("Error beginning transaction: " + s.error().message);
    case platform::db::TransactionStep::kBegin:
    case platform::db::TransactionStep::kCommit:
      return logged500(s.error().message);
    // Body errors are passed on without logging, because the helpers that made them have already
    // logged what needs it.
    case platform::db::TransactionStep::kBody:
      break;
  }
  return std::move(s).error();
}

// The group suggestions follow a committed write; a failed refresh only warns.
void refreshGroupsAfterSave(App& app, const TaskRequest& req) {
  // The refresh is skipped when the request carries no group or an empty one.
  if (!req.group_name || req.group_name->empty()) return;
  Status s = journal::refreshGroupSuggestionsMV(app);
  if (!s) platform::logf("Warning: Failed to refresh group suggestions MV: {}", s.error().message);
}

// Reads the saved task back for the reply.
Response taskReply(App& app, int64_t task_id, int status, std::string_view failure_prefix) {
  // This runs after the commit, so a failed read answers 500 while the saved task stays stored.
  Result<Task> task =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectTaskReply(tx, task_id); });
  if (!task) {
    const std::string text = fmt::format("{}{}", failure_prefix, task.error().message);
    platform::logf("{}", text);
    return sendErrorWithCORS(text, 500);
  }
  return core::jsonWithCORS(status, taskToJson(*task));
}

struct WishPreparation {
  // The caller's earlier task for the wish that was completed at least once; it is retired in
  // the creating transaction.
  std::optional<LinkedTask> earlier_task;
};

// The wish-task rules of creation that read the database: the wish, the caller's access to it
// and the caller's earlier task for it.
Result<WishPreparation> prepareWishTask(pqxx::transaction_base& tx, int64_t wish_id,
                                        int64_t user_id) {
  // The checks go from the wish to the access to the earlier task, and the first one to fail
  // decides the answer. A missing wish is invalid input; a wish the user may not reach is reported
  // as not found.
  Result<std::optional<WishForLink>> wish = selectWishForLink(tx, wish_id);
  if (!wish) {
    platform::logf("Error checking wishlist item: {}", wish.error().message);
    return internal(fmt::format("Error checking wishlist item: {}", wish.error().message));
  }
  if (!*wish) return invalid("Wishlist item not found");

  const WishForLink& w = **wish;
  // The author of a board wish reaches it only through the board: once the author has left it
  // (or was removed, or the board is gone), the wish is the board's and no longer the author's.
  bool access = w.user_id == user_id || (!w.board_id && w.author_id && *w.author_id == user_id);
  // A wish on a board is also open to the board's owner and its members. If the owner or
  // membership lookup fails, access stays false, so a database error refuses instead of letting
  // the user in.
  if (!access && w.board_id) {
    Result<std::optional<int64_t>> owner = wishlist::selectLiveWishBoardOwner(tx, *w.board_id);
    if (owner && *owner) {
      if (**owner == user_id) {
        access = true;
      } else {
        Result<bool> member = wishlist::isWishBoardMember(tx, *w.board_id, user_id);
        access = member && *member;
      }
    }
  }
  if (!access) return notFound("Wishlist item not found");

  Result<std::optional<LinkedTask>> existing = selectLiveTaskForWish(tx, user_id, wish_id);
  if (!existing) {
    platform::logf("Error checking existing task for wishlist: {}", existing.error().message);
    return internal(fmt::format("Error checking existing task: {}", existing.error().message));
  }
  WishPreparation out;
  if (*existing) {
    // A task never completed blocks a second one for the same wish. One completed 3 times is
    // handed back instead, and nothing is written yet: the creating transaction retires it.
    if ((*existing)->completed <= 0) return invalid("Task already exists for this wishlist item");
    out.earlier_task = **existing;
  }
  return out;
}

// The policy an update stores while the wish link stays: exactly "personal" or "general" as
// sent; absent keeps the current one ("personal" when there is none or it cannot be read); any
// other text stores none.
std::optional<std::string> updatePolicy(const std::optional<std::string>& sent,
                                        const Result<std::optional<std::string>>& current) {
  if (sent) {
    if (*sent == "personal" || *sent == "general") return *sent;
    // Creation differs here: it turns unknown text into "personal".
    return std::nullopt;
  }
  if (current && *current) return **current;
  return std::string("personal");
}

}  // namespace

// Runs the refusals that need no writing first, then prepares one complete row, and opens the
// transaction last. The user's access to a linked wish is settled before the repetition rules, so
// an unreachable wish is answered as such even when the request breaks those rules too.
Response createTaskHandler(App& app, const Request& req, core::UserId user_id) {
  Result<TaskRequest> parsed = parseTaskRequest(req.body());
  if (!parsed) {
    platform::logf("Error decoding task request: {}", parsed.error().message);
    return sendErrorWithCORS("Invalid request body", 400);
  }
  // Not const, because a wish task without a message has its default filled in on the request
  // itself, where the row below picks it up.
  TaskRequest& r = *parsed;
  if (std::optional<std::string> refused = checkTaskRequest(r)) {
    return sendErrorWithCORS(*refused, 400);
  }

  WishPreparation wish;
  if (r.wishlist_id) {
    // The preparation's own answers, told apart from a connection not lent or an exception.
    std::optional<Error> answered;
    Result<WishPreparation> prepared =
        app.DB->exec([&](pqxx::nontransaction& tx) -> Result<WishPreparation> {
          Result<WishPreparation> p = prepareWishTask(tx, *r.wishlist_id, *user_id);
          if (!p) answered = p.error();
          return p;
        });
    // Has to come before the test of prepared. A refusal makes prepared fail as well, and the
    // branch below would turn a not-found answer into a 500 with a second prefix.
    if (answered) return respond(*answered);
    if (!prepared) {
      const std::string text =
          fmt::format("Error checking wishlist item: {}", prepared.error().message);
      platform::logf("{}", text);
      return sendErrorWithCORS(text, 500);
    }
    wish = std::move(*prepared);
    if (!r.reward_message || platform::text::trimSpace(*r.reward_message).empty()) {
      r.reward_message = std::string(kWishTaskDefaultTemplate);
    }
    if (std::optional<std::string> refused = checkWishTaskRules(r)) {
      return sendErrorWithCORS(*refused, 400);
    }
  }

  const RepetitionChoice repetition = chooseRepetition(r);
  if (!repetition.period) {
    platform::logf("Creating task without repetition_period (req.RepetitionPeriod: {})",
                   rawField(r.repetition_period));
  }
  // The line reports the date as sent, even when a period is present too and the date is therefore
  // not stored.
  if (const std::string date = r.repetition_date ? trimmedText(*r.repetition_date) : "";
      !date.empty()) {
    platform::logf("Creating task with repetition_date: {}", date);
  }
  if (r.wishlist_id) {
    platform::logf("Creating task with wishlist_id: {}", *r.wishlist_id);
  } else {
    platform::logf("Creating task without wishlist_id");
  }

  NewTaskRow row;
  row.user_id = *user_id;
  row.name = trimmedText(r.name);
  row.reward_message = r.reward_message;
  row.progression_base = r.progression_base;
  row.wishlist_id = r.wishlist_id;
  // The policy is set for wish tasks alone; for other tasks a sent policy is ignored.
  if (r.wishlist_id) row.reward_policy = creationRewardPolicy(r.reward_policy);
  row.group_name = r.group_name;
  // The time is taken once, in the configured zone, and serves both as the first show time and as
  // the starting point of the date rule.
  const platform::ZonedTime now = platform::nowIn(core::zoneOrUtc(core::ZoneWarning::kLog));
  // A task with a period or with no repetition is due at once. With a date rule the first show
  // time is calculated from now, and it stays unset when the rule yields no date.
  if (repetition.period) {
    row.repetition_period = repetition.period;
    row.next_show_at = platform::formatRFC3339(now);
  } else if (repetition.date) {
    row.repetition_date = repetition.date;
    if (auto next = calculateNextShowAtFromRepetitionDate(*repetition.date, now)) {
      row.next_show_at = platform::formatRFC3339(*next);
    }
  } else {
    row.next_show_at = platform::formatRFC3339(now);
  }

  // Declared outside the transaction body, which sets it after the insert, because the reply needs
  // the id after the commit.
  int64_t task_id = 0;
  Status saved = saveInTransaction(app, [&](pqxx::work& tx) -> Status {
    // Retiring the earlier completed task belongs to the creation: a refused or failed request
    // leaves it live.
    if (wish.earlier_task) {
      platform::logf(
          "Existing task {} for wishlist {} was completed ({} times), marking as deleted and "
          "allowing new task creation",
          wish.earlier_task->id, *r.wishlist_id, wish.earlier_task->completed);
      // Retiring comes before the insert, so the earlier task is no longer live when the new row
      // for the same wish arrives.
      Status retired = retireTask(tx, wish.earlier_task->id);
      if (!retired) {
        platform::logf("Error marking existing completed task as deleted: {}",
                       retired.error().message);
        return internal(
            fmt::format("Error marking existing task as deleted: {}", retired.error().message));
      }
    }

    if (repetition.period) {
      platform::logf("Creating task with repetition_period: {}", *repetition.period);
    }
    Result<int64_t> id = insertTask(tx, row);
    if (!id) {
      const std::string& err = id.error().message;
      platform::logf("Error creating task: {}", err);
      // The wish was checked before this transaction began, so another request may have created a
      // task for it since. A uniqueness error, recognised by these words in its message, then gets
      // the same answer as that earlier check.
      if (err.find("unique") != std::string::npos || err.find("duplicate") != std::string::npos) {
        return invalid("Task already exists for this wishlist item");
      }
      return internal(fmt::format("Error creating task: {}", err));
    }
    task_id = *id;

    for (const RewardRequest& reward : r.rewards) {
      if (Status s = writeReward(tx, task_id, reward, *user_id, RewardOwner::kTask); !s) return s;
    }
    // The loop index is passed on as the fallback position, so subtasks without one keep the order
    // of the request.
    for (size_t i = 0; i < r.subtasks.size(); ++i) {
      Status s = insertSubtaskWithRewards(tx, r, r.subtasks[i], i, *user_id, task_id,
                                          RewardOwner::kSubtask);
      if (!s) return s;
    }
    // The test and purchase links are independent, and a request may ask for both. They are
    // checked after the task row exists, so a refusal here counts on the transaction to drop the
    // row.
    if (r.is_test) {
      if (Status s = checkTestLink(tx, r, *user_id); !s) return s;
      if (Status s = createTestConfig(tx, task_id, r, *user_id, true); !s) return s;
    }
    if (r.is_purchase) {
      if (Status s = checkPurchaseLink(tx, r, *user_id); !s) return s;
      if (Status s = createPurchaseConfig(tx, task_id, r, *user_id, true); !s) return s;
    }
    return {};
  });
  if (!saved) return respond(saved.error());

  refreshGroupsAfterSave(app, r);
  return taskReply(app, task_id, 201, "Error fetching created task: ");
}

// Replaces the whole task: the row is overwritten, rewards are deleted and written anew, subtasks
// are matched by id, and the test and purchase links are made to agree with the request's flags.
Response updateTaskHandler(App& app, const Request& req, core::UserId user_id) {
  std::optional<int64_t> task_id = platform::parseInt64(req.pathVar("id"));
  if (!task_id) return sendErrorWithCORS("Invalid task ID", 400);

  // Ownership comes before the body, so a foreign task answers 404 whatever the body holds.
  if (std::optional<Response> refused =
          refuseUnlessOwnTask(app, *task_id, *user_id, TaskScope::kAny)) {
    return std::move(*refused);
  }

  Result<TaskRequest> parsed = parseTaskRequest(req.body());
  if (!parsed) {
    platform::logf("Error decoding task request: {}", parsed.error().message);
    return sendErrorWithCORS("Invalid request body", 400);
  }
  const TaskRequest& r = *parsed;
  if (std::optional<std::string> refused = checkTaskRequest(r)) {
    return sendErrorWithCORS(*refused, 400);
  }

  // The current link and policy are read outside the transaction, before it begins, so the
  // request never holds two pooled connections.
  Result<std::optional<int64_t>> current_wish =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectTaskWishlistId(tx, *task_id); });
  if (!current_wish) {
    platform::logf("Error getting current wishlist_id: {}", current_wish.error().message);
    return sendErrorWithCORS(fmt::format("Error getting task: {}", current_wish.error().message),
                             500);
  }
  // A link can only be kept (whatever id is sent) or dropped, never gained or moved.
  const std::optional<int64_t> kept_wish =
      (*current_wish && r.wishlist_id) ? *current_wish : std::nullopt;
  if (*current_wish) {
    // The rules hold for a wish task even when this request drops its link.
    TaskRequest rules_view;
    // Copies just the three fields that checkWishTaskRules reads. A new rule that looks at another
    // field would see its default here until that field is copied too.
    rules_view.repetition_period = r.repetition_period;
    rules_view.repetition_date = r.repetition_date;
    rules_view.progression_base = r.progression_base;
    if (std::optional<std::string> refused = checkWishTaskRules(rules_view)) {
      return sendErrorWithCORS(*refused, 400);
    }
  }
  // Stays empty unless the wish link is kept, so dropping the link also clears the stored policy.
  std::optional<std::string> policy;
  if (kept_wish) {
    // Starts as a successful but empty read, so a request that sends a policy needs no query. A
    // missing or failed read ends as "personal" in updatePolicy.
    Result<std::optional<std::string>> current_policy = std::optional<std::string>();
    if (!r.reward_policy) {
      current_policy = app.DB->exec(
          [&](pqxx::nontransaction& tx) { return selectTaskRewardPolicy(tx, *task_id); });
    }
    policy = updatePolicy(r.reward_policy, current_policy);
  }

  const RepetitionChoice repetition = chooseRepetition(r);
  // Unlike creation, this handler works out no next show time.
  TaskUpdateRow row;
  row.id = *task_id;
  row.name = trimmedText(r.name);
  row.reward_message = r.reward_message;
  row.progression_base = r.progression_base;
  row.repetition_period = repetition.period;
  row.repetition_date = repetition.date;
  // With wish 5 stored and 9 sent, 5 is written. With none stored and 9 sent, or 5 stored and none
  // sent, the column is cleared.
  row.wishlist_id = kept_wish;
  row.reward_policy = policy;
  row.group_name = r.group_name;

  Status saved = saveInTransaction(app, [&](pqxx::work& tx) -> Status {
    if (repetition.period) {
      platform::logf("Updating task {} with repetition_period: {}", *task_id, *repetition.period);
    } else {
      platform::logf("Updating task {} without repetition_period (req.RepetitionPeriod: {})",
                     *task_id, rawField(r.repetition_period));
    }
    if (const std::string date = r.repetition_date ? trimmedText(*r.repetition_date) : "";
        !date.empty()) {
      platform::logf("Updating task {} with repetition_date: {}", *task_id, date);
    }

    if (Status s = updateTaskRow(tx, row); !s) {
      return logged500(fmt::format("Error updating task: {}", s.error().message));
    }

    // The old rewards must go before the new ones are written, since the deletion goes by task id
    // and would take both.
    if (Status s = deleteRewards(tx, *task_id); !s) {
      return logged500(fmt::format("Error deleting old rewards: {}", s.error().message));
    }
    for (const RewardRequest& reward : r.rewards) {
      if (Status s = writeReward(tx, *task_id, reward, *user_id, RewardOwner::kTask); !s) return s;
    }

    // Subtasks: entries with an id rewrite that subtask of this task, the others are added, and
    // live subtasks that no entry names are retired.
    Result<std::vector<int64_t>> live = selectLiveSubtaskIds(tx, *task_id);
    // The live ids were read before the loop adds rows, so a subtask inserted below is not among
    // them and cannot be retired at the end.
    std::set<int64_t> named;
    for (size_t i = 0; i < r.subtasks.size(); ++i) {
      const SubtaskRequest& st = r.subtasks[i];
      if (!st.id) {
        Status s =
            insertSubtaskWithRewards(tx, r, st, i, *user_id, *task_id, RewardOwner::kNewSubtask);
        if (!s) return s;
        continue;
      }
      named.insert(*st.id);
      Result<bool> applied =
          updateSubtaskOf(tx, *task_id, *st.id, subtaskRow(r, st, i, *user_id, *task_id));
      if (!applied) {
        return logged500(fmt::format("Error updating subtask: {}", applied.error().message));
      }
      // Stopping here protects other tasks: the reward deletion that follows goes by subtask id
      // alone and would strip a subtask that belongs elsewhere.
      if (!*applied) continue;  // not a subtask of this task: nothing of it changes
      if (Status s = deleteRewards(tx, *st.id); !s) {
        return logged500(fmt::format("Error deleting old subtask rewards: {}", s.error().message));
      }
      if (Status s = writeSubtaskRewards(tx, *st.id, st, *user_id, RewardOwner::kSubtask); !s) {
        return s;
      }
    }
    // With live subtasks 11, 12 and 13 and a request naming 12 and a foreign 40, subtask 12 is
    // rewritten, 40 is passed over, and 11 and 13 are retired.
    if (live) {
      for (int64_t id : *live) {
        if (named.count(id)) continue;
        if (Status s = markSubtaskDeleted(tx, id); !s) {
          return logged500(fmt::format("Error marking subtask as deleted: {}", s.error().message));
        }
      }
    }

    // The stored reference and the is_test flag together choose the path: rewrite the
    // configuration, create one, remove it, or do nothing when the task has none and asks for
    // none.
    Result<std::optional<int64_t>> config = selectTaskConfigId(tx, *task_id);
    if (!config) {
      platform::logf("Error getting current config_id: {}", config.error().message);
      return internal(fmt::format("Error getting task config: {}", config.error().message));
    }
    if (r.is_test) {
      if (Status s = checkTestLink(tx, r, *user_id); !s) return s;
      // A configuration deleted through the trainer's own routes leaves a stale reference; the
      // task then gets a new configuration instead of failing on every save.
      bool rewritten = false;
      if (*config) {
        // A false result means no configuration was rewritten, which leads to a new one below. The
        // words count can be read because checkTestLink has just passed.
        Result<bool> updated = updateConfig(tx, **config, *r.words_count, r.max_cards);
        if (!updated) {
          return logged500(fmt::format("Error updating config: {}", updated.error().message));
        }
        rewritten = *updated;
      }
      if (rewritten) {
        const int64_t config_id = **config;
        // The configuration keeps its id while its dictionaries are replaced as a whole, so the
        // task's reference needs no change.
        if (Status s = deleteConfigDictionaries(tx, config_id); !s) {
          platform::logf("Error deleting config dictionaries: {}", s.error().message);
          return internal(fmt::format("Error updating config dictionaries: {}", s.error().message));
        }
        if (Status s = linkConfigDictionaries(tx, config_id, r.dictionary_ids); !s) return s;
      } else if (Status s = createTestConfig(tx, *task_id, r, *user_id, false); !s) {
        return s;
      }
    } else if (*config) {
      // A failed deletion leaves the transaction refusing everything, so the unlinking below
      // then fails and nothing is stored.
      if (Status s = deleteConfigDictionaries(tx, **config); !s) {
        platform::logf("Error deleting config dictionaries: {}", s.error().message);
      }
      if (Status s = deleteConfig(tx, **config); !s) {
        platform::logf("Error deleting config: {}", s.error().message);
      }
      if (Status s = setTaskConfig(tx, *task_id, std::nullopt); !s) {
        return logged500(fmt::format("Error unlinking config from task: {}", s.error().message));
      }
    }

    Result<std::optional<int64_t>> purchase = selectTaskPurchaseConfigId(tx, *task_id);
    if (!purchase) {
      platform::logf("Error getting current purchase_config_id: {}", purchase.error().message);
      return internal(
          fmt::format("Error getting task purchase config: {}", purchase.error().message));
    }
    // Works like the test link, except that a purchase configuration has no values of its own to
    // rewrite here: an existing one keeps its id and just has its boards replaced.
    if (r.is_purchase) {
      if (Status s = checkPurchaseLink(tx, r, *user_id); !s) return s;
      if (*purchase) {
        if (Status s = deletePurchaseConfigBoards(tx, **purchase); !s) {
          platform::logf("Error deleting purchase config boards: {}", s.error().message);
          return internal(fmt::format("Error updating purchase config: {}", s.error().message));
        }
        if (Status s = linkPurchaseBoards(tx, **purchase, r.purchase_boards); !s) return s;
      } else if (Status s = createPurchaseConfig(tx, *task_id, r, *user_id, false); !s) {
        return s;
      }
    } else if (*purchase) {
      // Failures of the two deletions are logged without ending the save, as for the test
      // configuration; the unlinking after them is the step that can refuse it.
      if (Status s = deletePurchaseConfigBoards(tx, **purchase); !s) {
        platform::logf("Error deleting purchase config boards: {}", s.error().message);
      }
      if (Status s = deletePurchaseConfig(tx, **purchase); !s) {
        platform::logf("Error deleting purchase config: {}", s.error().message);
      }
      if (Status s = setTaskPurchaseConfig(tx, *task_id, std::nullopt); !s) {
        return logged500(
            fmt::format("Error unlinking purchase config from task: {}", s.error().message));
      }
    }
    return {};
  });
  // Neither the refresh nor the reply runs after a refused save, so suggestions are rebuilt from
  // committed data and the reply shows what was stored.
  if (!saved) return respond(saved.error());

  refreshGroupsAfterSave(app, r);
  return taskReply(app, *task_id, 200, "Error fetching updated task: ");
}

}  // namespace zentrik::tasks
