/*
 * Trades a break out of a recent candle range: Buy above the high, Sell below the low, each
 * widened by a small buffer, and Hold in between. The range is a block of asian_bars candles that
 * ends before the two newest ones; no clock time is read. The shared aim_breakout then sets stop,
 * target, level and confidence from the range itself.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/sessions.hpp"
#include "qz_indicators/toolkit.hpp"

#include "sessions/session_range.hpp"

namespace qz::indicators {

constexpr ParamTable kLondonBreakoutParams{{{"asian_bars", 12.0}, {"buffer_pct", 0.0002}}};

core::ParamMap LondonBreakoutStrategy::default_params() const { return defaults_of(kLondonBreakoutParams); }

Signal LondonBreakoutStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t asian_bars = count_param(params, kLondonBreakoutParams["asian_bars"]);
  const double buffer_pct = param(params, kLondonBreakoutParams["buffer_pct"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(asian_bars, 3);
  if (n < minimum) return invalid("London Breakout requires at least {} candles, got {}", minimum, n);
  // Has to come before the range is taken, since an empty block has no real high or low.
  if (asian_bars == 0) return Signal::invalid("London Breakout asian_bars must be at least 1");

  const CandleRange asian = candle_range(candles.subspan(n - 2 - asian_bars, asian_bars));
  const double ah = asian.high, al = asian.low;
  const double ar = ah - al;
  // One absolute buffer, taken from the high, on both sides.
  const double buffer = buffer_pct * ah;
  // For a range of 1.0950 to 1.1000 and a buffer_pct of 0.0002 the buffer is 0.00022, so the close
  // must pass 1.10022 or 1.09478. Landing exactly on either line is a Hold.
  const double bh = ah + buffer;
  const double bl = al - buffer;
  const double p = candles[n - 1].close;

  TradeSignal t;
  if (p > bh) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("London breakout: price {:.5} above Asian high {:.5}", num(p), num(ah)));
    // The action must already be set, because aim_breakout reads it to choose the side. It works
    // from the unbuffered edges: for the same range a Buy stops at 1.0950 and aims at 1.1050.
    sessions::aim_breakout(t, asian, 0.73);
  } else if (p < bl) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("London breakout: price {:.5} below Asian low {:.5}", num(p), num(al)));
    sessions::aim_breakout(t, asian, 0.73);
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("Within Asian range [{:.5}, {:.5}]", num(al), num(ah)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"asian_high", number(ah)},
                                            {"asian_low", number(al)},
                                            {"asian_range", number(ar)},
                                            {"breakout_high", number(bh)},
                                            {"breakout_low", number(bl)},
                                            {"price", number(p)}});
}

}  // namespace qz::indicators
