#include "statistics/week_scores.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/pool.h"
#include "platform/env.h"
#include "platform/log.h"
#include "tasks/reward_template.h"

namespace zentrik::statistics {
namespace {

using platform::logf;
using platform::Result;

// The bounds of the ISO week come from the server (currentWeekInterval), so the ISO year always
// goes with the ISO week and the index on the node's instant serves the range.
constexpr const char* kSelectCurrentWeekScores = R"sql(
  SELECT n.project_id, COALESCE(SUM(n.score), 0)
  FROM nodes n
  JOIN projects p ON p.id = n.project_id
  WHERE p.deleted = FALSE AND p.user_id = $1 AND n.user_id = $1
    AND n.created_date >= $2::timestamptz AND n.created_date < $3::timestamptz
  GROUP BY n.project_id)sql";

constexpr const char* kSelectTodayScores = R"sql(
  SELECT n.project_id, COALESCE(SUM(n.score), 0)
  FROM nodes n
  JOIN projects p ON p.id = n.project_id
  WHERE p.deleted = FALSE AND p.user_id = $1 AND n.user_id = $1
    AND n.created_date >= $2::timestamptz AND n.created_date < $3::timestamptz
  GROUP BY n.project_id)sql";

constexpr const char* kSelectPendingDrafts = R"sql(
  SELECT td.task_id, td.progression_value, t.progression_base
  FROM task_drafts td
  JOIN tasks t ON t.id = td.task_id
  WHERE td.user_id = $1 AND td.auto_complete = TRUE AND t.deleted = FALSE)sql";

constexpr const char* kSelectRewardsOfTask = R"sql(
  SELECT project_id, value, use_progression FROM reward_configs WHERE task_id = $1)sql";

constexpr const char* kSelectPendingDraftSubtasks = R"sql(
  SELECT s.id, s.progression_base
  FROM task_draft_subtasks tds
  JOIN task_drafts td ON td.id = tds.task_draft_id
  JOIN tasks s ON s.id = tds.subtask_id
  WHERE td.task_id = $1 AND td.user_id = $2)sql";

template <typename T>
std::optional<T> optionalField(const pqxx::field& f) {
  if (f.is_null()) return std::nullopt;
  return f.as<T>();
}

// The texts of one sums reader: the returned prefixes and the matching log prefixes.
struct SumsTexts {
  const char* query_error;
  const char* scan_error;
  const char* query_log;
  const char* scan_log;
};

// Runs one grouped sums statement; a failed query or an unreadable row fails the whole map.
Result<ScoreMap> readSums(App& app, const SumsTexts& texts,
                          const std::function<pqxx::result(pqxx::nontransaction&)>& run) {
  bool scan_failed = false;
  Result<ScoreMap> out = platform::errorf("no database");
  if (app.DB) {
    out = app.DB->exec([&](pqxx::nontransaction& tx) -> Result<ScoreMap> {
      pqxx::result rows = run(tx);
      ScoreMap sums;
      for (const pqxx::row& row : rows) {
        try {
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

double rewardScore(double value, bool use_progression, std::optional<double> progression_value,
                   std::optional<double> progression_base) {
  tasks::Reward reward;
  reward.value = value;
  reward.use_progression = use_progression;
  return tasks::calculateRewardScore(reward, progression_value, progression_base);
}

// Adds every readable reward of `task_id`; false when the rewards query itself failed.
bool addRewards(pqxx::nontransaction& tx, int64_t task_id, std::optional<double> progression_value,
                std::optional<double> progression_base, ScoreMap& out, const char* query_log,
                const char* scan_log) {
  pqxx::result rows;
  try {
    rows = tx.exec_params(kSelectRewardsOfTask, task_id);
  } catch (const std::exception& e) {
    logf("{}{}", query_log, platform::db::errorFromException(e).message);
    return false;
  }
  for (const pqxx::row& row : rows) {
    try {
      const int64_t project_id = row[0].as<int64_t>();
      const double value = row[1].as<double>();
      const bool use_progression = row[2].as<bool>();
      out[project_id] += rewardScore(value, use_progression, progression_value, progression_base);
    } catch (const std::exception& e) {
      logf("{}{}", scan_log, platform::db::errorFromException(e).message);
    }
  }
  return true;
}

}  // namespace

platform::TimeZone statisticsZone() {
  Result<platform::TimeZone> zone = platform::loadZone(platform::getEnv("TIMEZONE", "UTC"));
  return zone ? *zone : platform::utcZone();
}

platform::IsoWeek currentWeekKey(platform::Instant now) {
  return platform::isoWeek(now, statisticsZone());
}

DayInterval todayInterval(platform::Instant now) {
  const std::string name = platform::getEnv("TIMEZONE", "UTC");
  Result<platform::TimeZone> zone = platform::loadZone(name);
  platform::TimeZone tz = platform::utcZone();
  if (zone) {
    tz = *zone;
  } else {
    logf("Warning: Invalid timezone '{}': {}. Using UTC instead.", name, zone.error().message);
  }
  DayInterval out;
  out.start = platform::localMidnight(now, tz);
  // Exactly 24 hours, also on a day when the zone changes its offset.
  out.end = out.start + std::chrono::hours(24);
  return out;
}

platform::Interval currentWeekInterval(platform::Instant now) {
  const platform::TimeZone zone = statisticsZone();
  return platform::localIsoWeek(platform::isoWeek(now, zone), zone);
}

Result<ScoreMap> getCurrentWeekScores(App& app, int64_t user_id, platform::Instant now) {
  const platform::Interval week = currentWeekInterval(now);
  const std::string start = platform::formatRFC3339(week.start, platform::utcZone());
  const std::string end = platform::formatRFC3339(week.end, platform::utcZone());
  return readSums(
      app,
      {"error querying current week scores: ", "error scanning current week scores row: ",
       "Error querying current week scores: ", "Error scanning current week scores row: "},
      [&](pqxx::nontransaction& tx) {
        return tx.exec_params(kSelectCurrentWeekScores, user_id, start, end);
      });
}

Result<ScoreMap> getTodayScores(App& app, int64_t user_id, platform::Instant now) {
  const DayInterval today = todayInterval(now);
  const std::string start = platform::formatRFC3339(today.start, platform::utcZone());
  const std::string end = platform::formatRFC3339(today.end, platform::utcZone());
  return readSums(app,
                  {"error querying today scores: ", "error scanning today scores row: ",
                   "Error querying today scores: ", "Error scanning today scores row: "},
                  [&](pqxx::nontransaction& tx) {
                    return tx.exec_params(kSelectTodayScores, user_id, start, end);
                  });
}

Result<ScoreMap> getDraftPendingScores(App& app, int64_t user_id) {
  if (!app.DB) return platform::errorf("error querying draft pending scores: no database");
  bool ran = false;
  Result<ScoreMap> out = app.DB->exec([&](pqxx::nontransaction& tx) -> Result<ScoreMap> {
    ran = true;
    pqxx::result drafts;
    try {
      drafts = tx.exec_params(kSelectPendingDrafts, user_id);
    } catch (const std::exception& e) {
      platform::Error err = platform::db::errorFromException(e);
      logf("Error querying draft pending scores: {}", err.message);
      return platform::wrap("error querying draft pending scores: ", std::move(err));
    }
    ScoreMap scores;
    for (const pqxx::row& row : drafts) {
      int64_t task_id = 0;
      std::optional<double> progression_value;
      std::optional<double> task_base;
      try {
        task_id = row[0].as<int64_t>();
        progression_value = optionalField<double>(row[1]);
        task_base = optionalField<double>(row[2]);
      } catch (const std::exception& e) {
        logf("Error scanning draft row: {}", platform::db::errorFromException(e).message);
        continue;
      }
      if (!addRewards(tx, task_id, progression_value, task_base, scores,
                      "Error querying task rewards for draft: ", "Error scanning reward row: ")) {
        continue;
      }

      pqxx::result subtasks;
      try {
        subtasks = tx.exec_params(kSelectPendingDraftSubtasks, task_id, user_id);
      } catch (const std::exception& e) {
        logf("Error querying draft subtasks: {}", platform::db::errorFromException(e).message);
        continue;
      }
      for (const pqxx::row& sub : subtasks) {
        int64_t subtask_id = 0;
        std::optional<double> base;
        try {
          subtask_id = sub[0].as<int64_t>();
          base = optionalField<double>(sub[1]);
        } catch (const std::exception& e) {
          logf("Error scanning subtask row: {}", platform::db::errorFromException(e).message);
          continue;
        }
        if (!base) base = task_base;
        addRewards(tx, subtask_id, progression_value, base, scores,
                   "Error querying subtask rewards: ", "Error scanning subtask reward row: ");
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

void addScores(ScoreMap& scores, const ScoreMap& extra) {
  for (const auto& [project_id, points] : extra) scores[project_id] += points;
}

}  // namespace zentrik::statistics
