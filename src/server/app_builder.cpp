/*
 * Assembles the shared process object from a configuration and an optional database pool. Members
 * are filled in dependency order, and the configuration is moved in last because earlier steps
 * still read it. The one explicit error return, a failed secret, comes before the background
 * threads start.
 */
#include "server/app_builder.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>
#include <utility>

#include "platform/cron.h"
#include "platform/db/pool.h"
#include "platform/destination_filter.h"
#include "platform/log.h"
#include "platform/worker_pool.h"

namespace zentrik::server {
namespace {

// 32 secure random bytes as standard Base64 (44 characters); empty if the source fails.
std::string randomSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  // 32 bytes encode to 11 groups of 4, so 44 characters plus the terminating NUL that
  // EVP_EncodeBlock writes but leaves out of its count.
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, bytes, sizeof bytes);
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

}  // namespace

platform::Result<std::shared_ptr<core::App>> buildApp(core::Config config,
                                                      std::shared_ptr<platform::db::Pool> pool,
                                                      size_t reads_per_io_thread) {
  auto app = std::make_shared<core::App>();
  // Must precede the move of `pool` below, which leaves it null.
  if (pool && reads_per_io_thread > 0) {
    platform::db::AsyncReads::Options reads;
    reads.connections_per_thread = reads_per_io_thread;
    app->reads = std::make_shared<platform::db::AsyncReads>(pool->conninfo(), reads);
  }
  app->DB = std::move(pool);
  app->outboundFilter =
      std::make_shared<const platform::DestinationFilter>(config.outbound_allowed_networks);
  std::string secret = config.jwt_secret;
  if (secret.empty()) {
    // Lives only in this process: tokens signed with it stop verifying after a restart.
    secret = randomSecret();
    if (secret.empty())
      return platform::errorf("Failed to generate JWT secret: no secure random source");
    platform::logf(
        "WARNING: JWT_SECRET not set, using randomly generated secret. Set JWT_SECRET env var for "
        "production.");
  }
  app->jwtSecret = std::move(secret);
  app->background = std::make_shared<platform::WorkerPool>(
      static_cast<size_t>(core::numberOr(config.background_threads, 4)), "background");
  // Shares the background pool, so that must exist first.
  app->cron = std::make_shared<platform::CronScheduler>(app->background);
  app->config = std::move(config);
  return app;
}

}  // namespace zentrik::server
