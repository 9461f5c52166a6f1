/*
 * Converts each candle into a signed volume force, takes the difference of a fast and a slow
 * exponential average of it, and signals when that difference crosses its own smoothed line.
 * Everything is computed in one pass, with two values of each line kept for the crossing test. A
 * fast period above the slow one produces no difference at all, and the call then ends as invalid
 * after the loop.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

#include <cmath>

namespace qz::indicators {

constexpr ParamTable kKlingerOscillatorParams{{{"fast_period", 34.0}, {"slow_period", 55.0}, {"signal_period", 13.0}}};

core::ParamMap KlingerOscillatorStrategy::default_params() const { return defaults_of(kKlingerOscillatorParams); }

Signal KlingerOscillatorStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, kKlingerOscillatorParams["fast_period"]);
  const std::size_t slow_period = count_param(params, kKlingerOscillatorParams["slow_period"]);
  const std::size_t signal_period = count_param(params, kKlingerOscillatorParams["signal_period"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(add_counts(slow_period, signal_period), 2);
  if (n < minimum) return invalid("Klinger Oscillator requires at least {} candles, got {}", minimum, n);

  EmaStream fast(fast_period), slow(slow_period), signal(signal_period);
  Recent ko(2), signal_line(2);
  // Nothing aligns when the fast average starts after the slow one.
  const bool aligned = fast_period <= slow_period;
  // Starts at the second candle, because each force compares a candle with the one before it.
  for (std::size_t i = 1; i < n; ++i) {
    const Candle& c = candles[i];
    const Candle& p = candles[i - 1];
    const double range = c.high - c.low;
    const double prior_range = p.high - p.low;
    // A range of 3 after one of 2 gives |2 * 3 / 2 - 1| = 2, while a range half the prior one
    // gives 0 and cancels the force. A prior range near zero cannot be divided by, so the factor
    // falls back to 1.
    const double factor = prior_range > kEps ? std::fabs(2.0 * range / prior_range - 1.0) : 1.0;
    // An unchanged sum counts as a downward trend.
    const double trend = c.high + c.low + c.close > p.high + p.low + p.close ? 1.0 : -1.0;
    const double force = factor * trend * candle_volume(c) * 100.0;
    fast.push(force);
    // The slow average is fed before alignment is tested, so the checks after the loop see its
    // true count.
    if (!slow.push(force) || !aligned) continue;
    ko.push(fast.value() - slow.value());
    if (signal.push(ko.back(0))) signal_line.push(signal.value());
  }
  if (fast.count() == 0 || slow.count() == 0) return Signal::invalid("Not enough data for Klinger EMAs");
  if (signal.count() < 2 || ko.count() < 2) return Signal::invalid("Not enough KO data for signal line");

  const double k = ko.back(0);
  const double k_prev = ko.back(1);
  const double g = signal_line.back(0);
  const double g_prev = signal_line.back(1);
  TradeSignal t;
  if (k_prev <= g_prev && k > g) {
    t = trade(SignalAction::Buy, candles, fmt::format("Klinger KO {:.1} crossed above signal {:.1}", num(k), num(g)));
    t.confidence = 0.7;
  } else if (k_prev >= g_prev && k < g) {
    t = trade(SignalAction::Sell, candles, fmt::format("Klinger KO {:.1} crossed below signal {:.1}", num(k), num(g)));
    t.confidence = 0.7;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("Klinger KO {:.1}, signal {:.1} — no crossover", num(k), num(g)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{
                                 {"ko", number(k)}, {"signal", number(g)}, {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
