/*
 * Detects a last candle that pierces a recent swing extreme, closes back inside it and leaves a
 * long wick behind, and trades in the direction of the rejection. The evaluation is a free
 * function that works on plain values; the strategy only reads the parameters, reports short input
 * and wraps the result. The far side of the swing range serves as target.
 */
#include "qz_indicators/param_table.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/toolkit.hpp"

#include "candle_range.hpp"

#include <algorithm>

namespace qz::indicators {

// An empty result means nothing could be measured, either for lack of candles or because the last
// one has no height. A measurable candle without a sweep comes back as a hold, so the two cases
// stay distinct.
std::optional<TradeSignal> evaluate_liquidity_sweep(std::span<const Candle> candles, std::size_t lookback,
                                                    double wick_ratio) {
  const std::size_t n = candles.size();
  if (n < add_counts(lookback, 2)) return std::nullopt;

  // The candle just before the last one is left out of the swing range.
  const CandleRange swing = candle_range(candles.subspan(n - lookback - 2, lookback));
  const Candle& last = candles[n - 1];
  const double range = last.high - last.low;
  // The height is the divisor of both wick ratios. The negated form also turns away a NaN, which a
  // test for <= 0 would let through.
  if (!(range > 0.0)) return std::nullopt;

  const double body_low = std::min(last.open, last.close);
  const double body_high = std::max(last.open, last.close);
  // With a swing low of 100 and a candle opening at 101, reaching 98 and 102 and closing at 101.5,
  // the lower wick is 3 of 4, or 0.75, and passes 0.4. A close of exactly 100 would not count as a
  // return.
  if (last.low < swing.low && swing.low < last.close && (body_low - last.low) / range >= wick_ratio) {
    TradeSignal t = trade(SignalAction::Buy, candles,
                          fmt::format("Liquidity sweep: price swept below swing low {:.5} (wick {:.5}) and reversed",
                                      num(swing.low), num(swing.low - last.low)));
    // The stop goes half the pierced distance beyond the wick: a low of 98 under a swing low of
    // 100 puts it at 97.
    t.stop_loss = last.low - 0.5 * (swing.low - last.low);
    t.take_profit = swing.high;
    t.confidence = 0.75;
    t.level = swing.low;
    return t;
  }
  // The mirror case for highs is reached only when the low side did not qualify, so a candle that
  // sweeps both edges with two long wicks becomes a buy.
  if (swing.high < last.high && last.close < swing.high && (last.high - body_high) / range >= wick_ratio) {
    TradeSignal t = trade(SignalAction::Sell, candles,
                          fmt::format("Liquidity sweep: price swept above swing high {:.5} (wick {:.5}) and reversed",
                                      num(swing.high), num(last.high - swing.high)));
    t.stop_loss = last.high + 0.5 * (last.high - swing.high);
    t.take_profit = swing.low;
    t.confidence = 0.75;
    t.level = swing.high;
    return t;
  }
  TradeSignal t = trade(SignalAction::Hold, candles,
                        fmt::format("No liquidity sweep detected (swing low={:.5}, swing high={:.5})", num(swing.low),
                                    num(swing.high)));
  t.confidence = 0.4;
  return t;
}

constexpr ParamTable kLiquiditySweepParams{{{"lookback", 20.0}, {"wick_ratio", 0.4}}};

core::ParamMap LiquiditySweepStrategy::default_params() const { return defaults_of(kLiquiditySweepParams); }

Signal LiquiditySweepStrategy::analyze(std::span<const Candle> candles, const ParamMap& params) const {
  const std::size_t lookback = count_param(params, kLiquiditySweepParams["lookback"]);
  const double wick_ratio = param(params, kLiquiditySweepParams["wick_ratio"]);

  const std::size_t n = candles.size();
  const std::size_t minimum = add_counts(lookback, 2);
  // The evaluation makes the same length test but can only return empty; checking here first lets
  // the message name the counts. An empty result further down then means a last candle without a
  // positive height.
  if (n < minimum) return invalid("Need at least {} candles, got {}", minimum, n);

  std::optional<TradeSignal> sweep = evaluate_liquidity_sweep(candles, lookback, wick_ratio);
  if (!sweep) return Signal::invalid("Could not compute liquidity sweep");
  return valid(std::move(*sweep), std::nullopt);
}

}  // namespace qz::indicators
