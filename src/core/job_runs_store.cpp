/*
 * Records scheduled job runs in the job_runs table, so that one run, identified by job and due
 * time, is claimed by one instance only. claimJobRun inserts the row, finishJobRun stamps it as
 * finished, and takeUnfinishedJobRuns returns the rows without that stamp, each a single time.
 * Errors come back through platform::db::guarded as results.
 */
#include "core/job_runs_store.h"

#include <date/date.h>

#include "platform/db/transaction.h"

namespace zentrik::core {
namespace {

// The rows a claim prunes are skipped when another claim holds them, so claims of different
// runs made at the same moment never wait for each other.
constexpr const char* kPruneJobRuns =
    "DELETE FROM job_runs WHERE (job, scheduled_at) IN ("
    "SELECT job, scheduled_at FROM job_runs WHERE scheduled_at < $1::timestamptz - $2::interval "
    "FOR UPDATE SKIP LOCKED)";
// RETURNING yields a row only when the insert took place; on a conflict the result is empty, which
// is how claimJobRun sees that the run was already claimed.
constexpr const char* kClaimJobRun =
    "INSERT INTO job_runs (job, scheduled_at, claimed_by) VALUES ($1, $2::timestamptz, $3) "
    "ON CONFLICT (job, scheduled_at) DO NOTHING RETURNING 1";
constexpr const char* kFinishJobRun =
    "UPDATE job_runs SET finished_at = now() WHERE job = $1 AND scheduled_at = $2::timestamptz";
// Marking and reading are one statement, so a row handed out here is not selected again by a later
// call.
constexpr const char* kTakeUnfinishedJobRuns =
    "WITH taken AS (UPDATE job_runs SET unfinished_reported = true "
    "WHERE finished_at IS NULL AND NOT unfinished_reported "
    "RETURNING job, scheduled_at, claimed_at, claimed_by) "
    "SELECT job, to_char(scheduled_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI \"UTC\"') AS due, "
    "to_char(claimed_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS \"UTC\"') AS claimed, "
    "claimed_by "
    "FROM taken ORDER BY scheduled_at, job";

// The trailing Z marks the text as UTC, so the cast to timestamptz does not depend on the
// session's time zone. Claim and finish must both use this form to match the same row.
std::string instantParam(std::chrono::sys_seconds at) {
  return date::format("%Y-%m-%dT%H:%M:%SZ", at);
}

}  // namespace

platform::Result<bool> claimJobRun(pqxx::transaction_base& tx, std::string_view job,
                                   std::chrono::sys_seconds due, std::string_view instance) {
  return platform::db::guarded([&] {
    const std::string at = instantParam(due);
    // The age limit counts back from the run's due time, not from the current clock.
    tx.exec_params(kPruneJobRuns, at, std::to_string(kJobRunsKept.count()) + " days");
    return !tx.exec_params(kClaimJobRun, std::string(job), at, std::string(instance)).empty();
  });
}

platform::Status finishJobRun(pqxx::transaction_base& tx, std::string_view job,
                              std::chrono::sys_seconds due) {
  return platform::db::guarded(
      [&] { tx.exec_params(kFinishJobRun, std::string(job), instantParam(due)); });
}

platform::Result<std::vector<UnfinishedJobRun>> takeUnfinishedJobRuns(pqxx::transaction_base& tx) {
  return platform::db::guarded([&] {
    pqxx::result rows = tx.exec(kTakeUnfinishedJobRuns);
    const auto job = rows.column_number("job"), due = rows.column_number("due"),
               claimed = rows.column_number("claimed"), by = rows.column_number("claimed_by");
    std::vector<UnfinishedJobRun> out;
    out.reserve(rows.size());
    for (const pqxx::row& r : rows) {
      out.push_back({r[job].as<std::string>(), r[due].as<std::string>(),
                     r[claimed].as<std::string>(), r[by].as<std::string>()});
    }
    return out;
  });
}

}  // namespace zentrik::core
