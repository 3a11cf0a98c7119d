/*
 * Computes digests and HMACs through OpenSSL's one-shot calls and compares secrets. Results are
 * raw bytes in a std::string, and a failing OpenSSL call yields an empty string, which no real
 * digest can be, so callers detect failure by testing for empty.
 */
#include "platform/crypto/hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace zentrik::platform {
namespace {

// SHA-256 sits after the switch so that the function returns a digest on every path.
const EVP_MD* digestOf(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha384:
      return EVP_sha384();
    case HashAlgorithm::kSha512:
      return EVP_sha512();
    case HashAlgorithm::kSha256:
      break;
  }
  return EVP_sha256();
}

// Never null, even for an empty view, so OpenSSL always sees a key or message.
const unsigned char* bytesOf(std::string_view s) {
  static const unsigned char kEmpty = 0;
  return s.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::string sha256(std::string_view data) {
  // Sized for the largest digest OpenSSL has; `n` receives the length really written, 32 here.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytesOf(data), data.size(), out, &n, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string hmac(HashAlgorithm algorithm, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (HMAC(digestOf(algorithm), bytesOf(key), static_cast<int>(key.size()), bytesOf(data),
           data.size(), out, &n) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  return hmac(HashAlgorithm::kSha256, key, data);
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zentrik::platform
