#pragma once

// The parts of one candle the pattern rules measure.

#include "qz_core/candle.hpp"

#include <algorithm>
#include <cmath>

namespace qz::indicators::candlesticks {

inline double body(const core::Candle& c) { return std::fabs(c.close - c.open); }
inline double range(const core::Candle& c) { return c.high - c.low; }
inline double upper_wick(const core::Candle& c) { return c.high - std::max(c.open, c.close); }
inline double lower_wick(const core::Candle& c) { return std::min(c.open, c.close) - c.low; }

}  // namespace qz::indicators::candlesticks
