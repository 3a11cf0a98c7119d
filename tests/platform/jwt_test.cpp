#include "platform/crypto/jwt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"

namespace zentrik::platform {
namespace {

using std::chrono::seconds;

const std::string kKey = "test-secret";

// Tokens made with Python's hmac module, claims {"user_id":42,"exp":1700086400,"iat":1700000000}.
const std::string kHs256 =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJ1c2VyX2lkIjo0MiwiZXhwIjoxNzAwMDg2NDAwLCJpYXQiOjE3MDAwMDAwMDB9."
    "kDa-IBNGYDFo5KlkbN8ORjGxpboLWXdMLr904FwJgDQ";
const std::string kHs384 =
    "eyJhbGciOiJIUzM4NCIsInR5cCI6IkpXVCJ9."
    "eyJ1c2VyX2lkIjo0MiwiZXhwIjoxNzAwMDg2NDAwLCJpYXQiOjE3MDAwMDAwMDB9."
    "AiA9ylnAyltVb1Rb1AWQYwo3ZbE7VtHlRgnZwOPA0j_5dWhrNVPnIHhuq00JLmWL";
// Header members in the other order, claims too.
const std::string kHs512 =
    "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzUxMiJ9."
    "eyJpYXQiOjE3MDAwMDAwMDAsInVzZXJfaWQiOjQyLCJleHAiOjE3MDAwODY0MDB9."
    "JxXBcZJR-aivdCPWsAUp_QgK2NHGETIDOpQg_nbi6Q9b57oRqrBrM7xzkJ1NbfDFYzyWNp4s2Cz2ue7a5I91AQ";

Instant unix(int64_t s) { return Instant(seconds(s)); }

std::string b64(std::string_view s) { return base64UrlEncode(s, false); }

// A token with any header, signed with HS256 under `key` whatever the header claims.
std::string forge(std::string_view header, std::string_view claims, std::string_view key) {
  std::string input = b64(header) + "." + b64(claims);
  return input + "." + b64(hmacSha256(key, input));
}

TEST(JwtTest, SignsExactlyAsOtherImplementationsDo) {
  OrderedJson claims = {{"user_id", 42}, {"exp", 1700086400}, {"iat", 1700000000}};
  EXPECT_EQ(*signJwt(claims, kKey), kHs256);
  // Claims are written with the JSON writer's escapes.
  Result<std::string> escaped = signJwt(OrderedJson{{"note", "<a&b>"}, {"n", 5}}, kKey);
  ASSERT_TRUE(escaped);
  const size_t dot = escaped->find('.');
  EXPECT_EQ(base64UrlDecode(escaped->substr(dot + 1, escaped->rfind('.') - dot - 1), false),
            R"({"note":"\u003ca\u0026b\u003e","n":5})");
  EXPECT_FALSE(signJwt(OrderedJson::array(), kKey));
}

TEST(JwtTest, AcceptsEveryHmacAlgorithmUnderTheKey) {
  for (const std::string& token : {kHs256, kHs384, kHs512}) {
    Result<OrderedJson> claims = verifyJwt(token, kKey, unix(1700000000));
    ASSERT_TRUE(claims) << claims.error().message;
    EXPECT_EQ((*claims)["user_id"], 42);
  }
}

TEST(JwtTest, RefusesForeignAlgorithmsTamperingAndOtherKeys) {
  const Instant now = unix(1700000000);
  const std::string claims = R"({"user_id":42,"exp":1700086400})";
  struct Case {
    std::string name;
    std::string token;
    std::string error;
  };
  std::string tampered = kHs256;
  tampered[tampered.find('.') + 5] ^= 1;
  const std::string payload_part = kHs256.substr(kHs256.find('.') + 1);
  const std::vector<Case> cases = {
      {"none", b64(R"({"alg":"none"})") + "." + b64(claims) + ".",
       "unexpected signing method: none"},
      {"RS256", forge(R"({"alg":"RS256","typ":"JWT"})", claims, kKey),
       "unexpected signing method: RS256"},
      {"lower-case", forge(R"({"alg":"hs256"})", claims, kKey), "unexpected signing method: hs256"},
      {"no alg", forge(R"({"typ":"JWT"})", claims, kKey), "unexpected signing method: <nil>"},
      {"other key", forge(R"({"alg":"HS256"})", claims, "other-secret"),
       "token signature is invalid: signature is invalid"},
      {"tampered", tampered, ""},
      {"alg swapped", b64(R"({"alg":"HS512","typ":"JWT"})") + "." + payload_part,
       "token signature is invalid: signature is invalid"},
      {"no signature", kHs256.substr(0, kHs256.rfind('.') + 1),
       "token signature is invalid: signature is invalid"},
      {"two parts", kHs256.substr(0, kHs256.rfind('.')),
       "token is malformed: token contains an invalid number of segments"},
      {"four parts", kHs256 + ".x",
       "token is malformed: token contains an invalid number of segments"},
      {"padded part", kHs256 + "=", "token is malformed: could not base64 decode signature"},
      {"header not JSON", b64("nope") + "." + b64(claims) + ".sig",
       "token is malformed: could not JSON decode header"},
      {"claims not an object", forge(R"({"alg":"HS256"})", "[1]", kKey),
       "token is malformed: could not JSON decode claims"},
      {"exp not a number", forge(R"({"alg":"HS256"})", R"({"exp":"1700086400"})", kKey),
       "token is malformed: exp is not a number"},
      {"empty", "", "token is malformed: token contains an invalid number of segments"},
  };
  for (const Case& c : cases) {
    Result<OrderedJson> got = verifyJwt(c.token, kKey, now);
    ASSERT_FALSE(got) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
}

TEST(JwtTest, ExpiryAndNotBeforeInWholeSecondsWithoutLeeway) {
  const std::string exp_token = forge(R"({"alg":"HS256"})", R"({"exp":1700000100.9})", kKey);
  const auto at = [](int64_t s, int64_t micros) {
    return Instant(seconds(s)) + std::chrono::microseconds(micros);
  };
  EXPECT_TRUE(verifyJwt(exp_token, kKey, at(1700000099, 999999)));
  EXPECT_EQ(verifyJwt(exp_token, kKey, at(1700000100, 0)).error().message,
            "token has invalid claims: token is expired");
  EXPECT_FALSE(verifyJwt(exp_token, kKey, at(1700000100, 500000)));

  const std::string nbf_token = forge(R"({"alg":"HS256"})", R"({"nbf":1700000100})", kKey);
  EXPECT_EQ(verifyJwt(nbf_token, kKey, at(1700000099, 999999)).error().message,
            "token has invalid claims: token is not valid yet");
  EXPECT_TRUE(verifyJwt(nbf_token, kKey, at(1700000100, 0)));

  // No exp: never expires; iat in the future is not checked; null counts as absent.
  const std::string open = forge(R"({"alg":"HS256"})", R"({"iat":9999999999,"exp":null})", kKey);
  EXPECT_TRUE(verifyJwt(open, kKey, at(1700000000, 0)));
  EXPECT_TRUE(
      verifyJwt(forge(R"({"alg":"HS256"})", R"({"exp":1e300})", kKey), kKey, at(1700000000, 0)));
  EXPECT_FALSE(
      verifyJwt(forge(R"({"alg":"HS256"})", R"({"exp":-1})", kKey), kKey, at(1700000000, 0)));
}

}  // namespace
}  // namespace zentrik::platform
