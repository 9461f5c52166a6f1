#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/math.hpp"

namespace qz::indicators {

core::ParamMap StochasticStrategy::default_params() const {
  return {{"k_period", 14.0}, {"d_period", 3.0}, {"overbought", 80.0}, {"oversold", 20.0}};
}

Signal StochasticStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t k_period = count_param(params, "k_period", 14.0);
  const std::size_t d_period = count_param(params, "d_period", 3.0);
  const double overbought = param(params, "overbought", 80.0);
  const double oversold = param(params, "oversold", 20.0);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(k_period, d_period);
  if (n < minimum) return invalid("Stochastic requires at least {} candles, got {}", minimum, n);

  // %K from candle k_period - 1 on; none for k_period 0.
  std::vector<double> k_line;
  if (k_period > 0) {
    std::vector<double> highs, lows;
    highs.reserve(n);
    lows.reserve(n);
    for (const auto& c : candles) {
      highs.push_back(c.high);
      lows.push_back(c.low);
    }
    const auto highest = rolling_max(highs, k_period);
    const auto lowest = rolling_min(lows, k_period);
    k_line.reserve(n - k_period + 1);
    for (std::size_t i = k_period - 1; i < n; ++i) {
      const double spread = highest[i] - lowest[i];
      k_line.push_back(spread == 0.0 ? 50.0 : (candles[i].close - lowest[i]) / spread * 100.0);
    }
  }
  const auto d_line = core::math::sma(k_line, d_period);
  if (k_line.size() < 2 || d_line.size() < 2)
    return Signal::invalid("Not enough data to compute Stochastic %D or detect crossover");

  const double k = k_line.back();
  const double k_prev = k_line[k_line.size() - 2];
  const double d = d_line.back();
  const double d_prev = d_line[d_line.size() - 2];
  TradeSignal t;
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
  t.level = k;

  return valid(std::move(t), nlohmann::json{{"k", number(k)},
                                            {"d", number(d)},
                                            {"k_period", k_period},
                                            {"d_period", d_period},
                                            {"overbought", number(overbought)},
                                            {"oversold", number(oversold)}});
}

}  // namespace qz::indicators
