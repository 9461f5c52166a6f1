/*
 * Compares a fast and a slow simple average of each candle's midpoint and signals when their
 * difference changes sign. One pass feeds both averages and keeps the last two differences, which
 * is as much as a crossing test needs. The checks after the loop must stay ahead of the reads from
 * that short history.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

namespace qz::indicators {

constexpr ParamTable kAwesomeOscillatorParams{{{"fast_period", 5.0}, {"slow_period", 34.0}}};

core::ParamMap AwesomeOscillatorStrategy::default_params() const { return defaults_of(kAwesomeOscillatorParams); }

Signal AwesomeOscillatorStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, kAwesomeOscillatorParams["fast_period"]);
  const std::size_t slow_period = count_param(params, kAwesomeOscillatorParams["slow_period"]);

  const std::size_t n = candles.size();
  // One candle more than the slow period lets the slow average produce two values, hence two
  // differences to compare.
  const std::size_t minimum = add_counts(slow_period, 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  SmaStream fast(fast_period), slow(slow_period);
  Recent ao(2);
  for (const auto& c : candles) {
    const double median = (c.high + c.low) * 0.5;
    fast.push(median);
    // The slow push stands first in the condition so that it runs for every candle, even when the
    // periods are misaligned. Swapping the operands would starve the slow average and change which
    // error is returned below.
    if (slow.push(median) && fast_period <= slow_period) ao.push(fast.value() - slow.value());
  }
  if (fast.count() == 0 || slow.count() < 2) return Signal::invalid("Not enough data for AO calculation");
  // The fast average must start no later than the slow one.
  if (fast_period > slow_period) return Signal::invalid("Alignment issue in AO calculation");
  if (ao.count() < 2) return Signal::invalid("Not enough AO values");

  const double a = ao.back(0);
  const double a_prev = ao.back(1);
  TradeSignal t;
  // A previous value of exactly zero counts as the far side, so 0 to 0.3 buys and 0 to -0.3 sells.
  // Arriving at exactly zero is a Hold.
  if (a > 0.0 && a_prev <= 0.0) {
    t = trade(SignalAction::Buy, candles, fmt::format("AO crossed above zero ({:.5} from {:.5})", num(a), num(a_prev)));
    t.confidence = 0.68;
  } else if (a < 0.0 && a_prev >= 0.0) {
    t = trade(SignalAction::Sell, candles, fmt::format("AO crossed below zero ({:.5} from {:.5})", num(a), num(a_prev)));
    t.confidence = 0.68;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("AO={:.5}, no zero-line cross", num(a)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{
                                 {"ao", number(a)}, {"ao_prev", number(a_prev)}, {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
