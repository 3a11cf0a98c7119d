#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zentrik::platform {

// A fixed set of threads taking tasks in the order posted. Tasks may block (database, outgoing
// calls); the count bounds how many run at once, and the rest wait in the queue. An exception
// that escapes a task is logged ("Error in <name> task: ...") and the thread goes on with the
// next one. The server runs one for the HTTP handlers and one for the background work (reward
// messages, cron jobs); the browser runs a small one for the requests it fetches.
//
// A task goes straight to the worker that went idle last, which spins a few microseconds before
// it sleeps: under load the next task usually finds it still awake, so handing off costs no
// system call on either side, and the few workers kept busy stay warm.
class WorkerPool {
 public:
  // What stop() does with the tasks still queued.
  enum class Queued {
    kRun,   // they run first; a task posted later is dropped and the drop logged as an error
    kDrop,  // they are dropped, and so is any task posted later, silently
  };

  // `name` names the pool in its log lines.
  WorkerPool(std::size_t threads, std::string name);
  // stop(Queued::kRun): what is still queued runs first, unless the pool was stopped already.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

  // Blocks until the queue is empty and no task is running. Tests use it to wait for the
  // background work they started.
  void waitIdle();

  // Stops taking tasks, waits for the running ones, deals with the queued ones as `queued` says
  // and joins the threads. Idempotent. A task may stop its own pool: its own thread is joined
  // by a later stop() or the destructor.
  void stop(Queued queued);

  std::size_t threadCount() const { return workers_.size(); }

 private:
  struct Worker {
    std::function<void()> task;  // handed over by post() while the worker is idle
    // An int, not a bool: waiting on a word of futex size sleeps on that word itself, where a
    // bool would share a proxy with other waiters and every wake would rouse them all.
    std::atomic<int> woken{0};
    std::thread thread;
  };

  void run(Worker& self);
  // The next task for `self`, after counting the one it just ran (`ran_one`) as done; empty
  // once the pool stops and nothing is left to run.
  std::function<void()> take(Worker& self, bool ran_one);

  const std::string name_;
  std::mutex stop_mutex_;  // serialises joining when several threads stop the pool at once
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<Worker*> idle_;  // the last to go idle at the back
  // Bumped each time a worker goes idle: a spinning worker that is no longer the last to go
  // idle will not get the next task, so it stops spinning and sleeps.
  std::atomic<std::uint64_t> went_idle_{0};
  std::size_t unfinished_ = 0;  // tasks posted and not yet done, running or queued
  int idle_waiters_ = 0;        // threads in waitIdle()
  std::condition_variable became_idle_;
  bool stopping_ = false;
  bool log_drops_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace zentrik::platform
