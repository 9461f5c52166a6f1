/*
 * Measures how far the latest typical price lies from its moving average, in units of the mean
 * absolute deviation, and trades against extremes. The average is streamed over all candles, while
 * the deviation covers just the last period and is taken around that one final average. Readings
 * under the oversold bound buy and readings over the overbought bound sell.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kCciParams{{{"period", 20.0}, {"overbought", 100.0}, {"oversold", -100.0}}};

core::ParamMap CciStrategy::default_params() const { return defaults_of(kCciParams); }

Signal CciStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kCciParams["period"]);
  const double overbought = param(params, kCciParams["overbought"]);
  const double oversold = param(params, kCciParams["oversold"]);

  const std::size_t n = candles.size();
  // Exactly one full period is enough, since a single reading is judged and no previous one is
  // compared.
  if (n < period) return invalid("CCI requires at least {} candles, got {}", period, n);

  const auto typical = [](const Candle& c) { return (c.high + c.low + c.close) / 3.0; };
  // The running average over every candle, as core::math::sma keeps it.
  SmaStream average(period);
  for (const auto& c : candles) average.push(typical(c));
  if (average.count() == 0) return Signal::invalid("Could not compute SMA of typical price");
  const double sma_tp = average.value();

  double deviation = 0.0;
  for (const auto& c : candles.last(period)) deviation += std::fabs(typical(c) - sma_tp);
  deviation /= static_cast<double>(period);
  const double tp = typical(candles.back());
  // Typical prices of 10, 10, 10 and 14 with a period of 4 average 11 and deviate by 6 / 4 = 1.5,
  // so the result is 3 / (0.015 * 1.5) = 133.3, a Sell at the default bound. A window with no
  // deviation reads 0 instead of dividing by zero.
  const double cci = deviation == 0.0 ? 0.0 : (tp - sma_tp) / (0.015 * deviation);

  TradeSignal t;
  if (cci < oversold) {
    t = trade(SignalAction::Buy, candles, fmt::format("CCI {:.2} is below oversold level {:.0}", num(cci), num(oversold)));
  } else if (cci > overbought) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("CCI {:.2} is above overbought level {:.0}", num(cci), num(overbought)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("CCI {:.2} is neutral (between {:.0} and {:.0})", num(cci), num(oversold), num(overbought)));
  }
  // Here level carries the oscillator reading, not a price.
  t.level = cci;

  return valid(std::move(t), nlohmann::json{{"cci", number(cci)},
                                            {"typical_price", number(tp)},
                                            {"sma_tp", number(sma_tp)},
                                            {"mean_deviation", number(deviation)},
                                            {"period", period},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)}});
}

}  // namespace qz::indicators
