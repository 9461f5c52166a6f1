#include "qz_core/secret.hpp"

#include "qz_core/hex.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>

namespace qz::core {

Result<std::string> random_secret() {
  std::uint8_t bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected(CoreError::io("the system's random source failed"));
  return encode_hex(bytes);
}

bool secrets_equal(std::string_view given, std::string_view expected) {
  // The length is no secret: every token and key has 64 digits.
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace qz::core
