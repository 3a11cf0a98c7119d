#include "server/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/app.h"
#include "core/config.h"
#include "core/scheduling.h"
#include "integrations/jobs.h"
#include "integrations/telegram_webhook_setup.h"
#include "notify/telegram_bot.h"
#include "platform/cron.h"
#include "platform/db/async_reads.h"
#include "platform/dotenv.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/memory.h"
#include "platform/worker_pool.h"
#include "server/app_builder.h"
#include "server/migrations.h"
#include "server/routes.h"
#include "server/version.h"
#include "statistics/jobs.h"
#include "tasks/jobs.h"

namespace zentrik::server {
namespace {

using platform::logf;

// The pause falls only between attempts, so a database that stays down costs nine pauses, 18
// seconds of sleeping, plus the time the ten attempts themselves take.
constexpr int kConnectAttempts = 10;
constexpr auto kConnectPause = std::chrono::seconds(2);

// Connections left to PostgreSQL's other clients (an operator's psql, a second instance
// starting, maintenance) besides the ones it reserves for superusers.
constexpr size_t kConnectionReserve = 10;
// Past this many the database gains no throughput on a machine of this size; it only holds more
// idle sessions.
constexpr size_t kMaxDefaultPoolSize = 128;
// Workers beyond one per database connection, for handlers that wait on outgoing calls.
constexpr int kWorkersBeyondPool = 16;

// The reads run from the network threads take a few connections per thread of their own.
constexpr size_t kReadConnectionsPerIoThread =
    platform::db::AsyncReads::kDefaultConnectionsPerThread;

// The pool takes what PostgreSQL admits less its superuser slots and a reserve, up to a ceiling,
// so that throughput is not capped by the pool while the server never runs out of slots; the
// network threads' reads take their connections from the same room first, at most a quarter of
// it. With DB_POOL_SIZE the pool has that size and the reads up to a quarter of it besides.
// A DB_POOL_SIZE that is no number in range is refused, naming the size taken instead.
// Returns the read connections each network thread may open (0: none).
size_t sizePool(platform::db::Pool& pool, const core::NumberSetting& setting, size_t io_threads) {
  if (setting.value) {
    const auto set = static_cast<size_t>(*setting.value);
    pool.setMaxSize(set);
    logf("Database pool size: {} (DB_POOL_SIZE)", set);
    return std::min(kReadConnectionsPerIoThread, set / 4 / io_threads);
  }
  auto limits = pool.exec([](pqxx::nontransaction& tx) {
    pqxx::row r = tx.exec1(
        "SELECT current_setting('max_connections')::int, "
        "current_setting('superuser_reserved_connections')::int");
    return std::pair{r[0].as<long>(), r[1].as<long>()};
  });
  if (!limits) {
    (void)core::numberOr(setting, static_cast<long>(pool.maxSize()));
    logf("Database pool size: {} (could not read max_connections: {})", pool.maxSize(),
         limits.error().message);
    return 0;
  }
  auto [max_connections, superuser] = *limits;
  const auto room = static_cast<size_t>(
      std::max(1L, max_connections - superuser - static_cast<long>(kConnectionReserve)));
  const size_t per_thread = std::min(kReadConnectionsPerIoThread, room / 4 / io_threads);
  const size_t size =
      std::min(kMaxDefaultPoolSize, std::max<size_t>(1, room - per_thread * io_threads));
  (void)core::numberOr(setting, static_cast<long>(size));
  pool.setMaxSize(size);
  logf("Database pool size: {} (max_connections {}, {} reserved for superusers, {} kept free)",
       size, max_connections, superuser, kConnectionReserve);
  return per_thread;
}

// The log line is written unbuffered; _Exit then skips the static destructors, which the job,
// executor and HTTP threads still running beside this one could otherwise race into.
[[noreturn]] void fatal(const std::string& line) {
  logf("{}", line);
  std::_Exit(1);
}

int intSetting(const core::NumberSetting& setting, int fallback) {
  return static_cast<int>(core::numberOr(setting, fallback));
}

struct Database {
  std::shared_ptr<platform::db::Pool> pool;
  size_t reads_per_io_thread = 0;
};

Database connectDatabase(const core::Config& config, size_t io_threads) {
  std::string conninfo = core::buildConninfo(config.database);
  platform::Error last;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    auto pool = platform::db::Pool::open(
        conninfo,
        {static_cast<size_t>(config.db_pool_size.value.value_or(1)), std::chrono::seconds(30)});
    if (pool) {
      platform::Status ping = (*pool)->ping();
      if (ping) {
        size_t reads = sizePool(**pool, config.db_pool_size, io_threads);
        return {*pool, reads};
      }
      last = ping.error();
    } else {
      last = pool.error();
    }
    if (attempt < kConnectAttempts) std::this_thread::sleep_for(kConnectPause);
  }
  fatal("Failed to connect to database:" + last.message);
}

void setupTelegram(core::App& app) {
  const std::string& token = app.config.telegram_bot_token;
  if (token.empty()) {
    logf("WARNING: TELEGRAM_BOT_TOKEN not set in environment");
    return;
  }
  auto bot = notify::TelegramBot::create(token, app.config.telegram_api_base_url);
  if (!bot) {
    logf("WARNING: Failed to initialize Telegram bot: {}", bot.error().message);
    return;
  }
  app.telegramBot = *bot;
  logf("Telegram bot initialized successfully");
  auto username = app.telegramBot->getMe();
  if (!username) {
    logf("WARNING: Failed to get bot info via getMe(): {}", username.error().message);
  } else {
    app.telegramBotUsername = *username;
    logf("Telegram bot username: @{}", *username);
  }
  std::string base_url = app.config.webhook_base_url;
  if (base_url.empty()) {
    logf("WEBHOOK_BASE_URL not set. Webhook will not be configured.");
    return;
  }
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  std::string webhook_url = base_url + "/webhook/telegram";
  logf("Setting up Telegram webhook: URL={}", webhook_url);
  platform::Status st = integrations::setupTelegramWebhook(app, token, webhook_url);
  if (!st) {
    logf("WARNING: Failed to setup Telegram webhook: {}", st.error().message);
  } else {
    logf("SUCCESS: Telegram webhook configured: {}", webhook_url);
  }
}

}  // namespace

int runServer() {
  // The allocator's and libcurl's global set-ups must happen before any thread exists.
  platform::tuneAllocator();
  platform::initHttpClient();

  const std::string rule(40, '=');
  logf("{}", rule);
  logf("Zentrik Backend v{}", readVersion());
  logf("{}", rule);

  (void)platform::loadDotenv("../.env");
  (void)platform::loadDotenv(".env");

  core::Config config = core::readConfig();
  const core::DatabaseSettings& db = config.database;
  logf("Database connection parameters: host={} port={} user={} dbname={}", db.host, db.port,
       db.user, db.name);

  if (!config.outbound_allowed_networks_error.empty())
    fatal("Invalid OUTBOUND_ALLOWED_NETWORKS: " + config.outbound_allowed_networks_error);

  int io_threads = intSetting(config.http_io_threads, 0);
  if (io_threads <= 0) io_threads = platform::http::defaultIoThreads();
  auto [pool, reads_per_io_thread] = connectDatabase(config, static_cast<size_t>(io_threads));
  logf("Successfully connected to database: {}@{}:{}/{}", db.user, db.host, db.port, db.name);

  auto built = buildApp(std::move(config), pool, reads_per_io_thread);
  if (!built) fatal(built.error().message);
  std::shared_ptr<core::App> app = std::move(*built);
  const core::Config& settings = app->config;
  if (reads_per_io_thread == 0) {
    logf("Database reads from the network threads: off");
  } else {
    logf("Database reads from the network threads: up to {} connections ({} per thread)",
         reads_per_io_thread * static_cast<size_t>(io_threads), reads_per_io_thread);
  }

  setupTelegram(*app);

  platform::Status migrated = runMigrations(*app);
  if (!migrated) fatal("Failed to apply database migrations:" + migrated.error().message);
  logf("Database migrations applied successfully");
  core::reportUnfinishedJobRuns(*app);

  statistics::startWeeklyGoalsScheduler(*app);
  statistics::startDailyReportScheduler(*app);
  tasks::startEndOfDayTaskScheduler(*app);
  integrations::startFitbitSyncScheduler(*app);
  integrations::startFitbitDailySyncScheduler(*app);

  platform::http::Router router;
  registerRoutes(*app, router);
  if (platform::Status routes = router.status(); !routes) fatal(routes.error().message);

  const std::string& port = settings.port;
  logf("Server starting on port {}", port);
  logf(
      "Registered public routes: /api/auth/register, /api/auth/login, /api/auth/refresh, webhooks");
  logf("All other routes require authentication via Bearer token");
  logf("Admin panel available at: http://localhost:{}/admin.html", port);

  if (platform::Status raised = platform::http::raiseOpenFileLimit(); !raised) {
    logf("Warning: could not raise the open-files limit: {}", raised.error().message);
  }
  platform::http::ServerOptions options;
  options.io_threads = io_threads;
  const int workers = static_cast<int>(pool->maxSize()) + kWorkersBeyondPool;
  options.worker_threads = intSetting(settings.http_worker_threads, workers);
  options.head_timeout = std::chrono::seconds(intSetting(settings.http_head_timeout, 30));
  options.idle_timeout = std::chrono::seconds(intSetting(settings.http_idle_timeout, 75));
  options.progress_timeout = std::chrono::seconds(intSetting(settings.http_progress_timeout, 60));
  platform::http::Server server(router, options);
  platform::Status served = server.serve(port);
  fatal(served ? std::string("http server stopped") : served.error().message);
}

}  // namespace zentrik::server
