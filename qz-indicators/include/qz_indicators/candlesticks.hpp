#pragma once

// Candlestick-pattern strategies.
// Sources in src/candlesticks/<registry key>.cpp; the registration table includes this header.
//
// A candle's body is |close - open|, its range high - low, its upper wick
// high - max(open, close) and its lower wick min(open, close) - low.

#include "qz_core/candle.hpp"
#include "qz_core/strategy.hpp"

namespace qz::indicators {

// "engulfing_pattern": an engulfing on the last two candles, else a hammer or
// shooting star on the last one; earlier engulfings are only listed.
class EngulfingPatternStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "engulfing_pattern"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// The engulfing tests for an earlier candle and the one after it. A flat
// earlier candle (close = open) can be engulfed bearishly, never bullishly.
bool bullish_engulfing(const core::Candle& earlier, const core::Candle& later);
bool bearish_engulfing(const core::Candle& earlier, const core::Candle& later);

// "pin_bar_hammer": a long-wicked small-bodied last candle, traded with a
// stop and target when it makes a new swing extreme.
class PinBarHammerStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "pin_bar_hammer"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "morning_evening_star": a long first body, a small middle body and a third
// candle that closes back past the first body's middle.
class MorningEveningStarStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "morning_evening_star"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "inside_bar_nr4": an inside bar or the narrowest range of the last
// nr_lookback candles, and the close's break of the mother bar.
class InsideBarNr4Strategy final : public core::Strategy {
public:
  std::string_view name() const override { return "inside_bar_nr4"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
