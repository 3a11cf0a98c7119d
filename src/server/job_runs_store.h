#pragma once

#include <chrono>
#include <pqxx/pqxx>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zentrik::server {

// The statements of job_runs: one row per run of a scheduled job that some instance claimed,
// keyed by the job's name and the minute the run was due, run in the caller's transaction; an
// error is the database's own text.

// How long claimed runs are kept; rows older than that go with the next claim.
inline constexpr std::chrono::days kJobRunsKept{28};

// Claims the run of `job` due at `due` for `instance` and prunes the rows older than
// kJobRunsKept before `due`. True when this call recorded the run; false when another claim of
// the same run came first. A concurrent claim of the same run waits for this one's transaction,
// so when that rolls back the other one still gets the run.
platform::Result<bool> claimJobRun(pqxx::transaction_base& tx, std::string_view job,
                                   std::chrono::sys_seconds due, std::string_view instance);

// Marks the claimed run as having come to its end.
platform::Status finishJobRun(pqxx::transaction_base& tx, std::string_view job,
                              std::chrono::sys_seconds due);

// A claimed run that never came to its end; times as "YYYY-MM-DD HH:MM[:SS] UTC".
struct UnfinishedJobRun {
  std::string job;
  std::string due;
  std::string claimed_at;
  std::string claimed_by;
};

// The unfinished runs not reported before, oldest first, each marked as reported by the same
// statement so that no later call (of any instance) returns it again.
platform::Result<std::vector<UnfinishedJobRun>> takeUnfinishedJobRuns(pqxx::transaction_base& tx);

}  // namespace zentrik::server
