#pragma once

// The highest high and lowest low of a run of candles, shared by the
// market-structure strategies. An empty run keeps -inf and +inf, so no close
// can lie beyond it; a not-a-number high or low is passed over.

#include "qz_core/candle.hpp"

#include <algorithm>
#include <limits>
#include <span>

namespace qz::indicators::structure {

struct SwingRange {
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
};

inline SwingRange swing_range(std::span<const core::Candle> candles) {
  SwingRange r;
  for (const core::Candle& c : candles) {
    r.high = std::max(r.high, c.high);
    r.low = std::min(r.low, c.low);
  }
  return r;
}

}  // namespace qz::indicators::structure
