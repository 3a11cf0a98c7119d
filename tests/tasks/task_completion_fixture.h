#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "notify/telegram_bot.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"
#include "tasks/task_routes_fixture.h"

namespace zentrik::tasks {

// The task route fixture with a bot on the loopback fake (alice's chat linked), so the echo of
// reward messages can be seen, and helpers for drafts and stored entries.
class TaskCompletionTest : public TaskRoutesTest {
 protected:
  static constexpr int64_t kAliceChat = 4242;

  void SetUp() override {
    TaskRoutesTest::SetUp();
    auto bot = notify::TelegramBot::create("7:completion-token", telegram_.baseUrl());
    ASSERT_TRUE(bot) << bot.error().message;
    api_.app().telegramBot = *bot;
    sql("INSERT INTO telegram_integrations (user_id, chat_id, telegram_user_id) VALUES ($1, $2, "
        "77)",
        alice_, std::to_string(kAliceChat));
  }

  int64_t draft(int64_t task_id, int64_t user, std::optional<double> value, bool auto_complete,
                const std::vector<int64_t>& subtasks = {}) {
    int64_t d =
        id(sql("INSERT INTO task_drafts (task_id, user_id, progression_value, "
               "auto_complete) VALUES ($1, $2, $3, $4) RETURNING id",
               task_id, user, value, auto_complete));
    for (int64_t s : subtasks) {
      sql("INSERT INTO task_draft_subtasks (task_draft_id, subtask_id) VALUES ($1, $2)", d, s);
    }
    return d;
  }

  bool hasDraft(int64_t task_id) {
    return value("SELECT COUNT(*) FROM task_drafts WHERE task_id = $1", task_id) == "1";
  }

  platform::http::Response complete(int64_t user, int64_t task_id, const std::string& body = "{}",
                                    const std::string& route = "complete") {
    platform::http::Response res =
        as(user, "POST", "/api/tasks/" + std::to_string(task_id) + "/" + route, body);
    api_.waitIdle();  // the reward message is recorded in the background
    return res;
  }

  struct StoredNode {
    std::string project;
    double score = 0;
    bool operator==(const StoredNode&) const = default;
  };
  struct StoredEntry {
    std::string text;
    std::vector<StoredNode> nodes;
  };

  // The user's stored entries in the order written, each with its nodes by id.
  std::vector<StoredEntry> entries(int64_t user) {
    std::vector<StoredEntry> out;
    for (const pqxx::row& e :
         sql("SELECT id, text FROM entries WHERE user_id = $1 ORDER BY id", user)) {
      StoredEntry entry{e[1].as<std::string>(), {}};
      for (const pqxx::row& n : sql("SELECT p.name, n.score FROM nodes n JOIN projects p ON p.id "
                                    "= n.project_id WHERE n.entry_id = $1 ORDER BY n.id",
                                    e[0].as<int64_t>())) {
        entry.nodes.push_back({n[0].as<std::string>(), n[1].as<double>()});
      }
      out.push_back(std::move(entry));
    }
    return out;
  }

  // The texts sent to alice's chat.
  std::vector<std::string> echoes() {
    std::vector<std::string> out;
    for (const testing::RecordedRequest& r : telegram_.requests("sendMessage")) {
      out.push_back(r.params["text"].get<std::string>());
    }
    return out;
  }

  testing::FakeTelegram telegram_;
};

}  // namespace zentrik::tasks
