#pragma once

#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/result.h"

namespace zentrik::integrations {

// OAuth tokens of outside services are kept in the database only sealed with AES-256-GCM. The key
// is the setting TOKEN_ENCRYPTION_KEY (32 bytes written as 64 hex digits or as standard Base64);
// when that is unset it is derived from the token-signing secret (HMAC-SHA256 of a fixed label),
// so a changed JWT_SECRET also makes stored tokens unreadable. A key setting that does not decode
// to 32 bytes fails every call rather than falling back to another key.
platform::Result<std::string> tokenEncryptionKey(const core::App& app);

// Sealed text for a text column; never logged.
platform::Result<std::string> encryptToken(const core::App& app, std::string_view plaintext);
platform::Result<std::string> decryptToken(const core::App& app, std::string_view sealed);

}  // namespace zentrik::integrations
