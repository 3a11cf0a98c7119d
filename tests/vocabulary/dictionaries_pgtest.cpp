/*
 * Covers listing, adding, renaming and deleting dictionaries over HTTP, with the tables read back
 * after each write. Alice sends the requests, and Bob's rows are there to show where ownership
 * matters: he cannot lose a dictionary to her, yet his words inside her dictionary are counted and
 * deleted with it. The tables of cases pin how each route treats unusual ids, since renaming
 * passes database errors on and deleting answers 404 for the same input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vocabulary_fixture.h"

namespace zentrik::vocabulary {
namespace {

using VocabularyDictionariesTest = VocabularyRoutesTest;

TEST_F(VocabularyDictionariesTest, ListsTheCallersDictionariesWithWordCounts) {
  // Asked before any row exists: a user without dictionaries gets an empty array, not null.
  EXPECT_EQ(as(alice_, "GET", "/api/dictionaries").body, "[]\n");
  int64_t full = dictionary("Full", alice_);
  // A dictionary without words must still be listed, with a count of 0.
  int64_t empty = dictionary("Empty", alice_);
  int64_t bobs = dictionary("Bob's", bob_);
  word(full, alice_, "a");
  word(full, bob_, "b");  // counted: every word of the dictionary, whoever added it
  word(bobs, bob_, "c");

  auto res = as(alice_, "GET", "/api/dictionaries");
  ASSERT_EQ(res.status, 200);
  EXPECT_TRUE(hasFullCORS(res));
  EXPECT_EQ(res.body, "[{\"id\":" + std::to_string(full) +
                          ",\"name\":\"Full\",\"wordsCount\":2},{\"id\":" + std::to_string(empty) +
                          ",\"name\":\"Empty\",\"wordsCount\":0}]\n");
}

TEST_F(VocabularyDictionariesTest, AddAnswersIdAndNameWithTheOriginHeaderOnly) {
  // The key is sent as "Name" and is accepted, because field names match without regard to case.
  auto res = as(alice_, "POST", "/api/dictionaries", R"({"Name":"  "})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  EXPECT_TRUE(hasOriginOnly(res));
  // The id is read from the table, so the answer is compared with what was really stored. This
  // works because Alice has a single dictionary.
  const std::string id = value("SELECT id FROM dictionaries WHERE user_id = $1", alice_);
  // Blanks are a name: it is not trimmed.
  EXPECT_EQ(res.body, "{\"id\":" + id + ",\"name\":\"  \"}\n");

  // A missing name and an empty one get the same refusal. A wrong type and an empty body fail
  // earlier, in decoding, and carry the decoder's text.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"{}", "Имя словаря обязательно"},
      {R"({"name":""})", "Имя словаря обязательно"},
      {R"({"name":5})",
       "json: cannot unmarshal number into Go struct field DictionaryRequest.name of type string"},
      {"", "EOF"},
  };
  for (const Case& c : cases) {
    auto refused = as(alice_, "POST", "/api/dictionaries", c.body);
    EXPECT_EQ(refused.status, 400) << c.body;
    EXPECT_EQ(error(refused), c.error) << c.body;
    EXPECT_TRUE(hasFullCORS(refused)) << c.body;
  }
  // The one row is the dictionary with the blank name, so the refused requests added nothing.
  EXPECT_EQ(count("dictionaries"), 1);
}

TEST_F(VocabularyDictionariesTest, FailedAddAnswersPlainTextWithoutCORS) {
  // In a raw string the escape reaches the JSON decoder unchanged and becomes a zero byte there.
  // PostgreSQL text cannot hold that byte, so the insert itself fails.
  auto res = as(alice_, "POST", "/api/dictionaries", R"({"name":"a\u0000b"})");
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(isPlainText(res));
  EXPECT_TRUE(hasNoCORS(res));
  EXPECT_EQ(res.body, "invalid byte sequence for encoding \"UTF8\": 0x00\n");
  EXPECT_EQ(count("dictionaries"), 0);
}

TEST_F(VocabularyDictionariesTest, RenameHandsThePathIdToTheDatabase) {
  int64_t alices = dictionary("Old", alice_);
  int64_t bobs = dictionary("Bob's", bob_);

  auto res = as(alice_, "PUT", "/api/dictionaries/" + std::to_string(alices), R"({"name":"New"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json(res)["message"], "Dictionary updated successfully");
  EXPECT_EQ(value("SELECT name FROM dictionaries WHERE id = $1", alices), "New");

  // Refusals about the id are plain text and those about the body are JSON; the last field says
  // which form to expect.
  struct Case {
    std::string id;
    std::string body;
    int status;
    std::string text;  // the plain-text body, or the JSON error
    bool plain;
  } cases[] = {
      {std::to_string(bobs), R"({"name":"Mine"})", 404, "Dictionary not found\n", true},
      {"99999", R"({"name":"Mine"})", 404, "Dictionary not found\n", true},
      {"abc", R"({"name":"Mine"})", 500, "invalid input syntax for type integer: \"abc\"\n", true},
      // The byte would otherwise cut the id short and rename dictionary `alices`.
      {std::to_string(alices) + "%00x", R"({"name":"Mine"})", 500,
       "invalid byte sequence for encoding \"UTF8\": 0x00\n", true},
      {std::to_string(alices), R"({"name":""})", 400, "Имя словаря обязательно", false},
      {std::to_string(alices), "[1]", 400,
       "json: cannot unmarshal array into Go value of type main.DictionaryRequest", false},
  };
  for (const Case& c : cases) {
    auto r = as(alice_, "PUT", "/api/dictionaries/" + c.id, c.body);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_TRUE(hasFullCORS(r)) << c.id;
    EXPECT_EQ(isPlainText(r), c.plain) << c.id;
    // error() reads the JSON form, so a plain-text answer is compared by its raw body, final line
    // break included.
    EXPECT_EQ(c.plain ? r.body : error(r), c.text) << c.id;
  }
  // Checked once after all the cases: neither dictionary may have taken the name "Mine".
  EXPECT_EQ(value("SELECT string_agg(name, ',' ORDER BY id) FROM dictionaries"), "New,Bob's");
}

TEST_F(VocabularyDictionariesTest, DeleteTakesWordsProgressAndConfigurationLinks) {
  int64_t doomed = dictionary("Doomed", alice_);
  int64_t kept = dictionary("Kept", alice_);
  int64_t w = word(doomed, alice_, "a");
  word(doomed, bob_, "b");  // deleted with the dictionary, whoever added it
  int64_t survivor = word(kept, alice_, "c");
  // Progress on a word of the doomed dictionary, which has to go when the word does.
  progress(w, alice_, 1, 1);
  int64_t cfg = config(alice_, 5, {doomed, kept});
  // Bob's configuration links to Alice's dictionary, so the delete has to clear links in other
  // users' configurations too.
  int64_t other_cfg = config(bob_, 5, {doomed});

  auto res = as(alice_, "DELETE", "/api/dictionaries/" + std::to_string(doomed));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json(res)["message"],
            "Dictionary deleted successfully. All words and configuration associations have been "
            "deleted.");
  EXPECT_EQ(value("SELECT string_agg(id::text, ',') FROM words"), std::to_string(survivor));
  EXPECT_EQ(count("progress"), 0);
  // Of the three links just the one to the kept dictionary is left.
  EXPECT_EQ(value("SELECT string_agg(config_id || ':' || dictionary_id, ',') FROM "
                  "config_dictionaries"),
            std::to_string(cfg) + ":" + std::to_string(kept));
  // The configuration itself stays, even though it has lost its only link.
  EXPECT_EQ(value("SELECT COUNT(*) FROM configs WHERE id = $1", other_cfg), "1");
  EXPECT_EQ(value("SELECT string_agg(name, ',') FROM dictionaries"), "Kept");
}

TEST_F(VocabularyDictionariesTest, DeleteRefusals) {
  int64_t alices = dictionary("Все слова", alice_);
  int64_t bobs = dictionary("Bob's", bob_);
  word(bobs, bob_, "x");
  // An id that is not a number, or that ends in a zero byte, is simply not found here; renaming
  // answers 500 for both.
  struct Case {
    std::string id;
    int status;
    std::string error;
  } cases[] = {
      {"0", 400, "Cannot delete default dictionary"},
      {"00", 404, "Dictionary not found"},  // only the one-character "0" is refused as such
      {std::to_string(bobs), 404, "Dictionary not found"},
      {"abc", 404, "Dictionary not found"},
      {"99999", 404, "Dictionary not found"},
      {std::to_string(alices) + "%00", 404, "Dictionary not found"},
  };
  for (const Case& c : cases) {
    auto res = as(alice_, "DELETE", "/api/dictionaries/" + c.id);
    EXPECT_EQ(res.status, c.status) << c.id;
    EXPECT_EQ(error(res), c.error) << c.id;
    EXPECT_TRUE(hasFullCORS(res)) << c.id;
  }
  // Both dictionaries and Bob's word must still exist. The id ending in %00 matters most, since
  // cutting it short would have deleted Alice's dictionary.
  EXPECT_EQ(count("dictionaries"), 2);
  EXPECT_EQ(count("words"), 1);
  // "Все слова" is an ordinary dictionary to delete.
  EXPECT_EQ(as(alice_, "DELETE", "/api/dictionaries/" + std::to_string(alices)).status, 200);
}

}  // namespace
}  // namespace zentrik::vocabulary
