#pragma once

// The stage after the correction setups: the gate that withdraws S7 bounces,
// the sub-waves inside each leg of the parent impulse and after its W5, and
// setup S8, which enters at the end of a sub-wave 2 or 4 pullback inside the
// leg still forming.

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/elliott_wave/triggers.hpp"
#include "qz_indicators/elliott_wave/wave_metadata.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace qz::indicators {

struct FractalAnalysis {
  std::optional<WaveCount> parent{};
  // W0->W1 .. W4->W5, an entry absent when its leg is too short; none at all
  // without a parent.
  std::vector<std::optional<FractalLeg>> legs{};
  std::optional<FractalLeg> trailing{};      // after the parent's W5
  std::optional<FractalLeg> sub_trailing{};  // after the trailing count's W5
  double child_threshold = 0.0;
};

// `parent` is the count as the impulse counter gave it (before a correction
// is attached). Sub-counts carry bar indices into `candles`.
FractalAnalysis fractal_analysis(std::span<const core::Candle> candles, std::optional<WaveCount> parent,
                                 std::size_t lookback_pivots, double threshold, double child_ratio);

// An S7 trade becomes a setup-less hold at the same price unless S7 trades
// are kept.
core::TradeSignal s7_gate(core::TradeSignal running, bool layer2_s7_enabled);

// S8 looks again at anything but a trade of the correction setups S1 .. S6.
bool s8_may_replace(const core::TradeSignal& running);

struct S8Inputs {
  std::span<const core::Candle> candles;  // at least one
  const FractalAnalysis& fractal;
  bool trailing_enabled = false;
  double atr = 0.0;
  std::optional<RsiSeries> rsi{};  // absent when RSI is off
  double rsi_w2_low = 30.0, rsi_w2_high = 45.0, rsi_w4_low = 40.0, rsi_w4_high = 55.0;
  double fib_buffer_atr_k = 0.3, fib_buffer_static_pct = 0.0012;
  bool require_candle_confirmation = true;
  DeltaSeries delta{};
};

// The S8 trade, or the hold (setup "S8") that says which test failed.
core::TradeSignal s8_sub_pullback(const S8Inputs& in);

}  // namespace qz::indicators
