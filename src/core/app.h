#pragma once

#include <memory>
#include <string>

#include "core/config.h"

// The pool is only named here: its header brings libpqxx, which code that never leases a
// connection need not parse. Code that does includes platform/db/pool.h itself.
namespace zentrik::platform::db {
class Pool;
class AsyncReads;
}  // namespace zentrik::platform::db
namespace zentrik::notify {
class TelegramBot;
}
namespace zentrik::platform {
class WorkerPool;
class CronScheduler;
class DestinationFilter;
}  // namespace zentrik::platform

namespace zentrik::core {

// The one process object. Built once at start-up and only read afterwards, so handlers and jobs
// share it without locks.
struct App {
  Config config;  // every setting, as read at start-up
  std::shared_ptr<platform::db::Pool> DB;
  // The hottest reads, run from the network threads (absent: they run on the pool as the rest).
  std::shared_ptr<platform::db::AsyncReads> reads;
  std::shared_ptr<notify::TelegramBot>
      telegramBot;  // absent without a bot token or when set-up failed
  std::string telegramBotUsername;
  std::string jwtSecret;  // token-signing key, as bytes
  // Where fetches that a user names (link previews, proxied images) may connect; absent means
  // the filter's own refusals with no range opened.
  std::shared_ptr<const platform::DestinationFilter> outboundFilter;

  // Process services beside the data above: the small worker pool for work done "in the
  // background" (reward messages) and the one cron thread that starts the jobs.
  std::shared_ptr<platform::WorkerPool> background;
  std::shared_ptr<platform::CronScheduler> cron;
};

}  // namespace zentrik::core
