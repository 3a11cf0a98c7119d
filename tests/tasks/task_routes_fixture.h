/*
 * Prepares the users and rows that task route tests send their requests against. Insert helpers
 * return the new id, which the next helper takes: a project and a task first, then a reward
 * joining the two. As they bypass the routes, tests can build states directly, such as a deleted
 * project that still has rewards.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/route_test.h"

namespace zentrik::tasks {

// Two users on a fresh database behind the real route table, with helpers that write rows
// directly and read them back.
class TaskRoutesTest : public testing::RouteTest<> {
 protected:
  void SetUp() override {
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
  }

  // Reads the first column of the first row, so a query must return the id first. No row gives 0.
  int64_t id(const pqxx::result& r) { return r.empty() ? 0 : r[0][0].as<int64_t>(); }

  int64_t project(const std::string& name, int64_t owner, bool deleted = false) {
    return id(
        sql("INSERT INTO projects (name, deleted, user_id, color) VALUES ($1, $2, $3, "
            "'#123456') RETURNING id",
            name, deleted, owner));
  }

  // A task row written directly; `extra` is a SET clause applied afterwards ("completed = 3").
  int64_t task(const std::string& name, int64_t owner, const std::string& extra = "") {
    int64_t t =
        id(sql("INSERT INTO tasks (user_id, name) VALUES ($1, $2) RETURNING id", owner, name));
    // The clause becomes part of the statement, so it may hold several assignments or calls such
    // as NOW(), and its strings need their own SQL quotes. Without the check, an empty clause
    // would produce invalid SQL.
    if (!extra.empty()) sql("UPDATE tasks SET " + extra + " WHERE id = $1", t);
    return t;
  }

  int64_t subtask(int64_t parent, const std::string& name, int64_t owner,
                  const std::string& extra = "") {
    // Starts as a top-level task and is attached afterwards. The owner is passed in, not taken
    // from the parent.
    int64_t t = task(name, owner, extra);
    sql("UPDATE tasks SET parent_task_id = $1 WHERE id = $2", parent, t);
    return t;
  }

  // The parameters follow a different order from the SQL columns, where position comes first.
  int64_t reward(int64_t task_id, int64_t project_id, int position, double value,
                 bool use_progression = false) {
    return id(
        sql("INSERT INTO reward_configs (position, task_id, project_id, value, "
            "use_progression) VALUES ($1, $2, $3, $4, $5) RETURNING id",
            position, task_id, project_id, value, use_progression));
  }

  // A board or author left out is stored as NULL.
  int64_t wish(const std::string& name, int64_t owner, std::optional<int64_t> board = std::nullopt,
               std::optional<int64_t> author = std::nullopt) {
    return id(
        sql("INSERT INTO wishlist_items (user_id, name, board_id, author_id) VALUES ($1, "
            "$2, $3, $4) RETURNING id",
            owner, name, board, author));
  }

  int64_t wishBoard(int64_t owner, bool deleted = false) {
    return id(
        sql("INSERT INTO wishlist_boards (owner_id, name, deleted) VALUES ($1, 'Board', $2) "
            "RETURNING id",
            owner, deleted));
  }

  int64_t shoppingBoard(const std::string& name, int64_t owner, bool deleted = false) {
    return id(
        sql("INSERT INTO shopping_boards (owner_id, name, deleted) VALUES ($1, $2, $3) "
            "RETURNING id",
            owner, name, deleted));
  }

  int64_t dictionary(const std::string& name, int64_t owner) {
    return id(
        sql("INSERT INTO dictionaries (name, user_id) VALUES ($1, $2) RETURNING id", name, owner));
  }

  // Set by SetUp before each test body runs.
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

}  // namespace zentrik::tasks
