/*
 * Compares the close and the MACD histogram with their values lookback candles earlier, looking
 * for the two moving in opposite directions. The loop keeps just enough histogram history to reach
 * back that far. Divergences are tested first and carry the higher confidence; a plain change of
 * the histogram's sign is the fallback, and the rest is Hold.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

namespace qz::indicators {

constexpr ParamTable kMacdDivergenceParams{{{"fast_period", 12.0}, {"slow_period", 26.0}, {"signal_period", 9.0}, {"lookback", 5.0}}};

core::ParamMap MacdDivergenceStrategy::default_params() const { return defaults_of(kMacdDivergenceParams); }

Signal MacdDivergenceStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t fast_period = count_param(params, kMacdDivergenceParams["fast_period"]);
  const std::size_t slow_period = count_param(params, kMacdDivergenceParams["slow_period"]);
  const std::size_t signal_period = count_param(params, kMacdDivergenceParams["signal_period"]);
  const std::size_t lookback = count_param(params, kMacdDivergenceParams["lookback"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(add_counts(slow_period, signal_period), lookback);
  if (n < minimum) return invalid("MACD Divergence requires at least {} candles, got {}", minimum, n);

  // Either average may start later; the line starts with the later one.
  EmaStream fast(fast_period), slow(slow_period), signal(signal_period);
  // The extra slot holds the oldest value: with a lookback of 5, back(0) to back(5) are six
  // readings.
  Recent histogram(add_counts(lookback, 1));
  std::size_t line_count = 0;
  double macd = 0.0;
  for (const auto& c : candles) {
    // Both pushes are stored before they are tested. Joining them in one condition would
    // short-circuit and leave the slow average without the candles seen while the fast one warmed
    // up.
    const bool fast_ready = fast.push(c.close);
    const bool slow_ready = slow.push(c.close);
    if (!fast_ready || !slow_ready) continue;
    macd = fast.value() - slow.value();
    ++line_count;
    if (signal.push(macd)) histogram.push(macd - signal.value());
  }
  if (fast.count() == 0 || slow.count() == 0 || line_count == 0 || signal.count() == 0)
    return Signal::invalid("Could not compute MACD");
  if (histogram.count() < add_counts(lookback, 1)) return Signal::invalid("Not enough histogram data for divergence");

  const double hist = histogram.back(0);
  // Once the signal line is ready the histogram gains one value per candle, so back(lookback)
  // belongs to the same candle as price_prev.
  const double hist_prev = histogram.back(lookback);
  const double price = candles[n - 1].close;
  const double price_prev = candles[n - 1 - lookback].close;

  TradeSignal t;
  // A fall from 1.10 to 1.09 while the histogram goes from -0.002 to 0.001 also fits the
  // sign-change branch below; being tested first, it is rated 0.78 and not 0.62. A histogram that
  // rises from an already positive value is no bullish divergence.
  if (price < price_prev && hist > hist_prev && hist_prev < 0.0) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("MACD bullish divergence: price {:.5}->{:.5} (lower), histogram {:.4}->{:.4} (higher)",
                          num(price_prev), num(price), num(hist_prev), num(hist)));
    t.confidence = 0.78;
  } else if (price > price_prev && hist < hist_prev && hist_prev > 0.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("MACD bearish divergence: price {:.5}->{:.5} (higher), histogram {:.4}->{:.4} (lower)",
                          num(price_prev), num(price), num(hist_prev), num(hist)));
    t.confidence = 0.78;
  } else if (hist > 0.0 && hist_prev <= 0.0) {
    t = trade(SignalAction::Buy, candles, fmt::format("MACD histogram turned positive ({:.4}), no divergence", num(hist)));
    t.confidence = 0.62;
  } else if (hist < 0.0 && hist_prev >= 0.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("MACD histogram turned negative ({:.4}), no divergence", num(hist)));
    t.confidence = 0.62;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("MACD histogram {:.4}, no divergence detected", num(hist)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"macd", number(macd)},
                                            {"histogram", number(hist)},
                                            {"histogram_prev", number(hist_prev)},
                                            {"price", number(price)},
                                            {"price_prev", number(price_prev)}});
}

}  // namespace qz::indicators
