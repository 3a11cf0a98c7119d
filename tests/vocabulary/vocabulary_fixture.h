#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/api.h"

namespace zentrik::vocabulary {

// Two users behind the real route table on a fresh database, with helpers that write rows
// directly and read them back.
class VocabularyRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
  }

  template <typename... Args>
  pqxx::result sql(const std::string& query, Args&&... args) {
    auto r = api_.db().pool().exec(
        [&](pqxx::nontransaction& tx) { return tx.exec_params(query, args...); });
    EXPECT_TRUE(r) << r.error().message << " in " << query;
    return r ? *r : pqxx::result();
  }

  // A single value of a one-row query as text ("<null>" for NULL, "<no row>" without a row).
  template <typename... Args>
  std::string value(const std::string& query, Args&&... args) {
    pqxx::result r = sql(query, args...);
    if (r.empty()) return "<no row>";
    return r[0][0].is_null() ? "<null>" : r[0][0].as<std::string>();
  }

  int64_t count(const std::string& table) {
    return sql("SELECT COUNT(*) FROM " + table)[0][0].as<int64_t>();
  }

  int64_t dictionary(const std::string& name, int64_t owner) {
    return sql("INSERT INTO dictionaries (name, user_id) VALUES ($1, $2) RETURNING id", name,
               owner)[0][0]
        .as<int64_t>();
  }

  // A word in `dict`; `added_by` is the user recorded on the word (the dictionary's owner
  // unless a test says otherwise).
  int64_t word(int64_t dict, int64_t added_by, const std::string& name) {
    return sql("INSERT INTO words (name, translation, description, dictionary_id, user_id) "
               "VALUES ($1, $1 || '-t', '', $2, $3) RETURNING id",
               name, dict, added_by)[0][0]
        .as<int64_t>();
  }

  void progress(int64_t word_id, int64_t user, int success, int failure,
                std::optional<std::string> last_success_at = std::nullopt,
                std::optional<std::string> last_failure_at = std::nullopt) {
    sql("INSERT INTO progress (word_id, user_id, success, failure, last_success_at, "
        "last_failure_at) VALUES ($1, $2, $3, $4, $5, $6)",
        word_id, user, success, failure, last_success_at, last_failure_at);
  }

  int64_t config(int64_t owner, int words_count, std::vector<int64_t> dictionaries = {}) {
    int64_t id = sql("INSERT INTO configs (user_id, words_count) VALUES ($1, $2) RETURNING id",
                     owner, words_count)[0][0]
                     .as<int64_t>();
    for (int64_t d : dictionaries) {
      sql("INSERT INTO config_dictionaries (config_id, dictionary_id) VALUES ($1, $2)", id, d);
    }
    return id;
  }

  platform::http::Response as(int64_t user, const std::string& method, const std::string& target,
                              const std::string& body = "") {
    return api_.callAs(user, method, target, body);
  }

  platform::OrderedJson json(const platform::http::Response& res) { return testing::jsonBody(res); }

  // The message of a JSON error answer.
  std::string error(const platform::http::Response& res) {
    platform::OrderedJson body = json(res);
    return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
  }

  // The ids of a JSON array of records, in answer order.
  std::vector<int64_t> ids(const platform::http::Response& res) {
    std::vector<int64_t> out;
    for (const auto& item : json(res)) out.push_back(item["id"].get<int64_t>());
    return out;
  }

  static bool isPlainText(const platform::http::Response& res) {
    return res.headers.value("Content-Type") == "text/plain; charset=utf-8" &&
           res.headers.value("X-Content-Type-Options") == "nosniff";
  }
  static bool hasFullCORS(const platform::http::Response& res) {
    return res.headers.value("Access-Control-Allow-Origin") == "*" &&
           res.headers.value("Access-Control-Allow-Methods") == "GET, POST, PUT, DELETE, OPTIONS" &&
           res.headers.value("Access-Control-Allow-Headers") == "Content-Type, Authorization";
  }
  static bool hasNoCORS(const platform::http::Response& res) {
    return !res.headers.has("Access-Control-Allow-Origin") &&
           !res.headers.has("Access-Control-Allow-Methods") &&
           !res.headers.has("Access-Control-Allow-Headers");
  }
  // Of the CORS headers, only the origin.
  static bool hasOriginOnly(const platform::http::Response& res) {
    return res.headers.value("Access-Control-Allow-Origin") == "*" &&
           !res.headers.has("Access-Control-Allow-Methods") &&
           !res.headers.has("Access-Control-Allow-Headers");
  }

  testing::Api api_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

}  // namespace zentrik::vocabulary
