/*
 * Places the newest close within the high-low range of the last `period` candles, on a scale where
 * 0 is the top and -100 the bottom, and signals a buy near the bottom, a sell near the top and a
 * hold between. The extremes are gathered in one pass, and the same value drives the decision, the
 * message, the signal's level and the metadata.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>
#include <limits>

namespace qz::indicators {

constexpr ParamTable kWilliamsRParams{{{"period", 14.0}, {"overbought", -20.0}, {"oversold", -80.0}}};

core::ParamMap WilliamsRStrategy::default_params() const { return defaults_of(kWilliamsRParams); }

Signal WilliamsRStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kWilliamsRParams["period"]);
  const double overbought = param(params, kWilliamsRParams["overbought"]);
  const double oversold = param(params, kWilliamsRParams["oversold"]);

  const std::size_t n = candles.size();
  if (n < period) return invalid("Williams %%R requires at least {} candles, got {}", period, n);
  // Period 0 lets an empty list through; there is no close to price.
  if (n == 0) return invalid("No candles to analyze");

  // With period 0 no candle is read: the extremes stay infinite and %R is NaN.
  double highest = -std::numeric_limits<double>::infinity();
  double lowest = std::numeric_limits<double>::infinity();
  // last(period) needs period <= n, which the length check guarantees. fmax and fmin pass over a
  // not-a-number price, so one bad candle does not spoil the extremes.
  for (const auto& c : candles.last(period)) {
    highest = std::fmax(highest, c.high);
    lowest = std::fmin(lowest, c.low);
  }
  const double close = candles.back().close;
  // A flat range would divide by zero, so it counts as the midpoint. With high 110, low 100 and
  // close 103 the result is 7 / 10 * -100 = -70, neutral at the default levels.
  const double r = highest - lowest == 0.0 ? -50.0 : (highest - close) / (highest - lowest) * -100.0;

  TradeSignal t;
  // A NaN %R fails both comparisons and so ends as a hold.
  if (r < oversold) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Williams %%R {:.2} is below oversold level {:.0}", num(r), num(oversold)));
  } else if (r > overbought) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Williams %%R {:.2} is above overbought level {:.0}", num(r), num(overbought)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Williams %%R {:.2} is neutral (between {:.0} and {:.0})", num(r), num(oversold),
                          num(overbought)));
  }
  // Set after the branches because each of them replaces t as a whole.
  t.level = r;

  return valid(std::move(t), nlohmann::json{{"williams_r", number(r)},
                                            {"highest_high", number(highest)},
                                            {"lowest_low", number(lowest)},
                                            {"period", period},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)}});
}

}  // namespace qz::indicators
