/*
 * Fills a test database with scored nodes and checks that point sums taken in a batch equal, bit
 * for bit, the sums computed target by target. Each test writes history through nodes(), builds
 * targets with startsOf() and hands them to expectSameAsNodeByNode(). totalsExact() looks at the
 * stored row of totals, so a test can tell which way of summing was in force. Order matters:
 * totals have to be taken by a read before a later write can show that it voids them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "support/pg.h"
#include "wishlist/unlock.h"
#include "wishlist/unlock_batch.h"

namespace zentrik::wishlist {
namespace {

// The batched sums of point conditions, read through the running totals where they hold, must be
// the very doubles the node-by-node sum gives, whatever was written since the totals were taken.
// Every instant here is days away from the horizon (a UTC midnight one to two days back) or within
// the last hour, so the cases do not depend on the hour at which they run.
class PointTotalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = db_.sharedPool("Europe/Moscow");
    alice_ =
        id(sql("INSERT INTO users (email, password_hash) VALUES ('a@example.com', 'x') "
               "RETURNING id"));
    bob_ =
        id(sql("INSERT INTO users (email, password_hash) VALUES ('b@example.com', 'x') "
               "RETURNING id"));
    project_ = project(alice_);
  }

  // Runs one statement outside a transaction block, so its effect is committed before the next
  // call. A failure is recorded without stopping the test and gives an empty result, which id()
  // turns into 0.
  template <typename... Args>
  pqxx::result sql(const std::string& query, Args&&... args) {
    auto r = pool_->exec([&](pqxx::nontransaction& tx) { return tx.exec_params(query, args...); });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : pqxx::result();
  }

  static int64_t id(const pqxx::result& r) { return r.empty() ? 0 : r[0][0].as<int64_t>(); }

  int64_t project(int64_t owner) {
    return id(
        sql("INSERT INTO projects (name, user_id, color) VALUES ('P', $1, '#123456') RETURNING id",
            owner));
  }

  // `count` nodes of `owner`, one every `step` from `first_ago` before now on, the k-th scoring
  // `scores[k % size]`.
  void nodes(int64_t project_id, std::optional<int64_t> owner, const std::string& first_ago,
             const std::string& step, int count, const std::vector<double>& scores) {
    std::string list;
    // Seventeen significant digits bring a double back unchanged, and the quoted literal keeps the
    // sign of -0.0, which a bare -0 would lose as an integer.
    for (double s : scores) list += fmt::format("{}'{:.17g}'::float8", list.empty() ? "" : ",", s);
    // Entry and node share one creation time, and row_number() over the entry ids picks the score.
    // PostgreSQL arrays start at 1, hence the + 1: with three scores the fourth node gets index (4
    // - 1) % 3 + 1 = 1, the first score again.
    sql("WITH e AS (INSERT INTO entries (text, created_date, user_id) "
        "  SELECT 'x', now() - $3::interval + g * $4::interval, $2 "
        "  FROM generate_series(0, $5 - 1) g RETURNING id, created_date) "
        "INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) "
        "SELECT $1, e.id, (ARRAY[" +
            list + "]::float8[])[(row_number() OVER (ORDER BY e.id) - 1) % " +
            std::to_string(scores.size()) + " + 1], $2, e.created_date FROM e",
        project_id, owner, first_ago, step, count);
  }

  // Every target's batched sum beside its node-by-node sum, bit for bit, in one transaction.
  void expectSameAsNodeByNode(const std::vector<PointsTarget>& targets, const std::string& what) {
    auto r = pool_->transaction([&](pqxx::work& tx) -> platform::Result<bool> {
      platform::Result<std::vector<double>> batched = sumTargetPoints(tx, targets);
      if (!batched) return batched.error();
      for (size_t i = 0; i < targets.size(); ++i) {
        platform::Result<double> one = calculateProjectPointsFromDate(
            tx, targets[i].project_id, targets[i].start_date, targets[i].owner_id);
        if (!one) return one.error();
        // Comparing bit patterns tells 0.0 from -0.0, which == on doubles treats as equal, and
        // lets no rounding difference through.
        EXPECT_EQ(std::bit_cast<uint64_t>((*batched)[i]), std::bit_cast<uint64_t>(*one))
            << what << ": target " << i << " batched " << fmt::format("{:.17g}", (*batched)[i])
            << " node by node " << fmt::format("{:.17g}", *one);
      }
      return true;
    });
    ASSERT_TRUE(r) << r.error().message;
  }

  std::string daysAgo(int days) {
    // The database works out the date, so it is a calendar day in the session's zone, as start
    // dates are. A negative count gives a day ahead.
    return sql("SELECT (now() - $1 * interval '1 day')::date::text", days)[0][0].as<std::string>();
  }

  std::vector<PointsTarget> startsOf(int64_t project_id, int64_t owner) {
    std::vector<PointsTarget> out;
    // Starts run from none at all through old history to the days around the horizon; daysAgo(-2)
    // lies in the future, past the nodes written here. Tests index into this order: position 2 is
    // the start 300 days back.
    for (std::optional<std::string> start :
         {std::optional<std::string>(), std::optional<std::string>("2000-01-01"),
          std::optional<std::string>(daysAgo(300)), std::optional<std::string>(daysAgo(45)),
          std::optional<std::string>(daysAgo(3)), std::optional<std::string>(daysAgo(1)),
          std::optional<std::string>(daysAgo(0)), std::optional<std::string>(daysAgo(-2))}) {
      out.push_back({project_id, start, owner});
    }
    return out;
  }

  // No row gives nullopt, which differs from false: false means totals were taken and found unfit
  // for exact sums.
  std::optional<bool> totalsExact(int64_t project_id, int64_t owner) {
    pqxx::result r =
        sql("SELECT exact FROM node_score_prefix WHERE project_id = $1 AND user_id = $2",
            project_id, owner);
    if (r.empty()) return std::nullopt;
    return r[0][0].as<bool>();
  }

  testing::TestDatabase db_;
  std::shared_ptr<platform::db::Pool> pool_;
  int64_t alice_ = 0, bob_ = 0, project_ = 0;
};

// Quarters and halves are exact in binary, so adding them in another order loses nothing. Each
// round of five old nodes gives 7.25 points, 260 rounds give 1885, and the recent nodes add 22.5.
// The old ones end about 21 days back, so both sides of the horizon hold nodes.
TEST_F(PointTotalsTest, WholeAndHalfPointsAreSummedFromTheTotalsToTheSameDoubles) {
  nodes(project_, alice_, "400 days", "7 hours", 1300, {5, 0.5, -1.5, 3, 0.25});
  nodes(project_, alice_, "50 minutes", "1 minute", 30, {2, -0.5});
  const std::vector<PointsTarget> targets = startsOf(project_, alice_);

  // The lists read outside a transaction block; the first read takes the totals there too.
  auto first = pool_->exec([&](pqxx::nontransaction& tx) { return sumTargetPoints(tx, targets); });
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(totalsExact(project_, alice_), true) << "the first read takes the totals";
  expectSameAsNodeByNode(targets, "from the totals");

  // The second read must come from the totals: spoiling them shows in every sum that starts
  // before the horizon.
  sql("UPDATE node_score_prefix SET running = array_fill(1e6::float8, "
      "ARRAY[cardinality(running)]) || 0::float8");
  auto spoiled = pool_->transaction([&](pqxx::work& tx) { return sumTargetPoints(tx, targets); });
  ASSERT_TRUE(spoiled) << spoiled.error().message;
  EXPECT_NE((*spoiled)[0], 0.0);
  // True sums here stay below 2000, so a magnitude above 1e5 can come from nowhere but the spoiled
  // array.
  EXPECT_GT(std::abs((*spoiled)[2]), 1e5) << "a start 300 days back reads the totals";
}

TEST_F(PointTotalsTest, WritesIntoOldHistoryVoidTheTotals) {
  nodes(project_, alice_, "200 days", "5 hours", 900, {1, 2, 0.5});
  const std::vector<PointsTarget> targets = startsOf(project_, alice_);
  expectSameAsNodeByNode(targets, "totals taken");
  ASSERT_EQ(totalsExact(project_, alice_), true);

  struct Case {
    const char* what;
    std::string statement;
  };
  const std::vector<Case> cases = {
      {"a back-dated node",
       "WITH e AS (INSERT INTO entries (text, created_date, user_id) VALUES ('x', now() - "
       "interval '30 days', $1) RETURNING id, created_date) INSERT INTO nodes (project_id, "
       "entry_id, score, user_id, created_date) SELECT $2, id, 7, $1, created_date FROM e"},
      {"an old node deleted",
       "DELETE FROM nodes WHERE id = (SELECT min(id) FROM nodes WHERE project_id = $2 AND "
       "user_id = $1 AND created_date < now() - interval '100 days')"},
      {"an old node's score changed",
       "UPDATE nodes SET score = score + 4 WHERE id = (SELECT max(id) FROM nodes WHERE "
       "project_id = $2 AND user_id = $1 AND created_date < now() - interval '10 days')"},
      {"an old node moved to another day",
       "UPDATE nodes SET created_date = created_date - interval '60 days' WHERE id = (SELECT "
       "max(id) FROM nodes WHERE project_id = $2 AND user_id = $1 AND created_date < now() - "
       "interval '20 days')"},
      {"old owner-less nodes claimed",
       "UPDATE nodes SET user_id = $1 WHERE user_id IS NULL AND project_id = $2"},
  };
  nodes(project_, std::nullopt, "90 days", "1 day", 40, {3});
  // The cases build on each other: each statement runs on the history the earlier ones left, after
  // the previous comparison has read the sums again.
  for (const Case& c : cases) {
    sql(c.statement, alice_, project_);
    expectSameAsNodeByNode(targets, c.what);
  }
}

TEST_F(PointTotalsTest, ScoresThatDoNotAddExactlyAreSummedNodeByNode) {
  struct Case {
    const char* what;
    std::vector<double> scores;
  };
  // Tenths and thirds have no finite binary form, so their sum depends on the order of addition.
  // Adding -0.0 to -0.0 keeps the sign, while subtracting them gives +0.0. The huge scores are
  // whole numbers a double holds exactly, yet they too must be marked inexact, so size counts as
  // well as fraction.
  const std::vector<Case> cases = {
      {"tenths", {0.1, 0.2, 0.7}},
      {"a third", {1, 1.0 / 3}},
      {"negative zero only", {-0.0}},
      {"huge scores", {3e9, 2e9, -1e9}},
  };
  for (const Case& c : cases) {
    int64_t p = project(alice_);
    nodes(p, alice_, "120 days", "9 hours", 320, c.scores);
    expectSameAsNodeByNode(startsOf(p, alice_), c.what);
    EXPECT_EQ(totalsExact(p, alice_), false) << c.what;
    // Read again now that a row marked inexact exists, to cover the path that finds it instead of
    // taking it.
    expectSameAsNodeByNode(startsOf(p, alice_), c.what);
  }
  // A recent inexact score after exact totals were taken keeps the sums node by node too.
  nodes(project_, alice_, "100 days", "1 day", 90, {1, 0.5});
  expectSameAsNodeByNode(startsOf(project_, alice_), "exact history");
  nodes(project_, alice_, "30 minutes", "1 minute", 3, {0.1});
  expectSameAsNodeByNode(startsOf(project_, alice_), "a recent tenth");
}

// The groups score 2, 5 and 4 per node, so points counted for the wrong owner or project would
// change a sum visibly.
TEST_F(PointTotalsTest, OnlyTheOwnersNodesOfTheOwnersProjectCount) {
  nodes(project_, alice_, "60 days", "1 day", 50, {2});
  nodes(project_, bob_, "60 days", "1 day", 50, {5});
  int64_t bobs = project(bob_);
  nodes(bobs, alice_, "60 days", "1 day", 50, {4});
  std::vector<PointsTarget> targets = startsOf(project_, alice_);
  for (const PointsTarget& t : startsOf(project_, bob_)) targets.push_back(t);
  for (const PointsTarget& t : startsOf(bobs, alice_)) targets.push_back(t);
  expectSameAsNodeByNode(targets, "first read");
  expectSameAsNodeByNode(targets, "from the totals");
  EXPECT_EQ(totalsExact(bobs, alice_), std::nullopt) << "no totals for someone else's project";
}

TEST_F(PointTotalsTest, EmptyingTheNodesDropsTheTotals) {
  nodes(project_, alice_, "30 days", "1 day", 20, {1});
  expectSameAsNodeByNode(startsOf(project_, alice_), "totals taken");
  ASSERT_EQ(totalsExact(project_, alice_), true);
  // TRUNCATE fires no row-level triggers, so per-row handling of deletes would not cover it.
  sql("TRUNCATE nodes");
  // Looked up before the next read, so that read cannot be what removed the row.
  EXPECT_EQ(totalsExact(project_, alice_), std::nullopt);
  expectSameAsNodeByNode(startsOf(project_, alice_), "after emptying");
}

}  // namespace
}  // namespace zentrik::wishlist
