/*
 * Exercises the routes that create, list, change and delete vocabulary configurations, and those
 * that read their dictionary links. The tests prepare rows through fixture helpers, send a request
 * as one user and compare the status, headers, body and tables. Error formats differ by route:
 * some refusals are JSON and others plain text, and the CORS headers vary too, so each test pins
 * the combination for its route. Failed writes are followed by a check that neither the
 * configuration nor its links changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "vocabulary_fixture.h"

namespace zentrik::vocabulary {
namespace {

class VocabularyConfigsTest : public VocabularyRoutesTest {
 protected:
  // The linked dictionary ids of a configuration in the order they were written.
  std::string links(int64_t cfg) {
    // ctid is the physical place of a row, which follows insertion order for the freshly written
    // rows here. COALESCE turns "no links" into an empty string, since string_agg over no rows
    // gives NULL.
    return value(
        "SELECT COALESCE(string_agg(dictionary_id::text, ',' ORDER BY ctid), '') FROM "
        "config_dictionaries WHERE config_id = $1",
        cfg);
  }
};

TEST_F(VocabularyConfigsTest, CreateStoresLinksInOrderAndListsById) {
  // A card limit of 0 is sent to tell it apart from a missing one: the list below shows it as 0,
  // while rows without a limit have no max_cards key.
  auto res = as(alice_, "POST", "/api/configs",
                R"({"words_count":10,"max_cards":0,"dictionary_ids":[7,3,7]})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(hasOriginOnly(res));
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  int64_t first = json(res)["id"].get<int64_t>();
  EXPECT_EQ(json(res)["message"], "Config created successfully");
  // Ids are stored as sent: repeated, and not checked against the caller's dictionaries.
  EXPECT_EQ(links(first), "7,3,7");

  // A test task's configuration is an ordinary row of the caller's.
  int64_t from_task = config(alice_, 4);
  // Bob's row gets an id between Alice's rows, so the list would show it if the user filter were
  // lost.
  config(bob_, 4);
  // Leaving out dictionary_ids is allowed and gives a configuration without links.
  res = as(alice_, "POST", "/api/configs", R"({"words_count":5})");
  ASSERT_EQ(res.status, 200) << res.body;
  int64_t third = json(res)["id"].get<int64_t>();
  EXPECT_EQ(links(third), "");

  auto list = as(alice_, "GET", "/api/configs");
  ASSERT_EQ(list.status, 200);
  EXPECT_TRUE(hasFullCORS(list));
  // The whole body is compared, so the order by id, the order of the keys and the final line break
  // are all fixed.
  EXPECT_EQ(list.body,
            "[{\"id\":" + std::to_string(first) +
                ",\"words_count\":10,\"max_cards\":0},{\"id\":" + std::to_string(from_task) +
                ",\"words_count\":4},{\"id\":" + std::to_string(third) + ",\"words_count\":5}]\n");
}

TEST_F(VocabularyConfigsTest, CreateAndChangeRefuseWordCountsBelowOne) {
  // The change route looks for the caller's configuration before it reads the body, so one must
  // exist for the word count check to be reached.
  int64_t cfg = config(alice_, 5);
  // A missing word count reads as 0 and therefore gets the same refusal as an explicit 0.
  for (const char* body : {"{}", R"({"words_count":0})", R"({"words_count":-3})"}) {
    for (const std::string& target :
         {std::string("/api/configs"), "/api/configs/" + std::to_string(cfg)}) {
      auto res = as(alice_, target == "/api/configs" ? "POST" : "PUT", target, body);
      EXPECT_EQ(res.status, 400) << target << " " << body;
      EXPECT_EQ(error(res), "Количество слов должно быть больше 0") << target << " " << body;
      EXPECT_TRUE(hasFullCORS(res));
    }
  }
  // A fraction fails while the body is being decoded, before the range check, and so gets the
  // decoder's text instead.
  auto res = as(alice_, "POST", "/api/configs", R"({"words_count":1.5})");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(error(res),
            "json: cannot unmarshal number 1.5 into Go struct field ConfigRequest.words_count of "
            "type int");
  // The one row is the configuration prepared above, so none of the refused creates stored
  // anything.
  EXPECT_EQ(count("configs"), 1);
}

TEST_F(VocabularyConfigsTest, FailedCreateStoresNothingAndAnswersPlainText) {
  // A link the column cannot hold fails after the configuration row was written.
  auto res =
      as(alice_, "POST", "/api/configs", R"({"words_count":5,"dictionary_ids":[1,3000000000]})");
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(isPlainText(res));
  EXPECT_TRUE(hasNoCORS(res));
  EXPECT_EQ(res.body, "value \"3000000000\" is out of range for type integer\n");
  EXPECT_EQ(count("configs"), 0);
  EXPECT_EQ(count("config_dictionaries"), 0);
}

TEST_F(VocabularyConfigsTest, ChangeReplacesNumbersAndLinks) {
  int64_t cfg = config(alice_, 5, {1, 2});
  // A limit has to be stored first, or the check that a change clears it would pass without
  // testing anything.
  sql("UPDATE configs SET max_cards = 9 WHERE id = $1", cfg);

  auto res = as(alice_, "PUT", "/api/configs/" + std::to_string(cfg),
                R"({"words_count":8,"dictionary_ids":[4]})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json(res)["message"], "Config updated successfully");
  // No card limit in the body clears the stored one.
  EXPECT_EQ(value("SELECT words_count || '/' || COALESCE(max_cards::text, 'null') FROM configs"),
            "8/null");
  EXPECT_EQ(links(cfg), "4");

  // Links are replaced as a whole, so a body without dictionary_ids removes the existing link to
  // 4.
  res = as(alice_, "PUT", "/api/configs/" + std::to_string(cfg),
           R"({"words_count":8,"max_cards":2})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(links(cfg), "");
  EXPECT_EQ(value("SELECT max_cards FROM configs"), "2");
}

TEST_F(VocabularyConfigsTest, ChangeChecksTheOwnerBeforeTheBody) {
  int64_t bobs = config(bob_, 5, {1});
  // A foreign id, one that is not a number and an unknown one get the same answer. The body is not
  // JSON, so a 400 would mean that it was read before the owner was checked.
  for (const std::string& id : {std::to_string(bobs), std::string("abc"), std::string("99999")}) {
    auto res = as(alice_, "PUT", "/api/configs/" + id, "not json");
    EXPECT_EQ(res.status, 404) << id;
    EXPECT_EQ(error(res), "Config not found") << id;
    EXPECT_TRUE(hasFullCORS(res)) << id;
  }
  EXPECT_EQ(value("SELECT words_count FROM configs"), "5");
}

TEST_F(VocabularyConfigsTest, FailedChangeKeepsEverythingAndAnswersPlainTextWithCORS) {
  int64_t cfg = config(alice_, 5, {1, 2});
  // Dictionary 3 fits the column and 3000000000 does not. The old links 1 and 2 must be back after
  // the failure, along with the old word count. Unlike a failed create, this answer carries the
  // CORS headers.
  auto res = as(alice_, "PUT", "/api/configs/" + std::to_string(cfg),
                R"({"words_count":8,"dictionary_ids":[3,3000000000]})");
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(isPlainText(res));
  EXPECT_TRUE(hasFullCORS(res));
  EXPECT_EQ(res.body, "value \"3000000000\" is out of range for type integer\n");
  EXPECT_EQ(value("SELECT words_count FROM configs"), "5");
  EXPECT_EQ(links(cfg), "1,2");
}

TEST_F(VocabularyConfigsTest, DeleteRemovesTheCallersConfigurationWithItsLinks) {
  int64_t own = config(alice_, 5, {1});
  int64_t bobs = config(bob_, 5, {1});
  // An id that is not a number reaches the database here and comes back as its 500 error, whereas
  // the change route answers 404 for the same id.
  struct Case {
    std::string id;
    int status;
    std::string error;
  } cases[] = {
      {std::to_string(bobs), 404, "Config not found"},
      {"99999", 404, "Config not found"},
      {"abc", 500, "invalid input syntax for type integer: \"abc\""},
  };
  for (const Case& c : cases) {
    auto res = as(alice_, "DELETE", "/api/configs/" + c.id);
    EXPECT_EQ(res.status, c.status) << c.id;
    EXPECT_EQ(error(res), c.error) << c.id;
    EXPECT_TRUE(hasFullCORS(res)) << c.id;
  }
  // Runs after the refusals, so the tables at the end show both that the caller's row is gone and
  // that Bob's outlived the attempt to delete it.
  auto res = as(alice_, "DELETE", "/api/configs/" + std::to_string(own));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(json(res)["message"], "Config deleted successfully");
  EXPECT_EQ(value("SELECT string_agg(id::text, ',') FROM configs"), std::to_string(bobs));
  EXPECT_EQ(value("SELECT string_agg(config_id::text, ',') FROM config_dictionaries"),
            std::to_string(bobs));
}

TEST_F(VocabularyConfigsTest, ListsAConfigurationsDictionariesAscending) {
  // The links are written as 9, 2, 5 and must come back as 2, 5, 9, so the order cannot come from
  // insertion.
  int64_t own = config(alice_, 5, {9, 2, 5});
  int64_t bare = config(alice_, 5);
  int64_t bobs = config(bob_, 5, {1});

  auto res = as(alice_, "GET", "/api/configs/" + std::to_string(own) + "/dictionaries");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"dictionary_ids\":[2,5,9]}\n");
  EXPECT_TRUE(hasOriginOnly(res));
  // No links give an empty array, not null and not a 404.
  EXPECT_EQ(as(alice_, "GET", "/api/configs/" + std::to_string(bare) + "/dictionaries").body,
            "{\"dictionary_ids\":[]}\n");

  // Refusals on this route are plain text without CORS headers, although a success does send the
  // origin header.
  for (const std::string& id : {std::to_string(bobs), std::string("99999"), std::string("x")}) {
    auto refused = as(alice_, "GET", "/api/configs/" + id + "/dictionaries");
    EXPECT_EQ(refused.status, 404) << id;
    EXPECT_TRUE(isPlainText(refused)) << id;
    EXPECT_TRUE(hasNoCORS(refused)) << id;
    EXPECT_EQ(refused.body, "Config not found\n") << id;
  }
}

TEST_F(VocabularyConfigsTest, ListsConfigurationsAndDictionariesTogether) {
  // The capture must exist before the request is sent, because the handler writes its log line
  // during that request.
  testing::LogCapture log;
  // With no rows stored yet both lists are empty arrays, not null.
  EXPECT_EQ(as(alice_, "GET", "/api/test-configs-and-dictionaries").body,
            "{\"configs\":[],\"dictionaries\":[]}\n");
  EXPECT_TRUE(
      log.contains("getTestConfigsAndDictionariesHandler called, user: " + std::to_string(alice_)));

  // One word is added so that wordsCount has to be 1. Bob's configuration and dictionary must stay
  // out of both lists.
  int64_t d = dictionary("D", alice_);
  word(d, alice_, "w");
  int64_t c = config(alice_, 3, {d});
  config(bob_, 3);
  dictionary("Bob's", bob_);
  auto res = as(alice_, "GET", "/api/test-configs-and-dictionaries");
  ASSERT_EQ(res.status, 200);
  EXPECT_TRUE(hasFullCORS(res));
  EXPECT_EQ(res.body, "{\"configs\":[{\"id\":" + std::to_string(c) +
                          ",\"words_count\":3}],\"dictionaries\":[{\"id\":" + std::to_string(d) +
                          ",\"name\":\"D\",\"wordsCount\":1}]}\n");
}

}  // namespace
}  // namespace zentrik::vocabulary
