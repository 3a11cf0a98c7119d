/*
 * Checks GET /api/test/words, which fills a test of the configured size from three groups in turn:
 * weak words, hard words, and stale ones for whatever is left. Tests seed words with success and
 * failure counts and times, then compare the ids in response order, since that order shows which
 * group chose each word. The group sizes follow the shares of 30 and 40 percent, cut down to whole
 * words. Where ties leave the order open, only the set or number of ids is compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "vocabulary_fixture.h"

namespace zentrik::vocabulary {
namespace {

class VocabularyTestWordsTest : public VocabularyRoutesTest {
 protected:
  // Always sends a numeric config_id; the refusal test builds its own query strings for missing
  // and malformed ones.
  platform::http::Response testWords(int64_t user, int64_t cfg) {
    return as(user, "GET", "/api/test/words?config_id=" + std::to_string(cfg));
  }
};

// Ten words split into 3 weak, 4 hard and 10 - 7 = 3 stale. The data is laid out so that each
// group's ranking differs from plain id order somewhere or has to pass over a candidate.
TEST_F(VocabularyTestWordsTest, TakesWeakThenHardThenStaleWords) {
  int64_t d = dictionary("D", alice_);
  std::vector<int64_t> w;
  for (int i = 0; i < 20; ++i) w.push_back(word(d, alice_, "w" + std::to_string(i)));
  // Weak (at most 3 successes): w0 has no row at all.
  progress(w[1], alice_, 1, 0, "2024-01-01 00:00:00+00");
  // One success like w1, so it comes before w3 with two, even though w3's last success is older.
  progress(w[2], alice_, 1, 0, "2024-01-05 00:00:00+00");
  progress(w[3], alice_, 2, 8, "2024-01-01 00:00:00+00");   // weak, left out of group 1: 9/3
  // Weak by its count but crowded out of group 1; its ratio is too low for group 2 and its date
  // too recent for group 3, so it is not chosen.
  progress(w[4], alice_, 3, 0, "2024-02-01 00:00:00+00");   // 1/4
  // From here the fractions are (failures + 1) / (successes + 1), the ranking of group 2: w5 has
  // 4, w3 has 3, w6 has 2 and w7 has 1.5.
  progress(w[5], alice_, 4, 19, "2024-05-01 00:00:00+00");  // 20/5
  progress(w[6], alice_, 4, 9, "2024-05-01 00:00:00+00");   // 10/5
  progress(w[7], alice_, 9, 14, "2024-05-01 00:00:00+00");  // 15/10
  // The dates of w8, w9 and w10 are not in id order, so the stale group must sort by time to give
  // w9, w8, w10.
  progress(w[8], alice_, 10, 0, "2023-06-01 00:00:00+00");
  progress(w[9], alice_, 10, 0, "2023-05-01 00:00:00+00");
  progress(w[10], alice_, 10, 0, "2023-07-01 00:00:00+00");
  for (int i = 11; i < 20; ++i) {
    // Gives 21 to 29 June 2024, valid dates that are all later than the three stale words above.
    progress(w[i], alice_, 10, 0, "2024-06-" + std::to_string(10 + i) + " 00:00:00+00");
  }
  // Bob's progress on Alice's words does not count for her.
  progress(w[19], bob_, 0, 50);
  int64_t cfg = config(alice_, 10);

  // Has to exist before the request, or the lines checked below would not be captured.
  testing::LogCapture log;
  auto res = testWords(alice_, cfg);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(hasFullCORS(res));
  // Three weak, four hard, then three stale words. w3 shows that a word left over from group 1 can
  // still be taken by group 2.
  EXPECT_EQ(ids(res),
            (std::vector<int64_t>{w[0], w[1], w[2], w[5], w[3], w[6], w[7], w[9], w[8], w[10]}));
  EXPECT_TRUE(log.contains(
      "Word selection: wordsCount=10, group1=3, group2=4, collected=7, group3Needed=3"));
  EXPECT_TRUE(log.contains("getTestWordsHandler called: GET /api/test/words"));

  // Records carry the caller's progress as the word list does.
  platform::OrderedJson body = json(res);
  EXPECT_FALSE(body[0].contains("last_success_at"));
  // Index 3 is w5, the first of the hard group.
  EXPECT_EQ(body[3]["success"], 4);
  EXPECT_EQ(body[3]["failure"], 19);
  EXPECT_EQ(body[3]["last_success_at"], "2024-05-01 00:00:00+00");
}

// With two words both shares cut to 0, so the stale group picks both, and the word without a
// success time comes first.
TEST_F(VocabularyTestWordsTest, TheBodyIsWrittenExactly) {
  int64_t d = dictionary("D", alice_);
  int64_t plain = word(d, alice_, "Haus");
  // U+2028 must be written as an escape, like <, > and &. In the raw literals below, such escapes
  // stay as literal characters.
  int64_t quoted = word(d, alice_, "\"<b>\" & \\\u2028");
  sql("UPDATE words SET description = $1 WHERE id = $2", std::string("line\nnext\ttab"), quoted);
  // The half second must survive in the output, while a whole second is written without a
  // fraction.
  progress(quoted, alice_, 5, 1, "2024-03-01 10:00:00.5+00", "2024-03-02 10:00:00+00");

  auto res = testWords(alice_, config(alice_, 2));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, R"([{"id":)" + std::to_string(plain) +
                          R"(,"name":"Haus","translation":"Haus-t","description":"","success":0,)"
                          R"("failure":0},{"id":)" +
                          std::to_string(quoted) +
                          R"(,"name":"\"\u003cb\u003e\" \u0026 \\\u2028",)"
                          R"("translation":"\"\u003cb\u003e\" \u0026 \\\u2028-t",)"
                          R"("description":"line\nnext\ttab","success":5,"failure":1,)"
                          R"("last_success_at":"2024-03-01 10:00:00.5+00",)"
                          R"("last_failure_at":"2024-03-02 10:00:00+00"}])"
                          "\n");
  // No word to test is an empty list, not null.
  EXPECT_EQ(testWords(bob_, config(bob_, 5)).body, "[]\n");
}

TEST_F(VocabularyTestWordsTest, AShortfallOfWeakWordsGoesToTheStaleGroup) {
  int64_t d = dictionary("D", alice_);
  word(d, alice_, "weak");
  // All nineteen have at least 5 successes, so the single word without progress is the only weak
  // one. Group 1 gives 1 of its 3 places and group 3 grows from 3 to 5.
  for (int i = 0; i < 19; ++i) {
    progress(word(d, alice_, "s" + std::to_string(i)), alice_, 5 + i, i, "2024-01-01 00:00:00+00");
  }
  testing::LogCapture log;
  auto res = testWords(alice_, config(alice_, 10));
  ASSERT_EQ(res.status, 200);
  std::vector<int64_t> got = ids(res);
  EXPECT_EQ(got.size(), 10u);
  // Ten distinct ids mean that no word was taken by two groups. The stale words share one date, so
  // their order is not compared.
  EXPECT_EQ(std::set<int64_t>(got.begin(), got.end()).size(), 10u);
  EXPECT_TRUE(log.contains("group1=1, group2=4, collected=5, group3Needed=5"));
}

TEST_F(VocabularyTestWordsTest, SmallTests) {
  int64_t d = dictionary("D", alice_);
  int64_t a = word(d, alice_, "a");
  int64_t b = word(d, alice_, "b");
  int64_t c = word(d, alice_, "c");
  int64_t e = word(d, alice_, "e");
  progress(a, alice_, 5, 0, "2020-01-01 00:00:00+00");
  progress(b, alice_, 5, 10, "2024-01-01 00:00:00+00");
  progress(c, alice_, 5, 0, "2019-01-01 00:00:00+00");
  progress(e, alice_, 5, 0);  // a row without a success time is the stalest

  // One word leaves both shares at 0, so the single place goes to the stalest word.
  EXPECT_EQ(ids(testWords(alice_, config(alice_, 1))), (std::vector<int64_t>{e}));
  // Three words: no weak group, one hard word, then two stale ones.
  EXPECT_EQ(ids(testWords(alice_, config(alice_, 3))), (std::vector<int64_t>{b, e, c}));
  // More asked than there are: every word once.
  std::vector<int64_t> all = ids(testWords(alice_, config(alice_, 50)));
  // Compared as a set to check membership; the size check below catches a word returned twice.
  EXPECT_EQ(std::set<int64_t>(all.begin(), all.end()), (std::set<int64_t>{a, b, c, e}));
  EXPECT_EQ(all.size(), 4u);
  // A count no test can have (written outside these routes) gives no words, not a failure.
  EXPECT_EQ(testWords(alice_, config(alice_, 0)).body, "[]\n");
  EXPECT_EQ(testWords(alice_, config(alice_, -4)).body, "[]\n");
}

TEST_F(VocabularyTestWordsTest, DrawsFromLinkedDictionariesOfTheCallerOnly) {
  int64_t first = dictionary("First", alice_);
  int64_t second = dictionary("Second", alice_);
  int64_t bobs = dictionary("Bob's", bob_);
  int64_t a = word(first, alice_, "a");
  int64_t b = word(second, alice_, "b");
  word(bobs, bob_, "c");

  EXPECT_EQ(ids(testWords(alice_, config(alice_, 5, {second}))), (std::vector<int64_t>{b}));
  // Linking Bob's dictionary does not give Alice access to his words.
  EXPECT_EQ(testWords(alice_, config(alice_, 5, {bobs})).body, "[]\n");
  // Without links the selection uses all of her dictionaries, and Bob's word must still be
  // missing.
  std::vector<int64_t> unlinked = ids(testWords(alice_, config(alice_, 5)));
  EXPECT_EQ(std::set<int64_t>(unlinked.begin(), unlinked.end()), (std::set<int64_t>{a, b}));

  // Deleting the only linked dictionary leaves the configuration drawing from all of hers.
  int64_t cfg = config(alice_, 5, {second});
  ASSERT_EQ(as(alice_, "DELETE", "/api/dictionaries/" + std::to_string(second)).status, 200);
  EXPECT_EQ(ids(testWords(alice_, cfg)), (std::vector<int64_t>{a}));
}

TEST_F(VocabularyTestWordsTest, CountersStoredAsSentNeverBreakTheSelection) {
  int64_t d = dictionary("D", alice_);
  int64_t negative = word(d, alice_, "negative");
  int64_t huge = word(d, alice_, "huge");
  int64_t plain = word(d, alice_, "plain");
  // Counts are taken as stored, so the selection has to cope with a success count of -1.
  progress(negative, alice_, -1, 3, "2024-01-01 00:00:00+00");  // (f+1)/(s+1) divides by 0
  progress(huge, alice_, 2147483647, 2147483647, "2024-01-02 00:00:00+00");  // s+1 overflows
  progress(plain, alice_, 10, 0, "2024-01-03 00:00:00+00");
  auto res = testWords(alice_, config(alice_, 10));
  ASSERT_EQ(res.status, 200) << res.body;
  // Group 1 takes the negative count (at most 3 successes); group 2 ranks the huge word's ratio
  // of 1 above plain's 1/11.
  EXPECT_EQ(ids(res), (std::vector<int64_t>{negative, huge, plain}));

  // With no weak group the divide-by-zero word ranks first among the hard ones.
  EXPECT_EQ(ids(testWords(alice_, config(alice_, 3))).front(), negative);
}

TEST_F(VocabularyTestWordsTest, ConfigurationIdRefusals) {
  // Exists but belongs to Bob, so Alice must get the same 404 as for an unknown id.
  int64_t bobs = config(bob_, 5);
  struct Case {
    std::string query;
    int status;
    std::string error;
  } cases[] = {
      {"", 400, "config_id parameter is required"},
      {"?config_id=", 400, "config_id parameter is required"},
      {"?config_id=abc", 400, "invalid config_id parameter"},
      {"?config_id=1.5", 400, "invalid config_id parameter"},
      {"?config_id=" + std::to_string(bobs), 404, "config not found"},
      {"?config_id=99999", 404, "config not found"},
      {"?config_id=3000000000", 404, "config not found"},
  };
  // 3000000000 exceeds a 32-bit integer but is still a valid number, so it must end as not found
  // and not as a malformed parameter. Refusals need the CORS headers too, or a browser page on
  // another origin could not read the error.
  for (const Case& c : cases) {
    auto res = as(alice_, "GET", "/api/test/words" + c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    EXPECT_EQ(error(res), c.error) << c.query;
    EXPECT_TRUE(hasFullCORS(res)) << c.query;
  }
}

}  // namespace
}  // namespace zentrik::vocabulary
