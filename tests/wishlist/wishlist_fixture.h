/*
 * Seeds the database by direct SQL, so a test can set up a state without going through the routes.
 * A project or task comes first, then a wish, and a condition helper then ties the two together
 * through a wishlist_conditions row; points and weekly goals can be added to the project. Helpers
 * that create a row others refer to return its id, which the next call takes. Two further helpers
 * read the JSON lists that come back.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/route_test.h"

namespace zentrik::wishlist {

// Three users on a fresh database behind the real route table, with helpers that write wishes,
// conditions, points and boards directly.
class WishlistRoutesTest : public testing::RouteTest<> {
 protected:
  // A derived fixture that overrides this must call it, as the three user ids are 0 until then.
  void SetUp() override {
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
    carol_ = api_.createUser("carol@example.com");
  }

  // Takes the first column of the first row, so the statement needs a RETURNING clause. No row
  // gives 0 instead of an exception.
  int64_t id(const pqxx::result& r) { return r.empty() ? 0 : r[0][0].as<int64_t>(); }

  int64_t project(const std::string& name, int64_t owner, bool deleted = false) {
    return id(
        sql("INSERT INTO projects (name, deleted, user_id, color) VALUES ($1, $2, $3, '#123456') "
            "RETURNING id",
            name, deleted, owner));
  }

  // `extra` is a SET clause applied afterwards ("completed = 3").
  int64_t task(const std::string& name, int64_t owner, const std::string& extra = "") {
    int64_t t =
        id(sql("INSERT INTO tasks (user_id, name) VALUES ($1, $2) RETURNING id", owner, name));
    // The clause is pasted into the SQL text and cannot carry bound values; $1 is already the row
    // id. It runs as a second statement, after the insert.
    if (!extra.empty()) sql("UPDATE tasks SET " + extra + " WHERE id = $1", t);
    return t;
  }

  int64_t wish(const std::string& name, int64_t owner, const std::string& extra = "") {
    int64_t w = id(sql("INSERT INTO wishlist_items (user_id, name) VALUES ($1, $2) RETURNING id",
                       owner, name));
    if (!extra.empty()) sql("UPDATE wishlist_items SET " + extra + " WHERE id = $1", w);
    return w;
  }

  int64_t board(int64_t owner, bool deleted = false) {
    return id(
        sql("INSERT INTO wishlist_boards (owner_id, name, deleted) VALUES ($1, 'Board', $2) "
            "RETURNING id",
            owner, deleted));
  }
  void member(int64_t board_id, int64_t user) {
    sql("INSERT INTO wishlist_board_members (board_id, user_id) VALUES ($1, $2)", board_id, user);
  }

  int64_t taskCondition(int64_t wish_id, int64_t task_id, std::optional<int64_t> owner,
                        int order = 0) {
    // A task has one task_conditions row, shared by the wishes that wait for it. The update
    // changes nothing but makes RETURNING yield the existing id; with DO NOTHING a repeated task
    // would return no row, and id() would give 0.
    int64_t tc = id(
        sql("INSERT INTO task_conditions (task_id) VALUES ($1) ON CONFLICT (task_id) DO UPDATE SET "
            "task_id = EXCLUDED.task_id RETURNING id",
            task_id));
    return id(
        sql("INSERT INTO wishlist_conditions (wishlist_item_id, user_id, task_condition_id, "
            "display_order) VALUES ($1, $2, $3, $4) RETURNING id",
            wish_id, owner, tc, order));
  }

  int64_t pointCondition(int64_t wish_id, int64_t project_id, double required,
                         std::optional<int64_t> owner, int order = 0,
                         std::optional<std::string> start = std::nullopt) {
    // Equal project, points and start date share one score_conditions row, by the same no-change
    // update as for tasks. The cast turns the text into a date, and a missing start stays NULL.
    int64_t sc = id(sql(
        "INSERT INTO score_conditions (project_id, required_points, start_date) VALUES ($1, $2, "
        "$3::date) ON CONFLICT (project_id, required_points, start_date) DO UPDATE SET "
        "project_id = EXCLUDED.project_id RETURNING id",
        project_id, required, start));
    return id(
        sql("INSERT INTO wishlist_conditions (wishlist_item_id, user_id, score_condition_id, "
            "display_order) VALUES ($1, $2, $3, $4) RETURNING id",
            wish_id, owner, sc, order));
  }

  // Points earned on a project, `days_ago` days before now.
  void earn(int64_t project_id, int64_t user, double score, int days_ago = 0) {
    // The score sits in a node that refers to an entry, so the entry is inserted first. Both rows
    // are moved back by the same number of days.
    int64_t entry = id(
        sql("INSERT INTO entries (text, created_date, user_id) VALUES ('x', NOW() - make_interval("
            "days => $1), $2) RETURNING id",
            days_ago, user));
    sql("INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) VALUES ($1, $2, "
        "$3, $4, NOW() - make_interval(days => $5))",
        project_id, entry, score, user, days_ago);
  }

  // The project's minimum goal of the current ISO week.
  void weeklyGoal(int64_t project_id, double min_goal) {
    // ISOYEAR must go with WEEK: 2024-12-30 lies in week 1 of ISO year 2025, and the plain year
    // would file the goal under week 1 of 2024.
    sql("INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score) VALUES ($1, "
        "EXTRACT(ISOYEAR FROM CURRENT_DATE)::int, EXTRACT(WEEK FROM CURRENT_DATE)::int, $2)",
        project_id, min_goal);
  }

  // Keeps the order of the list, so tests can compare the shown order as well as the content.
  std::vector<int64_t> ids(const platform::OrderedJson& list) {
    std::vector<int64_t> out;
    for (const auto& item : list) out.push_back(item["id"].get<int64_t>());
    return out;
  }

  // The wish with that id in a JSON list, or null.
  platform::OrderedJson find(const platform::OrderedJson& list, int64_t wish_id) {
    for (const auto& item : list) {
      if (item["id"].get<int64_t>() == wish_id) return item;
    }
    return nullptr;
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
  int64_t carol_ = 0;
};

}  // namespace zentrik::wishlist
