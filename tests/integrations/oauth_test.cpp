/*
 * Exercises the signed state that travels through an OAuth login, the two URLs built from the
 * configured base, and the encryption of stored provider tokens. States are HMAC-signed JWTs: a
 * test issues them at a fixed instant, or builds one by hand with signWith, and validates them
 * against an explicit time, so expiry needs no waiting. The cipher test uses two App objects with
 * different signing secrets, which shows whether a key comes from the setting or from that secret.
 */
#include "integrations/oauth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/tokens.h"
#include "integrations/scoped_env.h"
#include "integrations/token_cipher.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/jwt.h"
#include "platform/json.h"
#include "support/scoped_setting.h"

namespace zentrik::integrations {
namespace {

using test::ScopedEnv;
using testing::ScopedSetting;

constexpr const char* kSecret = "state-signing-secret";

platform::Instant at(int64_t seconds) { return platform::Instant(std::chrono::seconds(seconds)); }

// A token with the given header algorithm and claims, signed under `key` with that HMAC.
std::string signWith(const std::string& alg, platform::HashAlgorithm hash,
                     const platform::OrderedJson& claims, const std::string& key) {
  // The parts are base64url without padding, as a JWT requires, and the signature covers header
  // and body joined by a dot. alg and hash are independent here: a caller has to pass a matching
  // pair, such as HS384 with kSha384, to get a token that verifies.
  const std::string head = platform::base64UrlEncode(
      platform::marshalJson(platform::OrderedJson{{"alg", alg}, {"typ", "JWT"}}), false);
  const std::string body = platform::base64UrlEncode(platform::marshalJson(claims), false);
  const std::string signing_input = head + "." + body;
  return signing_input + "." +
         platform::base64UrlEncode(platform::hmac(hash, key, signing_input), false);
}

TEST(OAuthStateTest, SignsUserTypeExpiryAndIssueInThatOrder) {
  auto token = generateOAuthState(42, kSecret, kTodoistOAuthStateType, at(1'700'000'000));
  ASSERT_TRUE(token) << token.error().message;
  // The claims are compared as ordered JSON text, so a changed claim order fails just like a
  // changed value. exp is 1700000000 + 86400 = 1700086400.
  auto claims = platform::verifyJwt(*token, kSecret, at(1'700'000'001));
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(platform::marshalJson(*claims),
            R"({"user_id":42,"type":"todoist_oauth","exp":1700086400,"iat":1700000000})");

  // One second before exp the state still holds; the next test shows that the instant equal to exp
  // is already refused.
  auto user = validateOAuthState(*token, kSecret, kTodoistOAuthStateType, at(1'700'086'399));
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(*user, 42);
}

TEST(OAuthStateTest, RefusesTokensOfAnotherKindKeyOrAge) {
  const platform::Instant issued = at(1'700'000'000);
  auto fitbit = generateOAuthState(7, kSecret, kFitbitOAuthStateType, issued);
  auto todoist = generateOAuthState(7, kSecret, kTodoistOAuthStateType, issued);
  auto other_key = generateOAuthState(7, "another-secret", kTodoistOAuthStateType, issued);
  // Same user and same secret, so the signature is good and only the missing type claim tells this
  // token from a state.
  auto access = core::generateAccessToken(kSecret, 7, issued);
  // The table below dereferences these results, so a failed generation has to end the test here.
  ASSERT_TRUE(fitbit && todoist && other_key && access);

  struct Case {
    const char* name;
    std::string token;
    platform::Instant now;
    std::string error_part;
  };
  // The "none" row ends in a dot: it then has three parts with an empty signature, gets past the
  // malformed check and fails on its algorithm. The two signWith rows carry a good signature and
  // the right type, so the missing claim alone must cause the refusal.
  const Case cases[] = {
      {"fitbit state", *fitbit, issued, "wrong token type"},
      {"access token has no type", *access, issued, "wrong token type"},
      {"expired after 24 hours", *todoist, at(1'700'086'400), "expired"},
      {"signed with another key", *other_key, issued, "signature is invalid"},
      {"empty", "", issued, "malformed"},
      {"not a token", "abc.def", issued, "malformed"},
      {"none algorithm",
       platform::base64UrlEncode(R"({"alg":"none"})", false) + "." +
           platform::base64UrlEncode(R"({"user_id":7,"type":"todoist_oauth"})", false) + ".",
       issued, "unexpected signing method: none"},
      {"no user id",
       signWith("HS256", platform::HashAlgorithm::kSha256,
                {{"type", "todoist_oauth"}, {"exp", 1'800'000'000}}, kSecret),
       issued, "invalid token"},
      {"no expiry",
       signWith("HS256", platform::HashAlgorithm::kSha256,
                {{"user_id", 7}, {"type", "todoist_oauth"}}, kSecret),
       issued, "invalid token"},
  };
  for (const Case& c : cases) {
    auto got = validateOAuthState(c.token, kSecret, kTodoistOAuthStateType, c.now);
    ASSERT_FALSE(got) << c.name;
    // A token could also be refused for the wrong reason; the message fragment checks that the
    // intended rule caught it.
    EXPECT_NE(got.error().message.find(c.error_part), std::string::npos)
        << c.name << ": " << got.error().message;
  }
  // The token refused above passes under its own type, so the type was the reason.
  auto fitbit_ok = validateOAuthState(*fitbit, kSecret, kFitbitOAuthStateType, issued);
  ASSERT_TRUE(fitbit_ok);
  EXPECT_EQ(*fitbit_ok, 7);
}

TEST(OAuthStateTest, AcceptsAnyHmacAlgorithmUnderTheSecret) {
  const platform::OrderedJson claims = {
      {"user_id", 9}, {"type", "todoist_oauth"}, {"exp", 1'800'000'000}, {"iat", 1'700'000'000}};
  for (auto [alg, hash] : {std::pair{"HS384", platform::HashAlgorithm::kSha384},
                           std::pair{"HS512", platform::HashAlgorithm::kSha512}}) {
    // Validation runs at the very second of iat, which has to be accepted.
    auto user = validateOAuthState(signWith(alg, hash, claims, kSecret), kSecret,
                                   kTodoistOAuthStateType, at(1'700'000'000));
    ASSERT_TRUE(user) << alg << ": " << user.error().message;
    EXPECT_EQ(*user, 9);
  }
}

TEST(OAuthRedirectTest, CallbackTrimsTheBaseWhileTheRedirectKeepsIt) {
  core::Config config;
  {
    // Two trailing slashes make the difference visible: the callback drops both before adding its
    // path, while the redirect appends "/?integration=..." to the base as it stands, which gives
    // three.
    ScopedSetting base(config.webhook_base_url, "https://app.test//");
    EXPECT_EQ(oauthCallbackURL(config, "/cb"), "https://app.test/cb");
    platform::http::Response ok = integrationRedirect(config, "todoist");
    EXPECT_EQ(ok.status, 307);
    EXPECT_EQ(ok.headers.value("Location"),
              "https://app.test///?integration=todoist&status=connected");
    EXPECT_TRUE(ok.headers.value("Access-Control-Allow-Origin").empty());
    platform::http::Response failed = integrationRedirect(config, "todoist", "no_code");
    EXPECT_EQ(failed.headers.value("Location"),
              "https://app.test///?integration=todoist&status=error&message=no_code");
  }
  // With no base the callback has no URL to offer and is empty, while the redirect still works as
  // a path on the current host.
  EXPECT_EQ(oauthCallbackURL(config, "/cb"), "");
  EXPECT_EQ(integrationRedirect(config, "todoist", "config_error").headers.value("Location"),
            "/?integration=todoist&status=error&message=config_error");
}

TEST(TokenCipherTest, KeyFromTheSettingOrDerivedFromTheSigningSecret) {
  core::App app;
  app.jwtSecret = "jwt-one";
  core::App other;
  other.jwtSecret = "jwt-two";
  {
    // An empty setting makes the key depend on jwtSecret, so the other instance cannot open what
    // this one sealed.
    ScopedSetting key(app.config.token_encryption_key, "");
    auto sealed = encryptToken(app, "todoist-access-token");
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(sealed->find("todoist-access-token"), std::string::npos);
    auto opened = decryptToken(app, *sealed);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, "todoist-access-token");
    EXPECT_FALSE(decryptToken(other, *sealed));
  }

  // The same 32 bytes are written once as 64 hex digits and once as base64; both spellings must be
  // accepted as the key.
  const std::string raw(32, '\x5a');
  for (const std::string& setting : {platform::hexEncode(raw), platform::base64Encode(raw)}) {
    // Both instances hold the same setting.
    ScopedSetting key(app.config.token_encryption_key, setting);
    ScopedSetting other_key(other.config.token_encryption_key, setting);
    auto sealed = encryptToken(app, "t");
    ASSERT_TRUE(sealed) << setting;
    // The configured key does not depend on the signing secret.
    auto opened = decryptToken(other, *sealed);
    ASSERT_TRUE(opened) << setting;
    EXPECT_EQ(*opened, "t");
  }

  // "00112233" is well-formed hex but gives only four bytes, so spelling alone does not make a
  // key. A bad non-empty setting is an error that names the setting; it does not fall back to the
  // derived key.
  for (const char* bad : {"short", "00112233", "zz"}) {
    ScopedSetting key(app.config.token_encryption_key, bad);
    auto sealed = encryptToken(app, "t");
    ASSERT_FALSE(sealed) << bad;
    EXPECT_NE(sealed.error().message.find("TOKEN_ENCRYPTION_KEY"), std::string::npos);
  }
}

}  // namespace
}  // namespace zentrik::integrations
