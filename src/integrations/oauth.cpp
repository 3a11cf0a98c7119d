/*
 * Carries a user id through an OAuth round trip inside a signed token and builds the addresses
 * used on the way. generateOAuthState signs the id, a type and an expiry; validateOAuthState gives
 * the id back when the same secret and type are passed. The overloads without a time use the
 * current one, while those with it make expiry repeatable for a chosen instant. The callback
 * address is built from a trimmed base, and integrationRedirect ends the trip in the browser.
 */
#include "integrations/oauth.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/crypto/jwt.h"
#include "platform/json.h"
#include "platform/numbers.h"

namespace zentrik::integrations {
namespace {

platform::Error invalidToken() { return platform::errorf("invalid token"); }

// Makes text fit for a quoted HTML attribute. Each input character is looked at once, so the
// ampersands of entities already written to out are not escaped again.
std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

platform::Result<std::string> generateOAuthState(int64_t user_id, std::string_view jwt_secret,
                                                 std::string_view type, platform::Instant now) {
  // Both times come from this one floored value: at 1000.9 seconds iat is 1000 and exp is 1000 +
  // 86400 = 87400.
  const int64_t issued = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  platform::OrderedJson claims = {{"user_id", user_id},
                                  {"type", std::string(type)},
                                  {"exp", issued + kOAuthStateLifetimeSeconds},
                                  {"iat", issued}};
  return platform::signJwt(claims, jwt_secret);
}

platform::Result<std::string> generateOAuthState(int64_t user_id, std::string_view jwt_secret,
                                                 std::string_view type) {
  return generateOAuthState(user_id, jwt_secret, type, platform::now());
}

platform::Result<int64_t> validateOAuthState(std::string_view state, std::string_view jwt_secret,
                                             std::string_view type, platform::Instant now) {
  // Claims are read only after the verifier has accepted the token at this time; its error is
  // passed on unchanged.
  platform::Result<platform::OrderedJson> claims = platform::verifyJwt(state, jwt_secret, now);
  if (!claims) return std::move(claims).error();

  OAuthStateClaims read;
  std::optional<int64_t> user_id = platform::claimInt64(*claims, "user_id");
  if (!user_id) return invalidToken();
  read.user_id = *user_id;
  // A missing type is not an error yet: read.type stays empty and the comparison at the end
  // refuses it for either service. A type that is not a string fails at once.
  if (const platform::OrderedJson* t = platform::findField(*claims, "type")) {
    if (!t->is_string()) return invalidToken();
    read.type = t->get<std::string>();
  }
  // We always sign an expiry; a state token without one would never lapse.
  const platform::OrderedJson* exp = platform::findField(*claims, "exp");
  if (exp == nullptr) return invalidToken();
  std::optional<int64_t> exp_seconds = platform::claimWholeSeconds(*exp);
  if (!exp_seconds) return invalidToken();
  read.exp = *exp_seconds;

  // Compared last, so a token with unreadable claims reports "invalid token" even when its type is
  // wrong too.
  if (read.type != type) return platform::errorf("wrong token type");
  return read.user_id;
}

platform::Result<int64_t> validateOAuthState(std::string_view state, std::string_view jwt_secret,
                                             std::string_view type) {
  return validateOAuthState(state, jwt_secret, type, platform::now());
}

std::string oauthCallbackURL(const core::Config& config, std::string_view callback_path) {
  std::string base = config.webhook_base_url;
  // Without this return an unset base would yield the bare callback path, which callers could not
  // tell from a real address.
  if (base.empty()) return {};
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(callback_path);
}

platform::http::Response integrationRedirect(const core::Config& config,
                                             std::string_view integration,
                                             std::string_view message) {
  std::string target =
      config.webhook_base_url + "/?integration=" + std::string(integration) + "&status=";
  if (message.empty()) {
    target += "connected";
  } else {
    target += "error&message=" + std::string(message);
  }
  platform::http::Response res;
  res.status = 307;
  res.headers.set("Location", target);
  res.headers.set("Content-Type", "text/html; charset=utf-8");
  // A link for clients that do not follow Location. The target holds "&" between its parameters,
  // so it is escaped here, while the header carries it as it is.
  res.body = "<a href=\"" + htmlEscape(target) + "\">Temporary Redirect</a>.\n\n";
  return res;
}

std::string baseUrlFromSetting(std::string_view configured, std::string_view fallback) {
  // The fallback is chosen before trimming, so its trailing slashes go as well: "host/api//"
  // becomes "host/api".
  std::string base(configured.empty() ? fallback : configured);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace zentrik::integrations
