// The hand-off every request that needs a worker makes: a network thread submits the request to
// the worker pool, the worker posts the answer back to that network thread, which then hands off
// the connection's next request. `chains` such round trips are in flight at once, as with that
// many busy connections, spread over `io` network threads. The task itself does nothing, so the
// rate is the hand-off's alone. Built and run by bench/handoff_bench.sh.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"

namespace {

namespace asio = boost::asio;
using zentrik::platform::WorkerPool;

constexpr long kRoundTrips = 100000;

struct Rig {
  Rig(int io_threads, int workers) : pool(static_cast<std::size_t>(workers), "worker") {
    for (int i = 0; i < io_threads; ++i) {
      ios.push_back(std::make_unique<asio::io_context>(1));
      guards.push_back(asio::make_work_guard(*ios.back()));
    }
    for (auto& io : ios) threads.emplace_back([p = io.get()] { p->run(); });
  }
  ~Rig() {
    guards.clear();
    for (auto& io : ios) io->stop();
    for (auto& t : threads) t.join();
    pool.stop(WorkerPool::Queued::kDrop);
  }

  // On network thread `io`: hand one request to the workers, its answer back here.
  void handOff(asio::io_context& io, long chains) {
    pool.post([this, &io, chains] {
      asio::post(io, [this, &io, chains] {
        long left = remaining.fetch_sub(1, std::memory_order_relaxed) - 1;
        if (left >= chains) return handOff(io, chains);
        if (left == 0) {
          std::lock_guard<std::mutex> lock(mutex);
          finished = true;
          done.notify_one();
        }
      });
    });
  }

  void run(long chains) {
    remaining = kRoundTrips;
    finished = false;
    for (long c = 0; c < chains; ++c) {
      asio::io_context& io = *ios[static_cast<std::size_t>(c) % ios.size()];
      asio::post(io, [this, &io, chains] { handOff(io, chains); });
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return finished; });
  }

  WorkerPool pool;
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  std::atomic<long> remaining{0};
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};

void BM_HandOff(benchmark::State& state) {
  const auto io_threads = static_cast<int>(state.range(0));
  const long chains = state.range(1);
  const auto workers = static_cast<int>(state.range(2));
  Rig rig(io_threads, workers);
  for (auto _ : state) rig.run(chains);
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

BENCHMARK(BM_HandOff)
    ->ArgNames({"io", "chains", "workers"})
    ->Args({1, 1, 64})
    ->Args({1, 64, 64})
    ->Args({4, 64, 64})
    ->Args({15, 256, 64})
    ->Args({15, 256, 128})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
