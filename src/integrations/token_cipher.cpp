/*
 * Seals and opens tokens with a key that is worked out afresh from the app's settings on each
 * call. Setting, changing or clearing the configured key therefore also affects tokens already
 * stored.
 */
#include "integrations/token_cipher.h"

#include <optional>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"

namespace zentrik::integrations {
namespace {

// Changing the label changes the derived key, and every token stored under the old one becomes
// unreadable.
constexpr std::string_view kDerivedKeyLabel = "zentrik oauth token encryption key v1";

}  // namespace

platform::Result<std::string> tokenEncryptionKey(const core::App& app) {
  const std::string& configured = app.config.token_encryption_key;
  // HMAC-SHA256 yields 32 bytes, the same length that is demanded of a configured key below.
  if (configured.empty()) return platform::hmacSha256(app.jwtSecret, kDerivedKeyLabel);
  std::optional<std::string> key;
  // Hex is tried first because 64 hex digits are also valid Base64 characters, but would decode to
  // 48 bytes and be refused. A 32-byte key in Base64 has 44 characters and skips this step.
  if (configured.size() == 2 * platform::kAesGcmKeyBytes) key = platform::hexDecode(configured);
  if (!key) key = platform::base64Decode(configured);
  if (!key || key->size() != platform::kAesGcmKeyBytes) {
    return platform::errorf(
        "TOKEN_ENCRYPTION_KEY must hold 32 bytes as 64 hex digits or standard Base64");
  }
  return *key;
}

platform::Result<std::string> encryptToken(const core::App& app, std::string_view plaintext) {
  platform::Result<std::string> key = tokenEncryptionKey(app);
  if (!key) return std::move(key).error();
  return platform::aesGcmEncrypt(*key, plaintext);
}

platform::Result<std::string> decryptToken(const core::App& app, std::string_view sealed) {
  platform::Result<std::string> key = tokenEncryptionKey(app);
  if (!key) return std::move(key).error();
  return platform::aesGcmDecrypt(*key, sealed);
}

}  // namespace zentrik::integrations
