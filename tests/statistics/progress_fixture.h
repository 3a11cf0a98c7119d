/*
 * Base for tests that write rows straight into the database and then look at what the handlers
 * answer. SetUp sets the zone, opens the pool and creates the users, so a derived SetUp must call
 * it before using the helpers. The insert helpers mostly return the new row's id, which feeds the
 * next one: a project and an entry give the ids for a node, a task gives the id for its rewards
 * and drafts. A derived class picks another zone by overriding zone().
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/pool.h"
#include "platform/json.h"
#include "platform/time.h"
#include "statistics/week_scores.h"
#include "support/api.h"

namespace zentrik::statistics {

// Two users on a fresh database behind the real route table, with TIMEZONE and the database
// session both in the fixture's zone (as start-up configures them), and helpers that write
// projects, points, goals and drafts directly. Instants are written as RFC 3339 texts.
class ProgressTest : public ::testing::Test {
 protected:
  // Read from SetUp and not from a constructor, where a derived class's override would not take
  // effect yet.
  virtual const char* zone() const { return "UTC"; }

  void SetUp() override {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. If
    // the variable was not set, old_zone_ stays empty and TearDown removes it again.
    if (const char* old = std::getenv("TIMEZONE")) old_zone_ = old;
    ::setenv("TIMEZONE", zone(), 1);
    auto pool = platform::db::Pool::open(api_.db().conninfo(zone()), {8, std::chrono::seconds(30)});
    // A failed ASSERT returns from SetUp at once, so the pool is not dereferenced when it could
    // not be opened.
    ASSERT_TRUE(pool) << pool.error().message;
    api_.app().DB = *pool;
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
  }

  // The environment belongs to the whole process, so without this a later test in the same run
  // would see this fixture's zone.
  void TearDown() override {
    if (old_zone_) {
      ::setenv("TIMEZONE", old_zone_->c_str(), 1);
    } else {
      ::unsetenv("TIMEZONE");
    }
  }

  template <typename... Args>
  pqxx::result sql(const std::string& query, Args&&... args) {
    // A nontransaction commits each statement on its own, so the rows are visible at once to a
    // handler working on another connection.
    auto r = api_.app().DB->exec(
        [&](pqxx::nontransaction& tx) { return tx.exec_params(query, args...); });
    EXPECT_TRUE(r) << r.error().message << " in " << query;
    // A failed statement marks the test as failed but does not stop it. The caller gets an empty
    // result, which id() turns into 0.
    return r ? *r : pqxx::result();
  }

  int64_t id(const pqxx::result& r) { return r.empty() ? 0 : r[0][0].as<int64_t>(); }

  int64_t project(const std::string& name, int64_t owner, bool deleted = false,
                  const std::string& color = "#123456") {
    return id(
        sql("INSERT INTO projects (name, deleted, user_id, color) VALUES ($1, $2, $3, $4) "
            "RETURNING id",
            name, deleted, owner, color));
  }

  // The time is a text cast to timestamptz. It should carry Z or an offset, because PostgreSQL
  // would otherwise read it in the session's zone, which differs between fixtures.
  int64_t entry(int64_t owner, const std::string& at, const std::string& text = "x") {
    return id(
        sql("INSERT INTO entries (text, created_date, user_id) VALUES ($1, $2::timestamptz, $3) "
            "RETURNING id",
            text, at, owner));
  }

  // A node has its own date, separate from its entry's, so a test can place the two on different
  // days.
  int64_t node(int64_t entry_id, int64_t project_id, double score, int64_t owner,
               const std::string& at) {
    return id(
        sql("INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) VALUES ($1, "
            "$2, $3, $4, $5::timestamptz) RETURNING id",
            project_id, entry_id, score, owner, at));
  }

  // One entry at `at` with one node of `score`.
  int64_t scored(int64_t owner, int64_t project_id, double score, const std::string& at) {
    int64_t e = entry(owner, at);
    node(e, project_id, score, owner, at);
    return e;
  }

  // Optional values left empty are written as NULL, so "no maximum" and a maximum of 0 stay
  // different in the table.
  void goal(int64_t project_id, platform::IsoWeek week, double min_goal,
            std::optional<double> max_goal = std::nullopt,
            std::optional<int> priority = std::nullopt) {
    sql("INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score, "
        "max_goal_score, priority) VALUES ($1, $2, $3, $4, $5, $6)",
        project_id, week.year, week.week, min_goal, max_goal, priority);
  }

  int64_t task(const std::string& name, int64_t owner, std::optional<double> base = std::nullopt,
               bool deleted = false) {
    return id(
        sql("INSERT INTO tasks (user_id, name, progression_base, deleted) VALUES ($1, $2, $3, "
            "$4) RETURNING id",
            owner, name, base, deleted));
  }

  void reward(int64_t task_id, int64_t project_id, int position, double value,
              bool use_progression = false) {
    sql("INSERT INTO reward_configs (position, task_id, project_id, value, use_progression) "
        "VALUES ($1, $2, $3, $4, $5)",
        position, task_id, project_id, value, use_progression);
  }

  int64_t draft(int64_t task_id, int64_t owner, std::optional<double> value, bool auto_complete,
                const std::vector<int64_t>& subtasks = {}) {
    int64_t d =
        id(sql("INSERT INTO task_drafts (task_id, user_id, progression_value, auto_complete) "
               "VALUES ($1, $2, $3, $4) RETURNING id",
               task_id, owner, value, auto_complete));
    // Subtask rows refer to the draft's id, so the draft has to be inserted first.
    for (int64_t s : subtasks) {
      sql("INSERT INTO task_draft_subtasks (task_draft_id, subtask_id) VALUES ($1, $2)", d, s);
    }
    return d;
  }

  // The view keeps its content until this runs. Points written afterwards are not in it, which
  // tests use to tell stored rows from live ones.
  void refreshView() { sql("REFRESH MATERIALIZED VIEW weekly_report_mv"); }

  static platform::Instant at(const std::string& rfc3339) {
    auto t = platform::parseRFC3339(rfc3339);
    // An unreadable text fails the test and gives a default Instant, so the cause is reported here
    // and not as a crash on an empty value.
    EXPECT_TRUE(t) << rfc3339;
    return t ? *t : platform::Instant{};
  }

  // The text of the database's current moment, for rows that belong to "now".
  std::string dbNow() {
    // The time is converted to UTC before formatting, so the literal Z is right in any session
    // zone. Microseconds are kept, which is the full precision of a timestamptz.
    return sql("SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"')")
        [0][0]
            .as<std::string>();
  }

  // A request as the authentication step leaves it, for calling a handler directly.
  static platform::http::Request request(int64_t user, const std::string& target) {
    platform::http::Request req = platform::http::Request::make("GET", target);
    req.setUserId(user);
    return req;
  }

  platform::http::Response as(int64_t user, const std::string& method, const std::string& target,
                              const std::string& body = "") {
    return api_.callAs(user, method, target, body);
  }

  platform::OrderedJson json(const platform::http::Response& res) { return testing::jsonBody(res); }

  // GoogleTest builds a new fixture object for each test, so rows and renamed tables of one test
  // do not reach the next.
  testing::Api api_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;

 private:
  std::optional<std::string> old_zone_;
};

// Moscow is three hours ahead of UTC all year, so its local midnight is 21:00 UTC in winter and
// summer alike.
class MoscowProgressTest : public ProgressTest {
 protected:
  const char* zone() const override { return "Europe/Moscow"; }
};

}  // namespace zentrik::statistics
