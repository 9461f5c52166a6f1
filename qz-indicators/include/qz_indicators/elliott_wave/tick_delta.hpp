#pragma once

// The tick-volume delta of every bar: how hard the bar pushed (close against
// open over its range) times its tick volume, against the average tick
// volume, with absorption where the volume ran 1.5 times the average.

#include "qz_indicators/elliott_wave/triggers.hpp"

#include "qz_core/candle.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz::indicators {

// One entry per candle; empty where nothing was measured: the average's
// warm-up, no or zero tick volume, or volume below half the average.
// `period` below 2 counts as 2.
std::vector<std::optional<DeltaPoint>> tick_delta_entries(std::span<const core::Candle> candles, std::size_t period);

// 0 bearish absorption, 1 bullish absorption, 2 none, 3 no entry.
std::uint8_t absorption_class(const std::optional<DeltaPoint>& entry);

}  // namespace qz::indicators
