/*
 * Gives the vocabulary route tests two users, helpers that seed rows by plain SQL, and checks on
 * the headers of an answer. The seeding helpers that return an id feed the next one: a dictionary
 * id goes into word(), a word id into progress(), and dictionary ids into config(). Since the rows
 * bypass the routes, a test can set up states such as a negative words_count or a word recorded by
 * someone other than the dictionary's owner.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "support/route_test.h"

namespace zentrik::vocabulary {

// Two users behind the real route table on a fresh database, with helpers that write rows
// directly and read them back.
class VocabularyRoutesTest : public testing::RouteTest<> {
 protected:
  void SetUp() override {
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
  }

  int64_t dictionary(const std::string& name, int64_t owner) {
    return sql("INSERT INTO dictionaries (name, user_id) VALUES ($1, $2) RETURNING id", name,
               owner)[0][0]
        .as<int64_t>();
  }

  // A word in `dict`; `added_by` is the user recorded on the word (the dictionary's owner
  // unless a test says otherwise).
  int64_t word(int64_t dict, int64_t added_by, const std::string& name) {
    // The translation is built from the name, so "zwei" gets "zwei-t" and a mix-up of the two
    // columns shows.
    return sql("INSERT INTO words (name, translation, description, dictionary_id, user_id) "
               "VALUES ($1, $1 || '-t', '', $2, $3) RETURNING id",
               name, dict, added_by)[0][0]
        .as<int64_t>();
  }

  // A time left out is stored as NULL. This is a plain insert without a conflict clause, so call
  // it once per word and user.
  void progress(int64_t word_id, int64_t user, int success, int failure,
                std::optional<std::string> last_success_at = std::nullopt,
                std::optional<std::string> last_failure_at = std::nullopt) {
    sql("INSERT INTO progress (word_id, user_id, success, failure, last_success_at, "
        "last_failure_at) VALUES ($1, $2, $3, $4, $5, $6)",
        word_id, user, success, failure, last_success_at, last_failure_at);
  }

  // Without dictionaries no link rows are written, and the word selection then draws from all of
  // the owner's dictionaries. Ownership of the linked ones is not checked here, so a test can link
  // another user's.
  int64_t config(int64_t owner, int words_count, std::vector<int64_t> dictionaries = {}) {
    int64_t id = sql("INSERT INTO configs (user_id, words_count) VALUES ($1, $2) RETURNING id",
                     owner, words_count)[0][0]
                     .as<int64_t>();
    for (int64_t d : dictionaries) {
      sql("INSERT INTO config_dictionaries (config_id, dictionary_id) VALUES ($1, $2)", id, d);
    }
    return id;
  }

  // The ids of a JSON array of records, in answer order.
  std::vector<int64_t> ids(const platform::http::Response& res) {
    // Order and repeats are kept, so comparing with a vector also checks the sorting.
    std::vector<int64_t> out;
    for (const auto& item : json(res)) out.push_back(item["id"].get<int64_t>());
    return out;
  }

  static bool isPlainText(const platform::http::Response& res) {
    return res.headers.value("Content-Type") == "text/plain; charset=utf-8" &&
           res.headers.value("X-Content-Type-Options") == "nosniff";
  }
  // The values are compared as whole strings, so even a different order of the methods fails.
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

  // Both ids are 0 until SetUp has created the users.
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

}  // namespace zentrik::vocabulary
