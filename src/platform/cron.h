#pragma once

#include <date/tz.h>

#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/result.h"

namespace zentrik::platform {

class WorkerPool;

// A five-field cron expression: minute, hour, day of month, month, day of week. Each field is
// "*", a value, a range "a-b", a step "*/n", "a-b/n" or "a/n" (a up to the field's maximum), or a
// comma-separated list of these. Months and weekdays also take three-letter English names in any
// case; weekday 7 is Sunday like 0. When both day fields are restricted a day matches if either
// does; when one of them is "*" (or "?") both must match, as in classic cron.
class CronSchedule {
 public:
  static Result<CronSchedule> parse(std::string_view expression);

  // The first instant strictly after `after` whose local minute in `zone` matches. Local times
  // that do not exist (a spring-forward gap) are skipped; a local minute that occurs twice (fall
  // back) yields only its first occurrence. Nothing when no match lies within the next ten years
  // or inside the calendar's range.
  std::optional<std::chrono::sys_seconds> nextAfter(
      const date::time_zone* zone, std::chrono::system_clock::time_point after) const;

  const std::string& expression() const { return expression_; }

 private:
  bool dayMatches(date::local_days day) const;

  std::string expression_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_of_month_;  // 1..31
  std::bitset<13> months_;         // 1..12
  std::bitset<7> days_of_week_;    // 0 Sunday .. 6 Saturday
  bool day_of_month_any_ = false;
  bool day_of_week_any_ = false;
};

// Parses `expression` and answers its next run after `after` in `zone`; an error for a bad
// expression, a missing zone or a schedule with no run ahead.
Result<std::chrono::sys_seconds> nextRunAfter(std::string_view expression,
                                              const date::time_zone* zone,
                                              std::chrono::system_clock::time_point after);

// One thread that keeps each job's next due minute and hands a due job to the executor, so a
// long job never delays the others or the clock. Runs missed while the process was suspended
// are not made up: a late wake-up runs each overdue job once and schedules it from "now".
class CronScheduler {
 public:
  using JobId = uint64_t;
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // A job told which run it makes: the minute the run was due, however late it was posted.
  using TimedJob = std::function<void(std::chrono::sys_seconds due)>;

  // `clock` answers "now" for the first run of each added job and for the thread's wake-ups;
  // the system clock when empty. Tests pass a fixed one.
  explicit CronScheduler(std::shared_ptr<WorkerPool> executor, Clock clock = {});
  ~CronScheduler();
  CronScheduler(const CronScheduler&) = delete;
  CronScheduler& operator=(const CronScheduler&) = delete;

  // Adds a job evaluated in `zone`; an error for a bad expression or a missing zone. Jobs may be
  // added before or after start().
  Result<JobId> addJob(std::string_view expression, const date::time_zone* zone,
                       std::function<void()> job);
  // The same for a job that needs to know which run it is making.
  Result<JobId> addTimedJob(std::string_view expression, const date::time_zone* zone, TimedJob job);

  // Starts the scheduler thread; later calls do nothing.
  void start();
  // Stops the thread; jobs already handed to the executor still finish there.
  void stop();
  bool running() const;

  std::optional<std::chrono::sys_seconds> nextRun(JobId id) const;

  // The scheduler thread's step: posts every job due at `now` and moves it to its next run
  // after `now`. Public so tests drive the clock themselves. Returns the number of jobs posted.
  size_t runDue(std::chrono::system_clock::time_point now);

 private:
  struct Job {
    JobId id;
    CronSchedule schedule;
    const date::time_zone* zone;
    TimedJob fn;
    std::optional<std::chrono::sys_seconds> next;
  };

  void loop();
  std::chrono::system_clock::time_point now() const;

  std::shared_ptr<WorkerPool> executor_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
  JobId next_id_ = 1;
  uint64_t generation_ = 0;  // bumped by addJob so the sleeping thread looks again
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zentrik::platform
