#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/result.h"

namespace zentrik::integrations {

// Todoist lives at two addresses, both settings so tests can point them at a loopback fake
// (trailing "/" dropped): TODOIST_OAUTH_BASE_URL for the authorize page and the token endpoint,
// TODOIST_API_BASE_URL for the Sync API.
inline constexpr std::string_view kDefaultTodoistOAuthBaseUrl = "https://todoist.com";
inline constexpr std::string_view kDefaultTodoistApiBaseUrl = "https://api.todoist.com";
std::string todoistOAuthBaseUrl(const core::Config& config);
std::string todoistApiBaseUrl(const core::Config& config);

// The page the browser is sent to for consent; every value is escaped as a query component.
std::string todoistAuthorizeURL(const core::Config& config, std::string_view client_id,
                                std::string_view state, std::string_view redirect_uri);

// Trades an authorization code for an access token. Errors: "failed to exchange code: ...",
// "token exchange failed: <body>", "failed to decode response: ...", "token exchange error: <e>".
// The texts are for the log; the client secret and the code never appear in them.
platform::Result<std::string> exchangeCodeForToken(const core::Config& config,
                                                   std::string_view code,
                                                   std::string_view redirect_uri,
                                                   std::string_view client_id,
                                                   std::string_view client_secret);

struct TodoistUserInfo {
  int64_t id = 0;
  std::string email;
};

// The Todoist account behind an access token, through the Sync API; fails unless both the id
// (not 0) and the e-mail (not empty) are known. The answer's body is never logged.
platform::Result<TodoistUserInfo> getTodoistUserInfo(const core::Config& config,
                                                     std::string_view access_token);

}  // namespace zentrik::integrations
