/*
 * Posts JSON to the Telegram Bot API and turns each outcome into either the answer's `result` or a
 * BotApiError. The public calls all go through call(), which builds the request, checks the
 * answer's shape and masks the token in the errors it returns. create() runs getMe() before
 * handing out the shared instance, so a caller holds a bot only after the API has answered for its
 * token.
 */
#include "notify/telegram_bot.h"

#include <fmt/format.h>

#include <utility>

#include "platform/http_client.h"

namespace zentrik::notify {
namespace {

using platform::Json;

// Bot API calls answer within a second; the bound only keeps a stalled API from holding a request
// task (or start-up) for long.
constexpr std::chrono::seconds kCallTimeout{15};
// call() treats a longer answer as unreadable, even when the part that was kept parses.
constexpr size_t kMaxAnswerBytes = 1024 * 1024;
// How much of an unreadable answer an error text quotes.
constexpr size_t kQuotedBodyBytes = 200;

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string telegramApiBaseUrl(std::string_view configured) {
  return withoutTrailingSlashes(
      std::string(configured.empty() ? kDefaultTelegramApiBaseUrl : configured));
}

TelegramBot::TelegramBot(std::string token, std::string base_url)
    : token_(std::move(token)), base_url_(std::move(base_url)) {}

BotApiResult<std::shared_ptr<TelegramBot>> TelegramBot::create(std::string token,
                                                               std::string base_url) {
  base_url = withoutTrailingSlashes(std::move(base_url));
  // Checked after the slashes are removed, because a base of nothing but "/" becomes empty only
  // then.
  if (base_url.empty()) base_url = std::string(kDefaultTelegramApiBaseUrl);
  // The constructor is private, which std::make_shared could not reach.
  std::shared_ptr<TelegramBot> bot(new TelegramBot(std::move(token), std::move(base_url)));
  BotApiResult<std::string> me = bot->getMe();
  if (!me) return std::move(me).error();
  return bot;
}

BotApiResult<Json> TelegramBot::call(std::string_view method, const Json& params) const {
  platform::HttpRequest request;
  request.method = "POST";
  // The token is part of the URL, so a transport error may quote it; that is why errors pass
  // through maskSecret below.
  request.url = base_url_ + "/bot" + token_ + "/" + std::string(method);
  request.headers = {{"Content-Type", "application/json"}};
  // User texts may hold invalid UTF-8; it is replaced rather than failing the send.
  request.body = params.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.timeout = kCallTimeout;
  request.max_response_bytes = kMaxAnswerBytes;

  platform::Result<platform::HttpResponse> answer = platform::httpRequest(request);
  if (!answer)
    return BotApiError{platform::maskSecret(std::move(answer).error(), token_).message, 0};

  // Without exceptions, bad JSON gives a discarded value that is not an object, so it ends in the
  // branch below.
  Json body = Json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  // "ok" decides success, not the HTTP status. contains() comes first because [] on a non-const
  // object would insert a missing key.
  if (answer->truncated || !body.is_object() || !body.contains("ok") || !body["ok"].is_boolean()) {
    std::string quoted = answer->body.substr(0, kQuotedBodyBytes);
    return BotApiError{fmt::format("telegram API returned status {}: {}", answer->status,
                                   platform::maskSecret(quoted, token_)),
                       static_cast<int>(answer->status)};
  }
  if (!body["ok"].get<bool>()) {
    BotApiError e;
    // A missing key is inserted as null here, fails is_string() and so leads to the status text.
    const Json& description = body["description"];
    e.message = description.is_string()
                    ? platform::maskSecret(description.get<std::string>(), token_)
                    : platform::maskSecret(
                          "telegram API returned status " + std::to_string(answer->status), token_);
    const Json& code = body["error_code"];
    // The range is checked before narrowing to int. A code of 403 is taken as it is; 42, or a code
    // sent as a string, gives way to the HTTP status.
    if (code.is_number_integer() && code.get<int64_t>() >= 100 && code.get<int64_t>() <= 999) {
      e.error_code = static_cast<int>(code.get<int64_t>());
    } else {
      e.error_code = static_cast<int>(answer->status);
    }
    return e;
  }
  // A successful answer without a `result` gives JSON null, not an error.
  return body.contains("result") ? body["result"] : Json();
}

BotApiResult<std::string> TelegramBot::getMe() const {
  BotApiResult<Json> me = call("getMe", Json::object());
  if (!me) return std::move(me).error();
  if (!me->is_object() || !(*me)["username"].is_string())
    return BotApiError{"telegram API getMe answer holds no username", 0};
  return (*me)["username"].get<std::string>();
}

BotApiResult<void> TelegramBot::sendMessage(int64_t chat_id, const std::string& text,
                                            const std::string& parse_mode) const {
  Json params = {{"chat_id", chat_id}, {"text", text}};
  // The field is left out when empty, which is how the plain-text resend in
  // sendTelegramMessageToChat asks for no formatting.
  if (!parse_mode.empty()) params["parse_mode"] = parse_mode;
  BotApiResult<Json> sent = call("sendMessage", params);
  if (!sent) return std::move(sent).error();
  return {};
}

BotApiResult<void> TelegramBot::setWebhook(const std::string& url,
                                           const std::string& secret_token) const {
  Json params = {{"url", url}};
  // Telegram repeats this token in a header of its webhook requests; when empty, the field is not
  // sent.
  if (!secret_token.empty()) params["secret_token"] = secret_token;
  BotApiResult<Json> set = call("setWebhook", params);
  if (!set) return std::move(set).error();
  return {};
}

}  // namespace zentrik::notify
