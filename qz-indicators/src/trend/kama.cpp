/*
 * Follows the closes with an average whose speed adapts to how directly the price moves, and
 * signals when the price crosses it on the newest candle. The average is seeded at the end of the
 * first period, then one loop updates volatility, efficiency, smoothing factor and average in that
 * order for each later candle.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kKamaParams{{{"period", 10.0}, {"fast_period", 2.0}, {"slow_period", 30.0}}};

core::ParamMap KamaStrategy::default_params() const { return defaults_of(kKamaParams); }

Signal KamaStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kKamaParams["period"]);
  const auto fast = static_cast<double>(count_param(params, kKamaParams["fast_period"]));
  const auto slow = static_cast<double>(count_param(params, kKamaParams["slow_period"]));
  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(period, 3);
  if (n < minimum) return invalid("KAMA requires at least {} candles, got {}", minimum, n);
  // Period 0 has no first value: there is no candle period - 1.
  if (period == 0) return Signal::invalid("Not enough data for KAMA crossover");

  const double slow_sc = 2.0 / (slow + 1.0);
  const double fast_sc = 2.0 / (fast + 1.0);
  const auto move = [&](std::size_t k) { return std::fabs(candles[k].close - candles[k - 1].close); };
  // The volatility of the window slides as a running sum, re-summed every
  // `period` candles so rounding cannot build up; linear whatever the period.
  double volatility = 0.0;
  // The seed is the last close of the first period, so the loop can start at index period and look
  // a full period back.
  double kama = candles[period - 1].close, kama_prev = kama;
  for (std::size_t i = period; i < n; ++i) {
    // True on the first pass, so the sum is built before it ever slides. With period 10, i = 10
    // sums moves 1 to 10, and i = 11 adds move 11 and drops move 1.
    if ((i - period) % period == 0) {
      volatility = 0.0;
      for (std::size_t k = i + 1 - period; k <= i; ++k) volatility += move(k);
    } else {
      volatility += move(i) - move(i - period);
    }
    const double change = std::fabs(candles[i].close - candles[i - period].close);
    // The net change over the path length is near 1 for a straight move and near 0 for a choppy
    // one. A flat window would divide by zero, so it takes 0 and the slowest smoothing.
    const double er = volatility > kEps ? change / volatility : 0.0;
    // With the default periods the limits are 2/31 and 2/3. A ratio of 0.5 gives about 0.366, and
    // squaring it below moves the average by about 13% of the gap to the close.
    const double sc = slow_sc + er * (fast_sc - slow_sc);
    kama_prev = kama;
    kama = kama + sc * sc * (candles[i].close - kama);
  }

  const double close = candles[n - 1].close, prev_close = candles[n - 2].close;
  TradeSignal t;
  if (trend::price_crossed_above(close, kama, prev_close, kama_prev)) {
    t = trade(SignalAction::Buy, candles, fmt::format("KAMA: price {:.5} crossed above KAMA {:.5}", num(close), num(kama)));
    t.confidence = 0.72;
  } else if (trend::price_crossed_below(close, kama, prev_close, kama_prev)) {
    t = trade(SignalAction::Sell, candles, fmt::format("KAMA: price {:.5} crossed below KAMA {:.5}", num(close), num(kama)));
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("KAMA {:.5} — price {} KAMA, no crossover", num(kama), trend::side(close, kama)));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{{"kama", number(kama)}, {"price", number(close)}, {"period", period}});
}

}  // namespace qz::indicators
