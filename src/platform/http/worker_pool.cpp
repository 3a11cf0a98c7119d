/*
 * Runs submitted tasks on a fixed set of threads. Under one mutex a task either goes into an idle
 * worker's own slot or joins the queue, and a worker goes idle only after finding that queue
 * empty, so idle workers and queued tasks never exist together. Each worker alternates between
 * fetching and running a task until stop() makes the fetch come back empty.
 */
#include "platform/http/worker_pool.h"

#include <chrono>
#include <exception>
#include <utility>

#include "platform/log.h"

namespace zentrik::platform::http {
namespace {

// How long an idle worker stays awake for the next task before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(20);

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  idle_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& w = *workers_.back();
    w.thread = std::thread([this, &w] { run(w); });
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(std::function<void()> task) {
  // An empty function is how take() tells run() to end, so one let in here would cost the pool a
  // worker.
  if (!task) return;
  Worker* w = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (idle_.empty()) {
      queue_.push_back(std::move(task));
      return;
    }
    w = idle_.back();
    idle_.pop_back();
    w->task = std::move(task);
  }
  // The release store publishes the task written above to the acquire load in take(), which reads
  // the slot without the lock.
  w->woken.store(1, std::memory_order_release);
  w->woken.notify_one();  // a system call only when the worker went to sleep
}

void WorkerPool::stop() {
  std::deque<std::function<void()>> dropped;
  std::vector<Worker*> sleeping;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Workers still listed have no task, so waking them makes take() return empty; one already
    // popped by submit() runs its task first.
    sleeping.swap(idle_);
    dropped.swap(queue_);
  }
  for (Worker* w : sleeping) {
    w->woken.store(1, std::memory_order_release);
    w->woken.notify_one();
  }
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  workers_.clear();
}

std::function<void()> WorkerPool::take(Worker& self) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return {};
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      return task;
    }
    // Cleared before the worker is listed as idle; cleared later, it could wipe out a wake-up
    // already sent by submit().
    self.woken.store(0, std::memory_order_relaxed);
    idle_.push_back(&self);
  }
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (int spins = 0; !self.woken.load(std::memory_order_acquire); ++spins) {
    if (spins % 64 == 63 && std::chrono::steady_clock::now() >= until) {
      self.woken.wait(0, std::memory_order_acquire);
      break;
    }
    cpuRelax();
  }
  // Woken with a task, or without one when the pool stops.
  return std::exchange(self.task, nullptr);
}

void WorkerPool::run(Worker& self) {
  for (;;) {
    std::function<void()> task = take(self);
    if (!task) return;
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
