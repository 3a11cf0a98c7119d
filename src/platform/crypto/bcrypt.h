#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace zentrik::platform {

constexpr int kBcryptDefaultCost = 10;
// bcrypt keys on at most this many bytes of the password.
constexpr size_t kBcryptMaxPasswordBytes = 72;

// A "$2a$" bcrypt hash (60 characters) with a fresh random salt. Fails for a password longer
// than 72 bytes (bcrypt would silently ignore the rest) or holding a NUL byte (the C interface
// would cut it there, so "a\0b" and "a\0c" would share a hash), and for a cost outside 4..31.
// About 50 ms at cost 10: keep it off I/O threads.
Result<std::string> bcryptHash(std::string_view password, int cost = kBcryptDefaultCost);

// Whether `password` matches a "$2a$", "$2b$" or "$2y$" hash; only its first 72 bytes count,
// as bcrypt defines. Any other or malformed hash, and a password holding a NUL byte, never match.
bool bcryptVerify(std::string_view hash, std::string_view password);

}  // namespace zentrik::platform
