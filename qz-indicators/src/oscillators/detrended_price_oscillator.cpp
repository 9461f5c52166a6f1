/*
 * Subtracts the current moving average from a close taken some candles earlier and signals when
 * that difference changes sign. The loop streams the average and keeps its last two values; the
 * two closes are then picked straight from the candles by index. Both differences use the same
 * shift, so they describe neighbouring candles.
 */
#include "qz_indicators/oscillators.hpp"
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/series.hpp"
#include "qz_indicators/toolkit.hpp"

namespace qz::indicators {

constexpr ParamTable kDetrendedPriceOscillatorParams{{{"period", 20.0}}};

core::ParamMap DetrendedPriceOscillatorStrategy::default_params() const { return defaults_of(kDetrendedPriceOscillatorParams); }

Signal DetrendedPriceOscillatorStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t period = count_param(params, kDetrendedPriceOscillatorParams["period"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(add_counts(period, period / 2), 2);
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  // A period of 20 shifts by 11 candles, which pairs the latest average with a close near the
  // middle of the window it covers.
  const std::size_t shift = period / 2 + 1;
  SmaStream average(period);
  Recent sma(2);
  for (const auto& c : candles) {
    if (average.push(c.close)) sma.push(average.value());
  }
  if (sma.count() < 2) return Signal::invalid("Not enough SMA values for DPO computation");
  // Keeps n - 2 - shift below from wrapping around, as the indices are unsigned.
  if (n < add_counts(shift, 2)) return Signal::invalid("Not enough lookback for DPO shift");

  // With 32 candles and a shift of 11 this reads index 20, and the previous value reads index 19.
  // A crossing therefore tells of an older close, although the signal is built from the current
  // candles.
  const double dpo = candles[n - 1 - shift].close - sma.back(0);
  const double dpo_prev = candles[n - 2 - shift].close - sma.back(1);
  TradeSignal t;
  if (dpo > 0.0 && dpo_prev <= 0.0) {
    t = trade(SignalAction::Buy, candles,
              fmt::format("DPO {:.4} crossed above zero from {:.4} (price above detrended average)", num(dpo),
                          num(dpo_prev)));
    t.confidence = 0.65;
  } else if (dpo < 0.0 && dpo_prev >= 0.0) {
    t = trade(SignalAction::Sell, candles,
              fmt::format("DPO {:.4} crossed below zero from {:.4} (price below detrended average)", num(dpo),
                          num(dpo_prev)));
    t.confidence = 0.65;
  } else {
    const char* side = dpo > 0.0 ? "above" : dpo < 0.0 ? "below" : "at";
    t = trade(SignalAction::Hold, candles, fmt::format("DPO={:.4} {} zero, no crossover", num(dpo), side));
    t.confidence = 0.5;
  }

  return valid(std::move(t), nlohmann::json{{"dpo", number(dpo)},
                                            {"dpo_prev", number(dpo_prev)},
                                            {"sma", number(sma.back(0))},
                                            {"period", period},
                                            {"shift", shift},
                                            {"price", number(candles.back().close)}});
}

}  // namespace qz::indicators
