/*
 * Drives POST /api/test/progress against a real database and checks both the answer and what lands
 * in the progress table. Each test seeds words through the shared fixture, posts a JSON batch as
 * alice_ and reads the result back with SQL. Together the tests pin that counters are absolute,
 * that a batch is stored whole or not at all, and that the unique index behind the overwrite is
 * put back when absent without making batches wait for one another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "support/log_capture.h"
#include "vocabulary_fixture.h"

namespace zentrik::vocabulary {
namespace {

class VocabularyResultsTest : public VocabularyRoutesTest {
 protected:
  platform::http::Response post(const std::string& body) {
    return as(alice_, "POST", "/api/test/progress", body);
  }
  // success/failure/last_success_at/last_failure_at of the caller's row ("<no row>" without one).
  std::string row(int64_t word_id) {
    // In SQL a NULL operand makes the whole || chain NULL, so each time goes through COALESCE.
    // Counters 2 and 1 with no failure time then read as "2/1/<time>/null" instead of losing the
    // counters too.
    return value(
        "SELECT success || '/' || failure || '/' || COALESCE(last_success_at::text, 'null') || "
        "'/' || COALESCE(last_failure_at::text, 'null') FROM progress WHERE word_id = $1 AND "
        "user_id = $2",
        word_id, alice_);
  }
};

TEST_F(VocabularyResultsTest, StoresAbsoluteCountersAndKeepsTimesNotSent) {
  int64_t d = dictionary("D", alice_);
  int64_t w = word(d, alice_, "w");
  testing::LogCapture log;

  auto res = post(R"({"config_id":7,"words":[{"id":)" + std::to_string(w) +
                  R"(,"success":2,"failure":1,"last_success_at":"2024-03-01T10:00:00Z"}]})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(hasFullCORS(res));
  EXPECT_EQ(json(res)["message"], "Progress updated successfully");
  EXPECT_EQ(row(w), "2/1/2024-03-01 10:00:00+00/null");
  EXPECT_TRUE(
      log.contains("Received 1 word updates, config_id: 7, user_id: " + std::to_string(alice_)));
  EXPECT_TRUE(log.contains("Updating word " + std::to_string(w) +
                           ": success=2, failure=1, last_success_at=2024-03-01T10:00:00Z, "
                           "last_failure_at=nil"));

  // An empty or missing time keeps the stored one; a missing counter stores 0.
  res = post(R"({"words":[{"id":)" + std::to_string(w) +
             R"(,"failure":4,"last_success_at":"","last_failure_at":"2024-03-02 08:00:00+00"}]})");
  ASSERT_EQ(res.status, 200) << res.body;
  // Counters are replaced, not added up: 2/1 followed by a body with only failure 4 gives 0/4, not
  // 2/5.
  EXPECT_EQ(row(w), "0/4/2024-03-01 10:00:00+00/2024-03-02 08:00:00+00");
  EXPECT_TRUE(log.contains("config_id: <nil>"));
  // An empty time is logged as nothing after the equals sign, whereas the first request, which
  // left the field out, logged "nil".
  EXPECT_TRUE(log.contains("last_success_at=, last_failure_at=2024-03-02 08:00:00+00"));

  // The times the word list hands out read back as the same instants.
  sql("UPDATE progress SET last_success_at = '2024-03-01 10:00:00.123456+00'");
  // The stored time now has microseconds, so a listing or a parser that rounded to whole seconds
  // would fail the comparison at the end.
  platform::OrderedJson listed = json(as(alice_, "GET", "/api/words"));
  const std::string text = listed[0]["last_success_at"].get<std::string>();
  res = post(R"({"words":[{"id":)" + std::to_string(w) + R"(,"success":1,"last_success_at":")" +
             text + R"("}]})");
  ASSERT_EQ(res.status, 200) << res.body;
  // PostgreSQL compares the instants itself, so the spelling of the time does not matter; "t" is
  // its text for true. No WHERE is needed because the test has a single progress row.
  EXPECT_EQ(value("SELECT last_success_at = '2024-03-01 10:00:00.123456+00' FROM progress"), "t");
}

// Each case sends a good update first and a bad one second, so a count of 0 shows that the first
// was undone with the batch. The cases can share one word because none of them leaves a row
// behind.
TEST_F(VocabularyResultsTest, AFailingUpdateStoresNothingOfTheBatch) {
  int64_t d = dictionary("D", alice_);
  int64_t w = word(d, alice_, "w");
  struct Case {
    std::string what;
    std::string second;
    std::string error;
  } cases[] = {
      {"unreadable time", R"({"id":)" + std::to_string(w) + R"(,"last_failure_at":"last week"})",
       "invalid input syntax for type timestamp with time zone: \"last week\""},
      {"no such word", R"({"id":987654})",
       "insert or update on table \"progress\" violates foreign key constraint "
       "\"progress_word_id_fkey\""},
      {"NUL byte in a time",
       R"({"id":)" + std::to_string(w) + R"(,"last_success_at":"2024\u0000"})",
       "invalid byte sequence for encoding \"UTF8\": 0x00"},
  };
  for (const Case& c : cases) {
    // A fresh capture per case keeps a line logged by an earlier case from satisfying the check.
    testing::LogCapture log;
    auto res =
        post(R"({"words":[{"id":)" + std::to_string(w) + R"(,"success":1},)" + c.second + "]}");
    EXPECT_EQ(res.status, 500) << c.what;
    EXPECT_EQ(error(res), c.error) << c.what;
    EXPECT_TRUE(log.contains("Error executing update for word ")) << c.what;
    EXPECT_EQ(count("progress"), 0) << c.what;
  }
}

TEST_F(VocabularyResultsTest, EmptyOrUnreadableBodies) {
  // All three bodies decode to a batch without words, which is a success that stores nothing.
  for (const char* body : {"{}", R"({"words":[]})", "null"}) {
    auto res = post(body);
    EXPECT_EQ(res.status, 200) << body;
  }
  EXPECT_EQ(count("progress"), 0);

  testing::LogCapture log;
  // The id is a string, so decoding fails and the answer is 400; the database failures above
  // answer 500.
  auto res = post(R"({"words":[{"id":"1"}]})");
  EXPECT_EQ(res.status, 400);
  const std::string text =
      "json: cannot unmarshal string into Go struct field TestProgressUpdate.words.id of type int";
  EXPECT_EQ(error(res), text);
  EXPECT_TRUE(hasFullCORS(res));
  EXPECT_TRUE(log.contains("Error decoding request: " + text));
}

TEST_F(VocabularyResultsTest, CreatesTheConflictIndexWhenMissing) {
  int64_t w = word(dictionary("D", alice_), alice_, "w");
  // Without the index, the first post has to create it before its row can be stored, and the
  // second has to find the same (word_id, user_id) pair and overwrite it, leaving one row.
  sql("DROP INDEX progress_word_user_unique");
  const std::string body = R"({"words":[{"id":)" + std::to_string(w) + R"(,"success":3}]})";
  ASSERT_EQ(post(body).status, 200);
  ASSERT_EQ(post(body).status, 200);  // the second batch overwrites through the index
  EXPECT_EQ(count("progress"), 1);
  EXPECT_EQ(value("SELECT indexdef LIKE 'CREATE UNIQUE INDEX%(word_id, user_id)%' FROM pg_indexes "
                  "WHERE indexname = 'progress_word_user_unique'"),
            "t");
}

// A batch must not wait for other writers of the table: taking the index step's table lock while
// another batch is open would make two batches deadlock on their first rows.
TEST_F(VocabularyResultsTest, ABatchDoesNotWaitForAnotherOpenBatch) {
  int64_t d = dictionary("D", alice_);
  int64_t mine = word(d, alice_, "mine");
  int64_t other = word(d, bob_, "other");

  // The insert stays uncommitted on a connection of its own, so it holds its lock on progress
  // while the request runs. Building an index takes a SHARE lock, which conflicts with that one.
  pqxx::connection conn(api_.db().conninfo());
  pqxx::work open_batch(conn);
  open_batch.exec_params(
      "INSERT INTO progress (word_id, user_id, success, failure) "
      "VALUES ($1, $2, 1, 0)",
      other, bob_);

  // The request runs on another thread so that this one can time it. The two writers use different
  // words and users, so a wait could not come from a clash over the same row.
  auto pending = std::async(std::launch::async, [&] {
    return post(R"({"words":[{"id":)" + std::to_string(mine) + R"(,"success":1}]})");
  });
  const bool finished = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // This has to come before pending.get(), which blocks: a request stuck behind the open
  // transaction would otherwise hang the test instead of failing it.
  open_batch.commit();  // lets a waiting request finish either way
  EXPECT_TRUE(finished) << "the batch waited for the other open transaction";
  EXPECT_EQ(pending.get().status, 200);
  EXPECT_EQ(count("progress"), 2);
}

}  // namespace
}  // namespace zentrik::vocabulary
