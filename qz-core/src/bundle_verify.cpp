/*
 * Decides whether a strategy bundle may be used by this binary, and turns each reason for refusal
 * into text. verify_bundle compares the schema and binary versions, then the expiry time, then
 * proves that the key is a curve point, and finally checks the Ed25519 signature over the body
 * serialized anew. The first failing step ends the run with its own BundleError, so the order of
 * steps decides which error a caller sees. The two text methods of BundleError visit the same
 * stored value, one for messages and one for debug output.
 */
#include "qz_core/bundle.hpp"
#include "qz_core/hex.hpp"
#include "qz_core/semver.hpp"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace qz::core {

namespace {

// The free function is a template argument, so the deleter holds no state and each smart pointer
// stays as small as a raw one. unique_ptr skips the deleter when the pointer is null.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using BnCtx = std::unique_ptr<BN_CTX, Deleter<&BN_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<&BN_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<&EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<&EVP_MD_CTX_free>>;

// Whether the 32 bytes are the encoding of a point on edwards25519
// (RFC 8032, 5.1.3): y below p, and x^2 = (y^2 - 1) / (d y^2 + 1) has a root,
// which must not be zero when the sign bit asks for a negative x. OpenSSL
// only finds a bad key while verifying, where it would look like a bad
// signature.
bool is_edwards_point(const BundleKey& key) {
  BnCtx ctx(BN_CTX_new());
  Bn p(BN_new()), d(BN_new()), y(BN_new()), u(BN_new()), v(BN_new()), t(BN_new()), e(BN_new());
  if (!ctx || !p || !d || !y || !u || !v || !t || !e) return false;
  // The encoding is little-endian, so the top bit of byte 31 is bit 255, the sign of x. It must be
  // cleared in this copy before y is read, or y would come out 2^255 too large.
  std::array<std::uint8_t, 32> bytes = key;
  bool negative_x = (bytes[31] & 0x80) != 0;
  bytes[31] &= 0x7F;
  // p = 2^255 - 19; d = -121665 / 121666 mod p
  if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19)) return false;
  if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get())) return false;
  if (!BN_set_word(t.get(), 121665) || !BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get())) return false;
  // The modular inverse and product left 121665 / 121666 in d; subtracting from p negates it and
  // keeps it in the range 1 to p - 1.
  if (!BN_sub(d.get(), p.get(), d.get())) return false;
  if (!BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), y.get())) return false;
  // A y of p or more would be a second encoding of a smaller value: p + 1 would stand for y = 1.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  BN_ULONG one = 1;
  if (!BN_mod_sqr(t.get(), y.get(), p.get(), ctx.get())) return false;                 // y^2
  if (!BN_copy(u.get(), t.get()) || !BN_sub_word(u.get(), one)) return false;         // y^2 - 1 (y^2 >= 0)
  // Only y = 0 gets here with a negative number: u is -1 and becomes p - 1.
  if (BN_is_negative(u.get()) && !BN_add(u.get(), u.get(), p.get())) return false;
  if (!BN_mod_mul(v.get(), d.get(), t.get(), p.get(), ctx.get()) || !BN_add_word(v.get(), one)) return false;
  // Adding 1 outside the modular call can bring v up to p itself, so it is reduced once more
  // before it is inverted.
  if (!BN_nnmod(v.get(), v.get(), p.get(), ctx.get())) return false;                   // d y^2 + 1, never 0
  // This is y = 1 or y = p - 1. It has to be settled here, because Euler's criterion below yields
  // 0 for x^2 = 0 and would refuse a valid point.
  if (BN_is_zero(u.get())) return !negative_x;                                         // x = 0
  if (!BN_mod_inverse(t.get(), v.get(), p.get(), ctx.get())) return false;
  if (!BN_mod_mul(t.get(), u.get(), t.get(), p.get(), ctx.get())) return false;        // x^2
  // Euler's criterion: x^2 is a square when (x^2)^((p-1)/2) = 1.
  if (!BN_copy(e.get(), p.get()) || !BN_sub_word(e.get(), one) || !BN_rshift1(e.get(), e.get())) return false;
  if (!BN_mod_exp(t.get(), t.get(), e.get(), p.get(), ctx.get())) return false;
  // A non-square gives p - 1 here, so anything but 1 means that no x exists for this y.
  return BN_is_one(t.get());
}

// Any failure counts as a mismatch, including a failed allocation or a key OpenSSL won't load. The
// verify call may return 0 or a negative number on failure, hence the comparison with 1.
bool ed25519_verify(const BundleKey& key, const std::vector<std::uint8_t>& signature, std::string_view message) {
  PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 signs the whole message at once: no digest, one-shot verify.
  if (EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, pkey.get(), nullptr) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// "2026-01-31 00:00:00 UTC", with the fraction as in the canonical form.
std::string display_time(Timestamp t) {
  std::string s = format_rfc3339(t);
  if (auto at = s.find('T'); at != std::string::npos) s[at] = ' ';
  if (!s.empty() && s.back() == 'Z') s.replace(s.size() - 1, 1, " UTC");
  return s;
}

// Quotes the text and escapes quotes and backslashes, so a"b becomes "a\"b". Other characters,
// line breaks included, pass through unchanged.
std::string debug_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Merges several lambdas into one visitor whose call operator is chosen by the type of the
// alternative. The visitors below have no catch-all, so a new error kind needs a lambda in both of
// them.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// clang 16 does not deduce aggregate template arguments by itself.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

namespace {

constexpr bool is_key_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (hex_digit_value(c) < 0) return false;
  }
  return true;
}
static_assert(is_key_hex(kBundlePublicKeyHex), "KAVRIX_BUNDLE_PUBLIC_KEY must be 64 hexadecimal digits");

}  // namespace

// value() throws when it holds an error; the compile-time check above is what lets it be called
// here without a test.
BundleKey builtin_bundle_key() { return bundle_key_from_hex(kBundlePublicKeyHex).value(); }

std::expected<BundleKey, std::string> bundle_key_from_hex(std::string_view hex) {
  auto bytes = decode_hex(hex);
  if (!bytes) return std::unexpected(bytes.error());
  // The copy below does no bounds check of its own, so the length must be settled first.
  if (bytes->size() != 32) return std::unexpected("expected 32 bytes");
  BundleKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::string BundleError::to_string() const {
  return std::visit(
      Overload{
          [](const UnsupportedSchema& e) {
            return fmt::format("schema_version {} not supported (binary supports {})", e.schema_version,
                               kSupportedSchemaVersion);
          },
          [](const BinaryTooOld& e) {
            return fmt::format("bundle requires binary >= {}, this binary is {}", e.required, e.current);
          },
          [](const Expired& e) { return "bundle expired at " + display_time(e.expires_at); },
          [](const InvalidSignatureHex& e) { return "invalid signature hex: " + e.detail; },
          [](const BadSignature&) { return std::string("signature verification failed"); },
          [](const InvalidVerifyKey&) { return std::string("invalid verify key"); },
          [](const Serialize& e) { return "body serialization failed: " + e.error.to_string(); },
          [](const InvalidBinaryVersion& e) { return "invalid binary version: " + e.version; },
          [](const InvalidBundleVersion& e) { return "invalid bundle min_binary_version: " + e.version; },
      },
      value_);
}

std::string BundleError::debug_string() const {
  return std::visit(
      Overload{
          [](const UnsupportedSchema& e) { return fmt::format("UnsupportedSchema({})", e.schema_version); },
          [](const BinaryTooOld& e) {
            // Doubled braces are fmt's escape for literal ones: the result reads BinaryTooOld {
            // required: "1.2.0", current: "1.1.0" }.
            return fmt::format("BinaryTooOld {{ required: {}, current: {} }}", debug_text(e.required),
                               debug_text(e.current));
          },
          [](const Expired& e) { return fmt::format("Expired({})", format_rfc3339(e.expires_at)); },
          [](const InvalidSignatureHex& e) { return fmt::format("InvalidSignatureHex({})", debug_text(e.detail)); },
          [](const BadSignature&) { return std::string("BadSignature"); },
          [](const InvalidVerifyKey&) { return std::string("InvalidVerifyKey"); },
          [](const Serialize& e) {
            return fmt::format("Serialize(Error({}, line: {}, column: {}))", debug_text(e.error.message),
                               e.error.pos.line, e.error.pos.column);
          },
          [](const InvalidBinaryVersion& e) { return fmt::format("InvalidBinaryVersion({})", debug_text(e.version)); },
          [](const InvalidBundleVersion& e) { return fmt::format("InvalidBundleVersion({})", debug_text(e.version)); },
      },
      value_);
}

// Only an empty success result says that the signature matched. The earlier errors are drawn from
// body fields before the signature has been looked at.
std::expected<void, BundleError> verify_bundle(const StrategyBundle& bundle, const BundleKey& key, Timestamp now,
                                               std::string_view app_version) {
  const BundleBody& body = bundle.body;
  // The schema must match exactly, so an older one is refused just like a newer one.
  if (body.schema_version != kSupportedSchemaVersion) {
    return std::unexpected(BundleError::UnsupportedSchema{body.schema_version});
  }
  auto current = SemVer::parse(app_version);
  if (!current) return std::unexpected(BundleError::InvalidBinaryVersion{std::string(app_version)});
  auto required = SemVer::parse(body.min_binary_version);
  if (!required) return std::unexpected(BundleError::InvalidBundleVersion{body.min_binary_version});
  if (*current < *required) {
    return std::unexpected(BundleError::BinaryTooOld{body.min_binary_version, std::string(app_version)});
  }
  // A bundle whose expiry equals now is still accepted; it expires only once now is later.
  if (body.expires_at < now) return std::unexpected(BundleError::Expired{body.expires_at});
  if (!is_edwards_point(key)) return std::unexpected(BundleError::InvalidVerifyKey{});
  auto signature = decode_hex(bundle.signature);
  if (!signature) return std::unexpected(BundleError::InvalidSignatureHex{signature.error()});
  if (signature->size() != 64) return std::unexpected(BundleError::InvalidSignatureHex{"expected 64 bytes"});
  // The signature covers the bytes serialize() produces, not the text the bundle was read from. A
  // change to that output, even in spacing or field order, makes signatures over the former bytes
  // fail.
  auto message = body.serialize();
  if (!message) return std::unexpected(BundleError::Serialize{message.error()});
  if (!ed25519_verify(key, *signature, *message)) return std::unexpected(BundleError::BadSignature{});
  return {};
}

}  // namespace qz::core
