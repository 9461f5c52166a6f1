/*
 * Buys when the last close lies far enough below its window mean in standard deviations, sells
 * when it lies as far above, and holds in between. One helper call yields mean, deviation and
 * score together, so the stop, the target and the reported values all rest on the same window. The
 * score itself is also passed on as the signal's level.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/toolkit.hpp"

#include "window_stats.hpp"

namespace qz::indicators {

constexpr ParamTable kZScoreMeanReversionParams{{{"period", 20.0}, {"entry_z", 2.0}, {"exit_z", 0.5}}};

core::ParamMap ZScoreMeanReversionStrategy::default_params() const { return defaults_of(kZScoreMeanReversionParams); }

Signal ZScoreMeanReversionStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kZScoreMeanReversionParams["period"]);
  const double entry = param(params, kZScoreMeanReversionParams["entry_z"]);

  const std::size_t n = candles.size();
  if (n < period) return invalid("Z-Score requires at least {} candles, got {}", period, n);
  // The length test cannot catch a period of 0, because no list is shorter than that. It has to be
  // refused before the window statistics are taken.
  if (period == 0) return Signal::invalid("Could not compute SMA");

  const auto [mean, sd, z] = window_stats::last_close_z(candles, period);
  const double price = candles.back().close;

  TradeSignal t;
  if (z <= -entry) {
    t = trade(SignalAction::Buy, candles, fmt::format("Z-Score {:.2} <= -{:.1} (oversold)", num(z), num(entry)));
    // Risk is one deviation while the gain is the full way back to the mean: a score of -2.5 risks
    // 1 deviation for 2.5.
    t.stop_loss = price - sd;
    t.take_profit = mean;
    t.confidence = 0.74;
  } else if (z >= entry) {
    t = trade(SignalAction::Sell, candles, fmt::format("Z-Score {:.2} >= {:.1} (overbought)", num(z), num(entry)));
    t.stop_loss = price + sd;
    t.take_profit = mean;
    t.confidence = 0.74;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("Z-Score {:.2} — within normal range", num(z)));
    t.confidence = 0.5;
  }
  // Set for holds too. Consumers of the level get a score in deviations here, not a price to draw
  // on a chart.
  t.level = z;

  return valid(std::move(t), nlohmann::json{{"z_score", number(z)},
                                            {"mean", number(mean)},
                                            {"std_dev", number(sd)},
                                            {"price", number(price)},
                                            {"entry_z", number(entry)}});
}

}  // namespace qz::indicators
