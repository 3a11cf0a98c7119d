/*
 * Checks the parsing of .env text into a map, and the loading of such a file into the process
 * environment without replacing variables that are already set.
 */
#include "platform/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zentrik::platform {
namespace {

TEST(DotenvTest, ParsesTheUsualForms) {
  auto vars = parseDotenv(
      "# comment\n"
      "PLAIN=value\n"
      "export EXPORTED=yes\n"
      "SPACED = padded value  \n"
      "COMMENTED=abc # trailing comment\n"
      "HASH=abc#def\n"
      "SINGLE='lit $X \\n # kept'\n"
      "DOUBLE=\"a\\nb \\\"q\\\"\"\n"
      "EMPTY=\n"
      "MULTI=\"line1\nline2\"\n"
      "URL=postgres://u:p@h/db?x=1\n"
      "\r\n");
  ASSERT_TRUE(vars) << vars.error().message;
  // A "#" starts a comment only after a space, so HASH keeps its tail. Single quotes keep
  // backslashes as written; double quotes turn \n into a newline.
  std::map<std::string, std::string> want = {
      {"PLAIN", "value"},         {"EXPORTED", "yes"},
      {"SPACED", "padded value"}, {"COMMENTED", "abc"},
      {"HASH", "abc#def"},        {"SINGLE", "lit $X \\n # kept"},
      {"DOUBLE", "a\nb \"q\""},   {"EMPTY", ""},
      {"MULTI", "line1\nline2"},  {"URL", "postgres://u:p@h/db?x=1"},
  };
  EXPECT_EQ(*vars, want);
}

TEST(DotenvTest, RejectsMalformedLines) {
  // In turn: no equals sign, a space inside the name, and a quote still open at the end of the
  // text.
  for (const char* text : {"NOEQUALS\n", "BAD KEY=1\n", "Q=\"unterminated\n"}) {
    EXPECT_FALSE(parseDotenv(text)) << text;
  }
}

TEST(DotenvTest, NeverOverridesASetVariableEvenWhenEmpty) {
  auto path = std::filesystem::temp_directory_path() / "zentrik-dotenv-test.env";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(path) << "ZT_UNSET=from-file\nZT_EMPTY=from-file\nZT_SET=from-file\n";
  ::unsetenv("ZT_UNSET");
  ::setenv("ZT_EMPTY", "", 1);
  ::setenv("ZT_SET", "from-env", 1);
  ASSERT_TRUE(loadDotenv(path.string()));
  EXPECT_STREQ(std::getenv("ZT_UNSET"), "from-file");
  EXPECT_STREQ(std::getenv("ZT_EMPTY"), "");
  EXPECT_STREQ(std::getenv("ZT_SET"), "from-env");
  // A missing file is reported, leaving the caller to decide whether that matters.
  EXPECT_FALSE(loadDotenv("/nonexistent/zentrik.env"));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace zentrik::platform
