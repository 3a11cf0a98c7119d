#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zentrik::platform::http {

// A fixed set of threads taking tasks in submission order. Tasks may block (database, outgoing
// calls); the count bounds how many run at once, and the rest wait in the queue.
//
// A task goes straight to the worker that went idle last, which spins a few microseconds before
// it sleeps: under load the next task usually finds it still awake, so handing off costs no
// system call on either side, and the few workers kept busy stay warm.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // Waits for running tasks, drops queued ones, joins the threads. Idempotent.
  void stop();

 private:
  struct Worker {
    std::function<void()> task;  // handed over by submit() while the worker is idle
    // An int, not a bool: waiting on a word of futex size sleeps on that word itself, where a
    // bool would share a proxy with other waiters and every wake would rouse them all.
    std::atomic<int> woken{0};
    std::thread thread;
  };

  void run(Worker& self);
  // The next task for `self`; empty once the pool stops.
  std::function<void()> take(Worker& self);

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<Worker*> idle_;  // the last to go idle at the back
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace zentrik::platform::http
