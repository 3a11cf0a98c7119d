#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zentrik::platform {

// A small fixed pool of threads for work done beside request handling (reward messages, cron
// jobs). Tasks run in the order posted, each on whichever thread is free; an exception that
// escapes a task is logged and the thread goes on with the next one.
class Executor {
 public:
  explicit Executor(size_t threads = 4);
  // Runs what is still queued, then joins the threads.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Queues a task. After shutdown() the task is dropped (and the drop logged), since no thread
  // is left to run it.
  void post(std::function<void()> task);

  // Blocks until the queue is empty and no task is running. Tests use it to wait for the
  // background work they started.
  void waitIdle();

  // Stops taking tasks, lets the queued ones finish and joins the threads. Idempotent.
  void shutdown();

  size_t threadCount() const { return threads_.size(); }

 private:
  void workerLoop();

  std::mutex shutdown_mutex_;  // serialises joining when several threads shut down at once
  std::mutex mutex_;
  std::condition_variable work_available_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zentrik::platform
