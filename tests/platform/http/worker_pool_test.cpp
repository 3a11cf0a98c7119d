/*
 * Runs the worker pool with real threads, first with several submitters at once and then with a
 * stop that arrives while a task is still running.
 */
#include "platform/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace zentrik::platform::http {
namespace {

TEST(WorkerPoolTest, EveryTaskRunsOnceFromManySubmitters) {
  WorkerPool pool(4);
  constexpr int kSubmitters = 4, kEach = 2000;
  std::atomic<int> ran{0};
  std::promise<void> all_ran;
  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s)
    submitters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        pool.submit([&] {
          // fetch_add returns the old count, so just the task that sees 7999 completes the 8000
          // and sets the promise. Setting it twice would throw.
          if (ran.fetch_add(1) + 1 == kSubmitters * kEach) all_ran.set_value();
        });
    });
  for (auto& t : submitters) t.join();
  ASSERT_EQ(all_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ran.load(), kSubmitters * kEach);
}

TEST(WorkerPoolTest, StopWaitsForTheRunningTaskAndRefusesLaterOnes) {
  WorkerPool pool(2);
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false}, late_ran{false};
  pool.submit([&] {
    started.set_value();
    released.wait();
    finished = true;
  });
  started.get_future().wait();
  std::thread stopper([&] { pool.stop(); });
  // Gives the other thread time to enter stop() while the task is still blocked; otherwise stop()
  // might find it already finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  stopper.join();
  EXPECT_TRUE(finished);
  pool.submit([&] { late_ran = true; });
  pool.stop();  // idempotent
  EXPECT_FALSE(late_ran);
}

}  // namespace
}  // namespace zentrik::platform::http
