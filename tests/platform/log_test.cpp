#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zentrik::platform {
namespace {

TEST(LogTest, EscapesControlCharactersSoALineCannotBeSplit) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\nb", "a\\nb"},
      {"a\r\nfake 2026/01/01 00:00:00 line", "a\\r\\nfake 2026/01/01 00:00:00 line"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"bell\a del\x7f", "bell\\x07 del\\x7f"},
      {"утф-8 stays", "утф-8 stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeLogMessage(c.in), c.out) << c.in;
}

TEST(LogTest, SinkReceivesEscapedWholeMessage) {
  std::vector<std::string> lines;
  setLogSink([&](std::string_view l) { lines.emplace_back(l); });
  logf("Error {}: {}", 5, "x\ny");
  setLogSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error 5: x\\ny");
}

}  // namespace
}  // namespace zentrik::platform
