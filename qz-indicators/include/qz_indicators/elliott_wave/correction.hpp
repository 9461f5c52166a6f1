#pragma once

// The A-B-C correction after an impulse (or inside one of its legs): its
// shape, confidence and the swing counts of its first two legs.

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/waves/zigzag_pivots.hpp"

#include "qz_core/candle.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace qz::indicators {

// The first n of a candle list.
struct CandleRun {
  std::span<const core::Candle> candles;
  std::size_t n = 0;
};

// The swing points that zigzag_pivots finds in bars from ..= to, at a
// threshold of a fifth of the leg's range over its midpoint held within
// [0.0005, 0.02]; 0 when the leg is shorter than five bars, ends at or after
// bar n, or has no range.
std::size_t count_sub_pivots(std::span<const core::Candle> candles, std::size_t n, std::size_t from, std::size_t to);

// Labels the first three points WA, WB, WC and classifies the swings
// (seven or eleven points can make a double or triple zigzag). `direction`
// is that of the impulse being corrected. With candles the sub-pivot counts
// of the A and B legs are measured (and may reshape a Flat or a zigzag);
// without, both are 0. `origin` is where wave A started (the W5 price), when
// known. Callers give at least three points; with fewer the count is
// Unknown with the points there are.
CorrectionCount classify_correction(std::span<const ZigzagPivot> points, WaveDirection direction,
                                    std::optional<CandleRun> candles, std::optional<double> origin);

}  // namespace qz::indicators
