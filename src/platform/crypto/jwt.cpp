/*
 * Builds and checks three-part HMAC-signed tokens, and reads integer claims out of decoded JSON.
 * The signer writes one algorithm, while the verifier lets the token's header choose among three
 * SHA-2 variants. Verification splits the text, decodes header and claims, checks the signature
 * and only then looks at the time claims, so an expiry error implies a matching signature. Token
 * failures come back as error text, whereas the integer readers answer nullopt.
 */
#include "platform/crypto/jwt.h"

#include <cmath>
#include <limits>
#include <optional>

#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/numbers.h"

namespace zentrik::platform {
namespace {

// The header is fixed: the signer only ever writes HS256.
constexpr std::string_view kHs256Header = R"({"alg":"HS256","typ":"JWT"})";

// The match is exact and case-sensitive: "hs256" or "none" gives nullopt, which verifyJwt turns
// into a refusal.
std::optional<HashAlgorithm> hmacAlgorithm(std::string_view alg) {
  if (alg == "HS256") return HashAlgorithm::kSha256;
  if (alg == "HS384") return HashAlgorithm::kSha384;
  if (alg == "HS512") return HashAlgorithm::kSha512;
  return std::nullopt;
}

Result<OrderedJson> decodePart(std::string_view part, std::string_view what) {
  std::optional<std::string> raw = base64UrlDecode(part, false);
  if (!raw) return errorf("token is malformed: could not base64 decode {}", what);
  Result<OrderedJson> json = parseJson(*raw);
  // Valid JSON that is not an object, such as `[1]`, fails too, so callers can look up members
  // without checking the type again.
  if (!json || !json->is_object())
    return errorf("token is malformed: could not JSON decode {}", what);
  return json;
}

// Whole seconds of a NumericDate claim, rounded down; nullopt when the claim is absent or null.
// Comparing whole seconds with the floor of `now` is exact: now < E  <=>  floor(now) < E.
Result<std::optional<double>> numericDate(const OrderedJson& claims, const char* name) {
  // Claim names decode like any record field, so "EXP" counts as `exp`.
  const OrderedJson* it = findField(claims, name);
  if (it == nullptr) return std::optional<double>();
  if (!it->is_number()) return errorf("token is malformed: {} is not a number", name);
  const double v = it->get<double>();
  if (!std::isfinite(v)) return errorf("token is malformed: {} is not a number", name);
  // An `exp` of 100.9 is held as 100, so the token counts as expired from second 100 on.
  return std::optional<double>(std::floor(v));
}

}  // namespace

Result<std::string> signJwt(const OrderedJson& claims, std::string_view key) {
  if (!claims.is_object()) return errorf("jwt: claims must be an object");
  std::string input = base64UrlEncode(kHs256Header, false);
  input += '.';
  input += base64UrlEncode(marshalJson(claims), false);
  // The MAC must be taken here, while `input` holds just "header.claims"; the signature is
  // appended to the same string afterwards.
  const std::string mac = hmacSha256(key, input);
  if (mac.empty()) return errorf("jwt: signing failed");
  input += '.';
  input += base64UrlEncode(mac, false);
  return input;
}

Result<OrderedJson> verifyJwt(std::string_view token, std::string_view key, Instant now) {
  const size_t first = token.find('.');
  // With no first dot `second` becomes npos as well, so one test below covers both zero and one
  // dot. For "a.b.c" the dots are at 1 and 3, and the claims are one character from index 2.
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return errorf("token is malformed: token contains an invalid number of segments");
  }
  const std::string_view header_part = token.substr(0, first);
  const std::string_view claims_part = token.substr(first + 1, second - first - 1);
  const std::string_view signature_part = token.substr(second + 1);

  // The header the signer writes needs no decoding: it can only say HS256.
  static const std::string kHs256HeaderPart = base64UrlEncode(kHs256Header, false);
  // Stays empty for a refused algorithm. That error waits until the claims are decoded, so
  // malformed claims are reported first.
  std::optional<HashAlgorithm> hash;
  std::string refused_method;
  if (header_part == kHs256HeaderPart) {
    hash = HashAlgorithm::kSha256;
  } else {
    Result<OrderedJson> header = decodePart(header_part, "header");
    if (!header) return header;
    auto alg = header->find("alg");
    if (alg == header->end() || !alg->is_string()) {
      refused_method = alg == header->end() ? std::string("<nil>") : marshalJson(*alg);
    } else {
      refused_method = alg->get<std::string>();
      hash = hmacAlgorithm(refused_method);
    }
  }
  Result<OrderedJson> claims = decodePart(claims_part, "claims");
  if (!claims) return claims;
  if (!hash) return errorf("unexpected signing method: {}", refused_method);

  std::optional<std::string> signature = base64UrlDecode(signature_part, false);
  if (!signature) return errorf("token is malformed: could not base64 decode signature");
  // Covers the token text as received, since writing the parsed JSON out again could change its
  // bytes.
  const std::string expected = hmac(*hash, key, token.substr(0, second));
  // hmac returns an empty string on failure, and two empty strings compare equal, so without the
  // first test a failed MAC would accept an empty signature.
  if (expected.empty() || !constantTimeEquals(expected, *signature)) {
    return errorf("token signature is invalid: signature is invalid");
  }

  const double now_seconds =
      static_cast<double>(std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
  Result<std::optional<double>> exp = numericDate(*claims, "exp");
  if (!exp) return std::move(exp).error();
  // `exp` is exclusive and `nbf` inclusive: at second 100, `exp` 100 is expired but `nbf` 100 is
  // already valid.
  if (*exp && !(now_seconds < **exp)) return errorf("token has invalid claims: token is expired");
  Result<std::optional<double>> nbf = numericDate(*claims, "nbf");
  if (!nbf) return std::move(nbf).error();
  if (*nbf && now_seconds < **nbf) {
    return errorf("token has invalid claims: token is not valid yet");
  }
  return claims;
}

Result<OrderedJson> verifyJwt(std::string_view token, std::string_view key) {
  return verifyJwt(token, key, now());
}

// An absent claim and one that asInt64 refuses both give nullopt; callers cannot tell them apart.
std::optional<int64_t> claimInt64(const OrderedJson& claims, std::string_view name) {
  const OrderedJson* value = findField(claims, name);
  if (value == nullptr) return std::nullopt;
  Result<int64_t> n = asInt64(*value, name);
  if (!n) return std::nullopt;
  return *n;
}

std::optional<int64_t> claimWholeSeconds(const OrderedJson& value) {
  // Tested before the signed case because is_number_integer is also true for unsigned values, and
  // those above the int64 maximum would not fit.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  // Flooring first matters below zero: -1.5 becomes -2, where truncation alone would give -1.
  if (value.is_number_float()) return truncateToInt64(std::floor(value.get<double>()));
  return std::nullopt;
}

}  // namespace zentrik::platform
