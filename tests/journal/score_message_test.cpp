/*
 * Checks how score tokens such as **Sport+5** are taken out of a message and how the result is
 * written out. A table of inputs runs through parseScoreMessage, which returns the text with
 * numbered placeholders, the nodes those numbers point to and a list of amounts it could not read.
 * Smaller tests pin the parts around it: reading one amount, the Markdown form, the JSON of a
 * processed entry and the random project colour.
 */
#include "journal/score_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/project_colors.h"

namespace zentrik::journal {
namespace {

struct Node {
  std::string project;
  double score;
};

struct Case {
  std::string name;
  std::string in;
  std::string text;
  std::vector<Node> nodes;
  // Rows that leave this out still assert that no amount was reported as unreadable.
  size_t errors = 0;
};

TEST(ParseScoreMessageTest, TokensBecomePlaceholdersAndNodes) {
  // Long enough to leave the range of a double on both sides: "1" plus these zeros is 1e400, which
  // is an error, while "0." plus these zeros and "1" is 1e-401, which reads as 0.
  const std::string zeros(400, '0');
  // Two kinds of text stay in place. "**Sport+1e5**" does not have the shape of a token and is
  // passed over silently; "**a+1.2.3**" has the shape but no readable number, so it counts as an
  // error. Neither uses up an index, so a good token after it still becomes ${0}.
  const std::vector<Case> cases = {
      {"single token", "**Sport+5**", "${0}", {{"Sport", 5}}},
      {"words around two tokens",
       "Morning **Sport+5** and **Read-1.5** done",
       "Morning ${0} and ${1} done",
       {{"Sport", 5}, {"Read", -1.5}}},
      {"unreadable amount stays and takes no index",
       "**a+1.2.3** then **Sport+5**",
       "**a+1.2.3** then ${0}",
       {{"Sport", 5}},
       1},
      {"shortest name spans an earlier bold word",
       "**note** **Sport+5**",
       "${0}",
       {{"note** **Sport", 5}}},
      {"hyphen inside a name", "**Run-up+2**", "${0}", {{"Run-up", 2}}},
      {"first sign and digit stay in the name", "**a+1+2**", "${0}", {{"a+1", 2}}},
      {"blank before the sign is trimmed", "**Sport +5**", "${0}", {{"Sport", 5}}},
      {"third asterisk opens the name", "***Sport+5**", "${0}", {{"*Sport", 5}}},
      {"blank after the sign", "**Sport+ 5**", "**Sport+ 5**", {}},
      {"blank before the closing marks", "**Sport+5 **", "**Sport+5 **", {}},
      {"sign right after the opening marks", "**+5**", "**+5**", {}},
      {"exponent", "**Sport+1e5**", "**Sport+1e5**", {}},
      {"blank name", "** +5**", "${0}", {{"", 5}}},
      {"no token across a line break", "**Sp\nort+5**", "**Sp\nort+5**", {}},
      {"leading point", "**a+.5**", "${0}", {{"a", 0.5}}},
      {"trailing point", "**a-5.**", "${0}", {{"a", -5}}},
      {"lone point", "**a+.**", "**a+.**", {}, 1},
      {"too large", "**a+1" + zeros + "**", "**a+1" + zeros + "**", {}, 1},
      {"too small reads as zero", "**a+0." + zeros + "1**", "${0}", {{"a", 0}}},
      {"same project twice", "**Sport+1** **Sport+2**", "${0} ${1}", {{"Sport", 1}, {"Sport", 2}}},
      {"no-break spaces around the name", "**\u00A0Спорт\u2003+3**", "${0}", {{"Спорт", 3}}},
      {"invalid UTF-8 in a name", "**\xff+1**", "${0}", {{"\xff", 1}}},
      {"lines trimmed, empty ones dropped",
       "First line\n\n   **Sport+5**  \r\n \u00A0\n",
       "First line\n${0}",
       {{"Sport", 5}}},
      {"no token at all", "  just words  ", "just words", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedScoreMessage got = parseScoreMessage(c.in);
    EXPECT_EQ(got.entry_text, c.text);
    // Stops the test on a mismatch, because the loop below indexes got.nodes by the expected size
    // and would read past a shorter result.
    ASSERT_EQ(got.nodes.size(), c.nodes.size());
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      EXPECT_EQ(got.nodes[i].project, c.nodes[i].project);
      EXPECT_DOUBLE_EQ(got.nodes[i].score, c.nodes[i].score);
    }
    EXPECT_EQ(got.score_errors.size(), c.errors);
  }
}

TEST(ParseScoreMessageTest, ReadingErrorsNameTheAmount) {
  EXPECT_EQ(readAmount("1.2.3").error, "parsing \"1.2.3\": invalid syntax");
  EXPECT_EQ(readAmount(".").error, "parsing \".\": invalid syntax");
  // The quoted amount is 401 characters long, so only the start and the reason are compared.
  EXPECT_EQ(readAmount("1" + std::string(400, '0')).error.substr(0, 9), "parsing \"");
  EXPECT_NE(readAmount("1" + std::string(400, '0')).error.find("value out of range"),
            std::string::npos);
  AmountReading ok = readAmount("0.1");
  EXPECT_TRUE(ok.ok);
  // Exact comparison on purpose: the result has to be the same double as the literal, with no
  // rounding drift.
  EXPECT_EQ(ok.value, 0.1);
}

TEST(ToMarkdownTest, EveryPairOfAsterisksBecomesOne) {
  EXPECT_EQ(toMarkdown("**Sport+5** and **bold**"), "*Sport+5* and *bold*");
  // Pairs are taken from the left and need no closing partner: the first two asterisks become one
  // and the third is kept.
  EXPECT_EQ(toMarkdown("***"), "**");
  EXPECT_EQ(toMarkdown("a*b"), "a*b");
}

TEST(ProcessedEntryTest, WritesTheFiveKeysInOrder) {
  ProcessedEntry e{"${0}", "2025-03-14T21:05:09+03:00", {{"Sport", 5}}, "**Sport+5**", "*Sport+5*"};
  EXPECT_EQ(
      platform::marshalJson(toJson(e)),
      R"({"text":"${0}","createdDate":"2025-03-14T21:05:09+03:00",)"
      R"("nodes":[{"project":"Sport","score":5}],"raw":"**Sport+5**","markdown":"*Sport+5*"})");
  // An entry without nodes must still carry the key with an empty array, not null.
  ProcessedEntry empty;
  EXPECT_NE(platform::marshalJson(toJson(empty)).find(R"("nodes":[])"), std::string::npos);
}

TEST(ProjectColorsTest, RandomColourComesFromThePalette) {
  for (int i = 0; i < 200; ++i) {
    std::string c = generateRandomProjectColor();
    bool found = false;
    for (std::string_view p : projectColorsPalette) found = found || p == c;
    EXPECT_TRUE(found) << c;
  }
  // Fixes the position of two entries, so reordering the palette or inserting before them fails
  // here.
  EXPECT_EQ(projectColorsPalette[10], "#3B82F6");
  EXPECT_EQ(projectColorsPalette[29], "#9333EA");
}

}  // namespace
}  // namespace zentrik::journal
