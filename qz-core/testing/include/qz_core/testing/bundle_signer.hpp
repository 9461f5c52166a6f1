#pragma once

// Signs bundles in tests with an Ed25519 key made at run time; no signing key
// is ever stored with the code.

#include "qz_core/bundle.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qz::core::testing {

class BundleSigner {
public:
  BundleSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("ED25519 key generation failed");
    std::size_t len = public_key_.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &len) != 1 || len != public_key_.size()) {
      throw std::runtime_error("reading the public key failed");
    }
  }

  const BundleKey& public_key() const { return public_key_; }

  // Lower-case hex of the signature over `message`.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    if (!ctx || EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key_.get(), nullptr) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t k = 0; k < len; ++k) {
      hex += digits[sig[k] >> 4];
      hex += digits[sig[k] & 0xF];
    }
    return hex;
  }

  // The bundle of `body` with a signature over its canonical form.
  StrategyBundle sign(BundleBody body) const {
    std::string signature = sign(body.serialize().value());
    return StrategyBundle{std::move(body), std::move(signature)};
  }

private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  BundleKey public_key_{};
};

}  // namespace qz::core::testing
