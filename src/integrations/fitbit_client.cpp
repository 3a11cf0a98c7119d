/*
 * Talks to Fitbit over HTTP: builds the consent URL, gets token pairs, and reads the Web API with
 * a bearer token. The code exchange and the refresh each prepare a form and a list of secrets,
 * then share requestTokens, which sends the form and turns the reply into a token pair or an
 * error. Profile reading goes through fitbitGet, which leaves judging the HTTP status to its
 * caller. Nothing is kept between calls, so storing tokens and noticing their expiry is up to the
 * callers. Secrets known to a request are masked in transport errors and in quoted reply bodies.
 */
#include "integrations/fitbit_client.h"

#include <chrono>
#include <initializer_list>
#include <utility>
#include <vector>

#include "integrations/oauth.h"
#include "platform/crypto/encoding.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/text/url.h"

namespace zentrik::integrations {
namespace {

using platform::OrderedJson;

// Applies to each request separately: connecting an account makes two in a row, the token exchange
// and the profile read, and so can wait for both.
constexpr std::chrono::seconds kFitbitTimeout{10};
constexpr size_t kMaxAnswerBytes = 1024 * 1024;
// An expiry further out than this cannot be a real token lifetime and would overflow the
// timestamp arithmetic; such a reply is treated as unreadable.
constexpr int64_t kMaxExpiresInSeconds = int64_t{10} * 366 * 24 * 60 * 60;

// The texts that must never reach a log or an answer, whatever Fitbit repeats of them.
class Secrets {
 public:
  // Keeps views and copies no text, so the strings behind them must outlive the object. The
  // callers here meet this: the arguments and the local `basic` last until requestTokens has
  // returned.
  Secrets(std::initializer_list<std::string_view> values) : values_(values) {}
  // Runs through the values in list order, each pass working on the result of the one before.
  std::string hide(std::string text) const {
    for (std::string_view v : values_) text = platform::maskSecret(text, v, "<secret>");
    return text;
  }
  platform::Error hide(platform::Error e) const {
    for (std::string_view v : values_) e = platform::maskSecret(std::move(e), v, "<secret>");
    return e;
  }

 private:
  std::vector<std::string_view> values_;
};

// Selects the error texts and the extra shape check in requestTokens. It does not shape the
// request: the grant type sent to Fitbit is already inside `grant_form`, so the two must agree.
enum class Grant { kExchange, kRefresh };

// Checks run from the outside in: transport, HTTP status, JSON, member types, range of the expiry,
// an `error` member, then the presence of both tokens. The first failure decides the message, so a
// reply with both a malformed `expires_in` and an `error` is reported as a decoding failure.
platform::Result<FitbitTokens> requestTokens(const core::Config& config, Grant grant,
                                             std::string_view grant_form,
                                             std::string_view client_id,
                                             std::string_view client_secret,
                                             const Secrets& secrets) {
  const bool exchange = grant == Grant::kExchange;
  platform::HttpRequest request;
  request.method = "POST";
  request.url = fitbitApiBaseUrl(config) + "/oauth2/token";
  // The client id travels only inside the Basic credentials.
  request.headers = {
      {"Authorization", "Basic " + platform::base64Encode(std::string(client_id) + ":" +
                                                          std::string(client_secret))},
      {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::string(grant_form);
  request.timeout = kFitbitTimeout;
  request.max_response_bytes = kMaxAnswerBytes;

  platform::Result<platform::HttpResponse> answer = platform::httpRequest(request);
  if (!answer) {
    return platform::wrap(exchange ? "failed to exchange code: " : "failed to refresh token: ",
                          secrets.hide(std::move(answer).error()));
  }
  // Only 200 counts as success; another 2xx status is an error too. The body is quoted because it
  // usually says why Fitbit refused, and it is masked because it may repeat what was sent.
  if (answer->status != 200) {
    return platform::errorf("{} failed (status {}): {}",
                            exchange ? "token exchange" : "token refresh", answer->status,
                            secrets.hide(answer->body));
  }

  platform::Result<OrderedJson> reply = platform::parseJsonObject(answer->body);
  if (!reply) return platform::wrap("failed to decode response: ", std::move(reply).error());
  FitbitTokens tokens;
  std::string error;
  std::string description;
  // Reads the error members in the same pass as the tokens, since a 200 reply can still carry a
  // refusal. A member of the wrong type fails here, before anything is judged by its content.
  for (auto [key, target] :
       {std::pair<const char*, std::string*>{"access_token", &tokens.access_token},
        {"refresh_token", &tokens.refresh_token},
        {"error", &error},
        {"error_description", &description}}) {
    platform::Result<std::string> v = platform::getString(*reply, key);
    if (!v) return platform::wrap("failed to decode response: ", std::move(v).error());
    *target = std::move(*v);
  }
  if (exchange) {
    // Read only so that a reply of the wrong shape is refused as the decoder would.
    for (const char* key : {"token_type", "user_id"}) {
      platform::Result<std::string> v = platform::getString(*reply, key);
      if (!v) return platform::wrap("failed to decode response: ", std::move(v).error());
    }
  }
  platform::Result<int64_t> expires_in = platform::getInt64(*reply, "expires_in");
  if (!expires_in) {
    return platform::wrap("failed to decode response: ", std::move(expires_in).error());
  }
  // The limit is 316,224,000 seconds either way. A lifetime of 28,800 (eight hours) passes, and so
  // do zero and small negative values, which give a token that has already expired.
  if (*expires_in > kMaxExpiresInSeconds || *expires_in < -kMaxExpiresInSeconds) {
    return platform::errorf("failed to decode response: expires_in {} out of range", *expires_in);
  }
  tokens.expires_in = *expires_in;

  const char* what = exchange ? "token exchange error" : "token refresh error";
  // Tested before the tokens, so a reply that names an error fails even if it holds a token pair
  // as well.
  if (!error.empty()) {
    return platform::errorf("{}: {} - {}", what, secrets.hide(error), secrets.hide(description));
  }
  // Storing an empty pair would break the connection for good (the next refresh has nothing to
  // send), so a reply without both tokens fails like a refused one.
  if (tokens.access_token.empty()) return platform::errorf("{}: no access_token in response", what);
  if (tokens.refresh_token.empty()) {
    return platform::errorf("{}: no refresh_token in response", what);
  }
  return tokens;
}

}  // namespace

std::string fitbitOAuthBaseUrl(const core::Config& config) {
  return baseUrlFromSetting(config.fitbit_oauth_base_url, kDefaultFitbitOAuthBaseUrl);
}

std::string fitbitApiBaseUrl(const core::Config& config) {
  return baseUrlFromSetting(config.fitbit_api_base_url, kDefaultFitbitApiBaseUrl);
}

// The scope is written already escaped, "%20" being the space between the two names. Passing it
// through queryEscape as well would turn it into "%2520" and ask for one unknown scope.
std::string fitbitAuthorizeURL(const core::Config& config, std::string_view client_id,
                               std::string_view redirect_uri, std::string_view state) {
  return fitbitOAuthBaseUrl(config) + "/oauth2/authorize?response_type=code&client_id=" +
         platform::text::queryEscape(client_id) +
         "&redirect_uri=" + platform::text::queryEscape(redirect_uri) +
         "&scope=activity%20profile&state=" + platform::text::queryEscape(state);
}

platform::Result<FitbitTokens> exchangeFitbitCodeForToken(const core::Config& config,
                                                          std::string_view code,
                                                          std::string_view redirect_uri,
                                                          std::string_view client_id,
                                                          std::string_view client_secret) {
  // Built only for masking. It must be put together exactly as the Authorization header in
  // requestTokens is, because the encoded credentials do not contain the client secret as plain
  // text and masking the secret alone would miss them.
  const std::string basic =
      platform::base64Encode(std::string(client_id) + ":" + std::string(client_secret));
  // OAuth requires `redirect_uri` to equal the one sent with the consent request; Fitbit redirects
  // nowhere at this step and only compares it.
  return requestTokens(
      config, Grant::kExchange,
      platform::text::formEncode(
          {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect_uri}}),
      client_id, client_secret, Secrets{client_secret, basic, code});
}

platform::Result<FitbitTokens> refreshFitbitToken(const core::Config& config,
                                                  std::string_view refresh_token,
                                                  std::string_view client_id,
                                                  std::string_view client_secret) {
  const std::string basic =
      platform::base64Encode(std::string(client_id) + ":" + std::string(client_secret));
  // The refresh token takes the place of the code among the masked values. On success the caller
  // has to store both returned tokens, as the reply may replace the refresh token just used.
  return requestTokens(config, Grant::kRefresh,
                       platform::text::formEncode(
                           {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}}),
                       client_id, client_secret, Secrets{client_secret, basic, refresh_token});
}

// The "-" in the profile path stands for the owner of the access token, so no Fitbit id is needed
// to ask for it.
platform::Result<std::string> getFitbitUserInfo(const core::Config& config,
                                                std::string_view access_token) {
  platform::Result<FitbitAnswer> answer = fitbitGet(config, "/1/user/-/profile.json", access_token);
  if (!answer) return platform::wrap("failed to get user info: ", std::move(answer).error());
  if (answer->status != 200) {
    return platform::errorf("get user info failed (status {}): {}", answer->status,
                            platform::maskSecret(answer->body, access_token));
  }
  platform::Result<OrderedJson> body = platform::parseJsonObject(answer->body);
  if (!body) return platform::wrap("failed to decode response: ", std::move(body).error());
  platform::Result<const OrderedJson*> user = platform::getObject(*body, "user");
  if (!user) return platform::wrap("failed to decode response: ", std::move(user).error());
  std::string encoded_id;
  // A null pointer means the reply has no user object. The id then stays empty and ends in the
  // same "user ID not found" error as an empty `encodedId`.
  if (*user != nullptr) {
    platform::Result<std::string> id = platform::getString(**user, "encodedId");
    if (!id) return platform::wrap("failed to decode response: ", std::move(id).error());
    encoded_id = std::move(*id);
  }
  if (encoded_id.empty()) return platform::errorf("user ID not found in response");
  return encoded_id;
}

// `path` is appended to the base address as it is, so it must start with "/" and have any query
// part escaped already.
platform::Result<FitbitAnswer> fitbitGet(const core::Config& config, std::string_view path,
                                         std::string_view access_token) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = fitbitApiBaseUrl(config) + std::string(path);
  request.headers = {{"Authorization", "Bearer " + std::string(access_token)},
                     {"Accept", "application/json"}};
  request.timeout = kFitbitTimeout;
  request.max_response_bytes = kMaxAnswerBytes;
  platform::Result<platform::HttpResponse> answer = platform::httpRequest(request);
  if (!answer) return platform::maskSecret(std::move(answer).error(), access_token);
  // Masking happens before the caller parses the body, so a JSON value that repeated the token
  // would be read in its masked form.
  return FitbitAnswer{answer->status, platform::maskSecret(answer->body, access_token)};
}

}  // namespace zentrik::integrations
