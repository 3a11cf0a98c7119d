/*
 * Checks the thread pool: tasks run on its own workers, waitIdle covers running work as well as
 * queued work, a throwing task does not stop later ones, and shutdown drains the queue. Failures
 * inside tasks have no caller to return to, so the tests read them from the log.
 */
#include "platform/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace zentrik::platform {
namespace {

// Collects log lines through the global sink. The sink holds a pointer to this object, so declare
// it before the Executor: the workers are then gone before it is destroyed. The mutex is needed
// because workers log from their own threads.
class LogCapture {
 public:
  LogCapture() {
    setLogSink([this](std::string_view l) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.emplace_back(l);
    });
  }
  ~LogCapture() { setLogSink(nullptr); }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

TEST(ExecutorTest, RunsEveryTaskOnItsOwnFixedThreads) {
  Executor ex(3);
  std::atomic<int> done{0};
  std::mutex m;
  std::set<std::thread::id> seen;
  for (int i = 0; i < 200; ++i) {
    ex.post([&] {
      {
        std::lock_guard<std::mutex> lock(m);
        seen.insert(std::this_thread::get_id());
      }
      ++done;
    });
  }
  ex.waitIdle();
  EXPECT_EQ(done.load(), 200);
  // At most three, not exactly three, since one worker may happen to take all the tasks.
  EXPECT_LE(seen.size(), 3u);
  EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

TEST(ExecutorTest, WaitIdleWaitsForRunningTasks) {
  Executor ex(2);
  std::atomic<bool> finished{false};
  ex.post([&] {
    // The sleep keeps the task running after the queue is empty, so a waitIdle that looked only at
    // the queue would return too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  ex.waitIdle();
  EXPECT_TRUE(finished.load());
}

TEST(ExecutorTest, ExceptionIsLoggedAndLaterTasksStillRun) {
  LogCapture logs;
  Executor ex(1);
  std::atomic<int> after{0};
  ex.post([] { throw std::runtime_error("boom"); });
  // An int is not a std::exception and has no message, hence the generic text expected below.
  ex.post([] { throw 42; });
  ex.post([&] { ++after; });
  ex.waitIdle();
  EXPECT_EQ(after.load(), 1);
  std::vector<std::string> lines = logs.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error in background task: boom");
  EXPECT_EQ(lines[1], "Error in background task: unknown exception");
}

TEST(ExecutorTest, ShutdownFinishesQueuedTasksAndRefusesNewOnes) {
  LogCapture logs;
  std::atomic<int> done{0};
  Executor ex(1);
  // With one worker and a pause in each task, most of these are still queued when shutdown is
  // called.
  for (int i = 0; i < 20; ++i) {
    ex.post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++done;
    });
  }
  ex.shutdown();
  EXPECT_EQ(done.load(), 20);
  ex.post([&] { ++done; });
  ex.shutdown();  // a second call is harmless
  EXPECT_EQ(done.load(), 20);
  std::vector<std::string> lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error: background executor is shut down, task dropped");
}

}  // namespace
}  // namespace zentrik::platform
