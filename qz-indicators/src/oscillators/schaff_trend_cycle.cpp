#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include "qz_core/math.hpp"

#include <cmath>

namespace qz::indicators {

std::vector<double> stc_pass(std::span<const double> values, std::size_t cycle, double factor) {
  // A cycle of 0 gives empty windows: infinite extremes and NaN throughout.
  const auto highest = rolling_max(values, cycle);
  const auto lowest = rolling_min(values, cycle);
  std::vector<double> out;
  out.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double spread = highest[i] - lowest[i];
    const double previous = i == 0 ? 50.0 : out.back();
    const double raw = std::fabs(spread) > kEps ? (values[i] - lowest[i]) / spread * 100.0 : previous;
    out.push_back(i == 0 ? raw : previous + factor * (raw - previous));
  }
  return out;
}

core::ParamMap SchaffTrendCycleStrategy::default_params() const {
  return {{"fast_period", 23.0}, {"slow_period", 50.0}, {"cycle_period", 10.0},
          {"factor", 0.5},       {"buy_level", 25.0},   {"sell_level", 75.0}};
}

Signal SchaffTrendCycleStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, "fast_period", 23.0);
  const std::size_t slow_period = count_param(params, "slow_period", 50.0);
  const std::size_t cycle_period = count_param(params, "cycle_period", 10.0);
  const double factor = param(params, "factor", 0.5);
  const double buy_level = param(params, "buy_level", 25.0);
  const double sell_level = param(params, "sell_level", 75.0);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(add_counts(slow_period, cycle_period), 2);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  const auto prices = closes(candles);
  const auto fast = core::math::ema(prices, fast_period);
  const auto slow = core::math::ema(prices, slow_period);
  if (fast.empty() || slow.empty()) return Signal::invalid("Not enough data for EMA computation");
  if (slow.size() < add_counts(cycle_period, 1)) return Signal::invalid("Not enough MACD values for cycle computation");
  // The difference is taken for every slow entry; a fast average that starts
  // later has no value for the first of them.
  if (fast_period > slow_period) return Signal::invalid("fast_period must not exceed slow_period");
  const auto macd = difference_by_candle(fast, slow);

  const auto first = stc_pass(macd, cycle_period, factor);
  if (first.size() < add_counts(cycle_period, 1)) return Signal::invalid("Not enough data for first stochastic pass");
  const auto stc = stc_pass(first, cycle_period, factor);
  if (stc.size() < 2) return Signal::invalid("Not enough data for second stochastic pass");

  const double x = stc.back();
  const double x_prev = stc[stc.size() - 2];
  TradeSignal t;
  if (x > buy_level && x_prev <= buy_level) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("STC {:.2} crossed above {} from {:.2} (bullish momentum)", num(x), num(buy_level),
                          num(x_prev)));
    t.confidence = 0.72;
  } else if (x < sell_level && x_prev >= sell_level) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("STC {:.2} crossed below {} from {:.2} (bearish momentum)", num(x), num(sell_level),
                          num(x_prev)));
    t.confidence = 0.72;
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("STC={:.2}, no crossover at {} or {}", num(x), num(buy_level), num(sell_level)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"stc", number(x)},
                                            {"stc_prev", number(x_prev)},
                                            {"buy_level", number(buy_level)},
                                            {"sell_level", number(sell_level)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
