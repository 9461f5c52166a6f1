#pragma once

// What the wave analysis answers from the newest swings alone when no
// correction setup applies: a bounce off the 61.8, 70.7 or 78.6 %
// retracement of the last swing (S7, tier C), a breakout of the last swing
// in a trending sequence, or a hold that says how many swings it saw.

#include "qz_indicators/waves/zigzag_pivots.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"

#include <cstddef>
#include <span>

namespace qz::indicators {

struct FallbackInputs {
  std::span<const core::Candle> candles;  // n of them, at least one
  std::span<const ZigzagPivot> pivots;
  double atr = 0.0;
  double fib_buffer_atr_k = 0.3;
  double fib_buffer_static_pct = 0.0012;
  bool require_candle_confirmation = true;
  double ext = 2.618;  // extension multiple of the bounce's take profit
};

core::TradeSignal fallback_entry(const FallbackInputs& in);

}  // namespace qz::indicators
