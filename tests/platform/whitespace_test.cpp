#include "platform/text/whitespace.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zentrik::platform::text {
namespace {

TEST(TrimSpaceTest, RemovesUnicodeWhiteSpaceOnBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\u00A0Sport\u00A0", "Sport"},                  // no-break space
      {"\u3000\u2003x\u2028\u2029\u202F\u205F", "x"},  // ideographic, em, separators
      {"\u0085\u1680x\u200A", "x"},                    // NEL, ogham mark, hair space
      {"\u200Bx\u200B", "\u200Bx\u200B"},              // zero-width space is not white space
      {"\uFEFFx", "\uFEFFx"},                          // nor is the byte-order mark
      {"\u180Ex", "\u180Ex"},                          // nor the Mongolian vowel separator
      {" \xC2 x", "\xC2 x"},                           // a broken sequence stops trimming
      {"x \xA0", "x \xA0"},                            // a lone continuation byte too
      {"x\xE2\x80", "x\xE2\x80"},                      // a cut-off space is no space
      {" \xE2\x80\xA8\xC2\xA0 ", ""},
      {"ё ", "ё"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(trimSpace(c.in)), c.out) << c.in;
}

TEST(TrimSpaceTest, ClassifiesCodePoints) {
  for (char32_t c : {U' ', U'\t', char32_t{0x85}, char32_t{0xA0}, char32_t{0x2000},
                     char32_t{0x200A}, char32_t{0x3000}})
    EXPECT_TRUE(isUnicodeSpace(c)) << static_cast<int>(c);
  for (char32_t c : {U'a', char32_t{0x1F}, char32_t{0x200B}, char32_t{0x1FFF}, char32_t{0x2060}})
    EXPECT_FALSE(isUnicodeSpace(c)) << static_cast<int>(c);
}

TEST(SplitUnicodeFieldsTest, SplitsAtRunsOfUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t\u00A0 ", {}},
      {"3 weeks", {"3", "weeks"}},
      {"  3\u00A0\u00A0week\u3000 ", {"3", "week"}},
      {"a\u200Bb c", {"a\u200Bb", "c"}},  // zero-width space joins
      {"\xC2 x", {"\xC2", "x"}},          // a broken sequence is part of a field
      {"x\xE2\x80", {"x\xE2\x80"}},       // a cut-off space too
      {"ё\u2028ж", {"ё", "ж"}},
      {"\xF0\x9F\x98\x80 1", {"\xF0\x9F\x98\x80", "1"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view f : splitUnicodeFields(c.in)) got.emplace_back(f);
    EXPECT_EQ(got, c.out) << c.in;
  }
}

}  // namespace
}  // namespace zentrik::platform::text
