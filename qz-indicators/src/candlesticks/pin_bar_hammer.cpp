/*
 * Grades the last candle by how its range divides into body and wicks, then by where it stands
 * against the highs and lows of the candles before it. A long wick with a small body makes a pin
 * bar, and the side of the wick gives the direction. At a swing extreme the signal gets 0.76 with
 * a stop and target taken from the wick and the swing; elsewhere it gets 0.6.
 */
#include "qz_indicators/candlesticks.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candlesticks/candle_shape.hpp"

#include <algorithm>
#include <limits>

namespace qz::indicators {

constexpr ParamTable kPinBarHammerParams{{{"body_ratio", 0.33}, {"wick_ratio", 0.66}, {"swing_lookback", 10.0}}};

core::ParamMap PinBarHammerStrategy::default_params() const { return defaults_of(kPinBarHammerParams); }

Signal PinBarHammerStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const double body_ratio = param(params, kPinBarHammerParams["body_ratio"]);
  const double wick_ratio = param(params, kPinBarHammerParams["wick_ratio"]);
  const std::size_t swing_lookback = count_param(params, kPinBarHammerParams["swing_lookback"]);

  const std::size_t n = candles.size();
  // The swing candles end just before the last one, so the default lookback of 10 needs 11
  // candles. This also keeps the start of the subspan below from wrapping.
  const std::size_t minimum = add_counts(swing_lookback, 1);
  if (n < minimum) return invalid("Pin Bar requires at least {} candles, got {}", minimum, n);

  const Candle& last = candles[n - 1];
  const double range = candlesticks::range(last);
  // Shares of a zero range mean nothing: the one answer without metadata.
  if (range < kEps) {
    TradeSignal t = trade(SignalAction::Hold, candles, "Doji candle — no range");
    t.confidence = 0.4;
    return valid(std::move(t), std::nullopt);
  }

  const double upper = candlesticks::upper_wick(last), lower = candlesticks::lower_wick(last);
  // A range of 10 with a body of 2, a lower wick of 7 and an upper wick of 1 gives shares of 0.2,
  // 0.7 and 0.1, a bullish pin under the defaults.
  const double body_pct = candlesticks::body(last) / range;
  const double upper_wick_pct = upper / range;
  const double lower_wick_pct = lower / range;

  // With no candles before the last these stay +inf and -inf: every pin bar
  // is then at a swing extreme, and its infinite target is left absent.
  double swing_low = std::numeric_limits<double>::infinity();
  double swing_high = -std::numeric_limits<double>::infinity();
  // With 30 candles and a lookback of 10 this covers candles 19 to 28. Leaving out the last keeps
  // its own wick from setting the swing prices used in the reason and the target.
  for (const Candle& c : candles.subspan(n - 1 - swing_lookback, swing_lookback)) {
    swing_low = std::min(swing_low, c.low);
    swing_high = std::max(swing_high, c.high);
  }
  // A low equal to the swing low is enough, as is an equal high below.
  const bool at_swing_low = last.low <= swing_low;
  const bool at_swing_high = last.high >= swing_high;

  // A wick_ratio above 0.5 lets only one wick qualify. At 0.5 or less both pins can hold, and the
  // order of the branches below decides.
  const bool bullish_pin = lower_wick_pct >= wick_ratio && body_pct <= body_ratio;
  const bool bearish_pin = upper_wick_pct >= wick_ratio && body_pct <= body_ratio;

  TradeSignal t;
  if (bullish_pin && at_swing_low) {
    t = trade(SignalAction::Buy, candles, fmt::format("Bullish pin bar at swing low {:.5}", num(swing_low)));
    t.confidence = 0.76;
    // The stop lies 30 % of the wick's length beyond its tip: a low of 100 with a lower wick of 5
    // gives 98.5. The target is the far side of the swing.
    t.stop_loss = last.low - 0.3 * lower;
    t.take_profit = swing_high;
  } else if (bearish_pin && at_swing_high) {
    t = trade(SignalAction::Sell, candles, fmt::format("Bearish pin bar at swing high {:.5}", num(swing_high)));
    t.confidence = 0.76;
    t.stop_loss = last.high + 0.3 * upper;
    t.take_profit = swing_low;
  } else if (bullish_pin) {
    t = trade(SignalAction::Buy, candles, "Bullish pin bar (not at swing low)");
    t.confidence = 0.6;
  } else if (bearish_pin) {
    t = trade(SignalAction::Sell, candles, "Bearish pin bar (not at swing high)");
    t.confidence = 0.6;
  } else {
    t = trade(SignalAction::Hold, candles, "No pin bar detected");
    t.confidence = 0.4;
  }

  return valid(std::move(t), nlohmann::json{{"body_pct", number(body_pct)},
                                            {"upper_wick_pct", number(upper_wick_pct)},
                                            {"lower_wick_pct", number(lower_wick_pct)},
                                            {"at_swing_low", at_swing_low},
                                            {"at_swing_high", at_swing_high},
                                            {"swing_low", number(swing_low)},
                                            {"swing_high", number(swing_high)},
                                            {"price", number(last.close)}});
}

}  // namespace qz::indicators
