#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "platform/result.h"

namespace zentrik::integrations {

// Fitbit lives at two addresses, both settings so tests can point them at a loopback fake
// (trailing "/" dropped): FITBIT_OAUTH_BASE_URL for the consent page, FITBIT_API_BASE_URL for the
// Web API (token endpoint, profile, activity).
inline constexpr std::string_view kDefaultFitbitOAuthBaseUrl = "https://www.fitbit.com";
inline constexpr std::string_view kDefaultFitbitApiBaseUrl = "https://api.fitbit.com";
std::string fitbitOAuthBaseUrl(const core::Config& config);
std::string fitbitApiBaseUrl(const core::Config& config);

// The page the browser is sent to for consent (scopes activity and profile); the client id, the
// callback URL and the state are escaped as query components.
std::string fitbitAuthorizeURL(const core::Config& config, std::string_view client_id,
                               std::string_view redirect_uri, std::string_view state);

// A token reply of Fitbit, for the code exchange and the refresh alike.
struct FitbitTokens {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // seconds
};

// Trades an authorization code for a token pair. Errors: "failed to exchange code: ...",
// "token exchange failed (status N): <body>", "failed to decode response: ...", "token exchange
// error: <error> - <description>". The client secret, the code and tokens never appear in them.
platform::Result<FitbitTokens> exchangeFitbitCodeForToken(const core::Config& config,
                                                          std::string_view code,
                                                          std::string_view redirect_uri,
                                                          std::string_view client_id,
                                                          std::string_view client_secret);

// A new token pair for a refresh token; errors as above with "refresh" in place of "exchange".
platform::Result<FitbitTokens> refreshFitbitToken(const core::Config& config,
                                                  std::string_view refresh_token,
                                                  std::string_view client_id,
                                                  std::string_view client_secret);

// The account's Fitbit id (`encodedId` of the profile). Errors: "failed to get user info: ...",
// "get user info failed (status N): <body>", "failed to decode response: ...", "user ID not found
// in response".
platform::Result<std::string> getFitbitUserInfo(const core::Config& config,
                                                std::string_view access_token);

// GET on a Web API path with the bearer token, as the sync reads activity and goals: any HTTP
// status is an answer, an error means none arrived (the token masked in its text).
struct FitbitAnswer {
  long status = 0;
  std::string body;
};
platform::Result<FitbitAnswer> fitbitGet(const core::Config& config, std::string_view path,
                                         std::string_view access_token);

}  // namespace zentrik::integrations
