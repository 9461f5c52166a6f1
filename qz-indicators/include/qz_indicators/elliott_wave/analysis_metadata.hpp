#pragma once

// The keys the single-timeframe wave analysis adds to build_wave_metadata's
// object: the newest bar's tick-volume delta, the ATR and the two buffer
// tolerances, the fractal analysis, the market state, the S20 take-profit
// style, the higher-timeframe zones, the sweep of the Trigger level and the
// RSI wave over the newest swings. The chart overlay and the gold analysis
// read them by key.

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/elliott_wave/s20_entries.hpp"
#include "qz_indicators/elliott_wave/triggers.hpp"
#include "qz_indicators/elliott_wave/wave_metadata.hpp"
#include "qz_indicators/waves/zigzag_pivots.hpp"

#include "qz_core/candle.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>

namespace qz::indicators {

struct AnalysisKeys {
  std::span<const core::Candle> candles{};
  std::optional<std::span<const std::optional<DeltaPoint>>> delta{};  // absent when not measured
  double atr = 0.0;
  double fib_buffer_atr_k = 0.3;
  double fib_buffer_static_pct = 0.0012;
  double fib_buffer_confluence_atr_k = 0.35;
  double fib_buffer_confluence_static_pct = 0.0015;
  const FractalAnalysis* fractal = nullptr;  // only when the fractal analysis ran
  MarketState state{};
  const WaveCount* count = nullptr;  // none when nothing was counted
  bool s20_tp_geometry = true;
  std::optional<HtfZones> zones{};
  std::span<const ZigzagPivot> pivots{};
  std::optional<RsiSeries> rsi{};  // absent when RSI is off
  bool rsi_wave_enabled = false;
};

// Writes the keys into `metadata` (an object) in their fixed order.
void add_analysis_keys(nlohmann::json& metadata, const AnalysisKeys& in);

// The larger of ATR x k and the price fraction, each at least 0; a product
// that is not a number counts as 0.
double buffer_tolerance(double atr, double atr_k, double static_pct, double close);

}  // namespace qz::indicators
