#pragma once

// Trend-following strategies: moving-average crossovers, trailing stops, trend-state readers, Heikin-Ashi, ZigZag and adaptive averages.
// Sources in src/trend/<registry key>.cpp; the registration table includes this header.

#include "qz_core/strategy.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::indicators {

#define QZ_TREND_STRATEGY(Type, key)                                                                    \
  class Type final : public core::Strategy {                                                           \
  public:                                                                                              \
    std::string_view name() const override { return key; }                                            \
    core::Signal analyze(std::span<const core::Candle> candles, const core::ParamMap& params) const override; \
    core::ParamMap default_params() const override;                                                    \
  }

// Moving-average crossovers: a fresh cross of the fast line over the slow one
// on the newest candle trades; anything else holds.
QZ_TREND_STRATEGY(MaCrossoverStrategy, "ma_crossover");    // EMA or SMA pair
QZ_TREND_STRATEGY(EmaCrossoverStrategy, "ema_crossover");  // EMA pair
QZ_TREND_STRATEGY(TemaDemaStrategy, "tema_dema");          // TEMA over DEMA of one period
QZ_TREND_STRATEGY(ZeroLagEmaStrategy, "zero_lag_ema");     // zero-lag EMA pair

// The zero-lag EMA: the EMA of each value pushed ahead by its change over the
// lag (period - 1) / 2. Empty for period 0 or too short an input.
std::vector<double> zlema_series(std::span<const double> values, std::size_t period);

// Trailing stops, rebuilt from the whole list on each call; a flip on the
// newest candle trades.
QZ_TREND_STRATEGY(SupertrendStrategy, "supertrend");
QZ_TREND_STRATEGY(AtrTrailingStrategy, "atr_trailing");
QZ_TREND_STRATEGY(ParabolicSarStrategy, "parabolic_sar");
QZ_TREND_STRATEGY(ChandelierExitStrategy, "chandelier_exit");

// Trend state on the newest candle.
QZ_TREND_STRATEGY(IchimokuStrategy, "ichimoku");
QZ_TREND_STRATEGY(AdxStrategy, "adx");
QZ_TREND_STRATEGY(AroonStrategy, "aroon");
QZ_TREND_STRATEGY(ElderRayStrategy, "elder_ray");

// Transformed price paths: Heikin-Ashi colours and ZigZag swing levels.
// "zigzag" has no strategy kind; the registry holds it by key only.
QZ_TREND_STRATEGY(HeikinAshiFilterStrategy, "heikin_ashi_filter");
QZ_TREND_STRATEGY(ZigzagStrategy, "zigzag");

// Adaptive averages: price crossing KAMA or a Kalman estimate, and the slope
// of the Hull average.
QZ_TREND_STRATEGY(KamaStrategy, "kama");
QZ_TREND_STRATEGY(KalmanFilterMaStrategy, "kalman_filter_ma");
QZ_TREND_STRATEGY(HullMaStrategy, "hull_ma");

#undef QZ_TREND_STRATEGY

}  // namespace qz::indicators
