/*
 * Tracks a volatility band on either side of the price and signals when the close breaks through
 * the band that guards the current trend. Each candle feeds its true range into a Wilder average;
 * once that has a value, the bands are updated first and the direction is then judged against the
 * updated bands. After the loop, the last two directions tell a flip from a continuing trend.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

#include "trend/common.hpp"

#include <algorithm>

namespace qz::indicators {

// A direct call falls back to a multiplier of 3.
constexpr ParamTable kSupertrendParams{{{"period", 10.0}, {"multiplier", 2.0, 3.0}}};

core::ParamMap SupertrendStrategy::default_params() const { return defaults_of(kSupertrendParams); }

Signal SupertrendStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kSupertrendParams["period"]);
  const double m = param(params, kSupertrendParams["multiplier"]);
  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(period, 2);
  if (n < minimum) return invalid("Supertrend requires at least {} candles, got {}", minimum, n);

  if (period == 0) return Signal::invalid("Could not compute ATR for Supertrend");

  trend::SeededAverage atr = trend::wilder(period);
  double upper = 0.0, lower = 0.0;
  int direction = -1, prev_direction = -1;
  for (std::size_t j = 0; j < n; ++j) {
    atr.push(trend::true_range(candles, j));
    // The average yields nothing until it is seeded, so the earliest candles only feed it.
    if (atr.count() == 0) continue;
    const Candle& c = candles[j];
    const double hl2 = (c.high + c.low) * 0.5;
    // With hl2 100, an ATR of 2 and a multiplier of 3 the basic bands are 106 and 94.
    const double basic_upper = hl2 + m * atr.value();
    const double basic_lower = hl2 - m * atr.value();
    // Must be saved before direction changes; after the loop it holds the state one candle back,
    // so only a flip on the newest candle gives a trade.
    prev_direction = direction;
    if (atr.count() == 1) {
      // The first bands have no earlier ones to hold on to. The trend starts down unless the close
      // is already above the upper band.
      upper = basic_upper;
      lower = basic_lower;
      direction = c.close > upper ? 1 : -1;
    } else {
      const double prev_close = candles[j - 1].close;
      // The lower band only rises while price holds above it, the upper band
      // only falls while price holds below it.
      // Whether the basic band moves past the final one is as likely as not:
      // max / min keep it off the branch predictor (a NaN band still loses).
      lower = prev_close < lower ? basic_lower : std::max(lower, basic_lower);
      // With the upper band at 106 and a basic band of 108, a previous close of 105 keeps 106,
      // while a previous close of 107 resets the band to 108.
      upper = prev_close > upper ? basic_upper : std::min(upper, basic_upper);
      // Only the band on the trend's own side can end it, and a close exactly on that band keeps
      // the trend.
      if (direction == 1) {
        direction = c.close < lower ? -1 : 1;
      } else {
        direction = c.close > upper ? 1 : -1;
      }
    }
  }
  // The reported line is the band that would end the trend: the lower one in an uptrend, the upper
  // one in a downtrend.
  const double line = direction == 1 ? lower : upper;

  const double a = atr.value();
  TradeSignal t;
  if (direction == 1 && prev_direction == -1) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Supertrend flipped to uptrend (ST: {:.5}, ATR: {:.5})", num(line), num(a)));
  } else if (direction == -1 && prev_direction == 1) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Supertrend flipped to downtrend (ST: {:.5}, ATR: {:.5})", num(line), num(a)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Supertrend continues {} (ST: {:.5}, ATR: {:.5})", direction == 1 ? "uptrend" : "downtrend",
                          num(line), num(a)));
  }
  return valid(std::move(t), nlohmann::json{{"supertrend", number(line)},
                                            {"direction", direction},
                                            {"atr", number(a)},
                                            {"upper_band", number(upper)},
                                            {"lower_band", number(lower)},
                                            {"period", period},
                                            {"multiplier", number(m)}});
}

}  // namespace qz::indicators
