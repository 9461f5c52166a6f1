/*
 * Sums the rises and falls of the close over the last period and scales their balance to between
 * -100 and 100. A strongly one-sided run is treated as due to reverse, so a low reading buys and a
 * high one sells. Each call works from the candles alone and needs just the closing prices.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kChandeMomentumParams{{{"period", 9.0}, {"overbought", 50.0}, {"oversold", -50.0}}};

core::ParamMap ChandeMomentumStrategy::default_params() const { return defaults_of(kChandeMomentumParams); }

Signal ChandeMomentumStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kChandeMomentumParams["period"]);
  const double overbought = param(params, kChandeMomentumParams["overbought"]);
  const double oversold = param(params, kChandeMomentumParams["oversold"]);

  const std::size_t n = candles.size();
  // A period of changes needs one extra candle, which also keeps candles[k - 1] in range at the
  // first step.
  const std::size_t minimum = add_counts(period, 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  double up = 0.0, down = 0.0;
  for (std::size_t k = n - period; k < n; ++k) {
    const double d = candles[k].close - candles[k - 1].close;
    if (d > 0.0) {
      up += d;
    } else {
      // Falls are added as positive amounts; an unchanged close comes this way too and adds zero.
      down += -d;
    }
  }
  // Closes of 10, 12, 11 and 14 give up = 5 and down = 1, so (5 - 1) / 6 * 100 = 66.7, above the
  // default 50. When the closes hardly moved the sum is too small to divide by and the reading is
  // 0.
  const double cmo = std::fabs(up + down) > kEps ? (up - down) / (up + down) * 100.0 : 0.0;

  TradeSignal t;
  if (cmo < oversold) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("CMO {:.1} below oversold {:.0} (reversal expected)", num(cmo), num(oversold)));
    t.confidence = 0.7;
  } else if (cmo > overbought) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("CMO {:.1} above overbought {:.0} (reversal expected)", num(cmo), num(overbought)));
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("CMO {:.1} in neutral zone [{:.0}, {:.0}]", num(cmo), num(oversold), num(overbought)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"cmo", number(cmo)},
                                            {"sum_up", number(up)},
                                            {"sum_down", number(down)},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
