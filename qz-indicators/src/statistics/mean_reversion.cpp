/*
 * Fades a stretched last close by turning its z-score over one window into a trade back towards
 * the window's mean. The analysis reads its parameters, rejects inputs that cannot fill a window,
 * then takes mean, deviation and z-score from a single helper call. The sign and size of the score
 * choose buy, sell or hold, and the measured values go out with the signal whichever branch ran.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/toolkit.hpp"

#include "window_stats.hpp"

namespace qz::indicators {

constexpr ParamTable kMeanReversionParams{{{"period", 20.0}, {"entry_threshold", 2.0}, {"exit_threshold", 0.5}}};

core::ParamMap MeanReversionStrategy::default_params() const { return defaults_of(kMeanReversionParams); }

Signal MeanReversionStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kMeanReversionParams["period"]);
  const double entry = param(params, kMeanReversionParams["entry_threshold"]);

  const std::size_t n = candles.size();
  // A period of 0 passes this test even with an empty list, so the next check has to stop it.
  // After both, the list holds at least one candle and back() below is valid.
  if (n < period) return invalid("Need at least {} candles, got {}", period, n);
  if (period == 0) return Signal::invalid("Not enough data for SMA calculation");

  const auto [mean, sd, z] = window_stats::last_close_z(candles, period);
  const double price = candles.back().close;

  TradeSignal t;
  // Both comparisons include the threshold: with an entry of 2.0, a score of exactly -2.0 buys and
  // -1.9 holds. A NaN score fails both and ends as a hold.
  if (z <= -entry) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Mean reversion buy: z-score {:.2} below -{:.1} (price {:.5}, mean {:.5})", num(z), num(entry),
                          num(price), num(mean)));
    // The stop sits one deviation beyond the price. With mean 100, deviation 1 and price 98, it is
    // 97 and the target 100, so 1 is risked for 2.
    t.stop_loss = price - sd;
    t.take_profit = mean;
    t.confidence = 0.73;
  } else if (z >= entry) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Mean reversion sell: z-score {:.2} above {:.1} (price {:.5}, mean {:.5})", num(z), num(entry),
                          num(price), num(mean)));
    t.stop_loss = price + sd;
    t.take_profit = mean;
    t.confidence = 0.73;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Z-score {:.2} within thresholds (mean {:.5})", num(z), num(mean)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"mean", number(mean)},
                                            {"std_dev", number(sd)},
                                            {"z_score", number(z)},
                                            {"price", number(price)},
                                            {"entry_threshold", number(entry)}});
}

}  // namespace qz::indicators
