/*
 * Labels the market volatile, trending or ranging from two ratios and trades only the trending
 * case. The first ratio sets the latest smoothed true range against the average of all its
 * smoothed values; the second sets the net move of the closes against the path they travelled.
 * Volatility is judged first and overrides the trend, and the direction of the net move picks the
 * side.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/toolkit.hpp"

#include "window_stats.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kRegimeDetectionHmmParams{{
    {"vol_period", 14.0}, {"trend_period", 20.0}, {"vol_threshold", 1.5}, {"trend_threshold", 0.6}
}};

core::ParamMap RegimeDetectionHmmStrategy::default_params() const { return defaults_of(kRegimeDetectionHmmParams); }

Signal RegimeDetectionHmmStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t vol_period = count_param(params, kRegimeDetectionHmmParams["vol_period"]);
  const std::size_t trend_period = count_param(params, kRegimeDetectionHmmParams["trend_period"]);
  const double vol_threshold = param(params, kRegimeDetectionHmmParams["vol_threshold"]);
  const double trend_threshold = param(params, kRegimeDetectionHmmParams["trend_threshold"]);

  const std::size_t n = candles.size();
  // The sum leaves enough candles to seed the average and keeps the start of the path at index 1
  // or later, so the close before it exists. The defaults need 14 + 20 + 1 = 35.
  const std::size_t minimum = add_counts(add_counts(vol_period, trend_period), 1);
  if (n < minimum) return invalid("Regime Detection requires at least {} candles, got {}", minimum, n);

  if (vol_period == 0) return Signal::invalid("Could not compute ATR");
  // The efficiency needs at least one bar of path.
  if (trend_period == 0) return Signal::invalid("trend_period must be > 0");

  // Wilder's average of the true ranges as math::wilder_smooth computes it,
  // keeping only its last value and the sum of all its values.
  const auto p = static_cast<double>(vol_period);
  double atr = 0.0;
  // The plain mean of the first vol_period true ranges is the seed from which the smoothing
  // starts.
  for (std::size_t i = 0; i < vol_period; ++i) atr += window_stats::true_range_at(candles, i);
  atr /= p;
  double atr_sum = atr;
  for (std::size_t i = vol_period; i < n; ++i) {
    // Each new true range gets a weight of 1/p and the old average keeps the rest, so the final
    // value leans towards recent candles.
    atr = atr - atr / p + window_stats::true_range_at(candles, i) / p;
    atr_sum += atr;
  }
  // The count is the seed plus one value for each later candle: 35 candles with a period of 14
  // give 22.
  const double mean_atr = atr_sum / static_cast<double>(n - vol_period + 1);
  // A market with no range at all gets the neutral ratio 1.0 rather than a division by zero.
  const double vol_ratio = mean_atr > kEps ? atr / mean_atr : 1.0;

  const std::size_t d = n - trend_period;
  double path = 0.0;
  for (std::size_t i = d; i < n; ++i) path += std::fabs(candles[i].close - candles[i - 1].close);
  const double last = candles[n - 1].close;
  // The net move cannot exceed the path, so this lies between 0 and 1: near 1 for a steady run,
  // near 0 when the closes move back and forth. A net move of 6 over a path of 10 gives 0.6, which
  // does not pass the default threshold because the test is strict.
  const double efficiency = path > kEps ? std::fabs(last - candles[d].close) / path : 0.0;
  const bool up = last > candles[d].close;

  const char* regime = "ranging";
  // The order matters: a strong run with a volatility ratio above the threshold is called volatile
  // and ends as a hold.
  if (vol_ratio > vol_threshold) {
    regime = "volatile";
  } else if (efficiency > trend_threshold) {
    regime = "trending";
  }

  TradeSignal t;
  // The string_view makes this compare the text; comparing the bare pointers would test addresses.
  if (std::string_view(regime) == "trending") {
    t = up ? trade(SignalAction::Buy, candles,
                   fmt::format("Regime: trending up (efficiency {:.2}, vol_ratio {:.2})", num(efficiency), num(vol_ratio)))
           : trade(SignalAction::Sell, candles,
                   fmt::format("Regime: trending down (efficiency {:.2}, vol_ratio {:.2})", num(efficiency),
                               num(vol_ratio)));
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Regime: {} (efficiency {:.2}, vol_ratio {:.2})", regime, num(efficiency), num(vol_ratio)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"regime", regime},
                                            {"vol_ratio", number(vol_ratio)},
                                            {"efficiency", number(efficiency)},
                                            {"trend_direction", up ? "up" : "down"},
                                            {"atr", number(atr)},
                                            {"price", number(last)}});
}

}  // namespace qz::indicators
