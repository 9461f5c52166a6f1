#pragma once

// The setups of the wave analysis that read only the newest price pivots,
// the RSI and the newest bars, without a labelled count:
//   S9  pullback resumption after a motive leg,
//   S11 RSI divergence at the last swing,
//   S12 exhaustion reversal after an extended third wave,
//   S15 RSI crossing back out of its extreme zone,
//   S17 fade of the edges of a tight range.
// Each gives nothing (no opinion), a hold with its setup code that says why
// it declined, or a trade. Pivots are counted from the end: c is the last,
// b the second last, a the third, q the fourth, w0 the fifth. A missing RSI
// value, or a pivot beyond the candles, gives nothing.

#include "qz_indicators/elliott_wave/triggers.hpp"
#include "qz_indicators/elliott_wave/wave_metadata.hpp"
#include "qz_indicators/waves/zigzag_pivots.hpp"

#include "qz_core/candle.hpp"
#include "qz_core/strategy.hpp"
#include "qz_core/signal.hpp"

#include <optional>
#include <span>

namespace qz::indicators {

// What the setups read of one analysis; the newest candle is the current bar.
struct RsiWaveInputs {
  std::span<const core::Candle> candles{};
  std::span<const ZigzagPivot> pivots{};  // the analysis's swings, oldest first
  std::optional<RsiSeries> rsi{};         // absent when RSI is off
  double atr = 0.0;
  double fib_buffer_atr_k = 0.3;
  double fib_buffer_static_pct = 0.0012;
  DeltaSeries delta{};
  bool require_candle_confirmation = true;
};

struct S9Options {
  bool w2_only = false;          // refuse a motive leg far longer than the one before
  bool w0_w4_geometry = false;  // second and third targets from the W0 -> W4 leg
};

std::optional<core::TradeSignal> rsi_wave_entry_s9(const RsiWaveInputs& in, S9Options options);
std::optional<core::TradeSignal> rsi_wave_entry_s12(const RsiWaveInputs& in);
std::optional<core::TradeSignal> s11_divergence_entry(const RsiWaveInputs& in);
// trend_align: refuse a scalp against the mean RSI of the last 60 bars.
std::optional<core::TradeSignal> s15_rsi_cross_entry(const RsiWaveInputs& in, bool trend_align);
std::optional<core::TradeSignal> s17_range_fade_entry(const RsiWaveInputs& in);

// The switches of the five stages as the analysis reads them; S9 is off
// when its keys are missing, the others are on.
struct RsiWaveSwitches {
  bool s9_enabled = false;
  bool rsi_wave_enabled = false;
  bool s9_allow_sells = false;
  S9Options s9{};
  bool s11_enabled = true;
  bool s12_enabled = true;
  bool s15_enabled = true;
  bool s15_trend_align = true;
  bool s17_enabled = true;
};

RsiWaveSwitches rsi_wave_switches(const core::ParamMap& params);

// S9, S11, S12, S15 and S17 in that order, each tried only while the running
// signal is a hold and the RSI series exists. Their trades replace it (an S9
// sell only with s9_allow_sells); of their holds only S9's replaces it, and
// only a hold of the sub-pullback stage about a "parent W" leg.
core::TradeSignal run_rsi_wave_stages(core::TradeSignal running, const RsiWaveInputs& in,
                                      const RsiWaveSwitches& switches);

}  // namespace qz::indicators
