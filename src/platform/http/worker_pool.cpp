/*
 * Worker threads take tasks from one shared queue, which the mutex guards together with the stop
 * flag. submit() adds a task and wakes one thread; stop() sets the flag, wakes them all and joins
 * them, so a task must not call it.
 */
#include "platform/http/worker_pool.h"

#include <exception>

#include "platform/log.h"

namespace zentrik::platform::http {

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void WorkerPool::stop() {
  // Declared outside the locked block so that the leftover tasks, and whatever they captured, are
  // destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(queue_);
  }
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Checked before the queue, so stopping wins over tasks still waiting.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      logf("Error in worker task: {}", e.what());
    } catch (...) {
      logf("Error in worker task: unknown exception");
    }
  }
}

}  // namespace zentrik::platform::http
