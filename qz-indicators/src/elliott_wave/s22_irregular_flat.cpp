/*
 * Decides whether a finished impulse followed by an expanded flat justifies a trade against that
 * impulse. Cheap gates on the wave count and RSI run first, then the shared sweep, candle and
 * delta readings are counted as confirmations. Only a setup with at least two of them reaches the
 * risk arithmetic, which sets stop, targets and tier. A failed gate returns nullopt, not a hold.
 */
#include "qz_indicators/elliott_wave/s21_s22.hpp"

#include "qz_core/num_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qz::indicators {

std::optional<core::TradeSignal> s22_irregular_flat(const S22Inputs& in) {
  const std::size_t n = in.candles.size();
  if (!in.rsi || !in.count || n == 0) return std::nullopt;
  const WaveCount& count = *in.count;
  if (!count.impulse || !count.correction || count.correction->points.size() < 2 ||
      count.correction->pattern != CorrectivePattern::IrregularExpanded)
    return std::nullopt;

  const WavePivot& wa = count.correction->points[0];
  const WavePivot& wb = count.correction->points[1];
  const WavePivot& w5 = count.impulse->points[5];
  const bool bullish_count = count.impulse->direction == WaveDirection::Bullish;
  // Wave B must end strictly beyond W5. The negated comparison also rejects a NaN price, as do the
  // RSI tests below.
  if (bullish_count ? !(wb.price > w5.price) : !(wb.price < w5.price)) return std::nullopt;
  const bool sell = bullish_count;

  if (in.rsi->size() < n || !(*in.rsi)[n - 1]) return std::nullopt;
  const double r = *(*in.rsi)[n - 1];
  if (sell ? !(r >= 55.0) : !(r <= 45.0)) return std::nullopt;

  std::optional<LevelSweep> sweep;
  if (in.require_sweep) {
    sweep = level_sweep(in.candles, n, sell, wb.price);
    if (!sweep) return std::nullopt;
  }
  // Evaluated even when confirmation is optional, because a hit still counts towards the two
  // confirmations needed.
  const auto trigger = candle_trigger(in.candles, n, sell);
  if (in.require_candle_confirmation && !trigger) return std::nullopt;
  const double bonus = delta_gate(in.delta, n - 1, sell).bonus;

  const bool rsi_extreme = sell ? r >= 70.0 : r <= 30.0;
  const int confirmations = (in.require_sweep ? 1 : 0) + (rsi_extreme ? 1 : 0) + (trigger ? 1 : 0) + (bonus > 0 ? 1 : 0);
  if (confirmations < 2) return std::nullopt;

  // The stop is measured from the deepest sweep if one was required, otherwise from the extreme of
  // wave B's own candle.
  double anchor = 0.0;
  if (sweep) {
    anchor = sweep->sweep_extreme;
  } else {
    if (wb.index >= n) return std::nullopt;
    const core::Candle& bar = in.candles[wb.index];
    anchor = sell ? bar.high : bar.low;
  }

  const double c = in.candles[n - 1].close;
  const double buffer = std::max(0.3 * in.atr, c * in.fib_buffer_static_pct);
  const double structural = sell ? anchor + buffer : anchor - buffer;
  const double risk = std::abs(c - structural);
  // The 0.5% cap applies to the structural distance only; the ATR floor below may still widen the
  // final stop past it.
  if (risk > 0.005 * c) return std::nullopt;
  const double r0 = std::max({risk, 0.002 * c, in.atr});
  const double step = std::max(r0, std::numeric_limits<double>::epsilon());
  const double a = std::abs(w5.price - wa.price);

  // Each target lies at least one more step away than the last. Selling at c 100 with step 0.4, WB
  // 100.2 and a = 2 gives 99.6, 98.2 and 96.964.
  std::vector<double> ladder =
      sell ? std::vector<double>{c - step, std::min(wb.price - a, c - 2 * step), std::min(wb.price - 1.618 * a, c - 3 * step)}
           : std::vector<double>{c + step, std::max(wb.price + a, c + 2 * step), std::max(wb.price + 1.618 * a, c + 3 * step)};
  const double stop = sell ? c + r0 : c - r0;
  const bool strong = confirmations >= 3;

  // Members initialise in order, so take_profit reads ladder[0] before tp_ladder moves the vector
  // away.
  core::TradeSignal out{
      .action = sell ? core::SignalAction::Sell : core::SignalAction::Buy,
      .price = c,
      .reason = fmt::format("S22 IrregularExpanded reversal: {} — W5 {:.2} WA {:.2} WB {:.2}, RSI {:.1}{}",
                            sell ? "Bearish" : "Bullish", core::num(w5.price), core::num(wa.price),
                            core::num(wb.price), core::num(r),
                            sweep_suffix(sweep.has_value(), sweep ? sweep->sweep_extreme : 0.0, "")),
      .stop_loss = std::isfinite(stop) ? std::optional<double>(stop) : std::nullopt,
      .take_profit = std::isfinite(ladder[0]) ? std::optional<double>(ladder[0]) : std::nullopt,
      .confidence = std::min(bonus + (strong ? 0.82 : 0.72), 0.95),
      .tp_ladder = std::move(ladder),
  };
  return std::move(out).with_setup("S22").with_tier(strong ? U'A' : U'B');
}

}  // namespace qz::indicators
