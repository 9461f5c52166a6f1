#pragma once

// Market-structure strategies: breaks of the recent range of highs and lows.
// Sources in src/structure/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace qz::indicators {

// "break_of_structure": the close beyond the recent range (the newest
// confirmation_bars candles left out) in the direction that the range itself
// moved against the range before it.
class BreakOfStructureStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "break_of_structure"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "change_of_character": the close beyond the recent range against the trend
// of the trend_bars candles before it.
class ChangeOfCharacterStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "change_of_character"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "smart_money": a break of the last swing_len candles confirmed by the
// close at one of its own order blocks or inside one of its own gaps.
// No stop loss and no metadata.
class SmartMoneyStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "smart_money"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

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
