// The strict bundle reader and the signature check, with a fixed test key
// (its private half is not kept anywhere; the seed bundle was signed once).

#include "qz_core/bundle.hpp"
#include "qz_core/time.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core = qz::core;

namespace {

const core::BundleKey& test_key() {
  static const core::BundleKey key =
      core::bundle_key_from_hex("e2351214f0c14acf5f65dba0cb3a09b1344ae61adb85e5121edda5baabe4abcf").value();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bundle = core::parse_strategy_bundle(text);
  if (!bundle) {
    (void)bundle.error().to_string();
    return 0;
  }
  // A bundle we read writes out as text that reads back to the same bundle.
  auto again = core::parse_strategy_bundle(core::json::to_string(bundle->to_value()));
  if (!again || !(*again == *bundle)) __builtin_trap();

  const auto now = core::parse_rfc3339("2026-06-01T00:00:00Z").value();
  auto verified = core::verify_bundle(*bundle, test_key(), now);
  if (!verified) {
    (void)verified.error().to_string();
    (void)verified.error().debug_string();
  }
  return 0;
}
