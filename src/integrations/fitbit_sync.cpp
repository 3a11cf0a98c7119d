/*
 * Brings one day of Fitbit counts into the database and turns them into task drafts. A sync
 * obtains an access token, renewing it first if it is about to expire, fetches the day's activity
 * and goals, stores them as one stats row and then writes drafts for the bound tasks. An error
 * before the stats row is stored ends the sync; failures with bindings or drafts after that are
 * only logged. The draft writers expect overlapping syncs and take a unique violation on insert as
 * a sign that another sync has just created the draft. The run over all connected users takes this
 * path for each of them and carries on after a failure.
 */
#include "integrations/fitbit_sync.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/config.h"
#include "integrations/fitbit_client.h"
#include "integrations/fitbit_store.h"
#include "integrations/token_cipher.h"
#include "platform/db/pool.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "tasks/drafts_store.h"

namespace zentrik::integrations {
namespace {

using platform::Error;
using platform::logf;
using platform::Result;
using platform::Status;
using platform::wrap;

// Renewing ahead of time keeps a token from running out between the check and the requests made
// with it.
constexpr std::chrono::minutes kRefreshAhead{5};
constexpr int64_t kDefaultStepsGoal = 10000;
constexpr int64_t kDefaultFloorsGoal = 10;
constexpr const char* kUniqueViolation = "23505";

// Compares the SQLSTATE rather than the message. saveFitbitSubtaskDraft applies this to errors
// that have already been through wrap, so wrap has to keep the sqlstate.
bool isUniqueViolation(const Error& e) { return e.sqlstate == kUniqueViolation; }

struct Counts {
  int64_t steps = 0;
  int64_t floors = 0;
};

// `steps` and `floors` of the object under `key`; absent keys and nulls read as 0, anything but
// a whole JSON number fails.
Result<Counts> decodeCounts(std::string_view body, std::string_view key) {
  Result<platform::OrderedJson> parsed = platform::parseJsonObject(body);
  if (!parsed) return std::move(parsed).error();
  Result<const platform::OrderedJson*> inner = platform::getObject(*parsed, key);
  if (!inner) return std::move(inner).error();
  Counts counts;
  // A missing object is not an error and yields zero counts. For goals, the caller then replaces
  // those zeros with the defaults.
  if (*inner == nullptr) return counts;
  Result<int64_t> steps = platform::getInt64(**inner, "steps");
  if (!steps) return std::move(steps).error();
  Result<int64_t> floors = platform::getInt64(**inner, "floors");
  if (!floors) return std::move(floors).error();
  counts.steps = *steps;
  counts.floors = *floors;
  return counts;
}

// A failed query and a negative answer give the same error, so a draft is written only after a
// definite yes.
Status requireOwnedTask(App& app, int64_t task_id, int64_t user_id) {
  Result<bool> owned = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return isLiveTaskOfUser(tx, task_id, user_id); });
  if (!owned || !*owned) return platform::errorf("task {} not found or not owned by user", task_id);
  return {};
}

// The draft of the task with the value and auto-complete on. A draft that another sync of the
// same task inserted between our look-up and insert (the unique task_id refuses the second) is
// updated instead, so overlapping syncs still leave one draft.
Status writeProgressDraft(pqxx::transaction_base& tx, int64_t user_id, int64_t task_id,
                          double value) {
  // The middle flag is false here because the value is to be written; the updates elsewhere that
  // must leave the stored value alone pass nullopt with true.
  const tasks::DraftUpdate update{value, false, true};
  Result<std::optional<int64_t>> existing = tasks::selectDraftIdOfTask(tx, task_id);
  if (!existing) return std::move(existing).error();
  if (*existing) return tasks::updateDraft(tx, **existing, update);
  Result<int64_t> inserted = tasks::insertDraft(tx, task_id, user_id, value, true);
  if (inserted) return {};
  // Going on after a failed insert works because the caller runs this under autocommit. Inside a
  // PostgreSQL transaction the violation would make the following look-up fail too.
  if (!isUniqueViolation(inserted.error())) return std::move(inserted).error();
  existing = tasks::selectDraftIdOfTask(tx, task_id);
  if (!existing) return std::move(existing).error();
  // The competing draft has disappeared again by now. The insert's error is reported instead of
  // trying in a loop.
  if (!*existing) return std::move(inserted).error();
  return tasks::updateDraft(tx, **existing, update);
}

}  // namespace

platform::TimeZone fitbitSyncZone() {
  core::ConfiguredZone configured = core::configuredZone();
  // An unusable zone setting costs a warning, not the sync: the day boundaries then follow UTC.
  if (configured.zone) return *configured.zone;
  logf("Warning: Invalid timezone '{}': {}. Using UTC for Fitbit sync.", configured.name,
       configured.zone.error().message);
  return platform::utcZone();
}

Result<std::string> getFitbitAccessToken(App& app, int64_t user_id) {
  // These flags outlive the lambda so that a failure can be placed afterwards: `ran` still false
  // means the transaction never opened, while `refreshed` true together with an error means the
  // new pair was written but the commit failed.
  bool ran = false;
  bool refreshed = false;
  // One transaction holds the row lock from the read to the stored new pair; when the refresh
  // fails, nothing is written and the old pair stays for the next try.
  Result<std::string> token = app.DB->transaction([&](pqxx::work& tx) -> Result<std::string> {
    ran = true;
    Result<std::optional<FitbitTokenRow>> row = selectFitbitTokensForUpdate(tx, user_id);
    if (!row) return wrap("failed to get tokens: ", std::move(row).error());
    if (!*row) return platform::errorf("fitbit integration not found");
    const FitbitTokenRow& stored = **row;
    if (!stored.sealed_access_token) return platform::errorf("access token not found");

    // With an expiry of 12:04, a call at 12:00 refreshes, since 12:05 is later than 12:04; with an
    // expiry of exactly 12:05 it does not. A row without an expiry keeps using its stored token.
    const bool expiring = stored.expires_at && platform::now() + kRefreshAhead > *stored.expires_at;
    if (!expiring) {
      Result<std::string> access = decryptToken(app, *stored.sealed_access_token);
      if (!access) return wrap("failed to get tokens: ", std::move(access).error());
      return access;
    }

    // The refresh token and the client credentials are demanded only from here on, so a connection
    // whose access token is still good works without them.
    if (!stored.sealed_refresh_token) return platform::errorf("refresh token not found");
    const std::string& client_id = app.config.fitbit_client_id;
    const std::string& client_secret = app.config.fitbit_client_secret;
    if (client_id.empty() || client_secret.empty()) {
      return platform::errorf("FITBIT_CLIENT_ID and FITBIT_CLIENT_SECRET must be configured");
    }
    Result<std::string> refresh_token = decryptToken(app, *stored.sealed_refresh_token);
    if (!refresh_token) return wrap("failed to get tokens: ", std::move(refresh_token).error());
    // The row lock is held during this network call. A second sync of the same user waits at its
    // SELECT and then reads the renewed pair, so it has no need to refresh again.
    Result<FitbitTokens> fresh =
        refreshFitbitToken(app.config, *refresh_token, client_id, client_secret);
    if (!fresh) return wrap("failed to refresh token: ", std::move(fresh).error());

    // The lifetime counts from the moment the answer arrives: 3600 seconds received at 12:00 are
    // stored as 13:00, and the next refresh becomes due just after 12:55.
    const platform::Instant expires_at = platform::now() + std::chrono::seconds(fresh->expires_in);
    // Both tokens are sealed before the update, so a failure in either leaves the stored pair
    // untouched instead of mixing new with old.
    Result<std::string> sealed_access = encryptToken(app, fresh->access_token);
    if (!sealed_access) return wrap("failed to update tokens: ", std::move(sealed_access).error());
    Result<std::string> sealed_refresh = encryptToken(app, fresh->refresh_token);
    if (!sealed_refresh) {
      return wrap("failed to update tokens: ", std::move(sealed_refresh).error());
    }
    Status stored_pair =
        updateFitbitTokens(tx, user_id, *sealed_access, *sealed_refresh, expires_at);
    if (!stored_pair) return wrap("failed to update tokens: ", std::move(stored_pair).error());
    refreshed = true;
    // The caller receives the plain token; only the sealed form goes to the database.
    return std::move(fresh->access_token);
  });
  if (!token) {
    // Errors of the body are final; others come from opening or committing the transaction.
    if (!ran) return wrap("failed to get tokens: ", std::move(token).error());
    if (refreshed) return wrap("failed to update tokens: ", std::move(token).error());
    return token;
  }
  if (refreshed) logf("Fitbit token refreshed for user_id={}", user_id);
  return token;
}

// The ownership check and the write are separate database calls. The write uses a nontransaction,
// which writeProgressDraft needs for its recovery from a duplicate insert.
Status saveFitbitProgressDraft(App& app, int64_t user_id, int64_t task_id, double value) {
  if (Status owned = requireOwnedTask(app, task_id, user_id); !owned) return owned;
  Status saved = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return writeProgressDraft(tx, user_id, task_id, value); });
  if (!saved) return wrap("failed to save draft: ", std::move(saved).error());
  logf("Fitbit: saved progress draft for task_id={}, value={}", task_id,
       platform::formatF(value, 2));
  return {};
}

Status saveFitbitSubtaskDraft(App& app, int64_t user_id, int64_t task_id, int64_t subtask_id,
                              bool goal_reached) {
  if (Status owned = requireOwnedTask(app, task_id, user_id); !owned) return owned;
  // isLiveChildOfTask ignores the owner; the user's right to the subtask follows from owning its
  // parent, which was checked just above.
  Result<bool> child = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return isLiveChildOfTask(tx, subtask_id, task_id); });
  if (!child || !*child) {
    return platform::errorf("subtask {} is not a child of task {}", subtask_id, task_id);
  }

  // One full try in its own transaction, so that the draft and its chosen subtask are stored
  // together or not at all. It is a lambda because a failed statement leaves a PostgreSQL
  // transaction unusable, and the only way on is to repeat the whole body in a new one.
  auto attempt = [&]() -> Status {
    bool ran = false;
    bool body_done = false;
    Status s = app.DB->transaction([&](pqxx::work& tx) -> Status {
      ran = true;
      Result<std::optional<int64_t>> existing = tasks::selectDraftIdOfTask(tx, task_id);
      if (!existing) return wrap("failed to check draft: ", std::move(existing).error());
      int64_t draft_id = 0;
      // A draft is created even when the goal was missed, with auto-complete on and no value; the
      // delete further down then finds nothing to remove.
      if (!*existing) {
        Result<int64_t> inserted = tasks::insertDraft(tx, task_id, user_id, std::nullopt, true);
        if (!inserted) return wrap("failed to create draft: ", std::move(inserted).error());
        draft_id = *inserted;
      } else {
        draft_id = **existing;
        // Only the flag: the value a progress binding wrote stays.
        Status updated = tasks::updateDraft(tx, draft_id, {std::nullopt, true, true});
        if (!updated) return wrap("failed to update draft: ", std::move(updated).error());
      }
      // Works in both directions, so a goal that is raised after being reached takes the subtask
      // off the draft again at the next sync.
      Status chosen = goal_reached ? tasks::insertDraftSubtask(tx, draft_id, subtask_id)
                                   : deleteDraftSubtask(tx, draft_id, subtask_id);
      if (!chosen) return wrap("failed to update subtask: ", std::move(chosen).error());
      body_done = true;
      return {};
    });
    if (!s && !ran) return wrap("failed to begin transaction: ", std::move(s).error());
    // The body finished without an error, so what failed must be the commit.
    if (!s && body_done) return wrap("failed to commit: ", std::move(s).error());
    return s;
  };
  Status saved = attempt();
  // A draft inserted meanwhile by an overlapping sync aborted ours; the second try finds it.
  if (!saved && isUniqueViolation(saved.error())) saved = attempt();
  if (!saved) return saved;
  logf("Fitbit: saved subtask draft for task_id={}, subtask_id={}, checked={}", task_id, subtask_id,
       goal_reached);
  return {};
}

// Used for a goal bound to a task without a subtask: the flag itself carries the result. It runs
// under autocommit, so each statement stands alone and the look-up after a duplicate insert still
// works.
Status setFitbitTaskDraftAutoComplete(App& app, int64_t user_id, int64_t task_id,
                                      bool auto_complete) {
  if (Status owned = requireOwnedTask(app, task_id, user_id); !owned) return owned;
  bool ran = false;
  bool created = false;
  Status s = app.DB->exec([&](pqxx::nontransaction& tx) -> Status {
    ran = true;
    Result<std::optional<int64_t>> existing = tasks::selectDraftIdOfTask(tx, task_id);
    if (!existing) return wrap("failed to get draft: ", std::move(existing).error());
    if (!*existing) {
      // Without a draft there is nothing to switch off, so a missed goal does not create one.
      if (!auto_complete) return {};
      Result<int64_t> inserted = tasks::insertDraft(tx, task_id, user_id, std::nullopt, true);
      if (inserted) {
        created = true;
        return {};
      }
      if (!isUniqueViolation(inserted.error())) {
        return wrap("failed to create draft: ", std::move(inserted).error());
      }
      // Inserted meanwhile by an overlapping sync: set the flag on that one.
      existing = tasks::selectDraftIdOfTask(tx, task_id);
      if (!existing) return wrap("failed to get draft: ", std::move(existing).error());
      if (!*existing) return wrap("failed to create draft: ", std::move(inserted).error());
    }
    // Reached with a draft found at the start or with one that won the insert race; a draft
    // created here has already returned.
    const int64_t draft_id = **existing;
    Status updated = tasks::updateDraft(tx, draft_id, {std::nullopt, true, auto_complete});
    if (!updated) return wrap("failed to update draft: ", std::move(updated).error());
    if (!auto_complete) {
      // A missed goal leaves nothing chosen; a failure here does not undo the flag.
      (void)tasks::deleteDraftSubtasks(tx, draft_id);
    }
    logf("Fitbit: set task draft auto_complete for task_id={} to {}", task_id, auto_complete);
    return {};
  });
  if (!s && !ran) return wrap("failed to get draft: ", std::move(s).error());
  if (s && created) logf("Fitbit: created task draft for task_id={}, auto_complete=true", task_id);
  return s;
}

Status syncFitbitData(App& app, int64_t user_id, const platform::ZonedTime& date) {
  Result<std::string> token = getFitbitAccessToken(app, user_id);
  if (!token) return wrap("failed to get access token: ", std::move(token).error());

  // The date is formatted in the zone it came with, and the same text goes into the request and
  // the stats key, so the counts cannot be filed under another day.
  const std::string day = platform::formatDate(date.instant, date.zone);
  Result<FitbitAnswer> activity =
      fitbitGet(app.config, "/1/user/-/activities/date/" + day + ".json", *token);
  if (!activity) return wrap("failed to get activity data: ", std::move(activity).error());
  if (activity->status != 200) {
    return platform::errorf("get activity data failed (status {}): {}", activity->status,
                            activity->body);
  }
  // Unlike goals, counts that cannot be read end the sync: storing zeros in their place would
  // overwrite good numbers from an earlier sync.
  Result<Counts> counts = decodeCounts(activity->body, "summary");
  if (!counts) return wrap("failed to decode activity data: ", std::move(counts).error());

  Result<FitbitAnswer> goals_answer =
      fitbitGet(app.config, "/1/user/-/activities/goals/daily.json", *token);
  if (!goals_answer) return wrap("failed to get goals data: ", std::move(goals_answer).error());
  // Goals are a nicety: a refused or unreadable answer falls back to the defaults below.
  Counts goals;
  if (goals_answer->status == 200) {
    Result<Counts> read = decodeCounts(goals_answer->body, "goals");
    if (read) goals = *read;
  }
  // Each goal falls back on its own: an answer with 8000 steps and 0 floors gives 8000 and 10. The
  // defaults are stored in the stats row like real goals.
  if (goals.steps == 0) goals.steps = kDefaultStepsGoal;
  if (goals.floors == 0) goals.floors = kDefaultFloorsGoal;

  const FitbitDayStats stats{counts->steps, counts->floors, goals.steps, goals.floors};
  Status saved = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return upsertFitbitDailyStats(tx, user_id, day, stats); });
  if (!saved) return wrap("failed to save stats: ", std::move(saved).error());

  Result<std::optional<FitbitBindings>> read =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectFitbitBindings(tx, user_id); });
  // Stays empty when the read fails or the user has no row. Both loops below then skip every
  // measure, and the sync still counts as done.
  FitbitBindings bindings;
  if (!read) {
    logf("Error getting fitbit bindings: {}", read.error().message);
  } else if (*read) {
    bindings = **read;
  }

  // Each measure's progress draft, steps then floors, then each measure's goal.
  struct Measure {
    const char* name;
    int64_t count;
    int64_t goal;
    std::optional<int64_t> task_id, goal_task_id, goal_subtask_id;
  };
  const Measure measures[] = {
      {"steps", stats.steps, stats.goal_steps, bindings.steps_task_id, bindings.steps_goal_task_id,
       bindings.steps_goal_subtask_id},
      {"floors", stats.floors, stats.goal_floors, bindings.floors_task_id,
       bindings.floors_goal_task_id, bindings.floors_goal_subtask_id},
  };
  for (const Measure& m : measures) {
    if (!m.task_id) continue;
    Status s = saveFitbitProgressDraft(app, user_id, *m.task_id, static_cast<double>(m.count));
    if (!s) logf("Error saving {} draft: {}", m.name, s.error().message);
  }
  // Must come after the progress loop. That loop switches auto-complete on, so if a task is bound
  // both for progress and as a goal, the goal has to be written last for a miss to switch it off.
  for (const Measure& m : measures) {
    if (!m.goal_task_id) continue;
    // Meeting the goal exactly counts: 10000 of 10000 is reached, 9999 is not. Since a goal of 0
    // was replaced above, a day without steps does not pass by accident.
    const bool reached = m.count >= m.goal;
    if (m.goal_subtask_id) {
      Status s = saveFitbitSubtaskDraft(app, user_id, *m.goal_task_id, *m.goal_subtask_id, reached);
      if (!s) logf("Error saving {} goal subtask draft: {}", m.name, s.error().message);
    } else {
      Status s = setFitbitTaskDraftAutoComplete(app, user_id, *m.goal_task_id, reached);
      if (!s) logf("Error setting {} goal task draft auto_complete: {}", m.name, s.error().message);
    }
  }

  logf(
      "Fitbit data synced for user_id={}, date={}: steps={}, floors={}, goalSteps={}, "
      "goalFloors={}",
      user_id, day, stats.steps, stats.floors, stats.goal_steps, stats.goal_floors);
  return {};
}

Status syncFitbitDataForAllUsers(App& app) {
  // Without a database (a process set up for its schedules alone) nobody is connected.
  if (!app.DB) return {};
  Result<std::vector<int64_t>> users = app.DB->exec([&](pqxx::nontransaction& tx) {
    return selectConnectedFitbitUsers(
        tx, [](const Error& e) { logf("Error scanning user_id: {}", e.message); });
  });
  if (!users) return wrap("failed to get users: ", std::move(users).error());
  logf("Syncing Fitbit data for {} users", users->size());

  // The time is taken once for the whole run, so all users are synced for the same day even if the
  // loop passes midnight.
  const platform::ZonedTime now = platform::nowIn(fitbitSyncZone());
  for (int64_t user_id : *users) {
    Status synced = syncFitbitData(app, user_id, now);
    // One user's failure, such as a revoked token, is logged and must not keep the rest from
    // syncing. The function itself fails only when the list of users cannot be read.
    if (!synced)
      logf("Failed to sync Fitbit data for user_id={}: {}", user_id, synced.error().message);
  }
  return {};
}

}  // namespace zentrik::integrations
