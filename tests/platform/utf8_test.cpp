#include "platform/text/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace zentrik::platform::text {
namespace {

TEST(DecodeUtf8Test, AcceptsShortestFormsUpToU10FFFFAndNothingElse) {
  struct Case {
    std::string in;
    size_t len;  // 0: not a valid sequence
    char32_t code_point;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"a", 1, U'a'},
      {std::string(1, '\0'), 1, 0},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xC3\xA9tail", 2, 0xE9},  // only the first sequence is read
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\x80", 0, 0},              // overlong NUL
      {"\xC1\xBF", 0, 0},              // overlong
      {"\xE0\x9F\xBF", 0, 0},          // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},          // high surrogate
      {"\xED\xBF\xBF", 0, 0},          // low surrogate
      {"\xF4\x90\x80\x80", 0, 0},      // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},      // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0, 0},  // five-byte form
      {"\xFF", 0, 0},
      {"\x80", 0, 0},          // a lone continuation byte
      {"\xE2\x80", 0, 0},      // cut short
      {"\xF0\x9F\x98", 0, 0},  // cut short
      {"\xE2\x28\xA1", 0, 0},  // not a continuation byte
      {"\xC3 ", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    char32_t out = U'?';
    EXPECT_EQ(decodeUtf8(c.in, out), c.len);
    EXPECT_EQ(out, c.len == 0 ? U'?' : c.code_point);  // untouched when nothing is decoded
  }
}

}  // namespace
}  // namespace zentrik::platform::text
