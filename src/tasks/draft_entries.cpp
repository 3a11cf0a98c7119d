/*
 * Composes, without storing anything, the entries that a user's auto-complete task drafts stand
 * for, and writes such entries as JSON. The drafts are read first, then the rewards, chosen
 * subtasks and subtask rewards of all of them together, and each entry is put together in memory
 * from those maps. Failures are kept small: an unreadable row is logged and left out, a failed
 * subtask read leaves the main task's part of the entry, and a failed reward read drops the
 * entries. Only a missing connection or a failed draft query fails the whole call.
 */
#include "tasks/draft_entries.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "platform/db/arrays.h"
#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "platform/log.h"
#include "platform/text/replace.h"
#include "tasks/draft_entries_rules.h"
#include "tasks/reward_template.h"
#include "tasks/task_store.h"

namespace zentrik::tasks {
namespace {

using platform::logf;
using platform::Result;
using platform::db::optionalField;

// The entries come out in this order, latest updated draft first; td.id settles equal times so
// that the order does not change between calls. A NULL reward message is read as an empty one, and
// buildEntry then falls back to the task's name.
constexpr const char* kSelectAutoCompleteDraftsOfUser = R"sql(
  SELECT td.task_id, t.name, COALESCE(t.reward_message, '') AS reward_message,
         td.progression_value, t.progression_base
  FROM task_drafts td
  JOIN tasks t ON t.id = td.task_id
  WHERE td.user_id = $1::bigint AND td.auto_complete = TRUE AND t.deleted = FALSE
  ORDER BY td.updated_at DESC, td.id DESC)sql";

// Rows are matched to drafts by td.task_id, and td.user_id keeps out other users' drafts of the
// same task. auto_complete is not tested again because the ids passed in come from such drafts.
// The order by subtask_id fixes the order of the text lines and of the node indexes.
constexpr const char* kSelectDraftsChosenSubtasks = R"sql(
  SELECT td.task_id, t.id, t.name, COALESCE(t.reward_message, '') AS reward_message,
         t.progression_base
  FROM task_draft_subtasks tds
  JOIN task_drafts td ON td.id = tds.task_draft_id
  JOIN tasks t ON t.id = tds.subtask_id
  WHERE td.task_id = ANY($1::bigint[]) AND td.user_id = $2::bigint AND t.deleted = FALSE
  ORDER BY td.task_id, tds.subtask_id)sql";

struct AutoCompleteDraft {
  int64_t task_id = 0;
  std::string name;
  std::string reward_message;
  std::optional<double> progression_value;
  std::optional<double> progression_base;
};

struct ChosenSubtask {
  int64_t id = 0;
  std::string name;
  std::string reward_message;
  std::optional<double> progression_base;
};

// The rewards of many tasks by task id, each task's in ascending position; one statement.
using RewardsOf = Result<std::map<int64_t, std::vector<Reward>>>;
// An empty id list gives an empty map without running a statement, and that counts as success.
// Unreadable rows are logged behind `bad_row_log` and skipped. A task without rewards has no key
// in the map; rewardsOf covers that case.
RewardsOf readRewards(pqxx::transaction_base& tx, const std::vector<int64_t>& task_ids,
                      const char* bad_row_log) {
  std::map<int64_t, std::vector<Reward>> out;
  if (task_ids.empty()) return out;
  Result<std::vector<std::pair<int64_t, TaskReward>>> rows = selectRewardsOfTasks(
      tx, task_ids, [bad_row_log](const std::string& e) { logf("{}{}", bad_row_log, e); });
  if (!rows) return std::move(rows).error();
  for (auto& [task_id, r] : *rows) {
    out[task_id].push_back(
        Reward{r.position, std::move(r.project_name), r.value, r.use_progression});
  }
  return out;
}

// The reference points into `rewards` or to the shared empty list, so the map has to outlive its
// use.
const std::vector<Reward>& rewardsOf(const std::map<int64_t, std::vector<Reward>>& rewards,
                                     int64_t task_id) {
  static const std::vector<Reward> kNone;
  auto it = rewards.find(task_id);
  return it != rewards.end() ? it->second : kNone;
}

// The chosen subtasks of every draft with their rewards, read for all drafts at once.
struct DraftsParts {
  RewardsOf rewards;                                               // of the drafts' tasks
  Result<std::map<int64_t, std::vector<ChosenSubtask>>> subtasks;  // by draft task id
  RewardsOf subtask_rewards;
};

// Each part carries its own error, and buildEntry decides what a failure costs. After a failed
// subtask query the subtask rewards stay an empty map that looks like success, so `subtasks` must
// be tested before `subtask_rewards`.
DraftsParts readParts(pqxx::transaction_base& tx, int64_t user_id,
                      const std::vector<AutoCompleteDraft>& drafts) {
  std::vector<int64_t> task_ids;
  for (const AutoCompleteDraft& d : drafts) task_ids.push_back(d.task_id);
  DraftsParts parts{readRewards(tx, task_ids, "Error scanning reward row for draft: "),
                    std::map<int64_t, std::vector<ChosenSubtask>>{},
                    std::map<int64_t, std::vector<Reward>>{}};
  std::vector<int64_t> subtask_ids;
  try {
    pqxx::result rows =
        tx.exec_params(kSelectDraftsChosenSubtasks, platform::db::bigintArray(task_ids), user_id);
    const pqxx::row::size_type task_id_column = rows.column_number("task_id");
    const pqxx::row::size_type id_column = rows.column_number("id");
    const pqxx::row::size_type name_column = rows.column_number("name");
    const pqxx::row::size_type reward_message_column = rows.column_number("reward_message");
    const pqxx::row::size_type progression_base_column = rows.column_number("progression_base");
    for (const pqxx::row& row : rows) {
      ChosenSubtask sub;
      try {
        sub.id = row[id_column].as<int64_t>();
        sub.name = row[name_column].as<std::string>();
        sub.reward_message = row[reward_message_column].as<std::string>();
        sub.progression_base = optionalField<double>(row[progression_base_column]);
      } catch (const std::exception& e) {
        logf("Error scanning subtask row for draft: {}",
             platform::db::errorFromException(e).message);
        continue;
      }
      // A subtask without a message adds neither a text line nor nodes, so its rewards are not
      // even read.
      if (sub.reward_message.empty()) continue;
      // The id is taken first because the next statement moves `sub` away.
      subtask_ids.push_back(sub.id);
      (*parts.subtasks)[row[task_id_column].as<int64_t>()].push_back(std::move(sub));
    }
  } catch (const std::exception& e) {
    // Replaces whatever was collected before the failure, so no draft shows just some of its
    // subtasks.
    parts.subtasks = platform::db::errorFromException(e);
    return parts;
  }
  parts.subtask_rewards =
      readRewards(tx, subtask_ids, "Error scanning subtask reward row for draft: ");
  return parts;
}

// nullopt when the draft gives no entry (its rewards could not be read).
std::optional<TodayEntry> buildEntry(const DraftsParts& parts, const AutoCompleteDraft& draft) {
  // One read covers all drafts, so when it failed each draft logs its own line and none gives an
  // entry.
  if (!parts.rewards) {
    logf("Error querying rewards for draft task {}: {}", draft.task_id,
         parts.rewards.error().message);
    return std::nullopt;
  }

  TodayEntry entry;
  entry.is_draft = true;
  entry.task_id = draft.task_id;
  // The template stays as written: its "${N}" already name the nodes by position.
  entry.text = draft.reward_message.empty() ? draft.name : draft.reward_message;
  // The first index free for subtask nodes: one past the highest position, not the number of
  // rewards. Positions 0 and 2 give 3. Without rewards it stays 0 and subtask nodes start there.
  int64_t next_index = 0;
  for (const Reward& r : rewardsOf(*parts.rewards, draft.task_id)) {
    entry.nodes.push_back({r.project_name,
                           calculateRewardScore(r, draft.progression_value, draft.progression_base),
                           r.position});
    next_index = std::max(next_index, r.position + 1);
  }

  if (!parts.subtasks) {
    logf("Error querying draft subtasks for task {}: {}", draft.task_id,
         parts.subtasks.error().message);
    return entry;
  }
  auto subtasks = parts.subtasks->find(draft.task_id);
  if (subtasks == parts.subtasks->end()) return entry;
  for (const ChosenSubtask& sub : subtasks->second) {
    // Without its rewards the subtask's line is left out too, since its placeholders would have no
    // nodes to point to.
    if (!parts.subtask_rewards) {
      logf("Error querying subtask rewards for draft subtask {}: {}", sub.id,
           parts.subtask_rewards.error().message);
      continue;
    }
    // A subtask's own base wins, else the main task's is used: with a draft base of 10, a subtask
    // base of 5 gives 5 and none gives 10. The progression value is the draft's in either case.
    const std::optional<double> base =
        sub.progression_base ? sub.progression_base : draft.progression_base;
    // Maps this subtask's positions to indexes in the whole entry. If the main task used 0 and 2,
    // subtask positions 0 and 1 become 3 and 4, and "${1}" in its line has to read "${4}". The map
    // is new for each subtask because their positions overlap, while next_index runs on.
    std::map<int64_t, int64_t> index_of;
    for (const Reward& r : rewardsOf(*parts.subtask_rewards, sub.id)) {
      entry.nodes.push_back(
          {r.project_name, calculateRewardScore(r, draft.progression_value, base), next_index});
      // Should two rewards share a position, both nodes are kept and the placeholder goes to the
      // later one.
      index_of.insert_or_assign(r.position, next_index);
      ++next_index;
    }
    // Works on a copy, as the parts are shared and const. In this line $name is the main task's
    // name and $subtaskName the subtask's own.
    std::string line = sub.reward_message;
    platform::text::replaceAll(line, "$subtaskName", sub.name);
    platform::text::replaceAll(line, "$name", draft.name);
    entry.text += "\n + ";
    entry.text += renumberDraftPlaceholders(line, index_of);
  }
  return entry;
}

}  // namespace

// A node's index is the N that "${N}" in the text refers to, so a reader should match nodes by
// index and not by their place in the array.
void writeTodayEntry(platform::JsonWriter& out, const TodayEntry& entry) {
  out.beginObject();
  out.member("id", entry.id);
  out.member("text", entry.text);
  out.member("created_date", entry.created_date);
  out.key("nodes");
  out.beginArray();
  for (const TodayEntryNode& n : entry.nodes) {
    out.beginObject();
    out.member("project_name", n.project_name);
    out.member("score", n.score);
    out.member("index", n.index);
    out.endObject();
  }
  out.endArray();
  out.member("is_draft", entry.is_draft);
  out.memberIfPresent("task_id", entry.task_id);
  out.endObject();
}

Result<std::vector<TodayEntry>> getAutoCompleteDraftEntries(App& app, int64_t user_id) {
  if (!app.DB) return platform::errorf("error querying auto complete drafts: no database");
  // Read-only and without a transaction: one connection for the draft query and the queries of
  // their parts that follow it.
  bool ran = false;
  Result<std::vector<TodayEntry>> out =
      app.DB->exec([&](pqxx::nontransaction& tx) -> Result<std::vector<TodayEntry>> {
        // Set before anything can fail in the callback. Errors from inside already carry the
        // prefix, so the check after exec adds it only when the callback was not reached; without
        // the flag it would be missing or doubled.
        ran = true;
        pqxx::result rows;
        try {
          rows = tx.exec_params(kSelectAutoCompleteDraftsOfUser, user_id);
        } catch (const std::exception& e) {
          return platform::wrap("error querying auto complete drafts: ",
                                platform::db::errorFromException(e));
        }
        struct DraftColumns {
          pqxx::row::size_type task_id, name, reward_message, progression_value, progression_base;
        };
        DraftColumns at{};
        try {
          // The lookup throws for an unknown column; it is caught here so that this error gets the
          // same prefix as a failed query.
          at = {rows.column_number("task_id"), rows.column_number("name"),
                rows.column_number("reward_message"), rows.column_number("progression_value"),
                rows.column_number("progression_base")};
        } catch (const std::exception& e) {
          return platform::wrap("error querying auto complete drafts: ",
                                platform::db::errorFromException(e));
        }
        std::vector<AutoCompleteDraft> drafts;
        for (const pqxx::row& row : rows) {
          AutoCompleteDraft draft;
          try {
            draft.task_id = row[at.task_id].as<int64_t>();
            draft.name = row[at.name].as<std::string>();
            draft.reward_message = row[at.reward_message].as<std::string>();
            draft.progression_value = optionalField<double>(row[at.progression_value]);
            draft.progression_base = optionalField<double>(row[at.progression_base]);
          } catch (const std::exception& e) {
            logf("Error scanning auto complete draft row: {}",
                 platform::db::errorFromException(e).message);
            continue;
          }
          drafts.push_back(std::move(draft));
        }
        std::vector<TodayEntry> entries;
        // With no drafts the queries for their parts are skipped.
        if (drafts.empty()) return entries;
        // The rewards and chosen subtasks of all the drafts, a fixed number of statements.
        const DraftsParts parts = readParts(tx, user_id, drafts);
        for (const AutoCompleteDraft& draft : drafts) {
          // Entries keep the order of the drafts, and a draft that gives none leaves no gap.
          if (std::optional<TodayEntry> entry = buildEntry(parts, draft)) {
            entries.push_back(std::move(*entry));
          }
        }
        return entries;
      });
  if (!out && !ran) {
    // No connection to be had: the draft query could not run.
    return platform::wrap("error querying auto complete drafts: ", std::move(out).error());
  }
  return out;
}

}  // namespace zentrik::tasks
