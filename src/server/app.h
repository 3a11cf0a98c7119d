#pragma once

#include <memory>
#include <string>

#include "platform/db/pool.h"

namespace zentrik::notify {
class TelegramBot;
}

namespace zentrik::server {

// The one process object. Built once at start-up and only read afterwards, so handlers and jobs
// share it without locks.
struct App {
  std::shared_ptr<platform::db::Pool> DB;
  std::shared_ptr<notify::TelegramBot> telegramBot;  // absent without a bot token or when set-up failed
  std::string telegramBotUsername;
  std::string jwtSecret;  // token-signing key, as bytes
};

}  // namespace zentrik::server
