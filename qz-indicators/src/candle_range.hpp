#pragma once

// The highest high and lowest low of a run of candles, which the session and
// market-structure strategies trade against. An empty run keeps -inf and
// +inf, so no close can lie beyond it; a not-a-number high or low is passed
// over.

#include "qz_core/candle.hpp"

#include <algorithm>
#include <limits>
#include <span>

namespace qz::indicators {

struct CandleRange {
  double high = -std::numeric_limits<double>::infinity();
  double low = std::numeric_limits<double>::infinity();
};

inline CandleRange candle_range(std::span<const core::Candle> candles) {
  CandleRange r;
  for (const core::Candle& c : candles) {
    r.high = std::max(r.high, c.high);
    r.low = std::min(r.low, c.low);
  }
  return r;
}

}  // namespace qz::indicators
