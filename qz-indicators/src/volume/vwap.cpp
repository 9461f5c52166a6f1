/*
 * Averages the typical price of all given candles by volume and trades a close that lies two
 * standard deviations or more away from it. One pass collects the weights, the weighted prices and
 * the weighted squares, from which both mean and deviation follow without a second pass. Entries
 * aim back at the average.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/volume.hpp"

#include "shared_params.hpp"

#include <cmath>

namespace qz::indicators {

core::ParamMap VwapStrategy::default_params() const { return defaults_of(kPeriod20Params); }

// Reads no parameter: the average runs over every candle it is given.
Signal VwapStrategy::analyze(std::span<const Candle> candles, const ParamMap& /*params*/) const {
  const std::size_t n = candles.size();
  if (n < 2) return invalid("Need at least 2 candles, got {}", n);

  double volume_sum = 0.0, weighted = 0.0, weighted_squares = 0.0;
  for (const Candle& c : candles) {
    const double v = candle_volume(c);
    // A floor of 1 lets bars with little or no volume count and keeps the divisor above 0. The
    // metadata's cumulative_volume is the sum of these weights, not of the raw volumes.
    const double w = v < 1.0 ? 1.0 : v;
    const double tp = (c.high + c.low + c.close) / 3.0;
    volume_sum += w;
    weighted += tp * w;
    weighted_squares += tp * tp * w;
  }
  const double vwap = weighted / volume_sum;
  // Mean of squares minus square of the mean: prices 10 and 12 with weights 1 and 3 give 133 -
  // 11.5 * 11.5 = 0.75.
  const double variance = weighted_squares / volume_sum - vwap * vwap;
  // Rounding can push the variance of near-equal prices slightly below 0, where sqrt would give
  // NaN.
  const double sd = variance > 0.0 ? std::sqrt(variance) : 0.0;
  const double upper = vwap + 2.0 * sd, lower = vwap - 2.0 * sd;
  const double c = candles.back().close;

  TradeSignal t;
  // With no deviation both bands equal the average; a close on it then buys, because this test
  // comes first.
  if (c <= lower) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} at/below VWAP lower band {:.5} (VWAP={:.5})", num(c), num(lower), num(vwap)));
    // Three deviations from the average, one beyond the band.
    t.stop_loss = lower - sd;
    t.take_profit = vwap;
    t.confidence = 0.72;
  } else if (c >= upper) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} at/above VWAP upper band {:.5} (VWAP={:.5})", num(c), num(upper), num(vwap)));
    t.stop_loss = upper + sd;
    t.take_profit = vwap;
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} within VWAP bands [{:.5}, {:.5}]", num(c), num(lower), num(upper)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"vwap", number(vwap)},
                                            {"std_dev", number(sd)},
                                            {"upper_band", number(upper)},
                                            {"lower_band", number(lower)},
                                            {"cumulative_volume", number(volume_sum)},
                                            {"price", number(c)}});
}

}  // namespace qz::indicators
