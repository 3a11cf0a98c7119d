/*
 * Runs eachRowBatch inside pool transactions on an empty database and records what its callback
 * receives. The tests pin down the batch sizes and row order, an early stop by the callback, and
 * the path of a failing statement, whose error comes back as the status of the whole transaction.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/cursor.h"
#include "platform/db/pool.h"
#include "support/pg.h"

namespace zentrik::platform::db {
namespace {

TEST(CursorTest, BatchesHandOverEveryRowOnceInOrderWithTheParametersBound) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  struct Case {
    int rows;
    std::vector<size_t> batches;  // the size of each batch handed over
  };
  // With a batch size of 2, five rows arrive as 2, 2, 1. Four arrive as 2, 2 with no empty batch
  // after them, and zero rows mean the callback is never called.
  for (const Case& c : std::vector<Case>{{5, {2, 2, 1}}, {4, {2, 2}}, {1, {1}}, {0, {}}}) {
    std::vector<size_t> batches;
    std::vector<std::string> seen;
    Status read = db.pool().transaction([&](pqxx::work& tx) -> Status {
      // The trailing arguments bind in order: c.rows to $1 and "n" to $2. The series counts down,
      // so 5 gives n5 to n1. This callback returns nothing, and fetching goes on to the end.
      eachRowBatch(
          tx, "numbers", "SELECT i, $2::text || i AS label FROM generate_series($1, 1, -1) AS i", 2,
          [&](const pqxx::result& rows) {
            batches.push_back(rows.size());
            const pqxx::row::size_type label = rows.column_number("label");
            for (const pqxx::row& r : rows) seen.push_back(r[label].as<std::string>());
          },
          c.rows, std::string("n"));
      return {};
    });
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(batches, c.batches) << c.rows;
    std::vector<std::string> want;
    for (int i = c.rows; i >= 1; --i) want.push_back("n" + std::to_string(i));
    EXPECT_EQ(seen, want) << c.rows;
  }
}

TEST(CursorTest, ATakeThatReturnsFalseStopsTheFetching) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  std::vector<size_t> batches;
  Result<int> after = db.pool().transaction([&](pqxx::work& tx) -> Result<int> {
    eachRowBatch(
        tx, "numbers", "SELECT i FROM generate_series(1, $1) AS i", 2,
        [&](const pqxx::result& rows) {
          batches.push_back(rows.size());
          // True after the first batch and false after the second, so 4 of the 7 rows are handed
          // over.
          return batches.size() < 2;
        },
        7);
    // The transaction goes on as usual after the cursor was left unread.
    return tx.exec("SELECT 3")[0][0].as<int>();
  });
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(*after, 3);
  EXPECT_EQ(batches, (std::vector<size_t>{2, 2}));
}

TEST(CursorTest, AFailingStatementFailsTheTransaction) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  bool taken = false;
  Status read = db.pool().transaction([&](pqxx::work& tx) -> Status {
    // With $1 bound to 1 the divisor is 0, so the error comes before any row reaches the callback.
    eachRowBatch(
        tx, "broken", "SELECT 1 / ($1::int - 1)", 10, [&](const pqxx::result&) { taken = true; },
        1);
    return {};
  });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "division by zero");
  EXPECT_FALSE(taken);
}

}  // namespace
}  // namespace zentrik::platform::db
