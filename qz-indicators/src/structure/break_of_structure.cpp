/*
 * Signals a continuation when the last close leaves the latest swing range and that range has
 * itself shifted the same way against the one before it. The candles are cut from the end into
 * confirmation bars, the current range and the previous range, in that order. Break and shift must
 * agree; otherwise the result is a hold that still reports both ranges.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candle_range.hpp"

namespace qz::indicators {

constexpr ParamTable kBreakOfStructureParams{{{"swing_lookback", 15.0}, {"confirmation_bars", 2.0}}};

core::ParamMap BreakOfStructureStrategy::default_params() const { return defaults_of(kBreakOfStructureParams); }

Signal BreakOfStructureStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t swing = count_param(params, kBreakOfStructureParams["swing_lookback"]);
  const std::size_t confirmation = count_param(params, kBreakOfStructureParams["confirmation_bars"]);

  const std::size_t n = candles.size();
  // The two extra candles keep current_start at 2 or more, so with a swing of at least 1 the
  // previous range is never empty. The defaults need 15 + 2 + 2 = 19 candles.
  const std::size_t minimum = add_counts(add_counts(swing, confirmation), 2);
  if (n < minimum) return invalid("BOS requires at least {} candles, got {}", minimum, n);

  // The previous range is cut short where the list begins.
  const std::size_t current_start = n - confirmation - swing;
  // With the defaults and 40 candles, the current range covers indices 23 to 37 and the previous
  // one 8 to 22. With only 19 candles, the current range starts at 2 and the previous one has just
  // candles 0 and 1. The test also prevents the unsigned subtraction from wrapping.
  const std::size_t previous_start = current_start >= swing ? current_start - swing : 0;
  // The confirmation bars stay outside this range. If the last candle were inside it, its close
  // could not exceed a high that includes its own.
  const CandleRange current = candle_range(candles.subspan(current_start, swing));
  const CandleRange previous =
      candle_range(candles.subspan(previous_start, current_start - previous_start));

  const double close = candles.back().close;
  TradeSignal t;
  // A higher low must back the break. With a current range of 100 to 110, a previous low of 95 and
  // a close of 111, this buys with the stop at 100; a previous low of 101 would make it a hold.
  if (close > current.high && current.low > previous.low) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("BOS bullish: price {:.5} broke above swing high {:.5}", num(close), num(current.high)));
    t.stop_loss = current.low;
    t.level = current.high;
    t.confidence = 0.76;
  } else if (close < current.low && current.high < previous.high) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("BOS bearish: price {:.5} broke below swing low {:.5}", num(close), num(current.low)));
    t.stop_loss = current.high;
    t.level = current.low;
    t.confidence = 0.76;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("No BOS — price within structure [{:.5}, {:.5}]", num(current.low), num(current.high)));
    t.confidence = 0.45;
  }

  return valid(std::move(t), nlohmann::json{{"swing_high", number(current.high)},
                                            {"swing_low", number(current.low)},
                                            {"prev_swing_high", number(previous.high)},
                                            {"prev_swing_low", number(previous.low)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
