/*
 * Issues and checks signed access tokens and makes the random refresh, webhook and invite tokens.
 * The overloads taking App only supply its secret and the current time; the others depend on their
 * arguments alone, so a fixed instant gives a fixed issue time and expiry. Checking verifies the
 * JWT first and looks at its claims only after that, so no claim is read from an unverified token.
 */
#include "core/tokens.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "core/app.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/jwt.h"
#include "platform/crypto/random.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"

namespace zentrik::core {
namespace {

platform::Error invalidToken() { return platform::errorf("invalid token"); }

}  // namespace

platform::Result<std::string> generateAccessToken(std::string_view jwt_secret, int64_t user_id,
                                                  platform::Instant now) {
  // Rounds down so that `iat` is never ahead of `now`: an instant at 10.9 s gives iat 10 and exp
  // 86410.
  const int64_t issued = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  platform::OrderedJson claims = {
      {"user_id", user_id}, {"exp", issued + kAccessTokenLifetimeSeconds}, {"iat", issued}};
  return platform::signJwt(claims, jwt_secret);
}

platform::Result<std::string> generateAccessToken(const App& app, int64_t user_id) {
  return generateAccessToken(app.jwtSecret, user_id, platform::now());
}

platform::Result<JWTClaims> validateAccessToken(std::string_view jwt_secret, std::string_view token,
                                                platform::Instant now) {
  platform::Result<platform::OrderedJson> claims = platform::verifyJwt(token, jwt_secret, now);
  if (!claims) return std::move(claims).error();
  // Any member named "type", whatever its value or letter case, marks a token of another kind.
  for (auto it = claims->begin(); it != claims->end(); ++it) {
    if (platform::fieldNameMatches(it.key(), "type")) return invalidToken();
  }
  JWTClaims out;
  std::optional<int64_t> user_id = platform::claimInt64(*claims, "user_id");
  if (!user_id) return invalidToken();
  out.user_id = *user_id;
  // An absent claim leaves its field at 0, so callers must not read 0 as a real time. One that is
  // present but has no whole-second value refuses the token.
  for (auto [name, field] : {std::pair{"exp", &out.exp}, std::pair{"iat", &out.iat}}) {
    const platform::OrderedJson* v = platform::findField(*claims, name);
    if (v == nullptr) continue;
    std::optional<int64_t> whole = platform::claimWholeSeconds(*v);
    if (!whole) return invalidToken();
    *field = *whole;
  }
  return out;
}

platform::Result<JWTClaims> validateAccessToken(const App& app, std::string_view token) {
  return validateAccessToken(app.jwtSecret, token, platform::now());
}

platform::Result<std::string> generateRefreshToken() {
  platform::Result<std::string> bytes = platform::randomBytes(32);
  if (!bytes) return std::move(bytes).error();
  return platform::base64UrlEncode(*bytes, true);
}

platform::Result<std::string> generateWebhookToken() {
  platform::Result<std::string> bytes = platform::randomBytes(24);
  if (!bytes) return std::move(bytes).error();
  // 24 is a multiple of 3, so no "=" appears even with padding on: 24 / 3 * 4 = 32 characters.
  return platform::base64UrlEncode(*bytes, true);
}

std::string generateInviteToken() {
  platform::Result<std::string> bytes = platform::randomBytes(32);
  if (!bytes) {
    platform::logf("Fatal: secure random source failed: {}", bytes.error().message);
    std::abort();
  }
  return platform::hexEncode(*bytes);
}

}  // namespace zentrik::core
