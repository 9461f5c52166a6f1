/*
 * Makes secrets of 32 random bytes written as 64 hex digits, and checks a given secret against the
 * expected one.
 */
#include "kavrix_desktop/shell/secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace kavrix::desktop {

qz::core::Result<std::string> random_secret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    return std::unexpected(qz::core::CoreError::io("the system's random source failed"));
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    // High half first: the byte 0x3f becomes "3f".
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

bool secrets_equal(std::string_view given, std::string_view expected) {
  // The length is no secret: every token and key has 64 digits.
  if (given.size() != expected.size() || expected.empty()) return false;
  // The time taken does not tell where the first difference lies. Both sides must have the same
  // size, as checked above.
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace kavrix::desktop
