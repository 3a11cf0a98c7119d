/*
 * Checks how environment variables become settings and what callers get when a value is unusable.
 * Tests of single settings set a variable for one block, read it through readConfig() or the zone
 * functions, and compare the value, the recorded error or the captured log lines. Reading and
 * reporting are separate steps for numbers: readConfig() keeps the refusal in its result, and the
 * warning comes out later, when numberOr() picks the fall-back. Two tests need no environment:
 * they compare both database address forms, and the README table with settingNames().
 */
#include "core/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace zentrik::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every whole-number setting refuses what is not a number in its range, with one warning that
// names the value and the fall-back taken instead.
TEST(ConfigTest, NumberSettingsTakeOnlyWholeNumbersInRange) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<long> value;  // what Config holds; nullopt when refused or unset
  };
  // The rows sit on both sides of the limits: DB_POOL_SIZE takes 1000 but neither 0 nor 1001,
  // while HTTP_IO_THREADS does take 0. The long row of nines does not fit a long, so overflow is
  // refused and not cut down to the limit.
  const std::vector<Case> cases = {
      {"DB_POOL_SIZE", "40", 40},
      {"DB_POOL_SIZE", "40x", std::nullopt},
      {"DB_POOL_SIZE", "x40", std::nullopt},
      {"DB_POOL_SIZE", "4 0", std::nullopt},
      {"DB_POOL_SIZE", "0", std::nullopt},
      {"DB_POOL_SIZE", "1000", 1000},
      {"DB_POOL_SIZE", "1001", std::nullopt},
      {"DB_POOL_SIZE", "99999999999999999999999", std::nullopt},
      {"DB_POOL_SIZE", "", std::nullopt},
      {"HTTP_IO_THREADS", "0", 0},
      {"HTTP_IO_THREADS", "257", std::nullopt},
      {"HTTP_WORKER_THREADS", "4096", 4096},
      {"HTTP_WORKER_THREADS", "12.5", std::nullopt},
      {"HTTP_HEAD_TIMEOUT", "86400", 86400},
      {"HTTP_IDLE_TIMEOUT", "-1", std::nullopt},
      {"HTTP_PROGRESS_TIMEOUT", "60s", std::nullopt},
      {"BACKGROUND_THREADS", "1", 1},
      {"BACKGROUND_THREADS", "0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    testing::ScopedEnv env(c.name, c.text);
    const Config config = readConfig();
    const NumberSetting* setting = nullptr;
    for (const NumberSetting* s :
         {&config.db_pool_size, &config.http_io_threads, &config.http_worker_threads,
          &config.http_head_timeout, &config.http_idle_timeout, &config.http_progress_timeout,
          &config.background_threads}) {
      if (std::string(s->name) == c.name) setting = s;
    }
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->value, c.value);

    // The capture starts after readConfig(), so the one warning expected below has to come from
    // numberOr().
    testing::LogCapture log;
    // 77 appears in no row, so getting it back can only mean the fall-back was taken.
    const long taken = numberOr(*setting, 77);
    EXPECT_EQ(taken, c.value.value_or(77));
    // An empty text counts as unset: the fall-back is taken without a warning. A refused 0 gives
    // "Warning: invalid DB_POOL_SIZE=0, using 77".
    if (c.value || std::string(c.text).empty()) {
      EXPECT_THAT(log.lines(), IsEmpty());
    } else {
      EXPECT_THAT(log.lines(), ElementsAre(std::string("Warning: invalid ") + c.name + "=" +
                                           c.text + ", using 77"));
    }
  }
}

TEST(ConfigTest, BadOutboundNetworkListIsKeptAsItsError) {
  {
    testing::ScopedEnv env("OUTBOUND_ALLOWED_NETWORKS", "10.0.0.0/8, 192.168.1.0/33");
    const Config config = readConfig();
    EXPECT_EQ(config.outbound_allowed_networks_error, "invalid network \"192.168.1.0/33\"");
    EXPECT_THAT(config.outbound_allowed_networks, IsEmpty());
  }
  testing::ScopedEnv env("OUTBOUND_ALLOWED_NETWORKS", "10.0.0.0/8, fd00:1::/32");
  const Config config = readConfig();
  EXPECT_EQ(config.outbound_allowed_networks_error, "");
  EXPECT_EQ(config.outbound_allowed_networks.size(), 2u);
}

// The pool and the migration runner connect with the same settings.
TEST(ConfigTest, DatabaseSettingsMakeBothAddresses) {
  struct Case {
    DatabaseSettings settings;
    std::string conninfo;
    std::string url;
  };
  // The two forms escape differently. An empty password is left out of the conninfo but keeps its
  // colon in the URL. A quote gets a backslash in the conninfo and stays bare in the URL, where @,
  // :, / and spaces become percent codes. The time zone goes into the conninfo only.
  const std::vector<Case> cases = {
      {{"localhost", "5432", "brenvox", "", "brenvox", "UTC"},
       "host='localhost' port='5432' user='brenvox' dbname='brenvox' sslmode=disable "
       "options='-c timezone=UTC'",
       "postgres://brenvox:@localhost:5432/brenvox?sslmode=disable"},
      {{"/run/pg sock", "6543", "o'neil", "p@ss:w'd", "my db", "America/Argentina/Buenos_Aires"},
       "host='/run/pg sock' port='6543' user='o\\'neil' password='p@ss:w\\'d' dbname='my db' "
       "sslmode=disable options='-c timezone=America/Argentina/Buenos_Aires'",
       "postgres://o'neil:p%40ss%3Aw'd@%2Frun%2Fpg%20sock:6543/my%20db?sslmode=disable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    EXPECT_EQ(buildConninfo(c.settings), c.conninfo);
    EXPECT_EQ(buildDatabaseURL(c.settings), c.url);
  }
}

// The settings table of the README and the settings Config reads name the same variables, in the
// same order.
TEST(ConfigTest, ReadmeTableListsEverySetting) {
  std::ifstream in(std::string(ZENTRIK_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t start = readme.find("\n## Settings\n");
  ASSERT_NE(start, std::string::npos);
  // The search starts one past the heading so that it does not find that heading again. With no
  // later section, end is npos, and substr() cuts the oversized length at the end of the text.
  const size_t end = readme.find("\n## ", start + 1);
  std::istringstream section(readme.substr(start, end - start));
  std::vector<std::string> listed;
  const std::regex name("`([A-Z][A-Z0-9_]*)`");
  for (std::string line; std::getline(section, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    // Takes the text between the first two pipes: in "| `A` | x |" the second pipe is at 6, so
    // five characters from index 1 are kept. Names in other cells are ignored.
    const std::string first_cell = line.substr(1, line.find('|', 1) - 1);
    for (std::sregex_iterator it(first_cell.begin(), first_cell.end(), name), last; it != last;
         ++it)
      listed.push_back((*it)[1]);
  }
  std::vector<std::string> read(settingNames().begin(), settingNames().end());
  EXPECT_EQ(listed, read);
}

TEST(ConfigTest, ZoneIsReadAtEachCallWithUtcForANameThatDoesNotLoad) {
  {
    testing::ScopedEnv env("TIMEZONE", "Europe/Moscow");
    EXPECT_EQ(configuredZone().name, "Europe/Moscow");
    ASSERT_TRUE(configuredZone().zone);
    EXPECT_EQ(zoneOrUtc(), *platform::loadZone("Europe/Moscow"));
    EXPECT_EQ(zoneInUse().name, "Europe/Moscow");
  }
  {
    testing::ScopedEnv env("TIMEZONE", nullptr);
    EXPECT_EQ(configuredZone().name, "UTC");
    EXPECT_EQ(zoneOrUtc(), platform::utcZone());
  }
  testing::ScopedEnv env("TIMEZONE", "Mars/Olympus");
  EXPECT_FALSE(configuredZone().zone);
  testing::LogCapture silent;
  EXPECT_EQ(zoneOrUtc(), platform::utcZone());
  EXPECT_THAT(silent.lines(), IsEmpty());
  EXPECT_EQ(zoneInUse().name, "UTC");
  testing::LogCapture logged;
  // Only the call that passes ZoneWarning::kLog reports the bad name; the plain call above falls
  // back to UTC in silence.
  EXPECT_EQ(zoneOrUtc(ZoneWarning::kLog), platform::utcZone());
  ASSERT_EQ(logged.lines().size(), 1u);
  EXPECT_THAT(logged.lines()[0],
              ::testing::StartsWith("Warning: Invalid timezone 'Mars/Olympus': "));
  EXPECT_THAT(logged.lines()[0], ::testing::EndsWith(". Using UTC instead."));
}

}  // namespace
}  // namespace zentrik::core
