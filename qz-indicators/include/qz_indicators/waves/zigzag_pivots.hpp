#pragma once

// Swing points with a relative-move threshold: the swing finder of the
// "zigzag" strategy and of the wave analysis.

#include "qz_core/candle.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::indicators {

// One swing point: the bar's high for a swing high, its low for a swing low.
struct ZigzagPivot {
  std::size_t index = 0;
  double price = 0.0;
  bool is_high = false;

  bool operator==(const ZigzagPivot&) const = default;
};

// Alternating swing lows and highs of the first n candles (at most all of
// them), in bar order, the extreme of the unfinished leg last. A reversal is
// confirmed by a move of at least `threshold` (a fraction: 0.05 is 5 %) from
// the running extreme; the threshold is used as given, and a move whose ratio
// is not a number confirms nothing. Fewer than two candles give no pivots.
std::vector<ZigzagPivot> zigzag_pivots(std::span<const core::Candle> candles, std::size_t n, double threshold);

}  // namespace qz::indicators
