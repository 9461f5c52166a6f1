/*
 * Looks for engulfing pairs and long-wick shapes at the end of the candle run and trades on the
 * first tradable one. The names are gathered in priority order, the engulfing pair first, then the
 * single-candle shapes, then older pairs, and the closing loop acts on the first tradable name. An
 * engulfing pair therefore wins over a hammer on the same candle, and Hold at 0.5 stands when
 * nothing tradable was found.
 */
#include "qz_indicators/candlesticks.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candlesticks/candle_shape.hpp"

#include <string>
#include <vector>

namespace qz::indicators {

// Both ends must be passed strictly: after a fall from 10 to 9, a rise from 8.9 to 10.1 counts,
// but one that opens at exactly 9 does not.
bool bullish_engulfing(const Candle& earlier, const Candle& later) {
  return earlier.close < earlier.open && later.open < earlier.close && later.close > earlier.open &&
         later.close >= later.open;
}

// A flat earlier candle counts as rising here, so this rule and the bullish one can never both
// hold for the same pair.
bool bearish_engulfing(const Candle& earlier, const Candle& later) {
  return earlier.close >= earlier.open && later.close < earlier.open && later.close < later.open &&
         later.open > earlier.close;
}

constexpr ParamTable kEngulfingPatternParams{{{"lookback", 10.0}}};

core::ParamMap EngulfingPatternStrategy::default_params() const { return defaults_of(kEngulfingPatternParams); }

Signal EngulfingPatternStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kEngulfingPatternParams["lookback"]);

  const std::size_t n = candles.size();
  if (n < 2) return invalid("Need at least 2 candles, got {}", n);

  std::vector<std::string> detected;
  const Candle& last = candles[n - 1];
  if (bullish_engulfing(candles[n - 2], last)) detected.emplace_back("bullish_engulfing");
  if (bearish_engulfing(candles[n - 2], last)) detected.emplace_back("bearish_engulfing");

  const double body = candlesticks::body(last);
  // The wick limits are multiples of the body, so a body under kEps gives no usable scale and
  // neither shape is tried.
  if (body >= kEps) {
    const double upper = candlesticks::upper_wick(last), lower = candlesticks::lower_wick(last);
    // With a body of 1, a lower wick of 2 and an upper wick of 0.4 make a hammer, whichever way
    // the candle closed.
    if (lower >= 2.0 * body && upper < 0.5 * body) detected.emplace_back("hammer");
    if (lower < 0.5 * body && upper >= 2.0 * body) detected.emplace_back("shooting_star");
  }

  // Earlier pairs, the one ending on candle n - 2 at the latest, are listed
  // for the chart but never traded.
  const std::size_t first = lookback >= n ? 0 : n - lookback;
  // With 20 candles and a lookback of 10, j runs from 10 to 17, so the newest pair (18, 19) is not
  // listed twice. Adding 3 to j instead of subtracting it from n keeps the unsigned count from
  // wrapping when n is 2.
  for (std::size_t j = first; j + 3 <= n; ++j) {
    if (bullish_engulfing(candles[j], candles[j + 1])) detected.emplace_back("recent_bullish_engulfing");
    if (bearish_engulfing(candles[j], candles[j + 1])) detected.emplace_back("recent_bearish_engulfing");
  }

  const double p = last.close;
  TradeSignal t = trade(SignalAction::Hold, candles, "No engulfing or candlestick pattern detected");
  t.confidence = 0.5;
  for (const std::string& name : detected) {
    if (name == "bullish_engulfing") {
      t = trade(SignalAction::Buy, candles, fmt::format("Bullish engulfing pattern at {:.5}", num(p)));
      t.confidence = 0.75;
    } else if (name == "bearish_engulfing") {
      t = trade(SignalAction::Sell, candles, fmt::format("Bearish engulfing pattern at {:.5}", num(p)));
      t.confidence = 0.75;
    } else if (name == "hammer") {
      t = trade(SignalAction::Buy, candles, fmt::format("Hammer pattern at {:.5}", num(p)));
      t.confidence = 0.68;
    } else if (name == "shooting_star") {
      t = trade(SignalAction::Sell, candles, fmt::format("Shooting star pattern at {:.5}", num(p)));
      t.confidence = 0.68;
    } else {
      // A "recent_" name leaves the Hold in place and lets the search go on.
      continue;
    }
    break;
  }

  return valid(std::move(t), nlohmann::json{{"patterns_detected", detected}, {"price", number(p)}});
}

}  // namespace qz::indicators
