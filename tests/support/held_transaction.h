#pragma once

#include <chrono>
#include <pqxx/pqxx>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/pg.h"

namespace zentrik::testing {

// A second session with a transaction left open: its writes hold their row locks until it
// commits, so a test can make a request wait on such a row, see that it waits, and then let it go
// at a moment of the test's choosing (a race played in a fixed order).
class HeldTransaction {
 public:
  explicit HeldTransaction(const TestDatabase& db) : conn_(db.conninfo()), tx_(conn_) {}

  template <typename... Args>
  pqxx::result exec(const std::string& query, Args&&... args) {
    return tx_.exec_params(query, std::forward<Args>(args)...);
  }

  // Whether, within `limit`, another session comes to wait for a lock this one holds.
  bool awaitWaiter(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      pqxx::result r = tx_.exec(
          "SELECT EXISTS (SELECT 1 FROM pg_locks l WHERE NOT l.granted "
          "AND pg_backend_pid() = ANY (pg_blocking_pids(l.pid)))");
      if (r[0][0].as<bool>()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  void commit() { tx_.commit(); }

  // Runs `request` on a thread of its own, commits once it waits for this transaction (or after
  // the time limit), and gives what `request` returned; `waited` tells whether it did wait.
  template <typename F>
  std::invoke_result_t<F&> commitOnceWaitedFor(F&& request, bool& waited) {
    std::invoke_result_t<F&> out{};
    std::thread requesting([&] { out = request(); });
    waited = awaitWaiter();
    commit();
    requesting.join();
    return out;
  }

 private:
  pqxx::connection conn_;
  pqxx::work tx_;
};

}  // namespace zentrik::testing
