/*
 * Sums points per project over a time range and works out the points that pending drafts would
 * add. Time helpers turn `now` into week or day bounds in the configured zone, and the score
 * readers pass those bounds to prepared statements as UTC text. The single-user readers share
 * readSums, which separates query failures from unreadable rows. The draft path instead gathers
 * drafts, subtasks and rewards first and combines them in memory, skipping parts that fail.
 * Results are ScoreMaps keyed by project id, which addScores can merge.
 */
#include "statistics/week_scores.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "platform/db/arrays.h"
#include "platform/db/fields.h"
#include "platform/db/pool.h"
#include "platform/db/prepared.h"
#include "platform/log.h"
#include "tasks/reward_template.h"

namespace zentrik::statistics {
namespace {

using platform::logf;
using platform::Result;
using platform::db::optionalField;

// Each project's sum of the caller's nodes in [$2, $3): the current week, or today. The bounds of
// the ISO week come from the server (currentWeekInterval), so the ISO year always goes with the
// ISO week and the index on the node's instant serves the range.
const platform::db::PreparedStatement kSelectScoresBetween{"statistics_select_scores_between",
                                                           R"sql(
  SELECT n.project_id, COALESCE(SUM(n.score), 0)
  FROM nodes n
  JOIN projects p ON p.id = n.project_id
  WHERE p.deleted = FALSE AND p.user_id = $1 AND n.user_id = $1
    AND n.created_date >= $2::timestamptz AND n.created_date < $3::timestamptz
  GROUP BY n.project_id)sql"};

// Takes the user ids as one array parameter. The test p.user_id = n.user_id keeps a node only when
// its project belongs to the same user, which the single-user statement gets by comparing both
// with $1.
const platform::db::PreparedStatement kSelectCurrentWeekScoresOfUsers{
    "statistics_select_current_week_scores_of_users", R"sql(
  SELECT n.user_id, n.project_id, COALESCE(SUM(n.score), 0)
  FROM nodes n
  JOIN projects p ON p.id = n.project_id
  WHERE p.deleted = FALSE AND n.user_id = ANY($1::bigint[]) AND p.user_id = n.user_id
    AND n.created_date >= $2::timestamptz AND n.created_date < $3::timestamptz
  GROUP BY n.user_id, n.project_id)sql"};

// progression_value and progression_base may be NULL, so the reader takes both as optionals.
const platform::db::PreparedStatement kSelectPendingDrafts{"statistics_select_pending_drafts",
                                                           R"sql(
  SELECT td.task_id, td.progression_value, t.progression_base
  FROM task_drafts td
  JOIN tasks t ON t.id = td.task_id
  WHERE td.user_id = $1 AND td.auto_complete = TRUE AND t.deleted = FALSE)sql"};

// Sorting by position and then id gives rewards with equal positions a stable order. There is no
// join with projects, so a reward counts whatever the state of its project.
const platform::db::PreparedStatement kSelectRewardsOfTasks{"statistics_select_rewards_of_tasks",
                                                            R"sql(
  SELECT task_id, project_id, value, use_progression
  FROM reward_configs
  WHERE task_id = ANY($1::bigint[])
  ORDER BY task_id, position, id)sql"};

// Each row carries the draft's task id as well as the subtask's own, so one result for many drafts
// can be split up again by task.
const platform::db::PreparedStatement kSelectPendingDraftSubtasks{
    "statistics_select_pending_draft_subtasks", R"sql(
  SELECT td.task_id, s.id, s.progression_base
  FROM task_draft_subtasks tds
  JOIN task_drafts td ON td.id = tds.task_draft_id
  JOIN tasks s ON s.id = tds.subtask_id
  WHERE td.task_id = ANY($1::bigint[]) AND td.user_id = $2
  ORDER BY td.task_id, s.id)sql"};

// The texts of one sums reader: the returned prefixes and the matching log prefixes.
struct SumsTexts {
  // These prefixes are joined directly to the error message, so each must bring its own trailing
  // separator.
  const char* query_error;
  const char* scan_error;
  const char* query_log;
  const char* scan_log;
};

// Runs one grouped sums statement; a failed query or an unreadable row fails the whole map.
Result<ScoreMap> readSums(App& app, const SumsTexts& texts,
                          const std::function<pqxx::result(pqxx::nontransaction&)>& run) {
  // Set only when a row fails to read. After the callback it picks between the scan and the query
  // texts, since the error itself does not say which stage it came from.
  bool scan_failed = false;
  Result<ScoreMap> out = platform::errorf("no database");
  if (app.DB) {
    out = app.DB->exec([&](pqxx::nontransaction& tx) -> Result<ScoreMap> {
      pqxx::result rows = run(tx);
      ScoreMap sums;
      for (const pqxx::row& row : rows) {
        try {
          // Plain assignment is enough because GROUP BY yields one row per project. A statement
          // with several rows per project would keep only the last one.
          sums[row[0].as<int64_t>()] = row[1].as<double>();
        } catch (const std::exception& e) {
          scan_failed = true;
          return platform::db::errorFromException(e);
        }
      }
      return sums;
    });
  }
  if (out) return out;
  platform::Error err = std::move(out).error();
  logf("{}{}", scan_failed ? texts.scan_log : texts.query_log, err.message);
  return platform::wrap(scan_failed ? texts.scan_error : texts.query_error, std::move(err));
}

// Fills just the three reward fields the calculation is given here and leaves the others at their
// defaults. Either optional may be empty; calculateRewardScore decides what that means.
double rewardScore(double value, bool use_progression, std::optional<double> progression_value,
                   std::optional<double> progression_base) {
  tasks::Reward reward;
  reward.value = value;
  reward.use_progression = use_progression;
  return tasks::calculateRewardScore(reward, progression_value, progression_base);
}

// The part of a reward_configs row needed for scoring; the task id is not repeated because it is
// the key in RewardsByTask.
struct RewardRow {
  int64_t project_id = 0;
  double value = 0;
  bool use_progression = false;
};

// The rewards of many tasks, each task's in its configured order; a row that does not read keeps
// its error for the one who adds it up.
using RewardsByTask = std::map<int64_t, std::vector<Result<RewardRow>>>;

// Fetches the rewards of every listed task in one query and groups them by task id. A failed query
// or a missing column fails the call, while an unreadable reward is stored as an error in its
// place, so that addRewards can skip it alone.
Result<RewardsByTask> readRewards(pqxx::nontransaction& tx, const std::vector<int64_t>& task_ids) {
  RewardsByTask out;
  // No tasks means no rewards, so the query is spared.
  if (task_ids.empty()) return out;
  pqxx::result rows;
  try {
    rows =
        platform::db::execPrepared(tx, kSelectRewardsOfTasks, platform::db::bigintArray(task_ids));
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
  pqxx::row::size_type task = 0, project = 0, value = 0, use_progression = 0;
  try {
    task = rows.column_number("task_id");
    project = rows.column_number("project_id");
    value = rows.column_number("value");
    use_progression = rows.column_number("use_progression");
  } catch (const std::exception& e) {
    return platform::db::errorFromException(e);
  }
  for (const pqxx::row& row : rows) {
    Result<RewardRow> r = RewardRow{};
    try {
      r->project_id = row[project].as<int64_t>();
      r->value = row[value].as<double>();
      r->use_progression = row[use_progression].as<bool>();
    } catch (const std::exception& e) {
      r = platform::db::errorFromException(e);
    }
    // The task id is read outside the try above, because even a failed reward needs a task to be
    // filed under.
    out[row[task].as<int64_t>()].push_back(std::move(r));
  }
  return out;
}

// Adds every readable reward of `task_id`.
void addRewards(const RewardsByTask& rewards, int64_t task_id,
                std::optional<double> progression_value, std::optional<double> progression_base,
                ScoreMap& out, const char* scan_log) {
  // A task without rewards has no entry in the map, which is normal and adds nothing.
  auto it = rewards.find(task_id);
  if (it == rewards.end()) return;
  for (const Result<RewardRow>& r : it->second) {
    if (!r) {
      logf("{}{}", scan_log, r.error().message);
      continue;
    }
    // operator[] starts a new project at 0, and later rewards add to it: two rewards scoring 2 and
    // 3 for one project leave 5.
    out[r->project_id] +=
        rewardScore(r->value, r->use_progression, progression_value, progression_base);
  }
}

}  // namespace

platform::IsoWeek currentWeekKey(platform::Instant now) {
  return platform::isoWeek(now, core::zoneOrUtc());
}

DayInterval todayInterval(platform::Instant now) {
  const platform::TimeZone tz = core::zoneOrUtc(core::ZoneWarning::kLog);
  DayInterval out;
  // With a zone at UTC+3, 22:30 UTC is already 01:30 of the next local day, so start is 21:00 UTC
  // that same evening and end is 21:00 UTC one day later.
  out.start = platform::localMidnight(now, tz);
  // Exactly 24 hours, also on a day when the zone changes its offset.
  out.end = out.start + std::chrono::hours(24);
  return out;
}

// Goes from the instant to the ISO week and from the week to its bounds. Both steps must use the
// same zone: around midnight between Sunday and Monday, two zones can disagree on which week it
// is.
platform::Interval currentWeekInterval(platform::Instant now) {
  const platform::TimeZone zone = core::zoneOrUtc();
  return platform::localIsoWeek(platform::isoWeek(now, zone), zone);
}

Result<ScoreMap> getCurrentWeekScores(App& app, int64_t user_id, platform::Instant now) {
  const platform::Interval week = currentWeekInterval(now);
  // The text carries its UTC offset, so the ::timestamptz cast gives the same instant whatever
  // time zone the database session uses.
  const std::string start = platform::formatRFC3339(week.start, platform::utcZone());
  const std::string end = platform::formatRFC3339(week.end, platform::utcZone());
  return readSums(
      app,
      {"error querying current week scores: ", "error scanning current week scores row: ",
       "Error querying current week scores: ", "Error scanning current week scores row: "},
      [&](pqxx::nontransaction& tx) {
        return platform::db::execPrepared(tx, kSelectScoresBetween, user_id, start, end);
      });
}

Result<std::map<int64_t, ScoreMap>> getCurrentWeekScoresOfUsers(
    App& app, const std::vector<int64_t>& user_ids, platform::Instant now) {
  if (!app.DB) return platform::errorf("no database");
  const platform::Interval week = currentWeekInterval(now);
  const std::string start = platform::formatRFC3339(week.start, platform::utcZone());
  const std::string end = platform::formatRFC3339(week.end, platform::utcZone());
  return app.DB->exec([&](pqxx::nontransaction& tx) -> Result<std::map<int64_t, ScoreMap>> {
    // The try covers both the query and the row loop, so one unreadable row fails the result for
    // all the users instead of leaving one with a partial sum.
    try {
      pqxx::result rows = platform::db::execPrepared(
          tx, kSelectCurrentWeekScoresOfUsers, platform::db::bigintArray(user_ids), start, end);
      std::map<int64_t, ScoreMap> out;
      for (const pqxx::row& row : rows) {
        // The first row of a user creates that user's inner map; later rows add further projects
        // to it.
        out[row[0].as<int64_t>()][row[1].as<int64_t>()] = row[2].as<double>();
      }
      return out;
    } catch (const std::exception& e) {
      return platform::db::errorFromException(e);
    }
  });
}

// Runs the same prepared statement as the week's sums; only the bounds and the error texts differ.
Result<ScoreMap> getTodayScores(App& app, int64_t user_id, platform::Instant now) {
  const DayInterval today = todayInterval(now);
  const std::string start = platform::formatRFC3339(today.start, platform::utcZone());
  const std::string end = platform::formatRFC3339(today.end, platform::utcZone());
  return readSums(app,
                  {"error querying today scores: ", "error scanning today scores row: ",
                   "Error querying today scores: ", "Error scanning today scores row: "},
                  [&](pqxx::nontransaction& tx) {
                    return platform::db::execPrepared(tx, kSelectScoresBetween, user_id, start,
                                                      end);
                  });
}

Result<ScoreMap> getDraftPendingScores(App& app, int64_t user_id) {
  if (!app.DB) return platform::errorf("error querying draft pending scores: no database");
  // Tells a failure before the callback started from one inside it. The inner one is already
  // logged and wrapped, so handling it again at the end would log it twice and double its prefix.
  bool ran = false;
  Result<ScoreMap> out = app.DB->exec([&](pqxx::nontransaction& tx) -> Result<ScoreMap> {
    ran = true;
    pqxx::result drafts;
    try {
      drafts = platform::db::execPrepared(tx, kSelectPendingDrafts, user_id);
    } catch (const std::exception& e) {
      platform::Error err = platform::db::errorFromException(e);
      logf("Error querying draft pending scores: {}", err.message);
      return platform::wrap("error querying draft pending scores: ", std::move(err));
    }
    struct Draft {
      int64_t task_id = 0;
      std::optional<double> progression_value;
      std::optional<double> task_base;
    };
    std::vector<Draft> read;
    for (const pqxx::row& row : drafts) {
      Draft d;
      try {
        d.task_id = row[0].as<int64_t>();
        d.progression_value = optionalField<double>(row[1]);
        d.task_base = optionalField<double>(row[2]);
      } catch (const std::exception& e) {
        // An unreadable draft is left out and the others still count.
        logf("Error scanning draft row: {}", platform::db::errorFromException(e).message);
        continue;
      }
      read.push_back(d);
    }
    if (read.empty()) return ScoreMap{};

    // The subtasks and the rewards of all the drafts in one statement each; the sums are added
    // up draft by draft as they always were.
    std::vector<int64_t> task_ids;
    // Holds the drafts' own tasks first; the subtask loop appends its ids, so that one reward
    // query covers both. The subtasks must therefore be read before readRewards runs.
    for (const Draft& d : read) task_ids.push_back(d.task_id);
    struct Subtask {
      int64_t id = 0;
      std::optional<double> base;
    };
    std::map<int64_t, std::vector<Result<Subtask>>> subtasks_of;
    // Kept instead of returned, because the drafts' own rewards can still be counted without
    // subtasks. Under a nontransaction a failed statement does not abort the next one, so the
    // reward query can still run.
    std::optional<platform::Error> subtasks_failed;
    try {
      pqxx::result rows = platform::db::execPrepared(tx, kSelectPendingDraftSubtasks,
                                                     platform::db::bigintArray(task_ids), user_id);
      for (const pqxx::row& sub : rows) {
        Result<Subtask> s = Subtask{};
        try {
          s->id = sub[1].as<int64_t>();
          s->base = optionalField<double>(sub[2]);
          // Reached only when the id and the base were both read, so a subtask stored as an error
          // does not add its id to the reward query.
          task_ids.push_back(s->id);
        } catch (const std::exception& e) {
          s = platform::db::errorFromException(e);
        }
        subtasks_of[sub[0].as<int64_t>()].push_back(std::move(s));
      }
    } catch (const std::exception& e) {
      subtasks_failed = platform::db::errorFromException(e);
    }
    Result<RewardsByTask> rewards = readRewards(tx, task_ids);

    ScoreMap scores;
    for (const Draft& d : read) {
      // Without rewards there is nothing to add for any draft, so the call logs once per draft and
      // still succeeds with an empty map.
      if (!rewards) {
        logf("Error querying task rewards for draft: {}", rewards.error().message);
        continue;
      }
      // The task's own rewards go in before the subtask checks, so the `continue` statements below
      // skip only the subtask part.
      addRewards(*rewards, d.task_id, d.progression_value, d.task_base, scores,
                 "Error scanning reward row: ");
      if (subtasks_failed) {
        logf("Error querying draft subtasks: {}", subtasks_failed->message);
        continue;
      }
      auto subs = subtasks_of.find(d.task_id);
      if (subs == subtasks_of.end()) continue;
      for (const Result<Subtask>& sub : subs->second) {
        if (!sub) {
          logf("Error scanning subtask row: {}", sub.error().message);
          continue;
        }
        // A subtask is scored with the draft's value. With a draft value of 5 and a task base of
        // 10, a subtask whose base is 20 is scored with 5 and 20, and one without a base with 5
        // and 10. The test is for presence, so a stored base of 0 is used and does not fall back.
        addRewards(*rewards, sub->id, d.progression_value, sub->base ? sub->base : d.task_base,
                   scores, "Error scanning subtask reward row: ");
      }
    }
    return scores;
  });
  if (!out && !ran) {
    logf("Error querying draft pending scores: {}", out.error().message);
    return platform::wrap("error querying draft pending scores: ", std::move(out).error());
  }
  return out;
}

// Adding {1: 2, 3: 4} to {1: 5} leaves {1: 7, 3: 4}; projects found only in `scores` stay as they
// are.
void addScores(ScoreMap& scores, const ScoreMap& extra) {
  for (const auto& [project_id, points] : extra) scores[project_id] += points;
}

}  // namespace zentrik::statistics
