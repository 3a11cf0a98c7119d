#include "platform/crypto/hash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace zentrik::platform {
namespace {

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

namespace {

const char* digestName(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::kSha384:
      return "SHA384";
    case HashAlgorithm::kSha512:
      return "SHA512";
    case HashAlgorithm::kSha256:
      break;
  }
  return "SHA256";
}

// The last key each thread used, already keyed: one server signs and checks with one secret, and
// setting the key up (fetching the algorithm, hashing the padded key) costs more than the MAC of
// a token. Re-initialising without a key starts the next MAC from the keyed state.
class KeyedMac {
 public:
  KeyedMac() = default;
  KeyedMac(const KeyedMac&) = delete;
  KeyedMac& operator=(const KeyedMac&) = delete;
  ~KeyedMac() { reset(); }

  // Ready for a new message under (algorithm, key); nullptr when OpenSSL refuses.
  EVP_MAC_CTX* ready(HashAlgorithm algorithm, std::string_view key) {
    if (ctx_ && algorithm == algorithm_ && key == key_ &&
        EVP_MAC_init(ctx_, nullptr, 0, nullptr) == 1)
      return ctx_;
    reset();
    static EVP_MAC* const kHmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (kHmac == nullptr) return nullptr;
    ctx_ = EVP_MAC_CTX_new(kHmac);
    if (ctx_ == nullptr) return nullptr;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(digestName(algorithm)), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(ctx_, bytesOf(key), key.size(), params) != 1) {
      reset();
      return nullptr;
    }
    algorithm_ = algorithm;
    key_.assign(key);
    return ctx_;
  }

  void reset() {
    if (ctx_) EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
    if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
  }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
  HashAlgorithm algorithm_ = HashAlgorithm::kSha256;
  std::string key_;
};

}  // namespace

std::string hmac(HashAlgorithm algorithm, std::string_view key, std::string_view data) {
  thread_local KeyedMac keyed;
  EVP_MAC_CTX* ctx = keyed.ready(algorithm, key);
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t n = 0;
  if (ctx == nullptr || EVP_MAC_update(ctx, bytesOf(data), data.size()) != 1 ||
      EVP_MAC_final(ctx, out, &n, sizeof out) != 1) {
    keyed.reset();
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
