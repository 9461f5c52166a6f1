/*
 * Smooths the closes with three chained exponential averages, takes the percentage change from one
 * triple-smoothed value to the next, and trades when that change crosses its own average. A candle
 * goes through the whole chain in one step and stops at the first stage that has no output yet.
 * Two values of each line are kept, enough to tell a crossing from a lasting gap.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kTrixParams{{{"period", 15.0}, {"signal_period", 9.0}}};

core::ParamMap TrixStrategy::default_params() const { return defaults_of(kTrixParams); }

Signal TrixStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kTrixParams["period"]);
  const std::size_t signal_period = count_param(params, kTrixParams["signal_period"]);

  const std::size_t n = candles.size();
  // The defaults give 3 * 15 + 9 = 54. With each average starting at its 15th input, the third
  // starts at candle 43, which leaves 12 values, 11 changes and 3 signal values.
  const std::size_t minimum = add_counts(mul_counts(3, period), signal_period);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  EmaStream e1(period), e2(period), e3(period), signal(signal_period);
  Recent triple(2), trix(2), signal_line(2);
  for (const auto& c : candles) {
    // The order matters: || stops at the first average without output, so the next one is never
    // fed a value that is not ready.
    if (!e1.push(c.close) || !e2.push(e1.value()) || !e3.push(e2.value())) continue;
    triple.push(e3.value());
    if (triple.count() < 2) continue;
    const double before = triple.back(1);
    // A step from 50 to 50.1 gives 0.2. A previous value near zero gives 0.0 instead of a
    // division.
    trix.push(std::fabs(before) > kEps ? (triple.back(0) - before) / before * 100.0 : 0.0);
    if (signal.push(trix.back(0))) signal_line.push(signal.value());
  }
  // These counts are outputs: the second average needs `period` outputs of the first before it can
  // give its own.
  if (e1.count() < period) return Signal::invalid("Not enough data for EMA1");
  if (e2.count() < period) return Signal::invalid("Not enough data for EMA2");
  if (e3.count() < 2) return Signal::invalid("Not enough data for EMA3");
  if (trix.count() < signal_period) return Signal::invalid("Not enough TRIX values for signal line");
  if (signal.count() < 2) return Signal::invalid("Not enough signal line values");

  const double x = trix.back(0);
  const double x_prev = trix.back(1);
  const double g = signal_line.back(0);
  const double g_prev = signal_line.back(1);
  TradeSignal t;
  // Lines that were equal before count as not yet crossed. The sign of the change is not looked
  // at, so crossings above and below zero weigh the same.
  if (x > g && x_prev <= g_prev) {
    t = trade(SignalAction::Buy, candles, fmt::format("TRIX {:.4} crossed above signal {:.4}", num(x), num(g)));
    t.confidence = 0.7;
  } else if (x < g && x_prev >= g_prev) {
    t = trade(SignalAction::Sell, candles, fmt::format("TRIX {:.4} crossed below signal {:.4}", num(x), num(g)));
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("TRIX={:.4}, signal={:.4}, no crossover", num(x), num(g)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"trix", number(x)},
                                            {"signal", number(g)},
                                            {"trix_prev", number(x_prev)},
                                            {"signal_prev", number(g_prev)},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
