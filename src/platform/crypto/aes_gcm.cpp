/*
 * Encrypts and decrypts text with AES-256-GCM under a 32-byte key. The sealed form is base64 over
 * a 12-byte nonce, the ciphertext and a 16-byte tag, in that order, and both functions rely on
 * this layout. Decryption gives out text only after the tag has been verified.
 */
#include "platform/crypto/aes_gcm.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <optional>

#include "platform/crypto/encoding.h"
#include "platform/crypto/random.h"

namespace zentrik::platform {
namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// Lets the unique_ptr free the OpenSSL context on every return path, errors included.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<std::string> aesGcmEncrypt(std::string_view key, std::string_view plaintext) {
  if (key.size() != kAesGcmKeyBytes) return errorf("aes-gcm: key must be 32 bytes");
  // OpenSSL takes lengths as int, so this keeps the cast below from overflowing.
  if (plaintext.size() > static_cast<size_t>(INT_MAX) - 64) return errorf("aes-gcm: text too long");
  // GCM loses its protection if a nonce repeats under one key, so each call draws a new one and
  // stores it in front.
  Result<std::string> nonce = randomBytes(kNonceBytes);
  if (!nonce) return wrap("aes-gcm: ", std::move(nonce).error());

  Ctx ctx(EVP_CIPHER_CTX_new());
  std::string out = *nonce;
  // GCM ciphertext is as long as its plaintext: 5 bytes of text give 12 + 5 + 16 = 33.
  out.resize(kNonceBytes + plaintext.size() + kTagBytes);
  int n = 0;
  int tail = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(*nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes(out) + kNonceBytes, &n, bytes(plaintext),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes(out) + kNonceBytes + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          bytes(out) + kNonceBytes + plaintext.size()) != 1) {
    return errorf("aes-gcm: encryption failed");
  }
  return base64Encode(out);
}

Result<std::string> aesGcmDecrypt(std::string_view key, std::string_view sealed) {
  if (key.size() != kAesGcmKeyBytes) return errorf("aes-gcm: key must be 32 bytes");
  std::optional<std::string> raw = base64Decode(sealed);
  // Exactly 28 bytes is valid and means an empty text; the check also keeps the subtractions below
  // from wrapping.
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return errorf("aes-gcm: malformed data");
  const std::string_view all(*raw);
  const std::string_view nonce = all.substr(0, kNonceBytes);
  const std::string_view body = all.substr(kNonceBytes, all.size() - kNonceBytes - kTagBytes);
  // A copy, because the control call takes a non-const pointer.
  std::string tag(all.substr(all.size() - kTagBytes));

  Ctx ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  int n = 0;
  int tail = 0;
  // The tag has to be set before the final call, which is where it is compared. Until then the
  // bytes in out are unverified, so a failure discards them.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(out), &n, bytes(body), static_cast<int>(body.size())) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + n, &tail) != 1) {
    return errorf("aes-gcm: message authentication failed");
  }
  return out;
}

}  // namespace zentrik::platform
