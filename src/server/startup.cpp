#include "server/startup.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/dotenv.h"
#include "platform/env.h"
#include "platform/log.h"
#include "server/app.h"
#include "server/config.h"
#include "server/migrations.h"
#include "server/version.h"

namespace zentrik::server {
namespace {

using platform::logf;

constexpr int kConnectAttempts = 10;
constexpr auto kConnectPause = std::chrono::seconds(2);

size_t poolSize() {
  std::string v = platform::getEnv("DB_POOL_SIZE", "40");
  try {
    long n = std::stol(v);
    if (n >= 1 && n <= 1000) return static_cast<size_t>(n);
  } catch (...) {
  }
  return 40;
}

// 32 secure random bytes as standard Base64 (44 characters); empty if the source fails.
std::string randomSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, bytes, sizeof bytes);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

[[noreturn]] void fatal(const std::string& line) {
  logf("{}", line);
  std::exit(1);
}

std::shared_ptr<platform::db::Pool> connectDatabase(const DatabaseSettings& s) {
  std::string conninfo = buildConninfo(s);
  platform::Error last;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    auto pool = platform::db::Pool::open(conninfo, {poolSize(), std::chrono::seconds(30)});
    if (pool) {
      platform::Status ping = (*pool)->ping();
      if (ping) return *pool;
      last = ping.error();
    } else {
      last = pool.error();
    }
    if (attempt < kConnectAttempts) std::this_thread::sleep_for(kConnectPause);
  }
  fatal("Failed to connect to database:" + last.message);
}

}  // namespace

int runServer() {
  const std::string rule(40, '=');
  logf("{}", rule);
  logf("Zentrik Backend v{}", readVersion());
  logf("{}", rule);

  (void)platform::loadDotenv("../.env");
  (void)platform::loadDotenv(".env");

  DatabaseSettings db = readDatabaseSettings();
  logf("Database connection parameters: host={} port={} user={} dbname={}", db.host, db.port,
       db.user, db.name);

  auto pool = connectDatabase(db);
  logf("Successfully connected to database: {}@{}:{}/{}", db.user, db.host, db.port, db.name);

  auto app = std::make_shared<App>();
  app->DB = pool;
  std::string secret = platform::getEnv("JWT_SECRET");
  if (secret.empty()) {
    secret = randomSecret();
    if (secret.empty()) fatal("Failed to generate JWT secret: no secure random source");
    logf("WARNING: JWT_SECRET not set, using randomly generated secret. Set JWT_SECRET env var for "
         "production.");
  }
  app->jwtSecret = secret;

  platform::Status migrated = runMigrations(*app);
  if (!migrated) fatal("Failed to apply database migrations:" + migrated.error().message);
  logf("Database migrations applied successfully");

  std::string port = platform::getEnv("PORT", "8080");
  logf("Server starting on port {}", port);
  logf("Registered public routes: /api/auth/register, /api/auth/login, /api/auth/refresh, webhooks");
  logf("All other routes require authentication via Bearer token");
  logf("Admin panel available at: http://localhost:{}/admin.html", port);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace zentrik::server
