#pragma once

// Longer bars from 1-minute candles, cut by the UTC clock. Buckets never
// cross an hour: minutes of 0 or 60 and more give hourly bars, and for
// minutes that do not divide 60 the last slot of each hour is shorter.

#include "qz_core/candle.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qz::indicators {

// One bar per run of consecutive candles in the same (hour, minute slot):
// the first candle's time and open, the highest high and lowest low (a NaN
// side gives the other), the last close, the sums of the present volumes.
// Only the newest bar takes merges, so out-of-order input starts new bars.
std::vector<core::Candle> resample_candles(std::span<const core::Candle> candles, std::uint32_t minutes);

}  // namespace qz::indicators
