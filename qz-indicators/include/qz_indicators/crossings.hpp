#pragma once

// Two lines crossing between the candle before and the newest one. Every
// comparison with not-a-number is false, so a NaN line never crosses.

namespace qz::indicators {

// Fast line over slow line: up when it is above now and was not before.
inline bool crossed_above(double fast, double slow, double fast_prev, double slow_prev) {
  return fast > slow && fast_prev <= slow_prev;
}

inline bool crossed_below(double fast, double slow, double fast_prev, double slow_prev) {
  return fast < slow && fast_prev >= slow_prev;
}

}  // namespace qz::indicators
