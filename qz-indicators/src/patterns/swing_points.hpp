#pragma once

// Swing highs and lows of a window of candles, shared by the head-and-
// shoulders and wedge/triangle strategies.

#include "qz_core/candle.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::indicators::patterns {

struct SwingPoint {
  std::size_t index;  // within the window, oldest first
  double price;

  bool operator==(const SwingPoint&) const = default;
};

struct SwingPoints {
  std::vector<SwingPoint> highs;
  std::vector<SwingPoint> lows;
};

// Index k (s <= k < size - s) is a swing high when its high is at least the
// high of each of the s candles either side, a swing low when its low is at
// most each of their lows; equal neighbours do not disqualify. A not-a-number
// price among them fails the comparison, as it would one by one. With s = 0
// every candle is both. Linear in the window whatever s is.
SwingPoints window_swing_points(std::span<const core::Candle> window, std::size_t s);

}  // namespace qz::indicators::patterns
