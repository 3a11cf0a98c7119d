/*
 * Checks the signed access tokens and the random tokens. Time is passed in as an Instant, so
 * expiry is tested at exact moments without waiting. Tokens go through generateAccessToken() and
 * validateAccessToken() as a pair, and other claims are signed directly with signJwt() or by hand
 * to reach the rest of the validation rules.
 */
#include "core/tokens.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/jwt.h"
#include "platform/json.h"

namespace zentrik::core {
namespace {

using platform::Instant;
using platform::OrderedJson;
using platform::Result;
using std::chrono::hours;
using std::chrono::seconds;

const std::string kSecret = "jwt-secret-bytes";
// The extra 0.75 s shows that times are cut to whole seconds: iat becomes 1700000000 and exp is
// iat + 86400 = 1700086400.
const Instant kIssued = Instant(seconds(1700000000)) + std::chrono::microseconds(750000);

// Decodes the part between the first and last dot, and gives "?" when it does not decode, so that
// the comparison fails with readable text.
std::string payloadOf(const std::string& token) {
  const size_t a = token.find('.');
  const size_t b = token.rfind('.');
  return platform::base64UrlDecode(token.substr(a + 1, b - a - 1), false).value_or("?");
}

TEST(AccessTokenTest, WritesUserExpiryAndIssueTimeInOrder) {
  Result<std::string> token = generateAccessToken(kSecret, 42, kIssued);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->substr(0, token->find('.')), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
  EXPECT_EQ(payloadOf(*token), R"({"user_id":42,"exp":1700086400,"iat":1700000000})");

  Result<JWTClaims> claims = validateAccessToken(kSecret, *token, kIssued + hours(23));
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->user_id, 42);
  EXPECT_EQ(claims->exp, 1700086400);
  EXPECT_EQ(claims->iat, 1700000000);
}

TEST(AccessTokenTest, LivesTwentyFourHoursUnderItsOwnSecretOnly) {
  Result<std::string> token = generateAccessToken(kSecret, 7, kIssued);
  ASSERT_TRUE(token);
  const Instant exp = Instant(seconds(1700086400));
  // exp itself is already too late: the token is accepted one microsecond before it and refused
  // from that instant on.
  EXPECT_TRUE(validateAccessToken(kSecret, *token, exp - std::chrono::microseconds(1)));
  EXPECT_FALSE(validateAccessToken(kSecret, *token, exp));
  EXPECT_FALSE(validateAccessToken(kSecret, *token, exp + seconds(1)));
  EXPECT_FALSE(validateAccessToken("other-secret", *token, kIssued));
  EXPECT_FALSE(validateAccessToken(kSecret, "not a token", kIssued));
}

TEST(AccessTokenTest, RefusesStateTokensAndClaimsWithoutAUser) {
  struct Case {
    const char* claims;
    bool ok;
  };
  // A type or Type key refuses the token even when its value is null or empty, which keeps OAuth
  // states from serving as access tokens. The user_id must be a whole number, though its key may
  // be in capitals. An exp of 1800000000 lies after kIssued, so expiry is not what refuses these
  // rows.
  const Case cases[] = {
      {R"({"user_id":5,"type":"todoist_oauth","exp":1800000000,"iat":1700000000})", false},
      {R"({"user_id":5,"type":null})", false},
      {R"({"user_id":5,"Type":""})", false},
      {R"({"exp":1800000000})", false},
      {R"({"user_id":"5"})", false},
      {R"({"user_id":5.5})", false},
      {R"({"user_id":5})", true},  // exp is checked only when present
      {R"({"USER_ID":5,"exp":1800000000.5})", true},
  };
  for (const Case& c : cases) {
    Result<OrderedJson> claims = platform::parseJson(c.claims);
    ASSERT_TRUE(claims);
    Result<std::string> token = platform::signJwt(*claims, kSecret);
    ASSERT_TRUE(token);
    Result<JWTClaims> got = validateAccessToken(kSecret, *token, kIssued);
    EXPECT_EQ(got.ok(), c.ok) << c.claims;
    if (!c.ok && claims->contains("user_id")) {
      EXPECT_EQ(got.error().message, "invalid token") << c.claims;
    }
  }
  // Any HMAC algorithm under the secret is accepted.
  const std::string input = platform::base64UrlEncode(R"({"alg":"HS512","typ":"JWT"})", false) +
                            "." + platform::base64UrlEncode(R"({"user_id":9})", false);
  // Signed by hand, since signJwt() is given no algorithm here. The HMAC covers the encoded header
  // and payload joined by a dot, exactly as they stand in the token.
  const std::string hs512 =
      input + "." +
      platform::base64UrlEncode(platform::hmac(platform::HashAlgorithm::kSha512, kSecret, input),
                                false);
  Result<JWTClaims> got = validateAccessToken(kSecret, hs512, kIssued);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->user_id, 9);
}

TEST(RandomTokenTest, ShapesAndFreshness) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    Result<std::string> refresh = generateRefreshToken();
    ASSERT_TRUE(refresh);
    // 32 bytes make 44 base64 characters: ten groups of three bytes give 40, and the last two
    // bytes give three characters and one '='.
    EXPECT_EQ(refresh->size(), 44u);
    EXPECT_EQ(refresh->back(), '=');
    EXPECT_EQ(platform::base64UrlDecode(*refresh, true)->size(), 32u);

    Result<std::string> start = generateWebhookToken();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->size(), 32u);
    EXPECT_EQ(start->find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    const std::string invite = generateInviteToken();
    EXPECT_EQ(invite.size(), 64u);
    EXPECT_EQ(invite.find_first_not_of("0123456789abcdef"), std::string::npos);

    seen.insert(*refresh);
    seen.insert(*start);
    seen.insert(invite);
  }
  // 20 rounds of three tokens; a single repeat would leave the set smaller than 60.
  EXPECT_EQ(seen.size(), 60u);
}

}  // namespace
}  // namespace zentrik::core
