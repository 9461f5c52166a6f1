/*
 * Checks whether the newest close has left the range of an earlier block of candles, buying above
 * its high and selling below its low. The block lies a fixed number of candles back from the end
 * of the list and so moves on with each new candle. On a break, aim_breakout fills in stop,
 * target, level and confidence; inside the range the result is a Hold.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/sessions.hpp"
#include "qz_indicators/toolkit.hpp"

#include "sessions/session_range.hpp"

namespace qz::indicators {

constexpr ParamTable kOpeningRangeBreakoutParams{{{"or_bars", 6.0}, {"atr_period", 14.0}}};

core::ParamMap OpeningRangeBreakoutStrategy::default_params() const { return defaults_of(kOpeningRangeBreakoutParams); }

Signal OpeningRangeBreakoutStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t or_bars = count_param(params, kOpeningRangeBreakoutParams["or_bars"]);
  // Only the distance of the opening range from the newest candle; no ATR.
  const std::size_t atr_period = count_param(params, kOpeningRangeBreakoutParams["atr_period"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(add_counts(or_bars, atr_period), 2);
  if (n < minimum) return invalid("ORB requires at least {} candles, got {}", minimum, n);
  if (or_bars == 0) return Signal::invalid("ORB or_bars must be at least 1");

  // With the defaults and 100 candles the block is 80 to 85, followed by the 14 candles 86 to 99.
  // The minimum length keeps the start from going below zero.
  const CandleRange opening = candle_range(candles.subspan(n - or_bars - atr_period, or_bars));
  const double oh = opening.high, ol = opening.low;
  const double range = oh - ol;
  const double p = candles[n - 1].close;

  TradeSignal t;
  // Both tests are strict, so a close exactly on an edge is a Hold.
  if (p > oh) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("ORB: price {:.5} above opening range high {:.5}", num(p), num(oh)));
    // Call it after trade, since it reads the action. For a range of 1.1000 to 1.1030 a Buy stops
    // at 1.1000 and aims at 1.1060, with 1.1030 as its level.
    sessions::aim_breakout(t, opening, 0.72);
  } else if (p < ol) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("ORB: price {:.5} below opening range low {:.5}", num(p), num(ol)));
    sessions::aim_breakout(t, opening, 0.72);
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("ORB: price {:.5} within opening range [{:.5}, {:.5}]", num(p), num(ol), num(oh)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"or_high", number(oh)},
                                            {"or_low", number(ol)},
                                            {"or_range", number(range)},
                                            {"price", number(p)}});
}

}  // namespace qz::indicators
