#pragma once

#include <string>
#include <string_view>

namespace zentrik::platform {

enum class HashAlgorithm { kSha256, kSha384, kSha512 };

// Raw digests (32, 48 or 64 bytes); encode them with hexEncode or base64 where text is needed.
std::string sha256(std::string_view data);
std::string hmac(HashAlgorithm algorithm, std::string_view key, std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);

// Compares two secrets in time that depends only on their lengths, never on where they differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace zentrik::platform
