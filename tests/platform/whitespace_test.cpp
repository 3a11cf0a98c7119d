#include "platform/text/whitespace.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace zentrik::platform::text
