/*
 * Drives the /api/words routes against a PostgreSQL database and checks listing, batch adding,
 * deletion and progress reset. A typical test seeds rows through the fixture's helpers, sends a
 * request as Alice or Bob, then compares the status and JSON body and, for changing calls, the
 * rows left behind. Ownership is read in two ways: listing follows the dictionary's owner, while
 * deletion and reset follow the user recorded on the word. Where log lines matter, a LogCapture is
 * created before the request.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "vocabulary_fixture.h"

namespace zentrik::vocabulary {
namespace {

using VocabularyWordsTest = VocabularyRoutesTest;

TEST_F(VocabularyWordsTest, ListsTheCallersDictionariesWithTheCallersProgress) {
  // A user without dictionaries gets an empty JSON array, not null and not an error.
  EXPECT_EQ(as(alice_, "GET", "/api/words").body, "[]\n");

  int64_t first = dictionary("First", alice_);
  int64_t second = dictionary("Second", alice_);
  int64_t bobs = dictionary("Bob's", bob_);
  // The word of the second dictionary is inserted first and gets the lowest id. The expected order
  // w2, w1, w3 therefore follows word ids; sorting by dictionary would give w1, w3, w2.
  int64_t w2 = word(second, alice_, "zwei");
  int64_t w1 = word(first, alice_, "eins");
  // Listing goes by the dictionary's owner: a word that Bob recorded in Alice's dictionary is hers.
  int64_t w3 = word(first, bob_, "drei");
  word(bobs, bob_, "fremd");
  // No failure time is given, which the check for an absent last_failure_at relies on.
  progress(w1, alice_, 2, 1, "2024-03-01 10:00:00+00");
  progress(w2, bob_, 9, 9, "2024-03-01 10:00:00+00", "2024-03-02 10:00:00+00");

  auto all = as(alice_, "GET", "/api/words");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(all.headers.value("Content-Type"), "application/json");
  EXPECT_TRUE(hasFullCORS(all));
  EXPECT_EQ(ids(all), (std::vector<int64_t>{w2, w1, w3}));
  platform::OrderedJson body = json(all);
  // Bob's progress on her word is not hers: zero counters and no times.
  EXPECT_EQ(
      body[0].dump(),
      platform::OrderedJson::parse(
          R"({"id":)" + std::to_string(w2) +
          R"(,"name":"zwei","translation":"zwei-t","description":"","success":0,"failure":0})")
          .dump());
  EXPECT_EQ(body[1]["success"], 2);
  EXPECT_EQ(body[1]["failure"], 1);
  EXPECT_EQ(body[1]["last_success_at"], "2024-03-01 10:00:00+00");
  EXPECT_FALSE(body[1].contains("last_failure_at"));

  // An unreadable filter counts as none and returns all three words, while a readable id that is
  // not Alice's narrows the list to nothing. Bob's dictionary thus answers 200 with an empty list,
  // just like an id that does not exist. 3000000000 lies above 2147483647, the largest signed
  // 32-bit integer, and must not cause an error.
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  } cases[] = {
      {"?dictionary_id=" + std::to_string(first), {w1, w3}},
      {"?dictionary_id=" + std::to_string(bobs), {}},
      {"?dictionary_id=3000000000", {}},     // beyond any id: names no dictionary
      {"?dictionary_id=abc", {w2, w1, w3}},  // not a number: no filter
      {"?dictionary_id=", {w2, w1, w3}},
  };
  for (const Case& c : cases) {
    auto res = as(alice_, "GET", "/api/words" + c.query);
    EXPECT_EQ(res.status, 200) << c.query;
    EXPECT_EQ(ids(res), c.want) << c.query;
  }
}

// The body is compared as text because parsing would hide what matters here: key order, escapes,
// absent times and the closing newline.
TEST_F(VocabularyWordsTest, ListBodyIsWrittenExactly) {
  int64_t dict = dictionary("Main", alice_);
  int64_t plain = word(dict, alice_, "Haus");
  int64_t quoted = word(dict, alice_, "\"<b>\" & \\");
  sql("UPDATE words SET description = $1 WHERE id = $2", std::string("line\nnext\ttab"), quoted);
  // The half second has to come back as .5, and whole seconds without a fraction.
  progress(plain, alice_, 3, 1, "2024-03-01 10:00:00.5+00", "2024-03-02 10:00:00+00");
  // Without a success time the key last_success_at is left out of the object, though the counter
  // is still written as 0.
  progress(quoted, alice_, 0, 2, std::nullopt, "2024-03-03 08:30:00+00");

  const std::string want =
      R"([{"id":)" + std::to_string(plain) +
      R"(,"name":"Haus","translation":"Haus-t","description":"","success":3,"failure":1,)"
      R"("last_success_at":"2024-03-01 10:00:00.5+00","last_failure_at":"2024-03-02 10:00:00+00"},)"
      R"({"id":)" +
      std::to_string(quoted) +
      R"(,"name":"\"\u003cb\u003e\" \u0026 \\","translation":"\"\u003cb\u003e\" \u0026 \\-t",)"
      R"("description":"line\nnext\ttab","success":0,"failure":2,)"
      R"("last_failure_at":"2024-03-03 08:30:00+00"}])"
      "\n";
  // With a single dictionary the filtered and unfiltered lists hold the same words, so both must
  // give identical bytes.
  for (const std::string& query : {std::string(), "?dictionary_id=" + std::to_string(dict)}) {
    auto res = as(alice_, "GET", "/api/words" + query);
    EXPECT_EQ(res.status, 200) << query;
    EXPECT_EQ(res.body, want) << query;
  }
}

// A body without a words key counts as a batch of zero words and succeeds.
TEST_F(VocabularyWordsTest, EmptyBatchStillCreatesTheDefaultDictionary) {
  auto res = as(alice_, "POST", "/api/words", "{}");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"({"added":0,"message":"Added 0 words"})"
                      "\n");
  // string_agg joins the names of Alice's dictionaries, so equality with one name also proves that
  // no second one was made.
  EXPECT_EQ(value("SELECT string_agg(name, ',') FROM dictionaries WHERE user_id = $1", alice_),
            "Все слова");
  EXPECT_EQ(count("words"), 0);
}

TEST_F(VocabularyWordsTest, WordsWithoutDictionaryGoToTheLowestIdDictionary) {
  int64_t low = dictionary("Low", alice_);
  int64_t high = dictionary("High", alice_);
  testing::LogCapture log;
  // The first and third words are identical and name no dictionary; both are stored, so added is 3
  // and duplicates are not merged.
  auto res = as(alice_, "POST", "/api/words",
                R"({"words":[{"name":"a","translation":"b"},)"
                R"({"name":"c","translation":"d","description":"e","dictionary_id":)" +
                    std::to_string(high) + R"(},{"name":"a","translation":"b"}]})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json(res)["added"], 3);
  EXPECT_EQ(json(res)["message"], "Added 3 words");
  // Each row becomes name/translation/description/in Low/owned by Alice. The first word has no
  // description and lands in Low, giving a/b//true/true; the second names High and gives
  // c/d/e/false/true.
  EXPECT_EQ(value("SELECT string_agg(name || '/' || translation || '/' || description || '/' || "
                  "(dictionary_id = $1)::text || '/' || (user_id = $2)::text, ',' ORDER BY id) "
                  "FROM words",
                  low, alice_),
            "a/b//true/true,c/d/e/false/true,a/b//true/true");
  EXPECT_EQ(count("dictionaries"), 2);  // no "Все слова" while the user has a dictionary
  EXPECT_TRUE(log.contains("Using default dictionary id=" + std::to_string(low) +
                           " for user_id=" + std::to_string(alice_)));
  EXPECT_TRUE(log.contains("Successfully added 3 words for user_id=" + std::to_string(alice_)));
}

// Two valid words precede the refused one, so storing word by word would leave rows behind. They
// name no dictionary and Alice has none, so a default dictionary made for them has to be undone
// too.
TEST_F(VocabularyWordsTest, ARefusedWordStoresNothingOfTheBatch) {
  int64_t bobs = dictionary("Bob's", bob_);
  // An explicit 0 is looked up like any other id and does not mean "no dictionary given". Bob's
  // existing dictionary answers 403, an absent one 400.
  struct Case {
    std::string what;
    std::string third_word;
    int status;
    std::string error;
  } cases[] = {
      {"another user's dictionary", R"({"name":"x","dictionary_id":)" + std::to_string(bobs) + "}",
       403, "Dictionary " + std::to_string(bobs) + " does not belong to user"},
      {"dictionary 0", R"({"name":"x","dictionary_id":0})", 400, "Dictionary 0 not found"},
      {"missing dictionary", R"({"name":"x","dictionary_id":987654})", 400,
       "Dictionary 987654 not found"},
      {"dictionary beyond any id", R"({"name":"x","dictionary_id":3000000000})", 400,
       "Dictionary 3000000000 not found"},
      // PostgreSQL text cannot hold a NUL byte; the word fails instead of being stored cut short.
      {"NUL byte in a text", R"({"name":"x\u0000y"})", 500,
       "invalid byte sequence for encoding \"UTF8\": 0x00"},
  };
  // The cases share one database, so a row left by one would fail the following ones as well.
  for (const Case& c : cases) {
    auto res = as(alice_, "POST", "/api/words",
                  R"({"words":[{"name":"one"},{"name":"two"},)" + c.third_word + "]}");
    EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body;
    EXPECT_EQ(error(res), c.error) << c.what;
    EXPECT_TRUE(hasFullCORS(res)) << c.what;
    EXPECT_EQ(count("words"), 0) << c.what;
    // Not even the default dictionary made for this batch stays.
    EXPECT_EQ(value("SELECT COUNT(*) FROM dictionaries WHERE user_id = $1", alice_), "0") << c.what;
  }
}

TEST_F(VocabularyWordsTest, UnreadableBatchAnswersTheReadersText) {
  testing::LogCapture log;
  auto res = as(alice_, "POST", "/api/words", R"({"words":[{"name":["x"]}]})");
  EXPECT_EQ(res.status, 400);
  const std::string text =
      "json: cannot unmarshal array into Go struct field WordRequest.words.name of type string";
  EXPECT_EQ(error(res), text);
  EXPECT_TRUE(log.contains("Error decoding addWords request: " + text));
  // Decoding fails before anything is written, so unlike the empty batch this one creates no
  // default dictionary.
  EXPECT_EQ(count("dictionaries"), 0);
}

TEST_F(VocabularyWordsTest, DeleteAndResetGoByTheUserRecordedOnTheWord) {
  int64_t alices = dictionary("Alice's", alice_);
  int64_t own = word(alices, alice_, "own");
  int64_t bobs_in_alices = word(alices, bob_, "guest");

  // An empty suffix addresses the word itself with DELETE, the other its progress with POST. Both
  // must refuse the same ids with the same answers.
  for (const char* suffix : {"", "/reset-progress"}) {
    const std::string method = *suffix ? "POST" : "DELETE";
    struct Case {
      std::string id;
      int status;
      std::string error;
    } cases[] = {
        {"abc", 400, "Invalid word ID"},
        {"99999", 404, "Word not found"},
        {"3000000000", 404, "Word not found"},
        // Listed in her dictionary, yet not hers to change; "not found" rather than forbidden.
        {std::to_string(bobs_in_alices), 404, "Word not found"},
    };
    for (const Case& c : cases) {
      auto res = as(alice_, method, "/api/words/" + c.id + suffix);
      EXPECT_EQ(res.status, c.status) << method << " " << c.id;
      EXPECT_EQ(error(res), c.error) << method << " " << c.id;
    }
  }
  EXPECT_EQ(count("words"), 2);

  progress(own, alice_, 3, 1);
  auto res = as(alice_, "DELETE", "/api/words/" + std::to_string(own));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(json(res)["message"], "Word deleted successfully");
  EXPECT_EQ(count("progress"), 0);  // the word's progress goes with it
  EXPECT_EQ(as(alice_, "DELETE", "/api/words/" + std::to_string(own)).status, 404);
  // Bob may delete the word he recorded although it sits in Alice's dictionary.
  EXPECT_EQ(as(bob_, "DELETE", "/api/words/" + std::to_string(bobs_in_alices)).status, 200);
}

TEST_F(VocabularyWordsTest, ResetZeroesOnlyTheCallersRow) {
  int64_t alices = dictionary("Alice's", alice_);
  int64_t tested = word(alices, alice_, "tested");
  int64_t untested = word(alices, alice_, "untested");
  progress(tested, alice_, 5, 2, "2024-01-01 00:00:00+00", "2024-01-02 00:00:00+00");
  // Same word, other user: a reset that matched on the word alone would wipe this row too.
  progress(tested, bob_, 7, 7, "2024-01-01 00:00:00+00");

  auto res = as(alice_, "POST", "/api/words/" + std::to_string(tested) + "/reset-progress");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(json(res)["message"], "Word progress reset successfully");
  // Alice has a single progress row, so filtering by user is enough. Concatenation turns the
  // booleans into text: 0/0/true/true means both counters are zero and both times cleared.
  EXPECT_EQ(value("SELECT success || '/' || failure || '/' || (last_success_at IS NULL) || '/' || "
                  "(last_failure_at IS NULL) FROM progress WHERE user_id = $1",
                  alice_),
            "0/0/true/true");
  EXPECT_EQ(value("SELECT success || '/' || failure || '/' || (last_success_at IS NULL) FROM "
                  "progress WHERE user_id = $1",
                  bob_),
            "7/7/false");

  // A word never tested answers success and keeps having no row.
  res = as(alice_, "POST", "/api/words/" + std::to_string(untested) + "/reset-progress");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(value("SELECT COUNT(*) FROM progress WHERE word_id = $1", untested), "0");
}

TEST_F(VocabularyWordsTest, WordWithoutOwnerIsAFailureNotTheCallers) {
  int64_t alices = dictionary("Alice's", alice_);
  int64_t orphan = word(alices, alice_, "orphan");
  sql("UPDATE words SET user_id = NULL WHERE id = $1", orphan);
  testing::LogCapture log;
  auto res = as(alice_, "DELETE", "/api/words/" + std::to_string(orphan));
  // A NULL owner answers 500, not the 404 given for another user's word, and the word stays
  // stored.
  EXPECT_EQ(res.status, 500);
  EXPECT_TRUE(log.contains("Error checking word ownership: "));
  EXPECT_EQ(count("words"), 1);
}

}  // namespace
}  // namespace zentrik::vocabulary
