/*
 * Applies the stochastic formula to RSI values instead of prices and trades on crossings of the
 * two smoothed lines near the ends of the scale. Each closing change passes through RSI, rolling
 * extremes, the %K average and the %D average in one loop, and a stage without output ends the
 * work for that candle. The newest RSI itself is only reported and does not affect the decision.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

namespace qz::indicators {

constexpr ParamTable kStochasticRsiParams{{
    {"rsi_period", 14.0}, {"stoch_period", 14.0}, {"k_smooth", 3.0}, {"d_smooth", 3.0}, {"overbought", 80.0},
    {"oversold", 20.0}
}};

core::ParamMap StochasticRsiStrategy::default_params() const { return defaults_of(kStochasticRsiParams); }

Signal StochasticRsiStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t rsi_period = count_param(params, kStochasticRsiParams["rsi_period"]);
  const std::size_t stoch_period = count_param(params, kStochasticRsiParams["stoch_period"]);
  const std::size_t k_smooth = count_param(params, kStochasticRsiParams["k_smooth"]);
  const std::size_t d_smooth = count_param(params, kStochasticRsiParams["d_smooth"]);
  const double overbought = param(params, kStochasticRsiParams["overbought"]);
  const double oversold = param(params, kStochasticRsiParams["oversold"]);

  const std::size_t n = candles.size();
  // The defaults give 14 + 14 + 3 + 3 + 1 = 35 candles, hence 34 changes. With each stage starting
  // once its window is full, that leaves 21 RSI values, 8 raw values, 6 of %K and 4 of %D.
  const std::size_t minimum =
      add_counts(add_counts(add_counts(add_counts(rsi_period, stoch_period), k_smooth), d_smooth), 1);
  if (n < minimum) return invalid("StochRSI requires at least {} candles, got {}", minimum, n);

  WilderRsiStream rsi(rsi_period);
  RollingExtreme highest(RollingExtreme::Kind::Max, stoch_period), lowest(RollingExtreme::Kind::Min, stoch_period);
  SmaStream k_average(k_smooth), d_average(d_smooth);
  Recent k_line(2), d_line(2);
  for (std::size_t i = 1; i < n; ++i) {
    if (!rsi.push(candles[i].close - candles[i - 1].close)) continue;
    const double r = rsi.value();
    // Fed before the test for a full window, since these pushes are what fill it.
    const double hi = highest.push(r);
    const double lo = lowest.push(r);
    // One raw value per full window of stoch_period RSI values.
    if (stoch_period == 0 || rsi.count() < stoch_period) continue;
    const double spread = hi - lo;
    // An RSI of 55 within a range of 40 to 60 gives 75, and a nearly flat range gives 50. The raw
    // value is not kept: %K is already its average.
    if (!k_average.push(spread < kEps ? 50.0 : (r - lo) / spread * 100.0)) continue;
    k_line.push(k_average.value());
    // %D averages the smoothed %K, not the raw value. Both lines get their entry in the same step,
    // so equal positions belong to the same candle.
    if (d_average.push(k_average.value())) d_line.push(d_average.value());
  }
  // Cannot fire for stoch_period 0; both lines are then empty and the next check rejects the
  // input.
  if (rsi.count() < stoch_period) return Signal::invalid("Not enough RSI values for StochRSI");
  if (k_line.count() < 2 || d_line.count() < 2)
    return Signal::invalid("Not enough data for StochRSI crossover detection");

  const double k = k_line.back(0);
  const double k_prev = k_line.back(1);
  const double d = d_line.back(0);
  const double d_prev = d_line.back(1);
  const double r = rsi.value();
  TradeSignal t;
  // The crossing must end with %K still under the bound: %K from 12 to 18 against %D from 13 to 15
  // is a Buy with bound 20.
  if (k > d && k < oversold && k_prev <= d_prev) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("StochRSI %%K {:.2} crossed above %%D {:.2} in oversold zone (RSI {:.1})", num(k), num(d),
                          num(r)));
    t.confidence = 0.76;
  } else if (k < d && k > overbought && k_prev >= d_prev) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("StochRSI %%K {:.2} crossed below %%D {:.2} in overbought zone (RSI {:.1})", num(k), num(d),
                          num(r)));
    t.confidence = 0.76;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("StochRSI %%K {:.2}, %%D {:.2} — no crossover in extreme zone", num(k), num(d)));
  }
  // The level is %K, not the RSI, and it is set for each action.
  t.level = k;

  return valid(std::move(t), nlohmann::json{{"stoch_rsi_k", number(k)},
                                            {"stoch_rsi_d", number(d)},
                                            {"rsi", number(r)},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)}});
}

}  // namespace qz::indicators
