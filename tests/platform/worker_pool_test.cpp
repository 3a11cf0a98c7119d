/*
 * Runs WorkerPool on real threads and checks that each posted task runs once on the pool's own
 * threads, that waitIdle also waits for captures to be released, that exceptions end up as log
 * lines, and what stop does with the queue. Tasks report back through atomics, promises and weak
 * pointers held by the test body, which joins or waits before it reads them. Where log lines
 * matter, a LogCapture is built ahead of the pool, so the sink outlives the pool's threads.
 */
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace zentrik::platform {
namespace {

// The mutex is needed because pool threads append lines while the test thread may be reading them.
class LogCapture {
 public:
  LogCapture() {
    setLogSink([this](std::string_view l) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.emplace_back(l);
    });
  }
  // The installed lambda holds this, so the sink is replaced before m_ and lines_ are destroyed.
  ~LogCapture() { setLogSink(nullptr); }
  // Hands out a copy made under the lock, so the caller can compare it while tasks still log.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

TEST(WorkerPoolTest, EveryTaskRunsOnceFromManySubmitters) {
  WorkerPool pool(4, "worker");
  constexpr int kSubmitters = 4, kEach = 2000;
  std::atomic<int> ran{0};
  std::promise<void> all_ran;
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s)
    submitters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        pool.post([&] {
          // fetch_add returns the old value, so only the task that moves the count from 7999 to
          // 8000 fulfils the promise; a second set_value would throw.
          if (ran.fetch_add(1) + 1 == kSubmitters * kEach) all_ran.set_value();
        });
    });
  for (auto& t : submitters) t.join();
  // All posts are made once the submitters are joined. The time limit turns a lost task into a
  // failure instead of a hang.
  ASSERT_EQ(all_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ran.load(), kSubmitters * kEach);
}

TEST(WorkerPoolTest, RunsEveryTaskOnItsOwnFixedThreads) {
  WorkerPool pool(3, "background");
  EXPECT_EQ(pool.threadCount(), 3u);
  std::atomic<int> done{0};
  std::mutex m;
  std::set<std::thread::id> seen;
  for (int i = 0; i < 200; ++i) {
    pool.post([&] {
      {
        std::lock_guard<std::mutex> lock(m);
        seen.insert(std::this_thread::get_id());
      }
      ++done;
    });
  }
  pool.waitIdle();
  EXPECT_EQ(done.load(), 200);
  // Fewer than three is fine, since a quick thread may empty the queue before the others wake.
  EXPECT_LE(seen.size(), 3u);
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPoolTest, WaitIdleWaitsForRunningTasksAndTheirCaptures) {
  WorkerPool pool(2, "background");
  std::atomic<bool> finished{false};
  auto capture = std::make_shared<int>(0);
  pool.post([&, capture] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  std::weak_ptr<int> watch = capture;
  // From here the task holds the only strong reference, so an expired watch proves that the pool
  // destroyed the task, and did not just finish running it, before waitIdle returned.
  capture.reset();
  pool.waitIdle();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(watch.expired());
}

TEST(WorkerPoolTest, ExceptionIsLoggedUnderThePoolsNameAndLaterTasksStillRun) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"background",
       {"Error in background task: boom", "Error in background task: unknown exception"}},
      {"worker", {"Error in worker task: boom", "Error in worker task: unknown exception"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // A single thread keeps the log lines in posting order, which the exact comparison below
    // relies on.
    WorkerPool pool(1, c.name);
    std::atomic<int> after{0};
    pool.post([] { throw std::runtime_error("boom"); });
    pool.post([] { throw 42; });
    pool.post([&] { ++after; });
    pool.waitIdle();
    EXPECT_EQ(after.load(), 1);
    EXPECT_EQ(logs.lines(), c.lines);
  }
}

// One task runs, blocked, with three behind it in the queue, when another thread stops the pool.
TEST(WorkerPoolTest, StopWaitsForTheRunningTaskAndRunsOrDropsTheQueuedOnes) {
  struct Case {
    WorkerPool::Queued queued;
    int queued_ran;
    std::vector<std::string> lines;  // a task posted after the stop is dropped, logged or not
  };
  const std::vector<Case> cases = {
      {WorkerPool::Queued::kRun, 3, {"Error: background executor is shut down, task dropped"}},
      {WorkerPool::Queued::kDrop, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued == WorkerPool::Queued::kRun ? "run" : "drop");
    LogCapture logs;
    WorkerPool pool(1, "background");
    // started proves that the only thread has taken the first task, so the next three can only
    // queue; release holds that task until the test has looked at stop.
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false}, stop_returned{false}, late_ran{false};
    std::atomic<int> queued_ran{0};
    pool.post([&] {
      started.set_value();
      released.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      finished = true;
    });
    started.get_future().wait();
    auto queued_capture = std::make_shared<int>(0);
    for (int i = 0; i < 3; ++i) pool.post([&, queued_capture] { ++queued_ran; });
    std::weak_ptr<int> queued_alive = queued_capture;
    queued_capture.reset();
    std::thread stopper([&] {
      pool.stop(c.queued);
      stop_returned = true;
    });
    if (c.queued == WorkerPool::Queued::kDrop) {
      // The queued tasks go at once, while the running one still runs.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!queued_alive.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(queued_alive.expired());
    } else {
      // Nothing signals that stop has begun in this mode, so the pause just gives the stopper time
      // to enter it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(stop_returned);
    release.set_value();
    stopper.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(queued_ran.load(), c.queued_ran);
    pool.post([&] { late_ran = true; });
    pool.stop(c.queued);  // a second call is harmless
    EXPECT_FALSE(late_ran);
    EXPECT_EQ(logs.lines(), c.lines);
  }
}

TEST(WorkerPoolTest, ATaskMayStopItsOwnPoolAndWhatIsQueuedStillRuns) {
  LogCapture logs;
  std::atomic<bool> stopped_inside{false}, queued_ran{false};
  {
    WorkerPool pool(1, "background");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool.post([&] {
      released.wait();
      pool.stop(WorkerPool::Queued::kRun);
      stopped_inside = true;
    });
    pool.post([&] { queued_ran = true; });
    // Released only after both posts. Otherwise the stop could come before the second post, which
    // would then be dropped and logged.
    release.set_value();
    pool.waitIdle();
  }  // the destructor joins the thread the task left running
  EXPECT_TRUE(stopped_inside);
  EXPECT_TRUE(queued_ran);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace zentrik::platform
