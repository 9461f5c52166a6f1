/*
 * Places each close within the recent high-low range as %K, averages %K into %D, and trades on
 * their crossings near the ends of the scale. Highs, lows and closes go through in a single pass,
 * and just the last two values of each line are kept. A crossing counts only while %K is beyond
 * the oversold or overbought bound.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

namespace qz::indicators {

constexpr ParamTable kStochasticParams{{{"k_period", 14.0}, {"d_period", 3.0}, {"overbought", 80.0}, {"oversold", 20.0}}};

core::ParamMap StochasticStrategy::default_params() const { return defaults_of(kStochasticParams); }

Signal StochasticStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t k_period = count_param(params, kStochasticParams["k_period"]);
  const std::size_t d_period = count_param(params, kStochasticParams["d_period"]);
  const double overbought = param(params, kStochasticParams["overbought"]);
  const double oversold = param(params, kStochasticParams["oversold"]);

  const std::size_t n = candles.size();
  // The defaults ask for 17 candles: %K starts at the 14th, which leaves four values, and a
  // three-value average of these gives the two %D values a crossing needs.
  const std::size_t minimum = add_counts(k_period, d_period);
  if (n < minimum) return invalid("Stochastic requires at least {} candles, got {}", minimum, n);

  // %K from candle k_period - 1 on; none for k_period 0.
  RollingExtreme highest(RollingExtreme::Kind::Max, k_period), lowest(RollingExtreme::Kind::Min, k_period);
  SmaStream d_average(d_period);
  Recent k_line(2), d_line(2);
  for (std::size_t i = 0; i < n; ++i) {
    // Both windows are fed before the skip below; otherwise they would not fill during the first
    // candles.
    const double hh = highest.push(candles[i].high);
    const double ll = lowest.push(candles[i].low);
    // Period 0 needs its own test, since an unsigned count is never below 0.
    if (k_period == 0 || i + 1 < k_period) continue;
    const double spread = hh - ll;
    // With a high of 110, a low of 100 and a close of 103 this is 30. A range of zero gives the
    // middle, 50.
    k_line.push(spread == 0.0 ? 50.0 : (candles[i].close - ll) / spread * 100.0);
    // Reads the %K just pushed, so the newest entries of both lines belong to the same candle.
    if (d_average.push(k_line.back(0))) d_line.push(d_average.value());
  }
  if (k_line.count() < 2 || d_line.count() < 2)
    return Signal::invalid("Not enough data to compute Stochastic %D or detect crossover");

  const double k = k_line.back(0);
  const double k_prev = k_line.back(1);
  const double d = d_line.back(0);
  const double d_prev = d_line.back(1);
  TradeSignal t;
  // %K going from 10 to 15 while %D goes from 11 to 12 is a Buy with bound 20; the same crossing
  // around 50 is Hold. Where %D lies against the bound is not tested.
  if (k > d && k < oversold && k_prev <= d_prev) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Stochastic %%K {:.2} crossed above %%D {:.2} in oversold zone", num(k), num(d)));
  } else if (k < d && k > overbought && k_prev >= d_prev) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Stochastic %%K {:.2} crossed below %%D {:.2} in overbought zone", num(k), num(d)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("Stochastic %%K {:.2}, %%D {:.2} — no crossover in extreme zone", num(k), num(d)));
  }
  // Set for Hold as well.
  t.level = k;

  return valid(std::move(t), nlohmann::json{{"k", number(k)},
                                            {"d", number(d)},
                                            {"k_period", k_period},
                                            {"d_period", d_period},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)}});
}

}  // namespace qz::indicators
