#pragma once

// The signed strategy bundle: its records, the strict reader, the canonical
// form whose bytes are signed, and verification.

#include "qz_core/build_settings.hpp"
#include "qz_core/json.hpp"
#include "qz_core/time.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qz::core {

// Maps order their keys by bytes (std::string compares as unsigned char),
// which is the order of every written form.

struct RsiWaveCellParams {
  double rsi_threshold = 0.0;
  double rr = 0.0;
  double min_confidence = 0.0;
  std::uint8_t setup_filter = 0;
  double sl_atr_k = 0.0;
  double fixed_sl_pips = 0.0;
  std::optional<std::string> setup_filter_name;
  bool operator==(const RsiWaveCellParams&) const = default;
};

struct ForexSurvivor {
  std::string strategy;
  std::optional<std::string> confirm_strategy;
  std::string timeframe;
  double pf = 0.0;
  std::uint32_t trades = 0;
  double win_rate = 0.0;
  std::optional<std::string> note;
  bool operator==(const ForexSurvivor&) const = default;
};

// Parameter name to value; in JSON the map is the record's whole object.
struct GoldEwRsiParams {
  std::map<std::string, double> params;
  bool operator==(const GoldEwRsiParams&) const = default;
};

struct BundleBody {
  std::uint32_t schema_version = 0;
  std::string min_binary_version;
  std::uint64_t bundle_version = 0;
  Timestamp generated_at{};
  Timestamp expires_at{};
  std::map<std::string, RsiWaveCellParams> cell_params;
  std::map<std::string, RsiWaveCellParams> survivor_cell_params;
  std::map<std::string, ForexSurvivor> forex_survivors;
  std::vector<std::string> rsi_wave_exclusions;
  GoldEwRsiParams gold_ewrsi_params;

  // Fields in declaration order, map keys in byte order, optional fields
  // that are none left out, timestamps as RFC 3339 UTC text.
  json::Value to_value() const;
  // The canonical bytes that are signed: to_value() written compactly. Fails
  // only for a text that is not valid UTF-8 (possible only for a body built
  // in memory), since writing it would change the signed bytes.
  std::expected<std::string, json::Error> serialize() const;

  bool operator==(const BundleBody&) const = default;
};

struct StrategyBundle {
  BundleBody body;
  std::string signature;  // 128 hexadecimal digits

  json::Value to_value() const;  // {"body":…,"signature":…}

  bool operator==(const StrategyBundle&) const = default;
};

// Reads a bundle from UTF-8 JSON text: unknown keys skipped, a field given
// twice refused, records also as arrays of all their values. Errors carry the
// position where reading stopped (Error::to_string()).
std::expected<StrategyBundle, json::Error> parse_strategy_bundle(std::string_view text);

// ---- verification ----

inline constexpr std::uint32_t kSupportedSchemaVersion = 1;

using BundleKey = std::array<std::uint8_t, 32>;  // Ed25519 public key (RFC 8032 encoding)

// The key built into the application (the KAVRIX_BUNDLE_PUBLIC_KEY setting).
BundleKey builtin_bundle_key();
// A key from 64 hexadecimal digits, for a key given at run time.
std::expected<BundleKey, std::string> bundle_key_from_hex(std::string_view hex);

class BundleError {
public:
  struct UnsupportedSchema {
    std::uint32_t schema_version;
    bool operator==(const UnsupportedSchema&) const = default;
  };
  struct BinaryTooOld {
    std::string required;
    std::string current;
    bool operator==(const BinaryTooOld&) const = default;
  };
  struct Expired {
    Timestamp expires_at;
    bool operator==(const Expired&) const = default;
  };
  struct InvalidSignatureHex {
    std::string detail;
    bool operator==(const InvalidSignatureHex&) const = default;
  };
  struct BadSignature {
    bool operator==(const BadSignature&) const = default;
  };
  struct InvalidVerifyKey {
    bool operator==(const InvalidVerifyKey&) const = default;
  };
  struct Serialize {
    json::Error error;
    bool operator==(const Serialize&) const = default;
  };
  struct InvalidBinaryVersion {
    std::string version;
    bool operator==(const InvalidBinaryVersion&) const = default;
  };
  struct InvalidBundleVersion {
    std::string version;
    bool operator==(const InvalidBundleVersion&) const = default;
  };
  using Variant = std::variant<UnsupportedSchema, BinaryTooOld, Expired, InvalidSignatureHex, BadSignature,
                               InvalidVerifyKey, Serialize, InvalidBinaryVersion, InvalidBundleVersion>;

  template <class V>
    requires std::constructible_from<Variant, V>
  BundleError(V v) : value_(std::move(v)) {}

  const Variant& value() const { return value_; }
  template <class V>
  const V* get() const { return std::get_if<V>(&value_); }

  // "bundle expired at 2026-01-31 00:00:00 UTC", …
  std::string to_string() const;
  // The variant name and its payload: "UnsupportedSchema(2)",
  // "BinaryTooOld { required: \"0.1.1\", current: \"0.1.0\" }", "BadSignature".
  std::string debug_string() const;

  bool operator==(const BundleError&) const = default;

private:
  Variant value_;
};

// Decides whether a bundle may be used, checks in a fixed order: schema,
// application version, min_binary_version, version order, expiry against
// `now`, the key, the signature's hex, the canonical form, the signature.
std::expected<void, BundleError> verify_bundle(const StrategyBundle& bundle, const BundleKey& key, Timestamp now,
                                               std::string_view app_version = kAppVersion);

}  // namespace qz::core
