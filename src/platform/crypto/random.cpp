/*
 * Fills a string with random bytes from OpenSSL and turns a generator failure into an error
 * carrying OpenSSL's own message.
 */
#include "platform/crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace zentrik::platform {

Result<std::string> randomBytes(size_t n) {
  // RAND_bytes takes its length as an int, so a larger count would not survive the cast below.
  if (n > static_cast<size_t>(INT_MAX)) return errorf("random: {} bytes is too many at once", n);
  std::string out(n, '\0');
  if (n == 0) return out;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return errorf("random source failed: {}", text);
  }
  return out;
}

}  // namespace zentrik::platform
