#pragma once

// What the trend strategies share: the closes as a list and the crossing
// tests on the last two candles. Every comparison with not-a-number is false,
// so a NaN line never crosses.

#include "qz_core/candle.hpp"
#include "qz_core/math.hpp"

#include <span>
#include <vector>

namespace qz::indicators::trend {

inline std::vector<double> closes(std::span<const core::Candle> candles) {
  std::vector<double> out;
  out.reserve(candles.size());
  for (const core::Candle& c : candles) out.push_back(c.close);
  return out;
}

// Wilder's ATR: value k belongs to candle period - 1 + k; empty for period 0.
inline std::vector<double> atr(std::span<const core::Candle> candles, std::size_t period) {
  return core::math::wilder_smooth(core::math::true_range(candles), period);
}

// Fast line over slow line: up when it is above now and was not before.
inline bool crossed_above(double fast, double slow, double fast_prev, double slow_prev) {
  return fast > slow && fast_prev <= slow_prev;
}

inline bool crossed_below(double fast, double slow, double fast_prev, double slow_prev) {
  return fast < slow && fast_prev >= slow_prev;
}

// Price against an average it may cross: up when the close is above it now
// and was not on the candle before.
inline bool price_crossed_above(double close, double average, double prev_close, double prev_average) {
  return prev_close <= prev_average && close > average;
}

inline bool price_crossed_below(double close, double average, double prev_close, double prev_average) {
  return prev_close >= prev_average && close < average;
}

// The side a hold reports: equal lines count as below.
inline const char* side(double fast, double slow) { return fast > slow ? "above" : "below"; }

}  // namespace qz::indicators::trend
