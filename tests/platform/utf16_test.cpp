/*
 * Pins down how UTF-16 offsets and lengths map to byte positions in UTF-8 text, and how query
 * values are escaped. The offset and length checks are tables of cases run in a loop and compared
 * with EXPECT_EQ, so one wrong row doesn't hide the rest. The counting and escaping checks call
 * their function directly.
 */
#include "platform/text/utf16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/text/url.h"

namespace zentrik::platform::text {
namespace {

struct OffsetCase {
  const char* name;
  std::string text;
  // Counted in UTF-16 units. Negative values and values past the end are legal input: they give 0
  // and the size of the text.
  int64_t units;
  size_t bytes;
};

TEST(Utf16OffsetTest, UnitsBecomeByteOffsetsAtCodePointBoundaries) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two units, four bytes
  const OffsetCase cases[] = {
      {"ascii", "abc", 2, 2},
      {"cyrillic letters are one unit and two bytes", "Бег", 2, 4},
      {"an emoji counts two units", emoji + " Бег", 3, 5},
      {"offset inside a surrogate pair stays before the emoji", emoji + "x", 1, 0},
      {"right after the pair", emoji + "x", 2, 4},
      {"three-byte character", "€x", 1, 3},
      {"at the end", "Бег", 3, 6},
      {"beyond the end", "Бег", 40, 6},
      {"zero", "Бег", 0, 0},
      {"negative", "Бег", -3, 0},
      {"a stray byte is one unit and one byte",
       "\xFF"
       "ab",
       1, 1},
      {"a cut sequence counts byte by byte",
       "\xD0"
       "a",
       2, 2},
      {"empty text", "", 5, 0},
  };
  for (const OffsetCase& c : cases) {
    EXPECT_EQ(utf16OffsetToUTF8(c.text, c.units), c.bytes) << c.name;
  }
}

struct LengthCase {
  const char* name;
  std::string text;
  int64_t offset;
  int64_t length;
  size_t bytes;
};

// In the first row offset 3 skips the emoji (2 units) and the space, then the 7 units of "Бег-2.5"
// take 3 * 2 + 4 = 10 bytes.
TEST(Utf16OffsetTest, LengthsAreCutAtTheEndOfTheText) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const LengthCase cases[] = {
      {"the bold score after an emoji", emoji + " Бег-2.5", 3, 7, 10},
      {"ascii", "hello", 1, 3, 3},
      {"runs past the end", "Бег+5", 2, 100, 4},
      {"starts beyond the end", "Бег", 10, 2, 0},
      {"zero length", "Бег", 1, 0, 0},
      {"negative length", "Бег", 1, -1, 0},
      {"length covering half a pair takes nothing of it", "a" + emoji, 1, 1, 0},
      {"whole pair", "a" + emoji + "b", 1, 2, 4},
      {"huge length does not overflow", "abc", 1, INT64_MAX, 2},
  };
  for (const LengthCase& c : cases) {
    EXPECT_EQ(utf16LengthToUTF8(c.text, c.offset, c.length), c.bytes) << c.name;
  }
}

TEST(Utf16OffsetTest, CountsUnits) {
  EXPECT_EQ(utf16Length(""), 0);
  // One unit for the letter, two for the pair and one for the Cyrillic letter.
  EXPECT_EQ(utf16Length("a\xF0\x9F\x98\x80Б"), 4);
  EXPECT_EQ(utf16Length("\xFF\xFE"), 2);
}

TEST(QueryEscapeTest, EscapesAllButUnreservedAndWritesSpacesAsPlus) {
  EXPECT_EQ(queryEscape("a b&c=d/é~-._"), "a+b%26c%3Dd%2F%C3%A9~-._");
  EXPECT_EQ(queryEscape("https://x.test/cb?x=1"), "https%3A%2F%2Fx.test%2Fcb%3Fx%3D1");
  EXPECT_EQ(queryEscape("  "), "++");
  EXPECT_EQ(queryEscape(""), "");
}

}  // namespace
}  // namespace zentrik::platform::text
