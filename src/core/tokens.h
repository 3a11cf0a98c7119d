#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::core {

struct App;

// The claims of an access token, in the order they are written.
struct JWTClaims {
  int64_t user_id = 0;
  int64_t exp = 0;  // seconds since the Unix epoch
  int64_t iat = 0;
};

constexpr int64_t kAccessTokenLifetimeSeconds = 24 * 60 * 60;

// An HS256 token for `user_id`, issued now (cut down to the second) and living 24 hours.
platform::Result<std::string> generateAccessToken(const App& app, int64_t user_id);
platform::Result<std::string> generateAccessToken(std::string_view jwt_secret, int64_t user_id,
                                                  platform::Instant now);

// Checks an access token: any HMAC algorithm under the secret, `exp`/`nbf` when present, and no
// `type` member (OAuth state tokens carry one and are signed with the same secret). A token
// without an integer `user_id` fails with "invalid token". The failure texts are for logs only.
platform::Result<JWTClaims> validateAccessToken(const App& app, std::string_view token);
platform::Result<JWTClaims> validateAccessToken(std::string_view jwt_secret, std::string_view token,
                                                platform::Instant now);

// 32 random bytes as base64url with padding: 44 characters ending in "=".
platform::Result<std::string> generateRefreshToken();

// Telegram start token: 24 random bytes as base64url, 32 characters.
platform::Result<std::string> generateWebhookToken();

// Invite token of boards and tracking: 32 random bytes as 64 lower-case hex digits. It has no
// failure result: when the random source fails the process stops rather than hand out a guessable
// token.
std::string generateInviteToken();

}  // namespace zentrik::core
