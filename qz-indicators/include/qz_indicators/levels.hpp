#pragma once

// Price-level strategies.
// Sources in src/levels/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// {"tolerance": 0.0005}: the defaults of "pivot_points" and "camarilla".
core::ParamMap previous_candle_level_defaults();

// "pivot_points": the classic floor pivot with three supports and three
// resistances from the previous candle.
class PivotPointsStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "pivot_points"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "camarilla": eight Camarilla levels from the previous candle's close and range.
class CamarillaStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "camarilla"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "previous_ohlc_levels": high, low, close and pivot of the `lookback` candles
// before the last one.
class PreviousOhlcLevelsStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "previous_ohlc_levels"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "round_number_levels": the nearest multiple of a price step, given or chosen
// from the close.
class RoundNumberLevelsStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "round_number_levels"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
