/*
 * Small building blocks for wave setups: hold signals, sums over sparse series, Fibonacci pocket
 * tests, leg projections and a filtered impulse count. They keep no state, but level_in_pocket
 * advances the caller's span, so the order of its calls matters.
 */
#include "qz_indicators/elliott_wave/setup_utils.hpp"

#include "qz_indicators/elliott_wave/impulse_counter.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators {

namespace {

// Measures points 0 to 1, or 2 to 3 for the third leg, as an unsigned distance; the up and down
// callers supply the sign.
double leg_length(std::span<const WavePivot, 6> pivots, bool third_leg) {
  const std::size_t k = third_leg ? 2 : 0;
  return std::fabs(pivots[k + 1].price - pivots[k].price);
}

}  // namespace

// Clamps n to the candles available; with none, the price is 0.
core::TradeSignal hold_signal(std::string_view code, std::span<const core::Candle> candles, std::size_t n,
                              std::string reason) {
  n = std::min(n, candles.size());
  return core::TradeSignal{.action = core::SignalAction::Hold,
                           .price = n == 0 ? 0.0 : candles[n - 1].close,
                           .reason = std::move(reason),
                           .confidence = 0.4,
                           .setup = std::string(code)};
}

std::string_view setup_code(HoldSetup setup) {
  switch (setup) {
    case HoldSetup::S9: return "S9";
    case HoldSetup::S11: return "S11";
    case HoldSetup::S12: return "S12";
    case HoldSetup::S15: return "S15";
    case HoldSetup::S17: break;
  }
  return "S17";
}

core::TradeSignal setup_hold(HoldSetup setup, std::span<const core::Candle> candles, std::size_t n,
                             std::string reason) {
  return hold_signal(setup_code(setup), candles, n, std::move(reason));
}

// The range includes its end, which is clamped to the last element. Absent values add to neither
// sum nor count, so a caller can tell an empty result from a zero sum.
PresentSum sum_present_in_range(IndexRange range, std::span<const std::optional<double>> series) {
  PresentSum out;
  if (range.exhausted || range.start > range.end || series.empty()) return out;
  const std::size_t end = std::min(range.end, series.size() - 1);
  for (std::size_t i = range.start; i <= end; ++i) {
    if (!series[i]) continue;
    ++out.count;
    out.sum += *series[i];
  }
  return out;
}

// On a hit the span restarts just after the matched level, so a second call can't match it again.
// A miss empties the span, and later calls on it return false.
bool level_in_pocket(std::span<const WaveFibLevel>& levels, double lo, double hi, double price, double tol) {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const WaveFibLevel& l = levels[i];
    if (l.ratio >= lo - 0.01 && l.ratio <= hi + 0.01 && std::fabs(price - l.price) <= tol) {
      levels = levels.subspan(i + 1);
      return true;
    }
  }
  levels = levels.subspan(levels.size());
  return false;
}

// With points 0 and 1 at 100 and 110, from 105 gives 105 + 16.18 = 121.18.
double leg_extension_up(std::span<const WavePivot, 6> pivots, bool third_leg, double from) {
  return from + 1.618 * leg_length(pivots, third_leg);
}

double leg_extension_down(std::span<const WavePivot, 6> pivots, bool third_leg, double from) {
  return from - 1.618 * leg_length(pivots, third_leg);
}

// An impulse that was counted but isn't marked valid is treated the same as none.
std::optional<ValidImpulse> count_valid_impulse(std::span<const core::Candle> candles, std::size_t n,
                                                std::size_t lookback_pivots, double threshold) {
  if (n < 8) return std::nullopt;
  auto count = count_impulse(candles, n, lookback_pivots, threshold);
  if (!count || !count->impulse || !count->impulse->valid) return std::nullopt;
  return ValidImpulse{std::move(*count->impulse), count->completion_pct, count->current_wave};
}

}  // namespace qz::indicators
