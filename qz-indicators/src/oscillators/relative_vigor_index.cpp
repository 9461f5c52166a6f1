/*
 * Trades on crossings between a vigor ratio and its own smoothed signal line. One pass over the
 * candles feeds a chain: the close-minus-open and high-minus-low values are weighted over four
 * candles, summed over the period, divided, and the ratio is weighted over four values again. A
 * stage that has no output yet ends the work for that candle, so later stages start later, and the
 * counts after the loop tell whether the chain reached its end. The two free functions apply the
 * same weighting and summing to whole spans.
 */
#include "qz_indicators/crossings.hpp"
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

namespace {

// The weights 1, 2, 2, 1 add up to 6, so a constant input comes back unchanged: 3, 3, 3, 3 gives
// 18 / 6 = 3.
double symmetric_weight(double v0, double v1, double v2, double v3) { return (v0 + 2.0 * v1 + 2.0 * v2 + v3) / 6.0; }

// rvi_symmetric_weight one value at a time: an output from the fourth on.
class SymmetricWeight {
public:
  bool push(double x) {
    last_.push(x);
    // For the first three values value_ stays 0.0 and count_ does not move, so count() tells
    // outputs, not inputs.
    if (last_.count() < 4) return false;
    value_ = symmetric_weight(last_.back(3), last_.back(2), last_.back(1), last_.back(0));
    ++count_;
    return true;
  }
  double value() const { return value_; }
  std::size_t count() const { return count_; }

private:
  Recent last_{4};
  double value_ = 0.0;
  std::size_t count_ = 0;
};

}  // namespace

std::vector<double> rvi_symmetric_weight(std::span<const double> v) {
  std::vector<double> out;
  if (v.size() < 4) return out;
  // The size check above keeps this unsigned subtraction from wrapping; six values give three
  // results.
  out.reserve(v.size() - 3);
  for (std::size_t i = 0; i + 3 < v.size(); ++i) out.push_back(symmetric_weight(v[i], v[i + 1], v[i + 2], v[i + 3]));
  return out;
}

std::vector<double> rvi_rolling_sum(std::span<const double> values, std::size_t n) {
  std::vector<double> out;
  SmaStream window(n);
  for (double v : values) {
    // Values on which the window reports false leave no entry, so the result can be shorter than
    // the input.
    if (window.push(v)) out.push_back(window.sum());
  }
  return out;
}

constexpr ParamTable kRelativeVigorIndexParams{{{"period", 10.0}}};

core::ParamMap RelativeVigorIndexStrategy::default_params() const { return defaults_of(kRelativeVigorIndexParams); }

Signal RelativeVigorIndexStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kRelativeVigorIndexParams["period"]);

  const std::size_t n = candles.size();
  // A first floor only: period 10 asks for 15 candles, which give 12 weighted values, and the
  // counts after the loop still decide.
  const std::size_t minimum = add_counts(period, 5);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  SymmetricWeight numerator, denominator, signal;
  SmaStream numerator_sum(period), denominator_sum(period);
  Recent rvi(2), signal_line(2);
  for (const auto& c : candles) {
    const double range = c.high - c.low;
    // Both weights are pushed on every candle before any skip. That keeps them in step, so the
    // flag of the numerator also speaks for the denominator.
    const bool weighted = numerator.push(c.close - c.open);
    // A candle without a real range counts as kEps instead of zero.
    denominator.push(std::fabs(range) > kEps ? range : kEps);
    if (!weighted) continue;
    const bool summed = numerator_sum.push(numerator.value());
    denominator_sum.push(denominator.value());
    if (!summed) continue;
    const double ds = denominator_sum.sum();
    // Both windows have the same length, so the ratio of the sums equals the ratio of the
    // averages.
    rvi.push(std::fabs(ds) > kEps ? numerator_sum.sum() / ds : 0.0);
    // Each signal value belongs to the newest of its four RVI values.
    if (signal.push(rvi.back(0))) signal_line.push(signal.value());
  }
  if (numerator.count() < period || denominator.count() < period)
    return Signal::invalid("Not enough data for symmetric WMA smoothing");
  if (numerator_sum.count() < 4 || denominator_sum.count() < 4)
    return Signal::invalid("Not enough data for RVI SMA computation");
  if (rvi.count() < 4) return Signal::invalid("Not enough RVI values for signal line");
  // Two signal values must exist before back(1) is read below.
  if (signal.count() < 2) return Signal::invalid("Not enough signal line values");

  const double r = rvi.back(0);
  const double r_prev = rvi.back(1);
  const double g = signal_line.back(0);
  const double g_prev = signal_line.back(1);
  TradeSignal t;
  if (crossed_above(r, g, r_prev, g_prev)) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("RVI {:.4} crossed above signal {:.4} (bullish vigor)", num(r), num(g)));
    t.confidence = 0.68;
  } else if (crossed_below(r, g, r_prev, g_prev)) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("RVI {:.4} crossed below signal {:.4} (bearish vigor)", num(r), num(g)));
    t.confidence = 0.68;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("RVI={:.4}, signal={:.4}, no crossover", num(r), num(g)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"rvi", number(r)},
                                            {"rvi_prev", number(r_prev)},
                                            {"signal", number(g)},
                                            {"signal_prev", number(g_prev)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
