/*
 * Builds the difference of a fast and a slow exponential average of the close, smooths it into a
 * signal line, and trades when the gap between the two, the histogram, changes sign. The values
 * form a chain: each stage is fed only once the stage before it is ready. The last two results are
 * kept, and the counts are checked before any of them is read.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

namespace qz::indicators {

constexpr ParamTable kMacdParams{{{"fast_period", 12.0}, {"slow_period", 26.0}, {"signal_period", 9.0}}};

core::ParamMap MacdStrategy::default_params() const { return defaults_of(kMacdParams); }

Signal MacdStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, kMacdParams["fast_period"]);
  const std::size_t slow_period = count_param(params, kMacdParams["slow_period"]);
  const std::size_t signal_period = count_param(params, kMacdParams["signal_period"]);

  const std::size_t n = candles.size();
  // The defaults ask for 26 + 9 = 35 candles.
  const std::size_t minimum = add_counts(slow_period, signal_period);
  if (n < minimum) return invalid("MACD requires at least {} candles, got {}", minimum, n);

  // The line starts at the slow average's first candle, so a fast period
  // above the slow one leaves nothing to align.
  if (fast_period == 0 || fast_period > slow_period) return Signal::invalid("Not enough data to compute MACD line");
  EmaStream fast(fast_period), slow(slow_period), signal(signal_period);
  Recent line(2), signal_line(2), histogram(2);
  for (const auto& c : candles) {
    // Must run before the slow average's early exit, or the fast average would miss the opening
    // candles.
    fast.push(c.close);
    if (!slow.push(c.close)) continue;  // the fast average is ready no later
    line.push(fast.value() - slow.value());
    if (!signal.push(line.back(0))) continue;
    signal_line.push(signal.value());
    histogram.push(line.back(0) - signal.value());
  }
  // The history holds two values, so this check relies on count() covering every push and not just
  // those kept.
  if (line.count() < signal_period)
    return invalid("MACD line length {} is less than signal period {}", line.count(), signal_period);
  if (signal.count() < 2) return Signal::invalid("Not enough data to detect MACD signal line crossover");
  if (histogram.count() < 2) return Signal::invalid("Not enough histogram data for crossover");

  const double h = histogram.back(0);
  const double h_prev = histogram.back(1);
  const double m = line.back(0);
  const double g = signal_line.back(0);
  TradeSignal t;
  // From -0.02 to 0.01 is a Buy. Since the histogram is line minus signal, its sign change is the
  // same event as the line crossing the signal line.
  if (h > 0.0 && h_prev <= 0.0) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("MACD histogram crossed above zero (MACD: {:.4}, Signal: {:.4})", num(m), num(g)));
  } else if (h < 0.0 && h_prev >= 0.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("MACD histogram crossed below zero (MACD: {:.4}, Signal: {:.4})", num(m), num(g)));
  } else {
    t = trade(SignalAction::Hold, candles,
              fmt::format("MACD histogram is {} ({:.4}), no crossover", h > 0.0 ? "bullish" : "bearish", num(h)));
  }

  return valid(std::move(t), nlohmann::json{{"macd", number(m)},
                                            {"signal_line", number(g)},
                                            {"histogram", number(h)},
                                            {"fast_period", fast_period},
                                            {"slow_period", slow_period},
                                            {"signal_period", signal_period}});
}

}  // namespace qz::indicators
