#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/db/transaction.h"
#include "support/pg.h"

namespace zentrik::platform::db {
namespace {

// Each run names the step that failed: an exception escaping the body is the body's failure
// (never "beginning the transaction"), the body's own error keeps its kind, and only a failed
// begin or commit gets its prefix. Nothing of a failed run is stored.
TEST(TransactionTest, FailureNamesItsStepAndRollsBack) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  Pool& pool = db.pool();
  ASSERT_TRUE(pool.exec([](pqxx::nontransaction& tx) {
    tx.exec("CREATE TABLE t (v int, UNIQUE (v) DEFERRABLE INITIALLY DEFERRED)");
  }));

  struct Case {
    const char* name;
    std::function<Status(pqxx::work&)> body;
    TransactionStep step;
    std::string message;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"refused by the body",
       [](pqxx::work& tx) -> Status {
         tx.exec("INSERT INTO t VALUES (1)");
         return errorOfKind(ErrorKind::kNotFound, "no such thing");
       },
       TransactionStep::kBody, "no such thing", ErrorKind::kNotFound},
      {"exception escaping the body",
       [](pqxx::work& tx) -> Status {
         tx.exec("INSERT INTO t VALUES (1)");
         throw std::runtime_error("escaped");
       },
       TransactionStep::kBody, "escaped", ErrorKind::kInternal},
      {"statement failing in the body",
       [](pqxx::work& tx) -> Status {
         tx.exec("INSERT INTO t VALUES (1)");
         tx.exec("INSERT INTO missing VALUES (1)");
         return {};
       },
       TransactionStep::kBody, "relation \"missing\" does not exist", ErrorKind::kInternal},
      {"commit refused",
       [](pqxx::work& tx) -> Status {
         tx.exec("INSERT INTO t VALUES (1), (1)");  // the deferred check fails at commit
         return {};
       },
       TransactionStep::kCommit,
       "commit: duplicate key value violates unique constraint \"t_v_key\"", ErrorKind::kInternal},
  };
  for (const Case& c : cases) {
    TransactionStatus s = inTransaction(pool, "begin: ", "commit: ", c.body);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.failedStep(), c.step) << c.name;
    EXPECT_EQ(s.error().message, c.message) << c.name;
    EXPECT_EQ(s.error().kind, c.kind) << c.name;
    Status plain = s;
    EXPECT_EQ(plain.error().message, c.message) << c.name;
  }

  Result<int64_t> rows = pool.exec([](pqxx::nontransaction& tx) {
    return tx.exec("SELECT COUNT(*) FROM t")[0][0].as<int64_t>();
  });
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_EQ(*rows, 0);

  EXPECT_TRUE(inTransaction(pool, "begin: ", "commit: ", [](pqxx::work& tx) -> Status {
    tx.exec("INSERT INTO t VALUES (2)");
    return {};
  }));
}

// A pool that cannot lend a connection fails the run before it begins.
TEST(TransactionTest, ConnectionNotLentIsTheLeaseStep) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  Pool::Options options;
  options.max_size = 1;
  options.acquire_timeout = std::chrono::milliseconds(50);
  Result<std::shared_ptr<Pool>> pool = Pool::open(db.conninfo(), options);
  ASSERT_TRUE(pool) << pool.error().message;

  bool body_ran = false;
  Status held = (*pool)->withConnection([&](pqxx::connection&) -> Status {
    TransactionStatus s = inTransaction(**pool, "begin: ", "commit: ", [&](pqxx::work&) -> Status {
      body_ran = true;
      return {};
    });
    EXPECT_FALSE(s);
    if (!s) EXPECT_EQ(s.failedStep(), TransactionStep::kLease) << s.error().message;
    return {};
  });
  EXPECT_TRUE(held);
  EXPECT_FALSE(body_ran);
}

}  // namespace
}  // namespace zentrik::platform::db
