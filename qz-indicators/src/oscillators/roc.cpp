/*
 * Measures the percentage change between the newest close and the close `period` candles earlier,
 * and trades against it. A fall past the lower bound gives Buy, a rise past the upper bound gives
 * Sell, anything else Hold. Closes between those two candles have no effect on the percentage.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kRocParams{{{"period", 12.0}, {"overbought", 5.0}, {"oversold", -5.0}}};

core::ParamMap RocStrategy::default_params() const { return defaults_of(kRocParams); }

Signal RocStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kRocParams["period"]);
  const double overbought = param(params, kRocParams["overbought"]);
  const double oversold = param(params, kRocParams["oversold"]);

  const std::size_t n = candles.size();
  // The extra candle keeps n - 1 - period from wrapping: period 12 needs 13 candles, and the older
  // close is then candles[0].
  const std::size_t minimum = add_counts(period, 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  const double before = candles[n - 1 - period].close;
  const double price = candles.back().close;
  // A close going from 100 to 94 gives -6, which is below the default -5 and so a Buy. An older
  // close near zero gives 0.0 instead of a division.
  const double roc = std::fabs(before) > kEps ? (price - before) / before * 100.0 : 0.0;

  TradeSignal t;
  // Strict comparisons: a change exactly on a bound is Hold.
  if (roc < oversold) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("ROC {:.2}% below oversold {:.1}% (momentum exhaustion)", num(roc), num(oversold)));
    t.confidence = 0.68;
  } else if (roc > overbought) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("ROC {:.2}% above overbought {:.1}% (momentum exhaustion)", num(roc), num(overbought)));
    t.confidence = 0.68;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("ROC {:.2}% in neutral zone [{:.1}%, {:.1}%]", num(roc), num(oversold), num(overbought)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"roc", number(roc)},
                                            {"price", number(price)},
                                            {"price_n_ago", number(before)},
                                            {"period", period},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)}});
}

}  // namespace qz::indicators
