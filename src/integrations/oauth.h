#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/http/response.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::integrations {

// The `type` claims of OAuth state tokens: a state made for one service is refused by the other,
// and access tokens (which carry no type) are refused by both.
inline constexpr std::string_view kTodoistOAuthStateType = "todoist_oauth";
inline constexpr std::string_view kFitbitOAuthStateType = "fitbit_oauth";

// Claims of an OAuth state token, in the order they are written.
struct OAuthStateClaims {
  int64_t user_id = 0;
  std::string type;
  int64_t exp = 0;  // seconds since the Unix epoch
  int64_t iat = 0;
};

constexpr int64_t kOAuthStateLifetimeSeconds = 24 * 60 * 60;

// An HS256 state token of `user_id` and `type`, issued at `now` (cut down to the second) and
// living 24 hours. Nothing is stored: the signature under `jwt_secret` is the proof.
platform::Result<std::string> generateOAuthState(int64_t user_id, std::string_view jwt_secret,
                                                 std::string_view type = kTodoistOAuthStateType);
platform::Result<std::string> generateOAuthState(int64_t user_id, std::string_view jwt_secret,
                                                 std::string_view type, platform::Instant now);

// The `user_id` of a valid state token of `type`: any HMAC algorithm under `jwt_secret`, not
// expired. Errors: the verifier's own text, "invalid token" for claims that do not read, "wrong
// token type" for a token of another kind. The texts are for logs only.
platform::Result<int64_t> validateOAuthState(std::string_view state, std::string_view jwt_secret,
                                             std::string_view type = kTodoistOAuthStateType);
platform::Result<int64_t> validateOAuthState(std::string_view state, std::string_view jwt_secret,
                                             std::string_view type, platform::Instant now);

// Where the service sends the browser back: WEBHOOK_BASE_URL without its trailing "/" followed by
// `callback_path`. Empty when WEBHOOK_BASE_URL is not set.
std::string oauthCallbackURL(const core::Config& config, std::string_view callback_path);

// The end of every OAuth callback: 307 to the front end at WEBHOOK_BASE_URL (as configured, not
// trimmed) + "/?integration=<integration>&status=connected", or "&status=error&message=<message>"
// when `message` is not empty. No CORS headers.
platform::http::Response integrationRedirect(const core::Config& config,
                                             std::string_view integration,
                                             std::string_view message = {});

// A base address as configured (or `fallback` when empty), without trailing "/".
std::string baseUrlFromSetting(std::string_view configured, std::string_view fallback);

}  // namespace zentrik::integrations
