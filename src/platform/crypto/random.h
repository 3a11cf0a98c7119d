#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace zentrik::platform {

// `n` bytes from the operating system's secure random source (OpenSSL's DRBG seeded by it).
// Fails only when the source itself fails; callers must not fall back to weaker bytes.
Result<std::string> randomBytes(size_t n);

}  // namespace zentrik::platform
