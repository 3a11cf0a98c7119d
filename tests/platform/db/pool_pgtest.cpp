/*
 * Exercises the connection pool against a real server: commit and rollback, session settings,
 * recovery from lost connections, and prepared statements. Work goes in as a callback that gets a
 * transaction object, and its outcome comes back as a Status or Result, with exceptions from the
 * database turned into errors. The recovery tests first leave idle connections in the pool, then
 * end their sessions from a separate connection, and expect later requests to succeed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/db/pool.h"
#include "platform/db/prepared.h"
#include "platform/db/transaction.h"
#include "support/pg.h"

namespace zentrik::platform::db {
namespace {

TEST(PoolTest, TransactionCommitsOnlyOnSuccess) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  Pool& pool = db.pool();
  // Each statement in a nontransaction commits by itself, so the table is there for the later
  // calls.
  ASSERT_TRUE(pool.exec([](pqxx::nontransaction& tx) { tx.exec("CREATE TABLE t (v int)"); }));

  Status committed = pool.transaction([](pqxx::work& tx) -> Status {
    tx.exec("INSERT INTO t VALUES (1)");
    return {};
  });
  ASSERT_TRUE(committed);
  Status failed = pool.transaction([](pqxx::work& tx) -> Status {
    tx.exec("INSERT INTO t VALUES (2)");
    return errorf("refused");
  });
  EXPECT_EQ(failed.error().message, "refused");
  // This body returns nothing and fails by exception. The first insert is rolled back with it, and
  // the error carries the server's SQLSTATE.
  Status thrown = pool.transaction([](pqxx::work& tx) {
    tx.exec("INSERT INTO t VALUES (3)");
    tx.exec("INSERT INTO missing VALUES (3)");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message, "relation \"missing\" does not exist");
  EXPECT_EQ(thrown.error().sqlstate, "42P01");

  Result<int64_t> sum = pool.exec(
      [](pqxx::nontransaction& tx) { return tx.exec("SELECT SUM(v) FROM t")[0][0].as<int64_t>(); });
  ASSERT_TRUE(sum);
  // Only the committed 1 remains; a leftover 2 or 3 would raise the sum to 3 or 4.
  EXPECT_EQ(*sum, 1);
}

TEST(PoolTest, SessionRunsInConfiguredZone) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  Result<std::string> tz = db.pool("Europe/Moscow").exec([](pqxx::nontransaction& tx) {
    return tx.exec("SHOW timezone")[0][0].as<std::string>();
  });
  ASSERT_TRUE(tz);
  EXPECT_EQ(*tz, "Europe/Moscow");
}

TEST(PoolTest, BrokenConnectionIsReplaced) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  Pool& pool = db.pool();
  // The session ends itself, so the statement loses its own connection and the call reports a
  // failure. The ping after it must not be given that connection again.
  Status killed = pool.exec(
      [](pqxx::nontransaction& tx) { tx.exec("SELECT pg_terminate_backend(pg_backend_pid())"); });
  EXPECT_FALSE(killed);
  EXPECT_TRUE(pool.ping()) << "a fresh connection should be opened";
}

// Holds `n` leases at once, so the pool ends up with `n` idle connections.
void fillPool(Pool& pool, int n) {
  // Each level asks for the next connection while still holding its own, so at the deepest level n
  // leases are out together. With n above the pool's size, the innermost request could not be
  // served.
  std::function<Status(int)> hold = [&](int left) -> Status {
    if (left == 0) return {};
    return pool.withConnection([&](pqxx::connection&) { return hold(left - 1); });
  };
  ASSERT_TRUE(hold(n));
}

// Ends every other session on the database, as a server restart or an idle-session reaper
// would, and waits until they are gone.
void terminateOtherBackends(const std::string& conninfo) {
  // A connection of its own, outside the pool, which both queries leave out by its backend pid.
  pqxx::connection admin(conninfo);
  pqxx::nontransaction tx(admin);
  tx.exec(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE datname = current_database() AND pid <> pg_backend_pid()");
  // pg_terminate_backend only sends a signal, so the sessions may linger; this polls up to 500
  // times, 10 ms apart, for about 5 seconds. A nontransaction matters here, because within one
  // transaction pg_stat_activity would keep showing its first snapshot.
  for (int i = 0; i < 500; ++i) {
    auto left = tx.exec(
                      "SELECT count(*) FROM pg_stat_activity "
                      "WHERE datname = current_database() AND pid <> pg_backend_pid()")[0][0]
                    .as<int>();
    if (left == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "terminated sessions did not go away";
}

TEST(PoolTest, ConnectionsBrokenWhileIdleAreReplacedBeforeUse) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  constexpr int kSize = 4;
  auto opened = Pool::open(db.conninfo(), {kSize, std::chrono::seconds(5)});
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  ASSERT_TRUE(pool.exec([](pqxx::nontransaction& tx) { tx.exec("CREATE TABLE t (v int)"); }));
  fillPool(pool, kSize);
  terminateOtherBackends(db.conninfo());

  // Eight requests against four dead connections, alternating between transaction and exec so both
  // paths meet them. Requests 0, 2, 4 and 6 insert, hence the four rows expected below: fewer
  // would mean a lost insert, more a repeated one.
  for (int i = 0; i < 2 * kSize; ++i) {
    Status s = i % 2 == 0
                   ? pool.transaction([](pqxx::work& tx) { tx.exec("INSERT INTO t VALUES (1)"); })
                   : pool.exec([](pqxx::nontransaction& tx) { tx.exec("SELECT 1"); });
    EXPECT_TRUE(s) << "request " << i << ": " << (s ? "" : s.error().message);
  }
  Result<int64_t> rows = pool.exec([](pqxx::nontransaction& tx) {
    return tx.exec("SELECT count(*) FROM t")[0][0].as<int64_t>();
  });
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, kSize) << "each transaction ran exactly once";
}

// A prepared statement answers as the plain statement would, is prepared on the server once per
// connection, and is prepared again on the connection that replaces a broken one.
TEST(PoolTest, PreparedStatementIsPreparedOncePerConnectionAndAgainAfterReconnect) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  // With a single connection every run uses the same session. That matters because
  // pg_prepared_statements lists only the statements of the session that asks.
  auto opened = Pool::open(db.conninfo(), {1, std::chrono::seconds(5)});
  ASSERT_TRUE(opened);
  Pool& pool = **opened;
  ASSERT_TRUE(pool.exec([](pqxx::nontransaction& tx) {
    tx.exec("CREATE TABLE t (id int, name text)");
    tx.exec("INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'c')");
  }));
  static const PreparedStatement kNames{"pool_test_names",
                                        "SELECT id, name FROM t WHERE id >= $1 "
                                        "ORDER BY id"};
  auto run = [&](std::optional<int> from) {
    return pool.exec([&](pqxx::nontransaction& tx) {
      std::string out;
      for (const pqxx::row& r : execPrepared(tx, kNames, from))
        out += r[0].as<std::string>() + "=" + r[1].as<std::string>("null") + ";";
      // A failure of the count is caught here and shows up as "prepared -1" in the compared text.
      Result<int64_t> prepared = guarded([&] {
        return tx
            .exec(
                "SELECT count(*) FROM pg_prepared_statements WHERE name = "
                "'pool_test_names'")[0][0]
            .as<int64_t>();
      });
      return out + " prepared " + std::to_string(prepared ? *prepared : -1);
    });
  };
  for (int i = 0; i < 3; ++i) {
    Result<std::string> got = run(2);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, "2=null;3=c; prepared 1") << "round " << i;
  }
  // An empty optional is bound as NULL; id >= NULL is true for no row, so only the count remains.
  Result<std::string> none = run(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, " prepared 1") << "a null parameter compares as in SQL";

  // Prepared statements end with their session, so a count of 1 afterwards shows that the
  // statement was prepared anew on the replacement.
  terminateOtherBackends(db.conninfo());
  Result<std::string> after = run(1);
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, "1=a;2=null;3=c; prepared 1");
}

}  // namespace
}  // namespace zentrik::platform::db
