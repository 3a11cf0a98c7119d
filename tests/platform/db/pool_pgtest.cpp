/*
 * Runs the connection pool against a test database to check its transaction rules, session zone
 * and recovery. Callbacks passed to exec work outside a transaction block, while those passed to
 * transaction are committed or rolled back by how they end.
 */
#include <gtest/gtest.h>

#include "platform/db/pool.h"
#include "support/pg.h"

namespace zentrik::platform::db {
namespace {

TEST(PoolTest, TransactionCommitsOnlyOnSuccess) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  Pool& pool = db.pool();
  ASSERT_TRUE(pool.exec([](pqxx::nontransaction& tx) { tx.exec("CREATE TABLE t (v int)"); }));

  Status committed = pool.transaction([](pqxx::work& tx) -> Status {
    tx.exec("INSERT INTO t VALUES (1)");
    return {};
  });
  ASSERT_TRUE(committed);
  Status failed = pool.transaction([](pqxx::work& tx) -> Status {
    // The insert itself succeeds; the returned error alone must undo it.
    tx.exec("INSERT INTO t VALUES (2)");
    return errorf("refused");
  });
  EXPECT_EQ(failed.error().message, "refused");
  // This callback returns nothing, so an exception is its only way to fail. The pool turns it into
  // a Status that keeps PostgreSQL's message and SQLSTATE.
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
  // The values tell leaks apart: a surviving 2 would give 3, a surviving 3 would give 4.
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
  // The session ends itself, so this call fails and leaves a dead connection behind for the pool
  // to discard.
  Status killed = pool.exec(
      [](pqxx::nontransaction& tx) { tx.exec("SELECT pg_terminate_backend(pg_backend_pid())"); });
  EXPECT_FALSE(killed);
  EXPECT_TRUE(pool.ping()) << "a fresh connection should be opened";
}

}  // namespace
}  // namespace zentrik::platform::db
