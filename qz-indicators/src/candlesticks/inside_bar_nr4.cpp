/*
 * Looks for a pause in the market, either a last candle held inside the one before it (the mother
 * bar) or one with the narrowest range of the window, and trades it only when the close lies
 * beyond the mother bar. A candle whose close is within its own high and low cannot be inside and
 * beyond at once, so for such candles the trades come from the narrow-range test. Compression
 * without a breakout gives a Hold that names the pattern and a bias.
 */
#include "qz_indicators/candlesticks.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candlesticks/candle_shape.hpp"

namespace qz::indicators {

constexpr ParamTable kInsideBarNr4Params{{{"nr_lookback", 4.0}}};

core::ParamMap InsideBarNr4Strategy::default_params() const { return defaults_of(kInsideBarNr4Params); }

Signal InsideBarNr4Strategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t k = count_param(params, kInsideBarNr4Params["nr_lookback"]);

  const std::size_t n = candles.size();
  // The default of 4 asks for 6 candles. Even a lookback of 0 still asks for 2, so the mother bar
  // exists.
  const std::size_t minimum = add_counts(k, 2);
  if (n < minimum) return invalid("Inside Bar/NR4 requires at least {} candles, got {}", minimum, n);
  // The window counts the last candle itself, so 0 names no window at all.
  if (k == 0) return Signal::invalid("Inside Bar/NR4 nr_lookback must be at least 1");

  const Candle& mother = candles[n - 2];
  const Candle& last = candles[n - 1];
  const bool inside = last.high < mother.high && last.low > mother.low;
  const double current_range = candlesticks::range(last);
  bool nr = true;
  // With k = 4 and 10 candles, candle 9 is compared with candles 6 to 8, and an equal range still
  // counts as narrow. With k = 1 there is nothing to compare and nr stays true.
  for (const Candle& c : candles.subspan(n - k, k - 1)) nr = nr && current_range <= candlesticks::range(c);

  const double p = last.close;
  const double mother_range = mother.high - mother.low;
  TradeSignal t;
  if (!inside && !nr) {
    t = trade(SignalAction::Hold, candles, "No compression pattern detected");
    t.confidence = 0.4;
  } else if (p > mother.high) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Breakout above mother bar high {:.5} after compression", num(mother.high)));
    t.confidence = 0.74;
    t.stop_loss = mother.low;
    // The target lies one mother range beyond the broken edge: a mother bar from 100 to 104 gives
    // a stop at 100 and a target at 108, or 104 and 96 for a sell.
    t.take_profit = mother.high + mother_range;
  } else if (p < mother.low) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Breakdown below mother bar low {:.5} after compression", num(mother.low)));
    t.confidence = 0.74;
    t.stop_loss = mother.high;
    t.take_profit = mother.low - mother_range;
  } else {
    const char* label = inside && nr ? "Inside bar + NR4" : inside ? "Inside bar" : "NR4";
    // A close exactly on the middle of the mother bar's body reads as bearish.
    const char* bias = p > (mother.open + mother.close) / 2.0 ? "bullish" : "bearish";
    t = trade(SignalAction::Hold, candles,
              fmt::format("{} detected — compression, {} bias, awaiting breakout", label, bias));
    t.confidence = 0.55;
  }

  return valid(std::move(t), nlohmann::json{{"is_inside_bar", inside},
                                            {"is_nr4", nr},
                                            {"current_range", number(current_range)},
                                            {"mother_high", number(mother.high)},
                                            {"mother_low", number(mother.low)},
                                            {"price", number(p)}});
}

}  // namespace qz::indicators
