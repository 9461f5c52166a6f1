#pragma once

// Market-structure strategies: breaks of the recent range of highs and lows.
// Sources in src/structure/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace qz::indicators {

// The sweep test of the last candle against the lookback candles that end
// two before it: a wick through the swing low (high) of at least wick_ratio
// of the candle's range, closing back inside, buys (sells); otherwise a
// hold. Absent with fewer than lookback + 2 candles or a last candle without
// range. Pure; the Elliott-wave sweep trigger calls it too.
std::optional<core::TradeSignal> evaluate_liquidity_sweep(std::span<const core::Candle> candles,
                                                          std::size_t lookback, double wick_ratio);

// "liquidity_sweep": evaluate_liquidity_sweep as a strategy, without metadata.
class LiquiditySweepStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "liquidity_sweep"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
