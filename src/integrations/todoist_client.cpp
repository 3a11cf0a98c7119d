#include "integrations/todoist_client.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "integrations/oauth.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text/url.h"

namespace zentrik::integrations {
namespace {

using platform::OrderedJson;

constexpr std::chrono::seconds kTodoistTimeout{10};
constexpr size_t kMaxAnswerBytes = 1024 * 1024;

// Lists names without values, so a log line shows the shape of an answer but not its content.
// {"user": {}, "full_sync": true} gives "[user full_sync]"; anything but an object gives "[]".
std::string keyList(const OrderedJson& object) {
  std::string out = "[";
  if (object.is_object()) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (out.size() > 1) out += ' ';
      out += it.key();
    }
  }
  return out + "]";
}

// A JSON number cut toward zero, or a decimal text; 0 for anything else.
int64_t accountId(const OrderedJson& v) {
  // Unsigned is tested first because is_number_integer() is true for unsigned values as well.
  // Without this branch 9223372036854775808 would turn negative instead of giving 0.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                          : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  // 12.9 gives 12. Where no 64-bit value can be had, the result is 0, which getTodoistUserInfo
  // treats as an unknown id.
  if (v.is_number_float()) return platform::truncateToInt64(v.get<double>()).value_or(0);
  if (v.is_string()) return platform::parseInt64(v.get_ref<const std::string&>()).value_or(0);
  return 0;
}

}  // namespace

// The paths appended below start with "/", so the base must come without a trailing one.
std::string todoistOAuthBaseUrl(const core::Config& config) {
  return baseUrlFromSetting(config.todoist_oauth_base_url, kDefaultTodoistOAuthBaseUrl);
}

std::string todoistApiBaseUrl(const core::Config& config) {
  return baseUrlFromSetting(config.todoist_api_base_url, kDefaultTodoistApiBaseUrl);
}

std::string todoistAuthorizeURL(const core::Config& config, std::string_view client_id,
                                std::string_view state, std::string_view redirect_uri) {
  // The scope is a fixed literal whose ":" and "_" may stand in a query as they are. The other
  // values are escaped, since an "&" inside redirect_uri would otherwise start a new parameter.
  return todoistOAuthBaseUrl(config) +
         "/oauth/authorize?client_id=" + platform::text::queryEscape(client_id) +
         "&scope=data:read_write&state=" + platform::text::queryEscape(state) +
         "&redirect_uri=" + platform::text::queryEscape(redirect_uri);
}

platform::Result<std::string> exchangeCodeForToken(const core::Config& config,
                                                   std::string_view code,
                                                   std::string_view redirect_uri,
                                                   std::string_view client_id,
                                                   std::string_view client_secret) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = todoistOAuthBaseUrl(config) + "/oauth/access_token";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // OAuth requires redirect_uri to equal the one sent to the authorize page, so callers must build
  // both the same way.
  request.body = platform::text::formEncode({{"client_id", client_id},
                                             {"client_secret", client_secret},
                                             {"code", code},
                                             {"redirect_uri", redirect_uri}});
  request.timeout = kTodoistTimeout;
  request.max_response_bytes = kMaxAnswerBytes;

  // Whatever answers might repeat what it was sent; the secret and the code stay out of errors.
  auto hide = [&](std::string text) {
    return platform::maskSecret(platform::maskSecret(text, client_secret, "<secret>"), code,
                                "<code>");
  };

  platform::Result<platform::HttpResponse> answer = platform::httpRequest(request);
  if (!answer) {
    // The error is masked in two passes, since hide() works on plain text and not on a
    // platform::Error.
    platform::Error e = platform::maskSecret(std::move(answer).error(), client_secret, "<secret>");
    return platform::wrap("failed to exchange code: ",
                          platform::maskSecret(std::move(e), code, "<code>"));
  }
  if (answer->status != 200) {
    return platform::errorf("token exchange failed: {}", hide(answer->body));
  }
  platform::Result<OrderedJson> reply = platform::parseJsonObject(answer->body);
  if (!reply) return platform::wrap("failed to decode response: ", std::move(reply).error());
  // An OAuth failure may arrive with status 200, so "error" is judged before the token. This
  // relies on getString giving an empty string for an absent key, as a normal answer has no
  // "error".
  platform::Result<std::string> error = platform::getString(*reply, "error");
  platform::Result<std::string> token = platform::getString(*reply, "access_token");
  if (!error) return platform::wrap("failed to decode response: ", std::move(error).error());
  if (!token) return platform::wrap("failed to decode response: ", std::move(token).error());
  if (!error->empty()) return platform::errorf("token exchange error: {}", hide(*error));
  // An answer without a token would only fail later, at the user-info call, with a less telling
  // error.
  if (token->empty()) return platform::errorf("token exchange error: no access_token in response");
  return *token;
}

platform::Result<TodoistUserInfo> getTodoistUserInfo(const core::Config& config,
                                                     std::string_view access_token) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = todoistApiBaseUrl(config) + "/sync/v9/sync";
  request.headers = {{"Authorization", "Bearer " + std::string(access_token)},
                     {"Content-Type", "application/x-www-form-urlencoded"},
                     {"User-Agent", "Zentrik"}};
  // The sync token "*" asks for a full sync rather than changes since an earlier one;
  // resource_types narrows it to the user, so the account's tasks are not fetched.
  request.body =
      platform::text::formEncode({{"sync_token", "*"}, {"resource_types", R"(["user"])"}});
  request.timeout = kTodoistTimeout;
  request.max_response_bytes = kMaxAnswerBytes;

  platform::logf("Todoist API: requesting user info from sync/v9/sync");
  platform::Result<platform::HttpResponse> answer = platform::httpRequest(request);
  if (!answer) {
    platform::Error e = platform::maskSecret(std::move(answer).error(), access_token);
    platform::logf("Todoist API: request failed: {}", e.message);
    return platform::wrap("failed to get user info: ", std::move(e));
  }
  platform::logf("Todoist API: response status={}", answer->status);
  if (answer->status != 200) {
    return platform::errorf("get user info failed (status {}): {}", answer->status,
                            platform::maskSecret(answer->body, access_token));
  }

  platform::Result<OrderedJson> body = platform::parseJsonObject(answer->body);
  if (!body) {
    platform::logf("Todoist API: failed to parse JSON: {}", body.error().message);
    return platform::wrap("failed to decode user info: ", std::move(body).error());
  }
  platform::logf("Todoist API: parsed response keys: {}", keyList(*body));

  // Points into *body, so body must stay alive and unchanged while user is in use. "user" may be
  // an object or a non-empty array, of which the first element is taken; an empty array counts as
  // not found.
  const OrderedJson* user = nullptr;
  auto found = body->find("user");
  if (found != body->end()) {
    if (found->is_object()) {
      user = &*found;
    } else if (found->is_array() && !found->empty()) {
      user = &(*found)[0];
    }
  }
  if (user == nullptr) {
    platform::logf("Todoist API: user not found in response, available keys: {}", keyList(*body));
    return platform::errorf("user not found in response");
  }

  TodoistUserInfo info;
  // An array element need not be an object. If it is not, info keeps its defaults and the
  // completeness check below rejects it.
  if (user->is_object()) {
    if (auto id = user->find("id"); id != user->end()) info.id = accountId(*id);
    if (auto email = user->find("email"); email != user->end() && email->is_string())
      info.email = email->get<std::string>();
  }
  // An id such as "abc" was read as 0 and stops here, so no account gets linked under a made-up
  // id.
  if (info.id == 0 || info.email.empty()) {
    platform::logf("Todoist API: incomplete user info: ID={}, Email={}", info.id, info.email);
    return platform::errorf("incomplete user info: ID={}, Email={}", info.id, info.email);
  }
  platform::logf("Todoist API: successfully got user info: ID={}, Email={}", info.id, info.email);
  return info;
}

}  // namespace zentrik::integrations
