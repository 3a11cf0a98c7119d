#include "platform/crypto/bcrypt.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/crypto/hash.h"

namespace zentrik::platform {
namespace {

constexpr size_t kHashLength = 60;

bool isBcryptHash(std::string_view hash) {
  if (hash.size() != kHashLength) return false;
  const std::string_view prefix = hash.substr(0, 4);
  return prefix == "$2a$" || prefix == "$2b$" || prefix == "$2y$";
}

// Runs crypt with a per-call work area (about 32 KiB), so concurrent calls share nothing.
std::optional<std::string> runCrypt(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (out == nullptr || out[0] == '*') return std::nullopt;
  return std::string(out);
}

}  // namespace

Result<std::string> bcryptHash(std::string_view password, int cost) {
  if (password.size() > kBcryptMaxPasswordBytes) {
    return errorf("bcrypt: password length exceeds 72 bytes");
  }
  if (password.find('\0') != std::string_view::npos) {
    return errorf("bcrypt: password contains a NUL byte");
  }
  if (cost < 4 || cost > 31) return errorf("bcrypt: cost {} is outside 4..31", cost);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random source makes libcrypt draw the salt from the operating system itself.
  if (crypt_gensalt_rn("$2a$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) == nullptr) {
    return errorf("bcrypt: making a salt failed: {}", std::strerror(errno));
  }
  std::optional<std::string> hash = runCrypt(std::string(password), setting);
  if (!hash || !isBcryptHash(*hash)) return errorf("bcrypt: hashing failed");
  return *hash;
}

bool bcryptVerify(std::string_view hash, std::string_view password) {
  if (!isBcryptHash(hash)) return false;
  if (password.find('\0') != std::string_view::npos) return false;
  // Longer passwords would be refused by crypt; bcrypt never reads past byte 72 anyway.
  if (password.size() > kBcryptMaxPasswordBytes)
    password = password.substr(0, kBcryptMaxPasswordBytes);
  std::optional<std::string> again = runCrypt(std::string(password), std::string(hash));
  return again && constantTimeEquals(*again, hash);
}

}  // namespace zentrik::platform
