#include "platform/cron.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/log.h"
#include "platform/text/fields.h"
#include "platform/worker_pool.h"

namespace zentrik::platform {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

// Ten years covers every satisfiable pattern, 29 February included (at most eight years apart).
constexpr days kSearchHorizon{3653};

// Waits are cut into slices so a change of the wall clock is noticed within a minute.
constexpr auto kMaxSleep = std::chrono::seconds(60);

// Order carries the meaning here: readValue adds the index to the field's minimum, so "mar" at
// index 2 becomes 1 + 2 = 3.
constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed",
                                                       "thu", "fri", "sat"};

// Describes one field to the parser. The limits are inclusive, and max also sizes the bit vector
// that parseField fills, so the toBitset widths in CronSchedule::parse have to fit it.
struct FieldSpec {
  std::string_view name;
  int min;
  int max;
  const std::string_view* names;  // names[i] stands for min + i (weekdays: 0..6)
  size_t name_count;
};

constexpr FieldSpec kMinuteField{"minute", 0, 59, nullptr, 0};
constexpr FieldSpec kHourField{"hour", 0, 23, nullptr, 0};
constexpr FieldSpec kDayOfMonthField{"day of month", 1, 31, nullptr, 0};
constexpr FieldSpec kMonthField{"month", 1, 12, kMonthNames.data(), kMonthNames.size()};
// 7 is accepted as a second Sunday and folded onto 0 after parsing.
constexpr FieldSpec kDayOfWeekField{"day of week", 0, 7, kDayNames.data(), kDayNames.size()};

// Keeps empty parts, so "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// caller therefore always has an element 0 to look at, and readValue turns the empty ones into
// errors. The views point into `text`.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    out.push_back(text.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

// Reads a number or a three-letter name without checking it against the field's limits; parseField
// does that once both ends of the range are known. Nothing is returned for empty text or an
// unknown name.
std::optional<int> readValue(std::string_view text, const FieldSpec& spec) {
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Four digits keep the sum at 9999 or less, so the int cannot overflow on long input.
    if (text.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    return v;
  }
  if (spec.names == nullptr || text.size() != 3) return std::nullopt;
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < spec.name_count; ++i) {
    if (spec.names[i] == lower) return spec.min + static_cast<int>(i);
  }
  return std::nullopt;
}

// Sets the bits of one field (bit index = value); `any` tells whether the field was a bare "*".
Status parseField(std::string_view field, const FieldSpec& spec, std::vector<bool>& bits,
                  bool& any) {
  bits.assign(static_cast<size_t>(spec.max) + 1, false);
  any = field == "*" || field == "?";
  for (std::string_view part : split(field, ',')) {
    std::vector<std::string_view> range_step = split(part, '/');
    if (range_step.size() > 2) return errorf("{} field '{}': too many '/'", spec.name, part);
    int step = 1;
    if (range_step.size() == 2) {
      std::optional<int> s = readValue(range_step[1], FieldSpec{spec.name, 0, 0, nullptr, 0});
      if (!s || *s < 1 || *s > spec.max - spec.min + 1) {
        return errorf("{} field '{}': invalid step", spec.name, part);
      }
      step = *s;
    }
    std::string_view range = range_step[0];
    int lo = 0;
    int hi = 0;
    if (range == "*" || range == "?") {
      lo = spec.min;
      hi = spec.max;
    } else {
      std::vector<std::string_view> bounds = split(range, '-');
      if (bounds.size() > 2) return errorf("{} field '{}': invalid range", spec.name, part);
      std::optional<int> a = readValue(bounds[0], spec);
      if (!a) return errorf("{} field '{}': invalid value '{}'", spec.name, part, bounds[0]);
      lo = *a;
      if (bounds.size() == 2) {
        std::optional<int> b = readValue(bounds[1], spec);
        if (!b) return errorf("{} field '{}': invalid value '{}'", spec.name, part, bounds[1]);
        hi = *b;
      } else {
        // "a/n" runs from a to the field's maximum, a lone value is just itself.
        hi = range_step.size() == 2 ? spec.max : lo;
      }
    }
    // This must come before the loop below, which uses the values as indexes into bits. Checking
    // lo against the minimum and hi against the maximum is enough, since the next check makes sure
    // lo does not exceed hi.
    if (lo < spec.min || hi > spec.max) {
      return errorf("{} field '{}': value out of range {}-{}", spec.name, part, spec.min, spec.max);
    }
    if (lo > hi) return errorf("{} field '{}': range start after its end", spec.name, part);
    // Stepping counts from lo, not from the field's minimum: "1-10/3" sets 1, 4, 7 and 10, and
    // "50/5" in the minute field sets 50 and 55. Parts of a list add to the same bits, so overlaps
    // do no harm.
    for (int v = lo; v <= hi; v += step) bits[static_cast<size_t>(v)] = true;
  }
  return {};
}

// Copies up to the shorter of the two lengths. For weekdays this drops index 7, which parse has
// folded onto 0 by then.
template <size_t N>
std::bitset<N> toBitset(const std::vector<bool>& bits) {
  std::bitset<N> out;
  for (size_t i = 0; i < bits.size() && i < N; ++i) out[i] = bits[i];
  return out;
}

// The month must be 1 to 12, as it indexes the table unchecked.
int daysInMonth(unsigned month) {
  // February counts its leap day: a day that exists only every four years still matches.
  static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1];
}

}  // namespace

Result<CronSchedule> CronSchedule::parse(std::string_view expression) {
  auto fail = [&](const Error& e) {
    return errorf("invalid cron expression '{}': {}", expression, e.message);
  };
  std::vector<std::string_view> fields = platform::text::splitFields(expression);
  if (fields.size() != 5) {
    return errorf("invalid cron expression '{}': expected exactly 5 fields, found {}", expression,
                  fields.size());
  }
  CronSchedule s;
  s.expression_ = std::string(expression);
  std::vector<bool> bits;
  bool any = false;

  if (Status st = parseField(fields[0], kMinuteField, bits, any); !st) return fail(st.error());
  s.minutes_ = toBitset<60>(bits);
  if (Status st = parseField(fields[1], kHourField, bits, any); !st) return fail(st.error());
  s.hours_ = toBitset<24>(bits);
  if (Status st = parseField(fields[2], kDayOfMonthField, bits, any); !st) {
    return fail(st.error());
  }
  s.days_of_month_ = toBitset<32>(bits);
  s.day_of_month_any_ = any;
  if (Status st = parseField(fields[3], kMonthField, bits, any); !st) return fail(st.error());
  s.months_ = toBitset<13>(bits);
  if (Status st = parseField(fields[4], kDayOfWeekField, bits, any); !st) {
    return fail(st.error());
  }
  // "5-7" sets 5, 6 and 7, and this adds 0, giving Friday, Saturday and Sunday. It has to happen
  // before the narrowing to seven bits, or the 7 would be lost.
  if (bits[7]) bits[0] = true;
  s.days_of_week_ = toBitset<7>(bits);
  s.day_of_week_any_ = any;

  // With the weekday unrestricted the day of month alone decides, and "30 2" or "31 4" would
  // never come round: refuse that now rather than schedule a job that silently never runs.
  if (!s.day_of_week_any_ && !s.day_of_month_any_) return s;
  for (unsigned m = 1; m <= 12; ++m) {
    if (!s.months_[m]) continue;
    for (int d = 1; d <= daysInMonth(m); ++d) {
      if (s.days_of_month_[static_cast<size_t>(d)]) return s;
    }
  }
  return errorf("invalid cron expression '{}': no day of the chosen months matches", expression);
}

// An unrestricted field has all its bits set, so "and" leaves the decision to the other one. With
// both restricted, "0 0 13 * 5" matches every 13th and every Friday.
bool CronSchedule::dayMatches(date::local_days day) const {
  date::year_month_day ymd{day};
  bool dom = days_of_month_[static_cast<unsigned>(ymd.day())];
  bool dow = days_of_week_[date::weekday{day}.c_encoding()];
  if (day_of_month_any_ || day_of_week_any_) return dom && dow;
  return dom || dow;
}

// Walks local time forward, skipping a whole month, day or hour when that part cannot match and
// going minute by minute only inside a matching hour. Each skip lands on the start of the next
// unit, so no candidate is passed over, and after it the checks begin again from the month.
std::optional<sys_seconds> CronSchedule::nextAfter(const date::time_zone* zone,
                                                   system_clock::time_point after) const {
  if (zone == nullptr) return std::nullopt;
  // Runs fall on whole minutes, so "strictly after" compares the same against whole seconds; and
  // seconds, unlike the clock's nanoseconds, hold every year the calendar has.
  const sys_seconds after_s = date::floor<std::chrono::seconds>(after);

  // The first occurrence of local times is increasing in local time, so the search can start
  // at the local minute of `after` and walk forward until an instant lies beyond it.
  date::local_time<minutes> m = date::floor<minutes>(zone->to_local(after_s));
  const date::local_time<minutes> end = m + kSearchHorizon;
  while (m <= end) {
    const date::local_days day = date::floor<days>(m);
    const date::year_month_day ymd{day};
    if (!months_[static_cast<unsigned>(ymd.month())]) {
      date::year_month next_month = ymd.year() / ymd.month() + date::months{1};
      m = date::local_days{next_month / 1};
      continue;
    }
    if (!dayMatches(day)) {
      m = day + days{1};
      continue;
    }
    const auto hour = static_cast<size_t>(date::floor<hours>(m - day).count());
    if (!hours_[hour]) {
      // For hour 23 this is midnight of the next day, which is why the month and day are checked
      // again.
      m = day + hours{hour + 1};
      continue;
    }
    const auto minute = static_cast<size_t>((m - day - hours{hour}).count());
    if (!minutes_[minute]) {
      m += minutes{1};
      continue;
    }
    const date::local_info info = zone->get_info(date::local_seconds{m});
    if (info.result != date::local_info::nonexistent) {
      // For a repeated local time `first` holds the offset before the change: the earlier run.
      const sys_seconds at{(m - info.first.offset).time_since_epoch()};
      // The walk starts at the minute containing `after`, so its first candidate can be too early:
      // from 10:00:30 it tries 10:00:00 first and moves on. The same test drops a repeated local
      // minute whose first occurrence has passed.
      if (at > after_s) return at;
    }
    m += minutes{1};
  }
  return std::nullopt;
}

Result<sys_seconds> nextRunAfter(std::string_view expression, const date::time_zone* zone,
                                 system_clock::time_point after) {
  if (zone == nullptr) return errorf("cron: no time zone given");
  Result<CronSchedule> schedule = CronSchedule::parse(expression);
  if (!schedule) return std::move(schedule).error();
  std::optional<sys_seconds> next = schedule->nextAfter(zone, after);
  if (!next) return errorf("cron expression '{}' has no run ahead", expression);
  return *next;
}

CronScheduler::CronScheduler(std::shared_ptr<WorkerPool> executor, Clock clock)
    : executor_(std::move(executor)), clock_(std::move(clock)) {}

system_clock::time_point CronScheduler::now() const {
  return clock_ ? clock_() : system_clock::now();
}

CronScheduler::~CronScheduler() { stop(); }

Result<CronScheduler::JobId> CronScheduler::addJob(std::string_view expression,
                                                   const date::time_zone* zone,
                                                   std::function<void()> job) {
  if (!job) return errorf("cron: no job given");
  return addTimedJob(expression, zone, [job = std::move(job)](sys_seconds) { job(); });
}

Result<CronScheduler::JobId> CronScheduler::addTimedJob(std::string_view expression,
                                                        const date::time_zone* zone, TimedJob job) {
  if (zone == nullptr) return errorf("cron: no time zone given");
  if (!job) return errorf("cron: no job given");
  Result<CronSchedule> schedule = CronSchedule::parse(expression);
  if (!schedule) return std::move(schedule).error();
  std::optional<sys_seconds> next = schedule->nextAfter(zone, now());
  if (!next) return errorf("cron expression '{}' has no run ahead", expression);
  std::lock_guard<std::mutex> lock(mutex_);
  JobId id = next_id_++;
  jobs_.push_back(Job{id, std::move(*schedule), zone, std::move(job), next});
  ++generation_;
  changed_.notify_all();
  return id;
}

void CronScheduler::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { loop(); });
}

// The flag is set under the mutex so the change cannot slip between the loop's check and its sleep
// and lose the wake-up. The lock is released before joining because the loop needs it to finish. A
// thread cannot join itself, hence the id comparison.
void CronScheduler::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool CronScheduler::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_.joinable() && !stopping_;
}

// Nothing is returned both for an unknown id and for a job whose schedule has no further run.
std::optional<sys_seconds> CronScheduler::nextRun(JobId id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Job& j : jobs_) {
    if (j.id == id) return j.next;
  }
  return std::nullopt;
}

size_t CronScheduler::runDue(system_clock::time_point now) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Job& j : jobs_) {
      if (!j.next || *j.next > now) continue;
      due.push_back([fn = j.fn, at = *j.next] { fn(at); });
      j.next = j.schedule.nextAfter(j.zone, now);
    }
  }
  for (auto& fn : due) {
    if (executor_) {
      executor_->post(std::move(fn));
    } else {
      logf("Error: cron job due but no executor to run it");
    }
  }
  return due.size();
}

void CronScheduler::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Sleep for the time left until the earliest run by the scheduler's own clock (at most a
    // minute, so a changed wall clock is noticed), then post whatever is due.
    const auto start = now();
    auto wake = start + kMaxSleep;
    for (const Job& j : jobs_) {
      if (j.next && *j.next < wake) wake = *j.next;
    }
    const auto delay = std::max(wake - start, system_clock::duration::zero());
    const uint64_t seen = generation_;
    const bool woken =
        changed_.wait_for(lock, delay, [this, seen] { return stopping_ || generation_ != seen; });
    if (stopping_) break;
    if (woken && now() < wake) continue;  // a new job: look at the schedule again
    lock.unlock();
    runDue(now());
    lock.lock();
  }
}

}  // namespace zentrik::platform
