/*
 * Runs the real server binary as a child process against a PostgreSQL cluster and judges it from
 * outside, by its messages, exit status, running time and HTTP answers. A fixture gives each test
 * its own working directory and a base environment, which the test changes before it starts a
 * process. Tests of a working server wait for the admin panel line before they read the messages;
 * tests of a failing start wait for the exit instead. The listening socket opens a little after
 * that line, so tests that need it also probe the port.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "core/app.h"
#include "platform/http/router.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "server/routes.h"
#include "support/fake_telegram.h"
#include "support/pg.h"
#include "support/process.h"
#include "support/sample_path.h"

namespace zentrik::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kServer = std::string(ZENTRIK_BINARY_DIR) + "/zentrik";

// Sends one request to a server on this machine. A transport failure is recorded against the test
// and comes back as a default response, so the caller can go on with its next request.
platform::HttpResponse send(int port, const std::string& method, const std::string& path,
                            const std::string& body, const std::string& token = "") {
  platform::HttpRequest req;
  req.method = method;
  req.url = "http://127.0.0.1:" + std::to_string(port) + path;
  req.body = body;
  // Redirects are answers to be checked here, not followed: the OAuth connect routes would
  // otherwise lead the test to an outside site.
  req.max_redirects = 0;
  req.headers = {{"Content-Type", "application/json"}};
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  platform::Result<platform::HttpResponse> res = platform::httpRequest(req);
  EXPECT_TRUE(res) << method << " " << path << ": " << res.error().message;
  return res ? *res : platform::HttpResponse{};
}

// The last start-up line comes just before the listening socket opens: wait for the socket.
bool acceptsConnections(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A new socket for each try, because one whose connect failed cannot be relied on for another.
    // It is closed either way, as only the fact of the connection matters.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A scratch working directory two levels deep, so "../VERSION" and "../../VERSION" stay inside it.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep the directories of parallel runs and of other tests apart.
    root_ = fs::temp_directory_path() /
            ("zentrik-start-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    cwd_ = root_ / "a" / "b";
    fs::create_directories(cwd_);
    // The server runs in cwd_, so a link there puts the migrations within its reach. TearDown's
    // remove_all deletes the link and does not follow it, so the source directory stays whole.
    fs::create_directory_symlink(fs::path(ZENTRIK_SOURCE_DIR) / "migrations", cwd_ / "migrations");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns a fresh map, so a test may change its copy freely. DB_NAME points at the postgres
  // database until a test names its own, and JWT_SECRET is left out, so a test that needs it must
  // add it.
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
  // The limit lies well above the 30 seconds asserted below, so a slow but finite start fails on
  // the elapsed time and not as a missing exit code.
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
  // The first check wants the text up to the colon and the second forbids a space after it, so
  // whatever follows the colon must begin with something else.
  EXPECT_THAT(msgs.back(), ::testing::StartsWith("Failed to connect to database:"));
  EXPECT_THAT(msgs.back(), Not(HasSubstr("Failed to connect to database: ")));
  for (const std::string& l : server.lines()) EXPECT_THAT(l, Not(HasSubstr("s3cret")));
}

TEST_F(StartupTest, FreshDatabaseIsMigratedAndASecondStartFindsItUpToDate) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  auto env = baseEnv(testing::unusedLoopbackPort());
  env["DB_NAME"] = db.name();
  env["JWT_SECRET"] = "fixed-secret";
  // White space around the number must be stripped, and this file must win over the one in the
  // server's own directory.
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
  // The network threads' reads come out of the same room first, at most a quarter of it.
  env["HTTP_IO_THREADS"] = "2";
  // With 100 connections and 3 for superusers, room is 87. The reads per thread are min(4, 87 / 4
  // / 2) = min(4, 10) = 4, so two threads take 8 and the pool gets 79. With 20 and 3, room is 7, 7
  // / 4 / 2 is 0 in whole numbers, the reads are off and the pool keeps all 7.
  const int room = std::max(max_connections - superuser - 10, 1);
  // The last 2 here, and the factor 2 in the lines below, is HTTP_IO_THREADS as set above; change
  // them together.
  const int reads = std::min(4, room / 4 / 2);
  const std::string sized = fmt::format(
      "Database pool size: {} (max_connections {}, {} reserved for superusers, 10 kept free)",
      std::clamp(room - 2 * reads, 1, 128), max_connections, superuser);
  const std::string reading =
      reads == 0 ? std::string("Database reads from the network threads: off")
                 : fmt::format(
                       "Database reads from the network threads: up to {} connections "
                       "({} per thread)",
                       2 * reads, reads);

  {
    // The block destroys the first server object before the second start, which uses the same
    // environment and so the same port.
    testing::ChildProcess server(kServer, env, cwd_.string());
    ASSERT_TRUE(server.waitForLine("Admin panel available at:", 30s));
    auto msgs = server.messages();
    EXPECT_EQ(msgs[1], "Zentrik Backend v1.2.3");
    EXPECT_THAT(msgs, Contains("Database migrations applied successfully"));
    EXPECT_THAT(msgs, Contains(sized));
    EXPECT_THAT(msgs, Contains(reading));
    EXPECT_THAT(msgs, Not(Contains(HasSubstr("WARNING: JWT_SECRET not set"))));
    EXPECT_THAT(msgs, Contains("Server starting on port " + env["PORT"]));
    EXPECT_THAT(msgs, Contains("Admin panel available at: http://localhost:" + env["PORT"] +
                               "/admin.html"));
  }
  // A run some instance claimed and never finished is reported by the next start.
  ASSERT_TRUE(db.pool().exec([](pqxx::nontransaction& tx) {
    // Only the claim is written, so the run counts as never finished. 23:55 at +03 is 20:55 UTC,
    // the due time the warning must show.
    tx.exec(
        "INSERT INTO job_runs (job, scheduled_at, claimed_at, claimed_by) VALUES "
        "('end_of_day', '2026-12-30 23:55+03', '2026-12-30 20:55:01+00', 'gone (pid 7)')");
  }));
  // An explicit size replaces the computed one, and although HTTP_IO_THREADS is still 2, the reads
  // from the network threads are then reported as off.
  env["DB_POOL_SIZE"] = "7";
  testing::ChildProcess again(kServer, env, cwd_.string());
  ASSERT_TRUE(again.waitForLine("Admin panel available at:", 30s));
  EXPECT_THAT(again.messages(), Contains("Database is up to date, no migrations to apply"));
  EXPECT_THAT(again.messages(), Contains("Database pool size: 7 (DB_POOL_SIZE)"));
  EXPECT_THAT(again.messages(), Contains("Database reads from the network threads: off"));
  EXPECT_THAT(again.messages(),
              Contains("Warning: the end_of_day run due at 2026-12-30 20:55 UTC (claimed by gone "
                       "(pid 7) at 2026-12-30 20:55:01 UTC) never finished; it is not run again"));
}

// A pool size that is no whole number is refused once, like every other bad number, with the size
// taken from the server named in the warning just before the size line.
TEST_F(StartupTest, PoolSizeThatIsNoNumberIsRefusedWithOneWarning) {
  testing::TestDatabase db;
  for (const std::string value : {"40x", "0", "abc"}) {
    SCOPED_TRACE(value);
    auto env = baseEnv(testing::unusedLoopbackPort());
    env["DB_NAME"] = db.name();
    env["DB_POOL_SIZE"] = value;
    testing::ChildProcess server(kServer, env, cwd_.string());
    ASSERT_TRUE(server.waitForLine("Admin panel available at:", 30s));
    std::vector<std::string> msgs = server.messages();
    const std::string warning = "Warning: invalid DB_POOL_SIZE=" + value + ", using ";
    auto first = std::find_if(msgs.begin(), msgs.end(),
                              [&](const std::string& l) { return l.rfind(warning, 0) == 0; });
    ASSERT_NE(first, msgs.end());
    EXPECT_EQ(std::count_if(msgs.begin(), msgs.end(),
                            [&](const std::string& l) { return l.rfind(warning, 0) == 0; }),
              1);
    ASSERT_NE(first + 1, msgs.end());
    // What is left after the prefix is the size itself: if the warning ends in "using 79", the
    // next message must begin with "Database pool size: 79 (max_connections ".
    const std::string size = first->substr(warning.size());
    EXPECT_THAT(*(first + 1),
                ::testing::StartsWith("Database pool size: " + size + " (max_connections "));
    // Catches 40x being read as 40 and taken as the configured size.
    EXPECT_THAT(msgs, Not(Contains("Database pool size: 40 (DB_POOL_SIZE)")));
  }
}

TEST_F(StartupTest, DotenvFilesFillOnlyUnsetVariables) {
  // ../.env beats .env; a variable set in the environment, even to the empty text, beats both
  // (and empty then means the default: user "brenvox" would fail here, so DB_USER is not used).
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  auto env = baseEnv(testing::unusedLoopbackPort());
  // baseEnv sets DB_NAME, and a set variable would win over both files, so it has to go before
  // their values can count.
  env.erase("DB_NAME");
  env["JWT_SECRET"] = "";
  std::ofstream(root_ / "a" / ".env") << "DB_NAME=" << db.name() << "\n";
  std::ofstream(cwd_ / ".env") << "DB_NAME=wrong\nJWT_SECRET=from-file\n";
  testing::ChildProcess server(kServer, env, cwd_.string());
  ASSERT_TRUE(server.waitForLine("Admin panel available at:", 30s));
  EXPECT_THAT(server.messages(), Contains(HasSubstr("dbname=" + db.name())));
  // This warning needs two things to hold: the empty variable kept out the value from the file,
  // and the empty text then counted as not set.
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
  // The trailing slashes must be gone from the webhook address expected below, so that base and
  // path are joined by exactly one.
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
  // Guards hooks[0] and also demands that one start registers the webhook just once.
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
  // Set although the bot cannot be reached, so the absence of webhook messages comes from the
  // failed bot and not from a missing base address.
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
  // The first server must hold the port before the second starts; otherwise the second could bind
  // it first and the wrong process would exit.
  ASSERT_TRUE(acceptsConnections(std::stoi(env["PORT"]), 30s));

  testing::ChildProcess second(kServer, env, cwd_.string());
  std::optional<int> code = second.waitExit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_THAT(second.messages().back(), HasSubstr("already in use"));
}

TEST_F(StartupTest, TwoInstancesOnOneDatabaseBothServeEveryRoute) {
  // Both start at once on an empty database, so their migrations meet too.
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  // Port 0 is only a placeholder; the loop below sets PORT for each instance.
  auto env = baseEnv(0);
  env["DB_NAME"] = db.name();
  // A token signed by one instance must be accepted by the other, which takes the same secret in
  // both.
  env["JWT_SECRET"] = "one-secret-for-every-instance";
  // The OAuth connect routes only redirect; nothing is fetched from these apps.
  env["TODOIST_CLIENT_ID"] = env["FITBIT_CLIENT_ID"] = "client";
  env["TODOIST_CLIENT_SECRET"] = env["FITBIT_CLIENT_SECRET"] = "secret";
  env["WEBHOOK_BASE_URL"] = "https://zentrik.example.org";
  // The pages the two file routes serve: the admin page, and a picture in the shared uploads.
  std::ofstream(cwd_ / "admin.html") << "<html></html>";
  fs::create_directories(root_ / "uploads" / "wishlist" / "7");
  std::ofstream(root_ / "uploads" / "wishlist" / "7" / "a.jpg") << "\xff\xd8\xff";
  std::vector<int> ports = {testing::unusedLoopbackPort(), testing::unusedLoopbackPort()};
  ASSERT_NE(ports[0], ports[1]);
  std::vector<std::unique_ptr<testing::ChildProcess>> servers;
  // The processes are started without waiting in between; waiting for the first one here would let
  // its migrations finish alone.
  for (int port : ports) {
    env["PORT"] = std::to_string(port);
    servers.push_back(std::make_unique<testing::ChildProcess>(kServer, env, cwd_.string()));
  }
  for (auto& server : servers) ASSERT_TRUE(server->waitForLine("Admin panel available at:", 60s));
  for (int port : ports) ASSERT_TRUE(acceptsConnections(port, 30s)) << port;

  // An account made through one instance signs in on the other.
  platform::HttpResponse made = send(ports[0], "POST", "/api/auth/register",
                                     R"({"email":"both@example.org","password":"secret1"})");
  ASSERT_EQ(made.status, 200) << made.body;
  auto token = platform::parseJson(made.body);
  ASSERT_TRUE(token);
  const std::string access = (*token)["access_token"].get<std::string>();

  // This app and router serve nothing. They only yield the list of registered routes, so a route
  // added to registerRoutes is tried here without a change to the test.
  core::App app;
  app.jwtSecret = env["JWT_SECRET"];
  platform::http::Router router;
  registerRoutes(app, router);
  std::vector<platform::http::RouteInfo> routes = router.routes();
  ASSERT_FALSE(routes.empty());
  // A manual Fitbit sync of an account without Fitbit fails in its handler, by design.
  const std::string no_fitbit = "POST /api/integrations/fitbit/sync";
  for (const platform::http::RouteInfo& r : routes) {
    const std::string path = testing::samplePath(r.path_template);
    std::vector<std::string> methods = r.methods;
    if (methods.empty()) methods = {"GET"};
    for (const std::string& method : methods) {
      for (int port : ports) {
        const std::string what = method + " " + path + " on port " + std::to_string(port);
        // The token from the first instance goes to both ports. A 4xx from a handler, such as a
        // 404 with another body, passes, since the checks ask only whether a handler was reached
        // and ended without a server fault.
        platform::HttpResponse res = send(port, method, path, "{}", access);
        // The route's handler answered: not the router's own 404 or 405, and no server fault.
        EXPECT_FALSE(res.status == 404 && res.body.find("404 page not found") != std::string::npos)
            << what;
        EXPECT_NE(res.status, 405) << what;
        if (method + " " + path != no_fitbit)
          EXPECT_LT(res.status, 500) << what << ": " << res.body;
      }
    }
  }
}

TEST_F(StartupTest, BadOutboundAllowedNetworksStopsStartUp) {
  testing::TestDatabase db;
  auto env = baseEnv(testing::unusedLoopbackPort());
  env["DB_NAME"] = db.name();
  // The first entry is valid and the second has a prefix of 33 bits, one more than IPv4 allows.
  // The message must name just the bad entry, without the space after the comma.
  env["OUTBOUND_ALLOWED_NETWORKS"] = "10.0.0.0/8, 192.168.1.0/33";
  testing::ChildProcess server(kServer, env, cwd_.string());
  std::optional<int> code = server.waitExit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(server.messages().back(),
            "Invalid OUTBOUND_ALLOWED_NETWORKS: invalid network \"192.168.1.0/33\"");
  // No connection line may appear, so the setting has to be refused before start-up reports a
  // database connection.
  EXPECT_THAT(server.messages(), Not(Contains(::testing::StartsWith("Successfully connected"))));
}

}  // namespace
}  // namespace zentrik::server
