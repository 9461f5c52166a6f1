/*
 * Divides the double-smoothed change of the closes by the double-smoothed size of that change and
 * trades when the result crosses its own average. Two parallel pairs of averages, one for the
 * signed and one for the absolute changes, are fed in the same loop, and their ratio feeds the
 * signal average. The sign of the ratio does not change the direction of the trade, only its
 * confidence and message.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kTrueStrengthIndexParams{{{"r_period", 25.0}, {"s_period", 13.0}, {"signal_period", 7.0}}};

core::ParamMap TrueStrengthIndexStrategy::default_params() const { return defaults_of(kTrueStrengthIndexParams); }

Signal TrueStrengthIndexStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t r_period = count_param(params, kTrueStrengthIndexParams["r_period"]);
  const std::size_t s_period = count_param(params, kTrueStrengthIndexParams["s_period"]);
  const std::size_t signal_period = count_param(params, kTrueStrengthIndexParams["signal_period"]);

  const std::size_t n = candles.size();
  // The defaults give 25 + 13 + 7 + 2 = 47 candles, hence 46 changes. With each average starting
  // once its period is full, that leaves 22 values after the first, 10 after the second and 4
  // signal values.
  const std::size_t minimum = add_counts(add_counts(add_counts(r_period, s_period), signal_period), 2);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  EmaStream e1(r_period), e2(s_period), a1(r_period), a2(s_period), signal(signal_period);
  Recent tsi(2), signal_line(2);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const double change = candles[k + 1].close - candles[k].close;
    // && keeps e2 from being fed until e1 has an output.
    const bool smoothed = e1.push(change) && e2.push(e1.value());
    // Worked out apart from the line above: joined to it by &&, a1 would miss the changes for
    // which the signed pair has no output yet, and the pairs would fall out of step.
    const bool abs_smoothed = a1.push(std::fabs(change)) && a2.push(a1.value());
    // Both pairs have the same periods: they produce together.
    if (!smoothed || !abs_smoothed) continue;
    // A signed average of 0.3 over an absolute one of 0.5 gives 60. Closes that only rise make
    // both averages equal and give 100, while unchanged closes give 0.0 through the fallback.
    tsi.push(std::fabs(a2.value()) > kEps ? e2.value() * 100.0 / a2.value() : 0.0);
    if (signal.push(tsi.back(0))) signal_line.push(signal.value());
  }
  // Compared with s_period because the second average needs that many outputs of the first.
  if (e1.count() < s_period) return Signal::invalid("Not enough data for first EMA of price change");
  if (e2.count() == 0) return Signal::invalid("Not enough data for double-smoothed price change");
  if (a1.count() < s_period) return Signal::invalid("Not enough data for first EMA of abs price change");
  if (a2.count() == 0) return Signal::invalid("Not enough data for double-smoothed abs price change");
  // One more than signal_period, so that the signal line gets a second value.
  if (tsi.count() < add_counts(signal_period, 1)) return Signal::invalid("Not enough TSI values for signal line");
  if (signal.count() < 2) return Signal::invalid("Not enough signal line values for crossover detection");

  const double x = tsi.back(0);
  const double x_prev = tsi.back(1);
  const double g = signal_line.back(0);
  const double g_prev = signal_line.back(1);
  // up and down exclude each other, as x cannot lie on both sides of g.
  const bool up = x > g && x_prev <= g_prev;
  const bool down = x < g && x_prev >= g_prev;
  TradeSignal t;
  // Tested before the plain crossings, which would otherwise catch these cases at 0.6. A rise from
  // -8 to -5 against a signal going from -7 to -6 is a Buy at 0.72; at exactly 0 a crossing gets
  // 0.6.
  if (x < 0.0 && up) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("TSI {:.2} crossed above signal {:.2} in negative territory (bullish)", num(x), num(g)));
    t.confidence = 0.72;
  } else if (down && x > 0.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("TSI {:.2} crossed below signal {:.2} in positive territory (bearish)", num(x), num(g)));
    t.confidence = 0.72;
  } else if (up) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("TSI {:.2} crossed above signal {:.2} (bullish crossover)", num(x), num(g)));
    t.confidence = 0.6;
  } else if (down) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("TSI {:.2} crossed below signal {:.2} (bearish crossover)", num(x), num(g)));
    t.confidence = 0.6;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("TSI={:.2}, signal={:.2}, no crossover", num(x), num(g)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"tsi", number(x)},
                                            {"tsi_prev", number(x_prev)},
                                            {"signal", number(g)},
                                            {"signal_prev", number(g_prev)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
