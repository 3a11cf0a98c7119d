#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::platform {

// A compact JSON Web Token signed with HMAC-SHA256 under `key`: header {"alg":"HS256","typ":"JWT"},
// the claims written in their own order, each part base64url without padding.
Result<std::string> signJwt(const OrderedJson& claims, std::string_view key);

// Checks a compact token and returns its claims. The header's "alg" must be HS256, HS384 or HS512
// and the signature must verify under `key` with that hash; any other alg (RS256, "none", ...)
// fails with "unexpected signing method: <alg>". Then, when present, `exp` must lie after `now`
// ("token is expired", no leeway) and `nbf` must not lie after it ("token is not valid yet"); both
// count in whole seconds, fractions cut off. `iat` is not checked. Malformed input fails with a
// text starting "token is malformed".
Result<OrderedJson> verifyJwt(std::string_view token, std::string_view key, Instant now);
Result<OrderedJson> verifyJwt(std::string_view token, std::string_view key);

// A numeric claim (a time in seconds) as whole seconds: an integer as it is, a fraction rounded
// down; nullopt for anything else or a value beyond int64_t.
std::optional<int64_t> claimWholeSeconds(const OrderedJson& value);

// The integer claim `name` (matched as a record field is, see findField); nullopt when it is
// absent or not an integer that int64_t holds.
std::optional<int64_t> claimInt64(const OrderedJson& claims, std::string_view name);

}  // namespace zentrik::platform
