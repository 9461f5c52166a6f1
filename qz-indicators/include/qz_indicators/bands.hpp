#pragma once

// Band and channel strategies.
// Sources in src/bands/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

namespace qz::indicators {

// {"period": 20}: the defaults of "donchian_channel", "vwap" and
// "chaikin_money_flow".
core::ParamMap period_20_defaults();

// "bollinger_bands": closes against the moving average plus and minus a multiple of
// their deviation.
class BollingerBandsStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "bollinger_bands"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "bb_percent_b": the same bands read as the close's position %B and their width.
class BbPercentBStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "bb_percent_b"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "keltner_channel": closes against an EMA plus and minus a multiple of an ATR.
class KeltnerChannelStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "keltner_channel"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "bb_kc_squeeze": Bollinger bands inside Keltner bands and the bar that releases
// them, with a momentum value.
class BbKcSqueezeStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "bb_kc_squeeze"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "donchian_channel": breakouts of the highest high and lowest low of the bars
// before the last.
class DonchianChannelStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "donchian_channel"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "linear_regression_channel": closes against a least-squares line plus and minus a
// multiple of the residual deviation.
class LinearRegressionChannelStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "linear_regression_channel"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
