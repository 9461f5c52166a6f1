#pragma once

// Fibonacci strategies.
// Sources in src/fibonacci/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// {"window": 20, "tolerance": 0.0005}: the defaults of both "fibonacci" types.
core::ParamMap fibonacci_defaults();

// "fibonacci" (plain): retracement levels over the high-low range of the last
// `window` candles; trades the level the close touches, targeting the other
// swing extreme. The registry serves the enhanced type under the same key;
// composites call this one directly.
class FibonacciStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "fibonacci"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "fibonacci" (enhanced): the same retracements plus extensions and a wave
// strength; targets the 1.272 extension and fades a touched extension.
class FibonacciEnhancedStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "fibonacci"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "golden_ratio": retracements and extensions over the swing before the last
// candle, oriented by which extreme came first; the nearest level within
// tolerance, with a two-bar momentum test for extensions.
class GoldenRatioStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "golden_ratio"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
