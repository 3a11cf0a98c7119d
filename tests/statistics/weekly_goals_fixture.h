#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "notify/telegram_bot.h"
#include "platform/json.h"
#include "support/api.h"
#include "support/fake_telegram.h"
#include "support/route_test.h"

namespace zentrik::statistics {

// Users on a fresh database behind the real route table, with a bot that talks to a loopback
// fake, and helpers that write projects, points, goals and Telegram links directly. Weeks are
// counted back from the current ISO week of the database's clock (the session runs in UTC, as
// TIMEZONE does when unset).
// The fake is made before the App and goes after it, so that late messages still find it.
struct FakeBotApi {
  testing::FakeTelegram bot_api_;
};

class GoalsRoutesTest : protected FakeBotApi, public testing::RouteTest<> {
 protected:
  void SetUp() override {
    auto bot = notify::TelegramBot::create("42:goals-token", bot_api_.baseUrl());
    ASSERT_TRUE(bot) << bot.error().message;
    api_.app().telegramBot = *bot;
    admin_ = api_.createUser("admin@example.com", /*is_admin=*/true);
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
    bot_api_.clear();
  }

  int64_t project(const std::string& name, int64_t owner, std::optional<int> priority = {},
                  bool deleted = false) {
    pqxx::result r =
        sql("INSERT INTO projects (name, deleted, user_id, color, priority) VALUES ($1, $2, $3, "
            "'#123456', $4) RETURNING id",
            name, deleted, owner, priority);
    return r.empty() ? 0 : r[0][0].as<int64_t>();
  }

  // One entry with one node of `score` for the project, dated in the middle of the ISO week
  // `weeks_ago` weeks before the current one (0: this week, -1: next week).
  void points(int64_t project_id, int64_t owner, int weeks_ago, double score) {
    sql("WITH d AS (SELECT date_trunc('week', now()) - ($1 * INTERVAL '7 days') + "
        "INTERVAL '2 days 12 hours' AS at), "
        "e AS (INSERT INTO entries (text, created_date, user_id) SELECT 'x', at, $2 FROM d "
        "RETURNING id, created_date) "
        "INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) "
        "SELECT $3, e.id, $4, $2, e.created_date FROM e",
        weeks_ago, owner, project_id, score);
  }

  // The ISO (year, week) `weeks_ago` weeks before the current one.
  std::pair<int, int> week(int weeks_ago) {
    pqxx::result r =
        sql("SELECT EXTRACT(ISOYEAR FROM d)::INTEGER, EXTRACT(WEEK FROM d)::INTEGER FROM (SELECT "
            "date_trunc('week', now()) - ($1 * INTERVAL '7 days') + INTERVAL '2 days' AS d) s",
            weeks_ago);
    return {r[0][0].as<int>(), r[0][1].as<int>()};
  }

  void goal(int64_t project_id, int weeks_ago, double min_goal, std::optional<double> max_goal,
            std::optional<int> priority = {}, std::optional<int64_t> owner = {}) {
    auto [y, w] = week(weeks_ago);
    sql("INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score, "
        "max_goal_score, priority, user_id) VALUES ($1, $2, $3, $4, $5, $6, $7) "
        "ON CONFLICT (project_id, goal_year, goal_week) DO UPDATE SET min_goal_score = $4, "
        "max_goal_score = $5, priority = $6, user_id = $7",
        project_id, y, w, min_goal, max_goal, priority, owner);
  }

  // min | max | priority | user_id of the project's goal row for the current week.
  std::string currentGoal(int64_t project_id) {
    auto [y, w] = week(0);
    pqxx::result r = sql(
        "SELECT min_goal_score::text || '|' || COALESCE(max_goal_score::text, 'null') || '|' || "
        "COALESCE(priority::text, 'null') || '|' || COALESCE(user_id::text, 'null') "
        "FROM weekly_goals WHERE project_id = $1 AND goal_year = $2 AND goal_week = $3",
        project_id, y, w);
    return r.empty() ? "<no row>" : r[0][0].as<std::string>();
  }

  void refreshViews() { sql("REFRESH MATERIALIZED VIEW weekly_report_mv"); }

  void link(int64_t user_id, int64_t chat_id) {
    sql("INSERT INTO telegram_integrations (user_id, chat_id, telegram_user_id) VALUES ($1, "
        "$2, $3)",
        user_id, std::to_string(chat_id), chat_id + 1000);
  }

  // The texts sent to a chat, in order.
  std::vector<std::string> sentTo(int64_t chat_id) {
    std::vector<std::string> out;
    for (const auto& r : bot_api_.requests("sendMessage")) {
      if (r.params.value("chat_id", int64_t{0}) == chat_id) {
        out.push_back(r.params.value("text", std::string()));
      }
    }
    return out;
  }

  int64_t admin_ = 0;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

}  // namespace zentrik::statistics
