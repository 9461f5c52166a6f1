/*
 * Fades moves to the edge of a Keltner channel, an EMA of the closes plus and minus a multiple of
 * the ATR. analyze() computes the newest value of each average, derives the two bands, and
 * compares the last close with them. Entries aim for the middle line and place their stop outside
 * the band that was touched.
 */
#include "qz_indicators/bands.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include "window_stats.hpp"

#include <algorithm>

namespace qz::indicators {

constexpr ParamTable kKeltnerChannelParams{{{"ema_period", 20.0}, {"atr_period", 10.0}, {"multiplier", 2.0}}};

core::ParamMap KeltnerChannelStrategy::default_params() const { return defaults_of(kKeltnerChannelParams); }

Signal KeltnerChannelStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t ema_period = count_param(params, kKeltnerChannelParams["ema_period"]);
  const std::size_t atr_period = count_param(params, kKeltnerChannelParams["atr_period"]);
  const double multiplier = param(params, kKeltnerChannelParams["multiplier"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(std::max(ema_period, atr_period), 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  // Comes after the size check, so a short list is reported as such even when one period is zero.
  // With both periods zero, a single candle gets this far and is rejected here.
  if (ema_period == 0 || atr_period == 0) return Signal::invalid("Not enough data for EMA/ATR calculation");
  // ema_last_two returns the previous and the newest value; only the newest is needed, hence
  // .second here and for the ATR.
  const double middle =
      window_stats::ema_last_two(n, ema_period, [&](std::size_t i) { return candles[i].close; }).second;
  const double atr =
      window_stats::ema_last_two(n, atr_period, [&](std::size_t i) { return window_stats::true_range_at(candles, i); })
          .second;
  // With a middle of 100, an ATR of 2 and the default multiplier of 2, the bands are 104 and 96.
  const double upper = middle + multiplier * atr, lower = middle - multiplier * atr;
  const double c = candles.back().close;

  TradeSignal t;
  // Touching the band is enough to trade. The lower band is tested first, so it decides if the two
  // coincide.
  if (c <= lower) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Price {:.5} at/below Keltner lower band {:.5} (oversold)", num(c), num(lower)));
    // The stop is measured from the band, not from the close: bands of 96 and 104 with an ATR of 2
    // give a stop of 94 for a buy and 106 for a sell, with the target at 100 for both.
    t.stop_loss = lower - atr;
    t.take_profit = middle;
    t.confidence = 0.72;
  } else if (c >= upper) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Price {:.5} at/above Keltner upper band {:.5} (overbought)", num(c), num(upper)));
    t.stop_loss = upper + atr;
    t.take_profit = middle;
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Price {:.5} within Keltner channel [{:.5}, {:.5}]", num(c), num(lower), num(upper)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"middle", number(middle)},
                                            {"upper", number(upper)},
                                            {"lower", number(lower)},
                                            {"atr", number(atr)},
                                            {"price", number(c)}});
}

}  // namespace qz::indicators
