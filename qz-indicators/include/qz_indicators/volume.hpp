#pragma once

// Volume-weighted strategies.
// Sources in src/volume/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// "vwap": the volume-weighted typical price of every candle given, with bands of
// two weighted deviations.
class VwapStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "vwap"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "anchored_vwap": the volume-weighted price from the lowest low of the recent
// bars, with deviation bands.
class AnchoredVwapStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "anchored_vwap"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "volume_profile": volume by price bin over the recent bars: point of control
// and value area.
class VolumeProfileStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "volume_profile"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "chaikin_money_flow": volume-weighted close location within each bar's range.
class ChaikinMoneyFlowStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "chaikin_money_flow"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
