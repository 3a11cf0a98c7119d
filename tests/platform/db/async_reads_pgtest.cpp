#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/async_reads.h"
#include "support/log_capture.h"
#include "support/pg.h"

namespace zentrik::platform::db {
namespace {

using namespace std::chrono_literals;
using testing::TestDatabase;

const PreparedStatement kEcho{"async_reads_test_echo", R"sql(
  SELECT $1::int + 1 AS next, NULL::text AS nothing, 'text' AS word)sql"};
const PreparedStatement kDivide{"async_reads_test_divide", "SELECT 10 / $1::int AS quotient"};
const PreparedStatement kMissing{"async_reads_test_missing", "SELECT * FROM no_such_table"};
const PreparedStatement kBackend{"async_reads_test_backend", "SELECT pg_backend_pid() AS pid"};
const PreparedStatement kSlowEcho{"async_reads_test_slow_echo",
                                  "SELECT $1::int AS n, pg_sleep(0.05)::text AS slept"};

// What one statement came back with: nothing yet, refused (nullptr), or its first column's
// first value.
struct Outcome {
  int calls = 0;
  bool refused = false;
  std::string value;
};

class AsyncReadsTest : public ::testing::Test {
 protected:
  // Runs the event loop until `done` holds; false when it never did.
  template <typename Done>
  bool runUntil(Done done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      io_.restart();
      if (io_.run_for(5ms) == 0) std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  void submit(AsyncReads& reads, const PreparedStatement& st, std::vector<std::string> params,
              Outcome& out) {
    reads.run(io_, st, std::move(params), [&out](const ReadRows* rows) {
      ++out.calls;
      out.refused = rows == nullptr;
      if (rows && rows->size() > 0) out.value = std::string(rows->text(0, 0));
    });
  }

  // Runs `st` until a connection takes it (the first tries are refused while one is opened).
  std::optional<std::string> read(AsyncReads& reads, const PreparedStatement& st,
                                  std::vector<std::string> params = {}) {
    std::optional<std::string> value;
    bool ok = runUntil([&] {
      Outcome out;
      submit(reads, st, params, out);
      runUntil([&] { return out.calls > 0; });
      EXPECT_EQ(out.calls, 1);
      if (!out.refused) value = out.value;
      return !out.refused;
    });
    if (!ok) return std::nullopt;
    return value;
  }

  TestDatabase db_;
  boost::asio::io_context io_;
};

TEST_F(AsyncReadsTest, RowsComeBackOnTheEventLoopOnceAConnectionIsOpen) {
  AsyncReads reads(db_.conninfo(), {});
  // Nothing is connected yet: the first statement is refused at once, and never waits.
  Outcome first;
  submit(reads, kEcho, {"41"}, first);
  EXPECT_EQ(first.calls, 1);
  EXPECT_TRUE(first.refused);

  const std::thread::id test_thread = std::this_thread::get_id();
  bool ok = runUntil([&] {
    Outcome out;
    bool checked = false;
    reads.run(io_, kEcho, {"41"}, [&](const ReadRows* rows) {
      ++out.calls;
      if (!rows) return;
      checked = true;
      EXPECT_EQ(std::this_thread::get_id(), test_thread);
      ASSERT_EQ(rows->size(), 1);
      EXPECT_EQ(rows->text(0, rows->column("next")), "42");
      EXPECT_TRUE(rows->isNull(0, rows->column("nothing")));
      EXPECT_FALSE(rows->isNull(0, rows->column("word")));
      EXPECT_EQ(rows->text(0, rows->column("word")), "text");
      EXPECT_EQ(rows->column("absent"), -1);
    });
    runUntil([&] { return out.calls > 0; });
    EXPECT_EQ(out.calls, 1);
    return checked;
  });
  EXPECT_TRUE(ok);
  EXPECT_GE(reads.answered(), 1u);
}

TEST_F(AsyncReadsTest, FailedStatementsGoBackToTheCallerAndTheConnectionStays) {
  AsyncReads reads(db_.conninfo(), {.connections_per_thread = 1});
  std::optional<std::string> pid = read(reads, kBackend);
  ASSERT_TRUE(pid);

  struct Case {
    const PreparedStatement* statement;
    std::vector<std::string> params;
    bool refused;
    std::string value;
  };
  const Case cases[] = {
      {&kMissing, {}, true, ""},      // cannot be prepared
      {&kDivide, {"0"}, true, ""},    // fails while it runs
      {&kDivide, {"x"}, true, ""},    // a parameter of the wrong type
      {&kDivide, {"5"}, false, "2"},  // and the same statement then works
      {&kEcho, {"1"}, false, "2"},
  };
  for (const Case& c : cases) {
    Outcome out;
    submit(reads, *c.statement, c.params, out);
    ASSERT_TRUE(runUntil([&] { return out.calls > 0; })) << c.statement->name;
    EXPECT_EQ(out.calls, 1) << c.statement->name;
    EXPECT_EQ(out.refused, c.refused) << c.statement->name;
    EXPECT_EQ(out.value, c.value) << c.statement->name;
  }
  // None of that cost the connection.
  EXPECT_EQ(read(reads, kBackend), pid);
}

TEST_F(AsyncReadsTest, ASessionTheServerEndedIsReplaced) {
  AsyncReads reads(db_.conninfo(), {.connections_per_thread = 1, .retry_after = 10ms});
  std::optional<std::string> pid = read(reads, kBackend);
  ASSERT_TRUE(pid);
  db_.pool().exec([&](pqxx::nontransaction& tx) {
    tx.exec_params("SELECT pg_terminate_backend($1::int)", *pid);
  });

  // The statement that finds the session gone is refused, not failed; a new session follows.
  Outcome out;
  submit(reads, kEcho, {"1"}, out);
  ASSERT_TRUE(runUntil([&] { return out.calls > 0; }));
  EXPECT_EQ(out.calls, 1);
  EXPECT_TRUE(out.refused);
  std::optional<std::string> next = read(reads, kBackend);
  ASSERT_TRUE(next);
  EXPECT_NE(next, pid);
}

TEST_F(AsyncReadsTest, StatementsWaitForABusyConnectionInOrderUpToTheQueueLimit) {
  AsyncReads reads(db_.conninfo(), {.connections_per_thread = 1, .queue_per_thread = 3});
  ASSERT_TRUE(read(reads, kEcho, {"0"}));

  // One runs, three wait, the fifth finds the queue full and is refused at once.
  std::vector<Outcome> outs(5);
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    reads.run(io_, kSlowEcho, {std::to_string(i)}, [&, i](const ReadRows* rows) {
      ++outs[i].calls;
      outs[i].refused = rows == nullptr;
      if (rows) outs[i].value = std::string(rows->text(0, 0));
      order.push_back(i);
    });
  }
  EXPECT_EQ(outs[4].calls, 1);
  EXPECT_TRUE(outs[4].refused);
  ASSERT_TRUE(runUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<int>{4, 0, 1, 2, 3}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(outs[i].calls, 1) << i;
    EXPECT_FALSE(outs[i].refused) << i;
    EXPECT_EQ(outs[i].value, std::to_string(i)) << i;
  }
}

TEST_F(AsyncReadsTest, AnUnreachableDatabaseOnlyEverRefuses) {
  testing::LogCapture log;
  const testing::ClusterInfo& c = testing::cluster();
  // A port of this cluster's host that nothing listens on: the attempt fails quickly.
  AsyncReads reads("host=" + c.host + " port=1 user=" + c.user + " dbname=" + db_.name(),
                   {.retry_after = 10ms});
  bool attempted = runUntil([&] {
    Outcome out;
    submit(reads, kEcho, {"1"}, out);
    EXPECT_EQ(out.calls, 1);  // answered inside the call: nothing to wait for
    EXPECT_TRUE(out.refused);
    return log.contains("Database read connection failed: ");
  });
  EXPECT_TRUE(attempted);
  EXPECT_EQ(reads.answered(), 0u);
}

}  // namespace
}  // namespace zentrik::platform::db
