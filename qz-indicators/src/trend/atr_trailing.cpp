/*
 * Trails price with a stop set a multiple of the average true range away, and signals when the
 * newest close has flipped the side it trails on. The first value of the Wilder average seeds a
 * stop below price; later candles tighten the stop or, when the close passes it, switch direction
 * and restart it on the other side. The last two directions then decide between Buy, Sell and
 * Hold.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kAtrTrailingParams{{{"period", 14.0}, {"multiplier", 3.0}}};

core::ParamMap AtrTrailingStrategy::default_params() const { return defaults_of(kAtrTrailingParams); }

Signal AtrTrailingStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kAtrTrailingParams["period"]);
  const double m = param(params, kAtrTrailingParams["multiplier"]);
  const std::size_t n = candles.size();
  // The average is seeded by the first period candles, which leaves at least two more to run the
  // flip test and fill both directions.
  const std::size_t minimum = add_counts(period, 2);
  if (n < minimum) return invalid("ATR Trailing Stop requires at least {} candles, got {}", minimum, n);

  if (period == 0) return Signal::invalid("Could not compute ATR for trailing stop");

  trend::SeededAverage atr = trend::wilder(period);
  double stop = 0.0;
  int direction = 1, prev_direction = 1;
  for (std::size_t j = 0; j < n; ++j) {
    atr.push(trend::true_range(candles, j));
    if (atr.count() == 0) continue;
    const double close = candles[j].close;
    const double a = atr.value();
    // The first stop is placed below the close to match the starting direction of 1.
    if (atr.count() == 1) {
      stop = close - m * a;
      continue;
    }
    // Saved before the flip test, so after the loop the two directions differ only if the newest
    // candle flipped.
    prev_direction = direction;
    // The stop only ratchets toward price; fmax and fmin skip a NaN operand.
    if (direction == 1) {
      // With a multiplier of 3 and an ATR of 2, a close of 100 proposes 94, and an earlier stop of
      // 95 stays. A next close of 94.5 is below 95, so the direction flips and, at the same ATR,
      // the stop restarts at 100.5.
      stop = std::fmax(close - m * a, stop);
      if (close < stop) {
        direction = -1;
        stop = close + m * a;
      }
    } else {
      stop = std::fmin(close + m * a, stop);
      if (close > stop) {
        direction = 1;
        stop = close - m * a;
      }
    }
  }

  const double a = atr.value();
  TradeSignal t;
  if (direction == 1 && prev_direction == -1) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("ATR trailing stop flipped to uptrend (stop: {:.5}, ATR: {:.5})", num(stop), num(a)));
  } else if (direction == -1 && prev_direction == 1) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("ATR trailing stop flipped to downtrend (stop: {:.5}, ATR: {:.5})", num(stop), num(a)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("ATR trailing stop continues {} (stop: {:.5}, ATR: {:.5})",
                          direction == 1 ? "uptrend" : "downtrend", num(stop), num(a)));
  }
  t.stop_loss = stop;  // on holds too; valid() drops it when not finite
  return valid(std::move(t), nlohmann::json{{"trailing_stop", number(stop)},
                                            {"trend", direction},
                                            {"atr", number(a)},
                                            {"period", period},
                                            {"multiplier", number(m)}});
}

}  // namespace qz::indicators
