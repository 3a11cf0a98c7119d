#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>

#include "support/fake_telegram.h"
#include "support/pg.h"
#include "support/process.h"

namespace zentrik::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kServer = std::string(ZENTRIK_BINARY_DIR) + "/zentrik";

// A scratch working directory two levels deep, so "../VERSION" and "../../VERSION" stay inside it.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("zentrik-start-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    cwd_ = root_ / "a" / "b";
    fs::create_directories(cwd_);
    fs::create_directory_symlink(fs::path(ZENTRIK_SOURCE_DIR) / "migrations", cwd_ / "migrations");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::map<std::string, std::string> baseEnv(int http_port) {
    const testing::ClusterInfo& c = testing::cluster();
    return {{"PATH", "/usr/bin:/bin"},
            {"DB_HOST", c.host},
            {"DB_PORT", c.port},
            {"DB_USER", c.user},
            {"DB_NAME", "postgres"},
            {"PORT", std::to_string(http_port)},
            {"UPLOADS_DIR", (root_ / "uploads").string()},
            {"TZ", "UTC"}};
  }

  fs::path root_;
  fs::path cwd_;
};

TEST_F(StartupTest, UnreachableDatabaseIsTriedTenTimesThenExitsWithStatusOne) {
  auto env = baseEnv(testing::unusedLoopbackPort());
  env["DB_PORT"] = std::to_string(testing::unusedLoopbackPort());
  env["DB_PASSWORD"] = "s3cret-never-logged";
  std::ofstream(cwd_ / "VERSION") << "  \n\t";  // white space only: skipped

  auto started = std::chrono::steady_clock::now();
  testing::ChildProcess server(kServer, env, cwd_.string());
  std::optional<int> code = server.waitExit(60s);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_GE(elapsed, 18s) << "nine pauses of two seconds between ten attempts";
  EXPECT_LT(elapsed, 30s);

  std::vector<std::string> msgs = server.messages();
  ASSERT_GE(msgs.size(), 5u);
  EXPECT_EQ(msgs[0], std::string(40, '='));
  EXPECT_EQ(msgs[1], "Zentrik Backend vunknown");
  EXPECT_EQ(msgs[2], std::string(40, '='));
  EXPECT_EQ(msgs[3], "Database connection parameters: host=127.0.0.1 port=" + env["DB_PORT"] +
                         " user=zentrik_test dbname=postgres");
  EXPECT_THAT(msgs.back(), ::testing::StartsWith("Failed to connect to database:"));
  EXPECT_THAT(msgs.back(), Not(HasSubstr("Failed to connect to database: ")));
  for (const std::string& l : server.lines()) EXPECT_THAT(l, Not(HasSubstr("s3cret")));
}

TEST_F(StartupTest, FreshDatabaseIsMigratedAndASecondStartFindsItUpToDate) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  auto env = baseEnv(testing::unusedLoopbackPort());
  env["DB_NAME"] = db.name();
  env["JWT_SECRET"] = "fixed-secret";
  std::ofstream(root_ / "a" / "VERSION") << "\n 1.2.3 \n";  // "../VERSION"
  std::ofstream(cwd_ / "VERSION") << "9.9.9";               // "VERSION" comes last
  // The pool is sized from the server's own limits: all it admits but superuser slots and 10.
  auto limits = db.pool().exec([](pqxx::nontransaction& tx) {
    pqxx::row r = tx.exec1(
        "SELECT current_setting('max_connections')::int, "
        "current_setting('superuser_reserved_connections')::int");
    return std::pair{r[0].as<int>(), r[1].as<int>()};
  });
  ASSERT_TRUE(limits);
  auto [max_connections, superuser] = *limits;
  const std::string sized = fmt::format(
      "Database pool size: {} (max_connections {}, {} reserved for superusers, 10 kept free)",
      std::clamp(max_connections - superuser - 10, 1, 128), max_connections, superuser);

  {
    testing::ChildProcess server(kServer, env, cwd_.string());
    ASSERT_TRUE(server.waitForLine("Admin panel available at:", 30s));
    auto msgs = server.messages();
    EXPECT_EQ(msgs[1], "Zentrik Backend v1.2.3");
    EXPECT_THAT(msgs, Contains("Database migrations applied successfully"));
    EXPECT_THAT(msgs, Contains(sized));
    EXPECT_THAT(msgs, Not(Contains(HasSubstr("WARNING: JWT_SECRET not set"))));
    EXPECT_THAT(msgs, Contains("Server starting on port " + env["PORT"]));
    EXPECT_THAT(msgs, Contains("Admin panel available at: http://localhost:" + env["PORT"] +
                               "/admin.html"));
  }
  env["DB_POOL_SIZE"] = "7";
  testing::ChildProcess again(kServer, env, cwd_.string());
  ASSERT_TRUE(again.waitForLine("Admin panel available at:", 30s));
  EXPECT_THAT(again.messages(), Contains("Database is up to date, no migrations to apply"));
  EXPECT_THAT(again.messages(), Contains("Database pool size: 7 (DB_POOL_SIZE)"));
}

TEST_F(StartupTest, DotenvFilesFillOnlyUnsetVariables) {
  // ../.env beats .env; a variable set in the environment, even to the empty text, beats both
  // (and empty then means the default: user "brenvox" would fail here, so DB_USER is not used).
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  auto env = baseEnv(testing::unusedLoopbackPort());
  env.erase("DB_NAME");
  env["JWT_SECRET"] = "";
  std::ofstream(root_ / "a" / ".env") << "DB_NAME=" << db.name() << "\n";
  std::ofstream(cwd_ / ".env") << "DB_NAME=wrong\nJWT_SECRET=from-file\n";
  testing::ChildProcess server(kServer, env, cwd_.string());
  ASSERT_TRUE(server.waitForLine("Admin panel available at:", 30s));
  EXPECT_THAT(server.messages(), Contains(HasSubstr("dbname=" + db.name())));
  EXPECT_THAT(server.messages(), Contains(HasSubstr("WARNING: JWT_SECRET not set")));
}

TEST_F(StartupTest, BotIsSetUpAndItsWebhookRegisteredWithoutTheToken) {
  testing::TestDatabase db;
  testing::FakeTelegram telegram;
  telegram.setBotUsername("zentrik_bot");
  const std::string token = "123456:SECRET-bot-token";
  auto env = baseEnv(testing::unusedLoopbackPort());
  env["DB_NAME"] = db.name();
  env["TELEGRAM_BOT_TOKEN"] = token;
  env["TELEGRAM_API_BASE_URL"] = telegram.baseUrl();
  env["WEBHOOK_BASE_URL"] = "https://zentrik.example.org///";

  testing::ChildProcess server(kServer, env, cwd_.string());
  ASSERT_TRUE(server.waitForLine("Admin panel available at:", 30s));
  auto msgs = server.messages();
  const std::string url = "https://zentrik.example.org/webhook/telegram";
  EXPECT_THAT(msgs, Contains("Telegram bot initialized successfully"));
  EXPECT_THAT(msgs, Contains("Telegram bot username: @zentrik_bot"));
  EXPECT_THAT(msgs, Contains("Setting up Telegram webhook: URL=" + url));
  EXPECT_THAT(msgs, Contains("SUCCESS: Telegram webhook configured: " + url));
  auto hooks = telegram.requests("setWebhook");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].params.value("url", ""), url);
  EXPECT_FALSE(hooks[0].params.value("secret_token", "").empty());
  for (const std::string& l : server.lines()) EXPECT_THAT(l, Not(HasSubstr("SECRET-bot-token")));
}

TEST_F(StartupTest, UnreachableBotApiOnlyWarnsAndSkipsTheWebhook) {
  testing::TestDatabase db;
  auto env = baseEnv(testing::unusedLoopbackPort());
  env["DB_NAME"] = db.name();
  env["TELEGRAM_BOT_TOKEN"] = "123456:SECRET-bot-token";
  env["TELEGRAM_API_BASE_URL"] =
      "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort());
  env["WEBHOOK_BASE_URL"] = "https://zentrik.example.org";

  testing::ChildProcess server(kServer, env, cwd_.string());
  ASSERT_TRUE(server.waitForLine("Admin panel available at:", 30s));
  auto msgs = server.messages();
  EXPECT_THAT(msgs,
              Contains(::testing::StartsWith("WARNING: Failed to initialize Telegram bot: ")));
  EXPECT_THAT(msgs, Not(Contains(HasSubstr("Telegram webhook"))));
  EXPECT_THAT(msgs, Not(Contains(HasSubstr("WEBHOOK_BASE_URL"))));
  EXPECT_THAT(msgs, Contains("Database migrations applied successfully"));
  for (const std::string& l : server.lines()) EXPECT_THAT(l, Not(HasSubstr("SECRET-bot-token")));
}

TEST_F(StartupTest, ServesHttpOnThePortAndTakenPortIsFatal) {
  testing::TestDatabase db;
  auto env = baseEnv(testing::unusedLoopbackPort());
  env["DB_NAME"] = db.name();
  testing::ChildProcess first(kServer, env, cwd_.string());
  ASSERT_TRUE(first.waitForLine("Admin panel available at:", 30s));

  testing::ChildProcess second(kServer, env, cwd_.string());
  std::optional<int> code = second.waitExit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_THAT(second.messages().back(), HasSubstr("already in use"));
}

}  // namespace
}  // namespace zentrik::server
