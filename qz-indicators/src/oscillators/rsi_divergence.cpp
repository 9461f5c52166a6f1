/*
 * Looks for price and RSI moving in opposite directions between the newest candle and the one
 * `lookback` candles before. The closing changes run through a Wilder RSI stream, and just enough
 * of its values are kept to reach back that far. When there is no divergence, the newest RSI alone
 * decides, against fixed levels of 30 and 70.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

namespace qz::indicators {

constexpr ParamTable kRsiDivergenceParams{{{"rsi_period", 14.0}, {"lookback", 3.0}}};

core::ParamMap RsiDivergenceStrategy::default_params() const { return defaults_of(kRsiDivergenceParams); }

Signal RsiDivergenceStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kRsiDivergenceParams["rsi_period"]);
  const std::size_t lookback = count_param(params, kRsiDivergenceParams["lookback"]);

  const std::size_t n = candles.size();
  // Defaults give 14 + 3 + 1 = 18 candles, hence 17 changes: 14 for the first RSI value and one
  // for each of the three steps back.
  const std::size_t minimum = add_counts(add_counts(period, lookback), 1);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  // The last RSI value belongs to the last candle.
  WilderRsiStream stream(period);
  // One slot more than lookback, so that back(0) and back(lookback) are held at the same time.
  Recent rsi_values(add_counts(lookback, 1));
  for (std::size_t i = 1; i < n; ++i) {
    if (stream.push(candles[i].close - candles[i - 1].close)) rsi_values.push(stream.value());
  }
  if (rsi_values.count() < add_counts(lookback, 1)) return Signal::invalid("Not enough RSI values for divergence check");
  const double rsi = rsi_values.back(0);
  const double rsi_prev = rsi_values.back(lookback);
  const double price = candles[n - 1].close;
  // The same distance back as rsi_prev, so both older values belong to the same candle.
  const double price_prev = candles[n - 1 - lookback].close;

  TradeSignal t;
  // Only the two end points are compared, not the path between them. Equal closes or equal RSI
  // values are no divergence, so a lookback of 0 never finds one.
  if (price < price_prev && rsi > rsi_prev) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("Bullish RSI divergence: price {:.5}->{:.5} (lower), RSI {:.1}->{:.1} (higher)",
                          num(price_prev), num(price), num(rsi_prev), num(rsi)));
    t.confidence = 0.78;
  } else if (price > price_prev && rsi < rsi_prev) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("Bearish RSI divergence: price {:.5}->{:.5} (higher), RSI {:.1}->{:.1} (lower)",
                          num(price_prev), num(price), num(rsi_prev), num(rsi)));
    t.confidence = 0.78;
  } else if (rsi < 30.0) {
    // Reached only without divergence: a higher price with an RSI fallen to 25 is already a Sell
    // above, not an oversold Buy.
    t = trade(SignalAction::Buy, candles, fmt::format("RSI {:.1} oversold (no divergence)", num(rsi)));
    t.confidence = 0.65;
  } else if (rsi > 70.0) {
    t = trade(SignalAction::Sell, candles, fmt::format("RSI {:.1} overbought (no divergence)", num(rsi)));
    t.confidence = 0.65;
  } else {
    t = trade(SignalAction::Hold, candles, fmt::format("RSI {:.1}, no divergence detected", num(rsi)));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"rsi", number(rsi)},
                                            {"rsi_prev", number(rsi_prev)},
                                            {"price", number(price)},
                                            {"price_prev", number(price_prev)},
                                            {"lookback", lookback}});
}

}  // namespace qz::indicators
