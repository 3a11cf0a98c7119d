#include "platform/worker_pool.h"

#include <chrono>
#include <exception>
#include <utility>

#include "platform/log.h"

namespace zentrik::platform {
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

WorkerPool::WorkerPool(std::size_t threads, std::string name) : name_(std::move(name)) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  idle_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    Worker& w = *workers_.back();
    w.thread = std::thread([this, &w] { run(w); });
  }
}

WorkerPool::~WorkerPool() {
  stop(Queued::kRun);
  // Only a pool destroyed by one of its own tasks still has a thread: the one doing it.
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.detach();
}

void WorkerPool::post(std::function<void()> task) {
  if (!task) return;
  Worker* w = nullptr;
  bool log_drop = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      log_drop = log_drops_;
    } else {
      ++unfinished_;
      if (idle_.empty()) {
        queue_.push_back(std::move(task));
        return;
      }
      w = idle_.back();
      idle_.pop_back();
      w->task = std::move(task);
    }
  }
  if (!w) {
    if (log_drop) logf("Error: {} executor is shut down, task dropped", name_);
    return;
  }
  w->woken.store(1, std::memory_order_release);
  w->woken.notify_one();  // a system call only when the worker went to sleep
}

void WorkerPool::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++idle_waiters_;
  became_idle_.wait(lock, [this] { return unfinished_ == 0; });
  --idle_waiters_;
}

void WorkerPool::stop(Queued queued) {
  std::lock_guard<std::mutex> joining(stop_mutex_);
  std::deque<std::function<void()>> dropped;
  std::vector<Worker*> sleeping;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) log_drops_ = queued == Queued::kRun;
    stopping_ = true;
    sleeping.swap(idle_);
    if (queued == Queued::kDrop) dropped.swap(queue_);
  }
  if (!dropped.empty()) {
    std::size_t n = dropped.size();
    dropped.clear();  // their captures go before anyone is told the pool is idle
    std::lock_guard<std::mutex> lock(mutex_);
    unfinished_ -= n;
    if (unfinished_ == 0 && idle_waiters_ > 0) became_idle_.notify_all();
  }
  // Whoever sleeps holds no task and, with the pool stopping, wakes only to end.
  for (Worker* w : sleeping) {
    w->woken.store(1, std::memory_order_release);
    w->woken.notify_one();
  }
  // A task that stops its own pool must not join itself; its thread ends once the task returns,
  // and a later stop() or the destructor joins it.
  for (auto& w : workers_)
    if (w->thread.joinable() && w->thread.get_id() != std::this_thread::get_id()) w->thread.join();
}

std::function<void()> WorkerPool::take(Worker& self, bool ran_one) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ran_one && --unfinished_ == 0 && idle_waiters_ > 0) became_idle_.notify_all();
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      return task;
    }
    if (stopping_) return {};
    self.woken.store(0, std::memory_order_relaxed);
    idle_.push_back(&self);
  }
  const std::uint64_t turn = went_idle_.fetch_add(1, std::memory_order_relaxed) + 1;
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (int spins = 0; !self.woken.load(std::memory_order_acquire); ++spins) {
    if (spins % 64 == 63 && (went_idle_.load(std::memory_order_relaxed) != turn ||
                             std::chrono::steady_clock::now() >= until)) {
      self.woken.wait(0, std::memory_order_acquire);
      break;
    }
    cpuRelax();
  }
  // Woken with a task, or without one when the pool stops.
  return std::exchange(self.task, nullptr);
}

void WorkerPool::run(Worker& self) {
  for (bool ran_one = false;; ran_one = true) {
    std::function<void()> task = take(self, ran_one);
    if (!task) return;
    try {
      task();
    } catch (const std::exception& e) {
      logf("Error in {} task: {}", name_, e.what());
    } catch (...) {
      logf("Error in {} task: unknown exception", name_);
    }
  }
}

}  // namespace zentrik::platform
