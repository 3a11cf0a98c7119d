/*
 * Checks how bold spans such as "Бег+5" in a Telegram message become numbered placeholders like
 * ${0} in the entry text, with a matching list of project names and scores. Entity offsets and
 * lengths count UTF-16 units while the strings here are UTF-8, so positions are either converted
 * by bold() or written out by hand. Tables of cases cover accepted spans, spans left as text,
 * ignored entities, overlaps and amounts out of range.
 */
#include "integrations/telegram_entities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/utf16.h"

namespace zentrik::integrations {
namespace {

using journal::ProcessedNode;

// A bold entity over `span`, found (first occurrence) in `text`, with UTF-16 offsets.
TelegramEntity bold(const std::string& text, const std::string& span, std::string type = "bold") {
  // find() gives a byte position, so the text before it is measured again in UTF-16 units. In
  // "Привет Бег+2" the score starts at byte 13 but at unit 7.
  const size_t at = text.find(span);
  // EXPECT is used because the ASSERT macros cannot return from a function with a result.
  EXPECT_NE(at, std::string::npos) << span;
  return {std::move(type), platform::text::utf16Length(text.substr(0, at)),
          platform::text::utf16Length(span)};
}

struct Case {
  const char* name;
  std::string text;
  std::vector<TelegramEntity> entities;
  std::string entry_text;
  std::vector<ProcessedNode> nodes;
};

void expectNodes(const std::vector<ProcessedNode>& got, const std::vector<ProcessedNode>& want,
                 const char* name) {
  // A size mismatch must stop here, before the loop indexes past the shorter list. ASSERT leaves
  // only this helper, so the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].project, want[i].project) << name << " node " << i;
    EXPECT_DOUBLE_EQ(got[i].score, want[i].score) << name << " node " << i;
  }
}

TEST(TelegramEntitiesTest, BoldScoresBecomePlaceholdersInTextOrder) {
  // The emoji takes four bytes in UTF-8 but two units in UTF-16, so with the space after it the
  // score starts at unit 3.
  const std::string emoji_text = "\xF0\x9F\x98\x80 Бег-2.5";
  const std::string two = "Йога+1 и Бег+2";
  // The second score starts at unit 11: seven units of the first, two line breaks and two spaces
  // come before it. Offsets refer to this raw text, although the result is trimmed.
  const std::string lines = "Спорт+5\n\n  Бег+3  ";
  // Numbers follow the position in the text, not the order of the entities, and only real scores
  // use one up. Spaces inside a bold span vanish with it, so "x Бег+3 y" with units 1 to 7 bold
  // becomes "x${0}y".
  const Case cases[] = {
      {"a score at the start",
       "Спорт+5 за утро",
       {bold("Спорт+5 за утро", "Спорт+5")},
       "${0} за утро",
       {{"Спорт", 5}}},
      {"offsets after an emoji count two units",
       emoji_text,
       {{"bold", 3, 7}},
       "\xF0\x9F\x98\x80 ${0}",
       {{"Бег", -2.5}}},
      {"white space inside the bold span goes with it",
       "x Бег+3 y",
       {{"bold", 1, 7}},
       "x${0}y",
       {{"Бег", 3}}},
      {"entities listed in reverse still number in text order",
       two,
       {bold(two, "Бег+2"), bold(two, "Йога+1")},
       "${0} и ${1}",
       {{"Йога", 1}, {"Бег", 2}}},
      {"a bold non-score uses no number",
       "Привет Бег+2",
       {bold("Привет Бег+2", "Привет"), bold("Привет Бег+2", "Бег+2")},
       "Привет ${0}",
       {{"Бег", 2}}},
      {"lines are trimmed and empty ones dropped",
       lines,
       {{"bold", 0, 7}, {"bold", 11, 5}},
       "${0}\n${1}",
       {{"Спорт", 5}, {"Бег", 3}}},
      {"leading blank lines do not shift offsets",
       "\n\nБег+1",
       {{"bold", 2, 5}},
       "${0}",
       {{"Бег", 1}}},
      {"ascii names, digits and underscore, ё and Ё",
       "run_2+007 Ёлка-1 ёж+0.5",
       {{"bold", 0, 9}, {"bold", 10, 6}, {"bold", 17, 6}},
       "${0} ${1} ${2}",
       {{"run_2", 7}, {"Ёлка", -1}, {"ёж", 0.5}}},
      {"a span running past the end is cut at the end",
       "a Бег+4",
       {{"bold", 2, 50}},
       "a ${0}",
       {{"Бег", 4}}},
  };
  for (const Case& c : cases) {
    journal::ParsedScoreMessage got = parseTelegramEntities(c.text, c.entities);
    EXPECT_EQ(got.entry_text, c.entry_text) << c.name;
    expectNodes(got.nodes, c.nodes, c.name);
    EXPECT_TRUE(got.score_errors.empty()) << c.name;
  }
}

TEST(TelegramEntitiesTest, SpansThatAreNotScoresStayAsText) {
  // The whole span has to be one name, a plus or minus sign and a plain decimal amount. Each entry
  // breaks this in one way, for example a space in the name, an exponent, a second sign, a missing
  // name or a digit that is not ASCII.
  const char* not_scores[] = {"Мой проект+5", "Бег +5", "Café+1",   "Бег+5.", "Бег+.5",
                              "Бег+5 Йога+2", "Бег+",   "+5",       "Бег*5",  "Бег+5e3",
                              "Бег+-5",       "",       "Бег+5\nx", "Бег+٣"};
  for (const char* span : not_scores) {
    // The leading "a " is two units long, which is why the entity offset is 2 for every span.
    const std::string text = std::string("a ") + span + " b";
    journal::ParsedScoreMessage got =
        parseTelegramEntities(text, {{"bold", 2, platform::text::utf16Length(span)}});
    EXPECT_TRUE(got.nodes.empty()) << span;
    EXPECT_EQ(got.entry_text, text) << span;
  }
}

TEST(TelegramEntitiesTest, OnlyExactBoldEntitiesInsideTheTextCount) {
  const std::string text = "Бег+5 Йога+1";
  // The first three cover a valid score, so only their type rules them out. The text is 12 units
  // long, so offset 12 already lies outside it.
  const std::vector<TelegramEntity> ignored = {
      {"italic", 0, 5}, {"underline", 0, 5}, {"Bold", 0, 5},  {"bold", 20, 5},
      {"bold", 12, 3},  {"bold", -1, 5},     {"bold", 0, -5}, {"bold", 0, 0},
  };
  for (const TelegramEntity& e : ignored) {
    journal::ParsedScoreMessage got = parseTelegramEntities(text, {e});
    EXPECT_TRUE(got.nodes.empty()) << e.type << " " << e.offset << " " << e.length;
    EXPECT_EQ(got.entry_text, text);
  }
  journal::ParsedScoreMessage none = parseTelegramEntities(text, {});
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_EQ(none.entry_text, text);
}

TEST(TelegramEntitiesTest, OverlappingSpansKeepTheFirstAndTheRestStillCount) {
  // The span at 3 covers "+5 Йо" and collides with the accepted first one. It is dropped without
  // using a number, so the span at 6 becomes ${1}.
  const std::string text = "Бег+5 Йога+1";
  // The same span twice, a span reaching into the first, and a later valid one.
  journal::ParsedScoreMessage got =
      parseTelegramEntities(text, {{"bold", 0, 5}, {"bold", 0, 5}, {"bold", 3, 5}, {"bold", 6, 6}});
  EXPECT_EQ(got.entry_text, "${0} ${1}");
  expectNodes(got.nodes, {{"Бег", 5}, {"Йога", 1}}, "overlap");
}

TEST(TelegramEntitiesTest, AnAmountTooLargeIsReportedAndSkipped) {
  // 400 nines exceed the largest double, about 1.8e308. The bold length is 4 units for "Бег+" plus
  // the digits, and the next score starts one space later, hence the 5.
  const std::string huge(400, '9');
  const std::string text = "Бег+" + huge + " Йога+2";
  journal::ParsedScoreMessage got =
      parseTelegramEntities(text, {{"bold", 0, static_cast<int64_t>(4 + huge.size())},
                                   {"bold", static_cast<int64_t>(5 + huge.size()), 6}});
  ASSERT_EQ(got.score_errors.size(), 1u);
  EXPECT_NE(got.score_errors[0].find("value out of range"), std::string::npos);
  expectNodes(got.nodes, {{"Йога", 2}}, "huge");
  // The oversized score stays in the text as written and takes no number, so the next one is ${0}.
  EXPECT_EQ(got.entry_text, "Бег+" + huge + " ${0}");
}

}  // namespace
}  // namespace zentrik::integrations
