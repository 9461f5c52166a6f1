/*
 * Looks for a reversal: a close that breaks the recent swing range against the trend that led into
 * it. The trend comes from comparing two closes, one at the start of the trend stretch and one
 * where the swing begins. Only a break opposite to that trend trades, with the broken edge as
 * level and the far edge as stop; a break along the trend is a hold.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candle_range.hpp"

namespace qz::indicators {

constexpr ParamTable kChangeOfCharacterParams{{{"swing_lookback", 15.0}, {"trend_bars", 30.0}}};

core::ParamMap ChangeOfCharacterStrategy::default_params() const { return defaults_of(kChangeOfCharacterParams); }

Signal ChangeOfCharacterStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t swing = count_param(params, kChangeOfCharacterParams["swing_lookback"]);
  const std::size_t trend = count_param(params, kChangeOfCharacterParams["trend_bars"]);

  const std::size_t n = candles.size();
  // The minimum keeps the start of the trend inside the list. With the defaults and 50 candles,
  // the closes at 5 and 35 decide the trend, candles 35 to 48 form the range, and candle 49 is
  // tested against it.
  const std::size_t minimum = add_counts(add_counts(trend, swing), 2);
  if (n < minimum) return invalid("CHoCH requires at least {} candles, got {}", minimum, n);
  // With 0 the trend's end lies past the list; with 1 the swing range is
  // empty and its infinite extremes would become the stop.
  if (swing < 2) return Signal::invalid("CHoCH swing_lookback must be at least 2");

  // Equal closes count as a downtrend.
  const bool was_uptrend = candles[n - trend - swing].close < candles[n - swing].close;
  // The last candle is not part of the range it may break.
  const CandleRange range = candle_range(candles.subspan(n - swing, swing - 1));

  const double close = candles.back().close;
  TradeSignal t;
  // For an uptrend and a range of 100 to 110, a close of 99 sells with the level at 100 and the
  // stop at 110. A close of exactly 100 holds, and so does 111, since it only extends the trend.
  if (was_uptrend && close < range.low) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("CHoCH bearish: uptrend reversed, price {:.5} below swing low {:.5}", num(close),
                          num(range.low)));
    t.stop_loss = range.high;
    t.level = range.low;
    t.confidence = 0.75;
  } else if (!was_uptrend && close > range.high) {
    // An equal pair of trend closes also lands here, so flat markets can produce a buy on a break
    // upwards but not a sell on a break downwards.
    t = trade(SignalAction::Buy, candles,
              fmt::format("CHoCH bullish: downtrend reversed, price {:.5} above swing high {:.5}", num(close),
                          num(range.high)));
    t.stop_loss = range.low;
    t.level = range.high;
    t.confidence = 0.75;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("No CHoCH — {} intact, price within structure", was_uptrend ? "uptrend" : "downtrend"));
    t.confidence = 0.45;
  }

  // The range holds at least one candle because swing is 2 or more, so its extremes come from real
  // candles.
  return valid(std::move(t), nlohmann::json{{"was_uptrend", was_uptrend},
                                            {"swing_high", number(range.high)},
                                            {"swing_low", number(range.low)},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
