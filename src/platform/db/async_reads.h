#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/prepared.h"

struct pg_result;

namespace boost::asio {
class io_context;
}

namespace zentrik::platform::db {

// The rows of a statement that ran to completion, in text form; valid only inside the callback
// it is handed to.
class ReadRows {
 public:
  explicit ReadRows(const pg_result* result) : result_(result) {}
  int size() const;
  // The number of the column of that name, or -1.
  int column(const char* name) const;
  bool isNull(int row, int column) const;
  std::string_view text(int row, int column) const;

 private:
  const pg_result* result_;
};

// Called once with the rows, or with nullptr when the statement was not run here (no connection
// at hand, a queue that is full, a connection or statement that failed): the caller then takes
// its ordinary, blocking path, which reports any error as it always does. Only reads go this way,
// so running one again there is harmless.
using ReadDone = std::function<void(const ReadRows*)>;

// Read-only statements run from the network threads without blocking them. Each network thread
// (its event loop) gets a few PostgreSQL connections of its own, opened in the background the
// first time it asks for one; a statement goes out on an idle one, or waits in a short queue
// for one, and its rows come back through the thread's event loop. A statement is prepared on a
// connection the first time it runs there. Every session runs with the options of the
// connection string, as the pool's do.
class AsyncReads {
 public:
  static constexpr std::size_t kDefaultConnectionsPerThread = 4;

  struct Options {
    std::size_t connections_per_thread = kDefaultConnectionsPerThread;
    std::size_t queue_per_thread = 64;
    // After a failed connection attempt, the next one waits this long.
    std::chrono::milliseconds retry_after{1000};
  };

  // `conninfo` is a connection string of key=value pairs, as the pool's.
  AsyncReads(std::string conninfo, Options options);
  ~AsyncReads();
  AsyncReads(const AsyncReads&) = delete;
  AsyncReads& operator=(const AsyncReads&) = delete;

  const Options& options() const;
  // How many statements have been answered with their rows so far.
  std::size_t answered() const;

  // On the network thread whose event loop is `io`: runs `statement` (which lives as long as the
  // program, like the constants statements are defined as) with `params` as text. `done` runs on
  // that thread, possibly before run returns.
  void run(boost::asio::io_context& io, const PreparedStatement& statement,
           std::vector<std::string> params, ReadDone done);

  // What the network threads' connections share; they may outlive this object.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zentrik::platform::db
