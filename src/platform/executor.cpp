/*
 * Runs posted tasks on a fixed set of threads that share one queue. post() appends under mutex_
 * and wakes one worker; workerLoop() takes the front task, runs it with the lock released and
 * counts it in running_ until its captures are gone. shutdown() sets stopping_, after which post()
 * refuses work while the workers drain the queue and return.
 */
#include "platform/executor.h"

#include <exception>
#include <utility>

#include "platform/log.h"

namespace zentrik::platform {

Executor::Executor(size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { workerLoop(); });
}

Executor::~Executor() { shutdown(); }

void Executor::post(std::function<void()> task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(task));
      work_available_.notify_one();
      return;
    }
  }
  logf("Error: background executor is shut down, task dropped");
}

void Executor::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void Executor::shutdown() {
  std::lock_guard<std::mutex> joining(shutdown_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_, or a worker could test its wait condition, miss the notify and sleep on.
    stopping_ = true;
  }
  work_available_.notify_all();
  // A task that shuts down its own executor must not join itself.
  for (std::thread& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
  threads_.clear();
}

void Executor::workerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_available_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the same lock as the pop, so waitIdle() can't take an empty queue for
      // idleness while this task has yet to run.
      ++running_;
    }
    try {
      task();
    } catch (const std::exception& e) {
      logf("Error in background task: {}", e.what());
    } catch (...) {
      logf("Error in background task: unknown exception");
    }
    // Destroy the task's captures before reporting idle, so a waiter sees them released.
    task = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
  }
}

}  // namespace zentrik::platform
