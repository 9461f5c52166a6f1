#pragma once

// Oscillator strategies: one threshold or crossing rule over one oscillator
// of the newest candles. Sources in src/oscillators/<registry key>.cpp.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// "rsi": plain-mean RSI of the last period changes against oversold and
// overbought levels, or crossings of 50 in momentum mode.
class RsiStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "rsi"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
