/*
 * Measures how unusual the newest gap between price and its moving average is, and trades its
 * return. The spread is a single instrument's close minus its own simple average; the z-score sets
 * the newest spread against the last z_period spreads, itself included. A z-score at or beyond
 * entry_z on either side gives a trade against the move, and anything between is a Hold.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/statistics.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/math.hpp"
#include "window_stats.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

constexpr ParamTable kCointegrationPairsParams{{{"spread_period", 30.0}, {"z_period", 20.0}, {"entry_z", 2.0}, {"exit_z", 0.5}}};

core::ParamMap CointegrationPairsStrategy::default_params() const { return defaults_of(kCointegrationPairsParams); }

Signal CointegrationPairsStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t spread_period = count_param(params, kCointegrationPairsParams["spread_period"]);
  const std::size_t z_period = count_param(params, kCointegrationPairsParams["z_period"]);
  const double entry = param(params, kCointegrationPairsParams["entry_z"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(spread_period, z_period);
  if (n < minimum) return invalid("Cointegration requires at least {} candles, got {}", minimum, n);
  // Without a window there is no average, so no spread at all (not even the
  // last one, which z_period 0 still reports).
  if (spread_period == 0) return Signal::invalid("Not enough SMA values for spread analysis");

  // Only the windows of the last z_period spreads (at least the last one).
  const std::size_t spreads_needed = std::max<std::size_t>(z_period, 1);
  // With 30 and 20 this takes the last 49 candles, which yield exactly 20 averages. The length
  // check and the refusal of a zero spread_period make sure that the list holds that many.
  const auto tail = candles.last(spread_period + spreads_needed - 1);
  const std::vector<double> closes = window_stats::closes(tail);
  const std::vector<double> average = core::math::sma(closes, spread_period);
  std::vector<double> spreads;
  spreads.reserve(average.size());
  // Average i covers closes i to i + spread_period - 1, so it is paired with the last close of its
  // window; the first one, with a period of 30, goes with close 29.
  for (std::size_t i = 0; i < average.size(); ++i) spreads.push_back(closes[spread_period - 1 + i] - average[i]);

  const std::span<const double> recent = std::span<const double>(spreads).last(z_period);
  const double spread_mean = window_stats::mean(recent);
  // A z_period of 0 leaves no spreads to measure, so the deviation is set to 0 and the z-score
  // below becomes 0 as well.
  const double spread_sd = z_period == 0 ? 0.0 : window_stats::population_sd(recent, spread_mean);
  const double spread = spreads.back();
  // Nearly equal spreads would mean dividing by almost nothing, so they count as no deviation.
  const double z = spread_sd > kEps ? (spread - spread_mean) / spread_sd : 0.0;
  const double price = candles.back().close;

  TradeSignal t;
  if (z <= -entry) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Coint spread z-score {:.2} <= -{:.1} (spread contracting)", num(z), num(entry)));
    // When the spread is negative this target is the moving average itself: a close of 1.0980
    // under an average of 1.1000 has a spread of -0.0020 and aims at 1.1000.
    t.take_profit = price + std::fabs(spread);
    t.confidence = 0.72;
  } else if (z >= entry) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Coint spread z-score {:.2} >= {:.1} (spread expanding)", num(z), num(entry)));
    t.take_profit = price - std::fabs(spread);
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("Coint spread z-score {:.2} — within normal range", num(z)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"spread", number(spread)},
                                            {"spread_mean", number(spread_mean)},
                                            {"spread_sd", number(spread_sd)},
                                            {"z_score", number(z)},
                                            {"price", number(price)}});
}

}  // namespace qz::indicators
