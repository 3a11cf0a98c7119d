#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/response.h"
#include "platform/json.h"
#include "support/api.h"
#include "support/route_test.h"
#include "support/scoped_env.h"

namespace zentrik::boards::test {

using testing::ScopedEnv;

// Alice owns a shopping board that Bob has joined; Carol is a stranger to it. Answers write
// their instants in Moscow time (no daylight saving, so offsets are fixed).
// Set before the App is made and put back after it has gone.
struct MoscowTime {
  ScopedEnv timezone_{"TIMEZONE", "Europe/Moscow"};
};

class ShoppingTest : protected MoscowTime, public testing::RouteTest<> {
 protected:
  void SetUp() override {
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
    carol_ = api_.createUser("carol@example.com");
    board_ = board(alice_, "Groceries");
    join(bob_, board_);
  }

  int64_t board(int64_t owner, const std::string& name) {
    pqxx::result r = sql(
        "INSERT INTO shopping_boards (owner_id, name) VALUES ($1, $2) RETURNING id", owner, name);
    return r.empty() ? 0 : r[0][0].as<int64_t>();
  }

  void join(int64_t user, int64_t board_id) {
    sql("INSERT INTO shopping_board_members (board_id, user_id) VALUES ($1, $2)", board_id, user);
  }

  // An item made through the route.
  int64_t item(int64_t user, int64_t board_id, const std::string& body) {
    platform::http::Response res =
        as(user, "POST", "/api/shopping/boards/" + std::to_string(board_id) + "/items", body);
    EXPECT_EQ(res.status, 201) << res.body;
    return json(res).value("id", int64_t{0});
  }

  // An item written directly, with a fixed creation time so that orders are known.
  int64_t rawItem(int64_t board_id, const std::string& name, std::optional<std::string> group_name,
                  const std::string& created_at, bool deleted = false) {
    pqxx::result r = sql(
        "INSERT INTO shopping_items (user_id, board_id, author_id, name, group_name, volume_base, "
        "created_at, deleted) SELECT owner_id, id, owner_id, $2, $3, 1, $4::timestamptz, $5 "
        "FROM shopping_boards WHERE id = $1 RETURNING id",
        board_id, name, group_name, created_at, deleted);
    return r.empty() ? 0 : r[0][0].as<int64_t>();
  }

  static std::vector<int64_t> ids(const platform::OrderedJson& list) {
    std::vector<int64_t> out;
    for (const auto& entry : list) out.push_back(entry.value("id", int64_t{0}));
    return out;
  }

  static void expectCors(const platform::http::Response& res) {
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Headers"), "Content-Type, Authorization");
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
  int64_t carol_ = 0;
  int64_t board_ = 0;
};

}  // namespace zentrik::boards::test
