/*
 * Passes the difference of a fast and a slow average of the closes through two chained stochastic
 * passes and trades when the result crosses a level. Each pass scales its input to its place
 * within the recent range and then smooths it. The second pass takes the output of the first, and
 * the last two results are compared with the buy and sell levels. The passes keep state between
 * values, so candles must go in from oldest to newest.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

namespace {

// stc_pass one value at a time. A cycle of 0 gives empty windows: infinite
// extremes and NaN throughout.
class StcPassStream {
public:
  StcPassStream(std::size_t cycle, double factor)
      : factor_(factor), highest_(RollingExtreme::Kind::Max, cycle), lowest_(RollingExtreme::Kind::Min, cycle) {}

  double push(double v) {
    // The value enters both windows before it is scaled, so with a nonzero cycle the extremes
    // already cover it.
    const double hi = highest_.push(v);
    const double lo = lowest_.push(v);
    const double spread = hi - lo;
    // The first value alone has no spread, so with a nonzero cycle the first output is the middle,
    // 50.
    const double previous = count_ == 0 ? 50.0 : value_;
    // A flat window repeats the previous output, which keeps the line level and avoids dividing by
    // almost zero.
    const double raw = std::fabs(spread) > kEps ? (v - lo) / spread * 100.0 : previous;
    // Moves from the previous output toward the raw value by `factor`: from 40 toward 80 with 0.5
    // gives 60. A factor of 1 means no smoothing.
    value_ = count_ == 0 ? raw : previous + factor_ * (raw - previous);
    ++count_;
    return value_;
  }
  std::size_t count() const { return count_; }

private:
  double factor_;
  RollingExtreme highest_, lowest_;
  double value_ = 0.0;
  std::size_t count_ = 0;
};

}  // namespace

// Gives one output for each input from the first on, while the windows are still filling.
std::vector<double> stc_pass(std::span<const double> values, std::size_t cycle, double factor) {
  StcPassStream pass(cycle, factor);
  std::vector<double> out;
  out.reserve(values.size());
  for (double v : values) out.push_back(pass.push(v));
  return out;
}

constexpr ParamTable kSchaffTrendCycleParams{{
    {"fast_period", 23.0}, {"slow_period", 50.0}, {"cycle_period", 10.0}, {"factor", 0.5}, {"buy_level", 25.0},
    {"sell_level", 75.0}
}};

core::ParamMap SchaffTrendCycleStrategy::default_params() const { return defaults_of(kSchaffTrendCycleParams); }

Signal SchaffTrendCycleStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, kSchaffTrendCycleParams["fast_period"]);
  const std::size_t slow_period = count_param(params, kSchaffTrendCycleParams["slow_period"]);
  const std::size_t cycle_period = count_param(params, kSchaffTrendCycleParams["cycle_period"]);
  const double factor = param(params, kSchaffTrendCycleParams["factor"]);
  const double buy_level = param(params, kSchaffTrendCycleParams["buy_level"]);
  const double sell_level = param(params, kSchaffTrendCycleParams["sell_level"]);

  const std::size_t n = candles.size();
  // fast_period is left out of the sum, as it may not exceed slow_period; the defaults give 50 +
  // 10 + 2 = 62.
  const std::size_t minimum = add_counts(add_counts(slow_period, cycle_period), 2);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  EmaStream fast(fast_period), slow(slow_period);
  StcPassStream first(cycle_period, factor), second(cycle_period, factor);
  Recent stc(2);
  // The difference is taken for every slow entry; a fast average that starts
  // later has no value for the first of them.
  const bool aligned = fast_period <= slow_period;
  for (const auto& c : candles) {
    // Pushed on every candle, even before the slow average is ready, so both averages see the same
    // closes.
    fast.push(c.close);
    // slow.push stands left of && so that it runs for unaligned periods too; the checks below read
    // its count. Each difference passes through both stages in the same step.
    if (slow.push(c.close) && aligned) stc.push(second.push(first.push(fast.value() - slow.value())));
  }
  // The order of the checks picks the message: a fast average without any value is reported as
  // missing data, before the comparison of the periods.
  if (fast.count() == 0 || slow.count() == 0) return Signal::invalid("Not enough data for EMA computation");
  if (slow.count() < add_counts(cycle_period, 1)) return Signal::invalid("Not enough MACD values for cycle computation");
  if (!aligned) return Signal::invalid("fast_period must not exceed slow_period");
  if (first.count() < add_counts(cycle_period, 1)) return Signal::invalid("Not enough data for first stochastic pass");
  if (second.count() < 2) return Signal::invalid("Not enough data for second stochastic pass");

  const double x = stc.back(0);
  const double x_prev = stc.back(1);
  TradeSignal t;
  // Buy needs a rise through buy_level, such as 20 to 30 with level 25, and Sell a fall through
  // sell_level, such as 80 to 70 with level 75. A rise through sell_level alone, or a fall through
  // buy_level alone, is Hold.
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
