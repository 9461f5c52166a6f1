/*
 * Rebuilds Heikin-Ashi candles from the whole list and signals on a change of colour or on a long
 * enough run of one colour. Each smoothed open depends on the smoothed candle before it, so the
 * pass has to go from oldest to newest, carrying just the current values, the last two colours and
 * the run length. The flip is tested before the run, so a run signals only when the newest two
 * candles agree.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"
#include "qz_indicators/trend.hpp"

namespace qz::indicators {

constexpr ParamTable kHeikinAshiFilterParams{{{"confirmation_bars", 3.0}}};

core::ParamMap HeikinAshiFilterStrategy::default_params() const { return defaults_of(kHeikinAshiFilterParams); }

Signal HeikinAshiFilterStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t confirmation = count_param(params, kHeikinAshiFilterParams["confirmation_bars"]);
  const std::size_t n = candles.size();
  // Even with zero confirmation bars this asks for three candles, so both colours below come from
  // real candles and not from their initial values.
  const std::size_t minimum = add_counts(confirmation, 3);
  if (n < minimum) return invalid("Heikin-Ashi requires at least {} candles, got {}", minimum, n);

  // One pass: the run of the newest colour restarts at every change.
  double ha_open = (candles[0].open + candles[0].close) / 2.0;
  double ha_close = 0.0;
  bool bullish = false, prev_bullish = false;
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Candle& c = candles[i];
    // Needs the smoothed close of the previous candle, so it must run before ha_close is
    // overwritten: 10 and 12 give an open of 11.
    if (i > 0) ha_open = (ha_open + ha_close) / 2.0;
    ha_close = (c.open + c.high + c.low + c.close) / 4.0;
    prev_bullish = bullish;
    bullish = ha_close >= ha_open;  // an even candle counts as bullish
    // The first candle starts a run of 1 whatever prev_bullish holds; up, up, down, down, down
    // ends with a run of 3.
    run = i > 0 && bullish == prev_bullish ? run + 1 : 1;
  }

  const double close = candles.back().close;
  TradeSignal t;
  if (prev_bullish && !bullish) {
    t = trade(SignalAction::Sell, candles, fmt::format("Heikin-Ashi flipped bearish at {:.5}", num(close)));
    t.confidence = 0.7;
  } else if (!prev_bullish && bullish) {
    t = trade(SignalAction::Buy, candles, fmt::format("Heikin-Ashi flipped bullish at {:.5}", num(close)));
    t.confidence = 0.7;
  } else if (bullish && run >= confirmation) {
    // Repeats as the run grows: with 3 confirmation bars, the third bar and each later one of the
    // same colour give this signal.
    t = trade(SignalAction::Buy, candles, fmt::format("Heikin-Ashi {} consecutive bullish bars", run));
    t.confidence = 0.65;
  } else if (!bullish && run >= confirmation) {
    t = trade(SignalAction::Sell, candles, fmt::format("Heikin-Ashi {} consecutive bearish bars", run));
    t.confidence = 0.65;
  } else {
    // Without a flip the run is at least 2, so a hold needs more than 2 confirmation bars, as with
    // a run of 2 when 3 are asked for.
    t = trade(SignalAction::Hold, candles,
              fmt::format("Heikin-Ashi {} ({} bars) — awaiting confirmation", bullish ? "bullish" : "bearish", run));
    t.confidence = 0.5;
  }
  return valid(std::move(t), nlohmann::json{{"ha_open", number(ha_open)},
                                            {"ha_close", number(ha_close)},
                                            {"bullish", bullish},
                                            {"consecutive", run},
                                            {"price", number(close)}});
}

}  // namespace qz::indicators
