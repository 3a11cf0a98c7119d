#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace zentrik::platform {

constexpr size_t kAesGcmKeyBytes = 32;

// Seals a text with AES-256-GCM under a 32-byte key and a fresh random 12-byte nonce. The result
// is standard Base64 of nonce | ciphertext | 16-byte tag, safe to keep in a text column.
Result<std::string> aesGcmEncrypt(std::string_view key, std::string_view plaintext);

// Opens what aesGcmEncrypt sealed; fails for a wrong key, altered or truncated data.
Result<std::string> aesGcmDecrypt(std::string_view key, std::string_view sealed);

}  // namespace zentrik::platform
