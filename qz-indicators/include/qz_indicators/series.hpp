#pragma once

// Series steps that several strategies share beyond core::math: sliding
// extremes, the candle-aligned difference of two averages and the
// Wilder-smoothed RSI values.

#include "qz_core/candle.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace qz::indicators {

// The closes, oldest first.
std::vector<double> closes(std::span<const core::Candle> candles);

// One entry per value: the largest (smallest) of the `window` values ending
// there, fewer at the start. A window of 0 is empty: -inf (+inf).
// Not-a-number values are skipped. Monotonic deques: linear in the values
// whatever the window.
std::vector<double> rolling_max(std::span<const double> values, std::size_t window);
std::vector<double> rolling_min(std::span<const double> values, std::size_t window);

// a - b for every candle that both series cover. Each series is an average
// whose last entry belongs to the newest candle (as core::math gives them),
// so the longer one is entered at its offset. Empty when either is.
std::vector<double> difference_by_candle(std::span<const double> a, std::span<const double> b);

// RSI from core::math::wilder_smooth averages of the close changes' gains and
// losses (an unchanged close is a loss of 0): 100 when the average loss is
// below kEps. Entry j belongs to candle period + j; none when period is 0 or
// not below the candle count. Unlike rsi_series, only defined values.
std::vector<double> wilder_rsi(std::span<const core::Candle> candles, std::size_t period);

}  // namespace qz::indicators
