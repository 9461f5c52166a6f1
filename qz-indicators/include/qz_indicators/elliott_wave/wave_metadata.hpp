#pragma once

// The first keys of the Elliott-wave metadata: the count, the RSI tail, the
// newest swings, the Fibonacci levels of wave 1 with their touches, the rule
// checks, the sub-waves of the impulse legs and the correction. The analysis
// adds its own keys to the same object.

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/waves/zigzag_pivots.hpp"

#include "qz_core/candle.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>

namespace qz::indicators {

using RsiSeries = std::span<const std::optional<double>>;

// Never fails. `rsi` is absent when the analysis computed no RSI series.
nlohmann::json build_wave_metadata(const WaveCount& count, std::span<const core::Candle> candles, bool gold_mode,
                                   std::span<const ZigzagPivot> pivots, std::optional<RsiSeries> rsi,
                                   double zigzag_threshold, bool rsi_enabled, std::size_t rsi_period);

}  // namespace qz::indicators
