#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace zentrik::notify {

// Where the Bot API lives: the setting TELEGRAM_API_BASE_URL as configured (tests point it at a
// loopback fake), the default when empty, without trailing "/".
inline constexpr std::string_view kDefaultTelegramApiBaseUrl = "https://api.telegram.org";
std::string telegramApiBaseUrl(std::string_view configured);

// A failed Bot API call: the Bot API's own `description` ("Forbidden: bot was blocked by the
// user") and its `error_code` (the HTTP status of an answer without one, 0 when no answer was
// read). Transport failures read like the HTTP client's, with the token replaced by "<token>". No
// error text ever holds the token.
struct BotApiError {
  std::string message;
  int error_code = 0;
};

template <typename T>
using BotApiResult = platform::Result<T, BotApiError>;

// Client of the Telegram Bot API for one bot; its calls fail with a BotApiError. Immutable after
// create(), so every task may use the one instance at the same time.
class TelegramBot {
 public:
  // Asks the Bot API who the bot is and fails when that call fails, so a wrong token or an
  // unreachable API is noticed at start-up.
  static BotApiResult<std::shared_ptr<TelegramBot>> create(std::string token, std::string base_url);

  // The bot's user name (without "@").
  BotApiResult<std::string> getMe() const;

  // An empty parse_mode sends the text as plain text.
  BotApiResult<void> sendMessage(int64_t chat_id, const std::string& text,
                                 const std::string& parse_mode) const;

  BotApiResult<void> setWebhook(const std::string& url, const std::string& secret_token) const;

  // One Bot API method with JSON parameters; gives the answer's `result`.
  BotApiResult<platform::Json> call(std::string_view method, const platform::Json& params) const;

  const std::string& token() const { return token_; }
  const std::string& baseUrl() const { return base_url_; }

 private:
  TelegramBot(std::string token, std::string base_url);

  std::string token_;
  std::string base_url_;
};

}  // namespace zentrik::notify
