#pragma once

// Trend-following strategies: moving-average crossovers, trailing stops,
// trend-state readers, Heikin-Ashi, ZigZag and adaptive averages. Sources in
// src/trend/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::indicators {

// Moving-average crossovers: a fresh cross of the fast line over the slow one
// on the newest candle trades; anything else holds.

// "ma_crossover": fast over slow EMA, or SMA when use_ema is below 1.
class MaCrossoverStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "ma_crossover"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "ema_crossover": fast over slow EMA; partial maps get 9 / 21.
class EmaCrossoverStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "ema_crossover"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "tema_dema": TEMA over DEMA of one period.
class TemaDemaStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "tema_dema"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "zero_lag_ema": fast over slow zero-lag EMA, any pair of periods.
class ZeroLagEmaStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "zero_lag_ema"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// The zero-lag EMA: the EMA of each value pushed ahead by its change over the
// lag (period - 1) / 2. Empty for period 0 or too short an input.
std::vector<double> zlema_series(std::span<const double> values, std::size_t period);

// Trailing stops, rebuilt from the whole list on each call; a flip on the
// newest candle trades.

// "supertrend": median price -/+ a multiple of the ATR, ratcheted.
class SupertrendStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "supertrend"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "atr_trailing": close -/+ a multiple of the ATR, ratcheted; the stop rides on every outcome.
class AtrTrailingStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "atr_trailing"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "parabolic_sar": Wilder's stop-and-reverse; the SAR rides on every outcome.
class ParabolicSarStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "parabolic_sar"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "chandelier_exit": channel extremes -/+ a multiple of the ATR.
class ChandelierExitStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "chandelier_exit"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// Trend state on the newest candle.

// "ichimoku": price against the unshifted cloud, Tenkan against Kijun.
class IchimokuStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "ichimoku"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "adx": trend strength and side from ADX, +DI and -DI; partial maps compare with 25.
class AdxStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "adx"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "aroon": how recent the window's extreme high and low are.
class AroonStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "aroon"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "elder_ray": bull and bear power around an EMA.
class ElderRayStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "elder_ray"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// Transformed price paths: Heikin-Ashi colours and ZigZag swing levels.
// "zigzag" has no strategy kind; the registry holds it by key only.

// "heikin_ashi_filter": colour flips and runs of Heikin-Ashi candles.
class HeikinAshiFilterStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "heikin_ashi_filter"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "zigzag": the last ZigZag swing low and high as support and resistance.
class ZigzagStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "zigzag"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// Adaptive averages: price crossing KAMA or a Kalman estimate, and the slope
// of the Hull average.

// "kama": price crossing Kaufman's adaptive average.
class KamaStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "kama"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "kalman_filter_ma": price crossing a one-dimensional Kalman estimate.
class KalmanFilterMaStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "kalman_filter_ma"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

// "hull_ma": the slope of the Hull average; never holds.
class HullMaStrategy final : public core::Strategy {
public:
  std::string_view name() const override { return "hull_ma"; }
  core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override;
  core::ParamMap default_params() const override;
};

}  // namespace qz::indicators
