#pragma once

// Oscillator strategies: one threshold, crossing or divergence rule over one
// oscillator of the newest candles. Sources in src/oscillators/<registry key>.cpp.

#include "qz_core/strategy.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::indicators {

// "rsi": plain-mean RSI of the last period changes against oversold and
// overbought levels, or crossings of 50 in momentum mode.
class RsiStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "rsi"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "williams_r": Williams %R of the last period candles against its levels.
class WilliamsRStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "williams_r"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "cci": commodity channel index of the typical price against its levels.
class CciStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "cci"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "chande_momentum": Chande momentum oscillator of the last period changes.
class ChandeMomentumStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "chande_momentum"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "mfi": money flow index of the last period candles.
class MfiStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "mfi"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "roc": rate of change against the close period bars back.
class RocStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "roc"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "ultimate_oscillator": ultimate oscillator of three periods, with a
// divergence test in front of each level rule.
class UltimateOscillatorStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "ultimate_oscillator"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "macd": MACD histogram crossing zero.
class MacdStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "macd"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "klinger_oscillator": Klinger volume-force oscillator crossing its
// signal line.
class KlingerOscillatorStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "klinger_oscillator"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "trix": rate of change of a triple EMA crossing its signal line.
class TrixStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "trix"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "true_strength_index": double-smoothed momentum crossing its signal
// line, stronger on the far side of zero.
class TrueStrengthIndexStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "true_strength_index"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "relative_vigor_index": close-minus-open vigor over the range, crossing
// its symmetric-weighted signal line.
class RelativeVigorIndexStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "relative_vigor_index"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "stochastic": %K crossing %D inside the oversold or overbought zone.
class StochasticStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "stochastic"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "stochastic_rsi": the stochastic of the Wilder RSI, crossing inside
// the extreme zones.
class StochasticRsiStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "stochastic_rsi"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "obv": on-balance volume crossing its simple moving average.
class ObvStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "obv"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "awesome_oscillator": fast minus slow average of the median price
// crossing zero.
class AwesomeOscillatorStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "awesome_oscillator"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "detrended_price_oscillator": a past close against the current average,
// crossing zero.
class DetrendedPriceOscillatorStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "detrended_price_oscillator"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "schaff_trend_cycle": two stochastic passes over an EMA difference,
// crossing the buy level upward or the sell level downward.
class SchaffTrendCycleStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "schaff_trend_cycle"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "rsi_divergence": price against the Wilder RSI lookback candles
// apart, then the RSI extremes.
class RsiDivergenceStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "rsi_divergence"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "macd_divergence": price against the MACD histogram lookback candles
// apart, then the histogram changing sign.
class MacdDivergenceStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "macd_divergence"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// The smoothing of "relative_vigor_index": (v[i] + 2 v[i+1] + 2 v[i+2] +
// v[i+3]) / 6 for every four consecutive values; empty below four.
std::vector<double> rvi_symmetric_weight(std::span<const double> values);

// The running sum (not mean) of every n consecutive values; empty when n is
// 0 or above the length.
std::vector<double> rvi_rolling_sum(std::span<const double> values, std::size_t n);

// One stochastic pass of "schaff_trend_cycle": each value's place in the
// range of the last `cycle` values (fewer at the start), 0 to 100, eased
// toward by `factor`; a flat window keeps the previous output (50 at first).
std::vector<double> stc_pass(std::span<const double> values, std::size_t cycle, double factor);

}  // namespace qz::indicators
