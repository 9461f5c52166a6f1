#pragma once

// The wave analysis over three bar lengths of one 1-minute feed: hourly bars
// for the direction, 5-minute bars for the trade idea, the 1-minute candles
// as a contradiction check, and the time of day as a veto. Too short a
// history for 30 hourly bars falls back to the 1-minute analysis alone.

#include "qz_core/candle.hpp"
#include "qz_core/signal.hpp"
#include "qz_core/strategy.hpp"

#include <cstdint>
#include <span>

namespace qz::indicators {

// Runs the single-timeframe analysis on each frame with a map that lacks
// "multi_tf_enabled", so it never comes back here.
core::Signal analyze_multi_tf(std::span<const core::Candle> candles, const core::ParamMap& params);

// Seconds since UTC midnight, 0 .. 86399, also for times before 1970.
std::int64_t utc_second_of_day(const core::Candle& candle);

}  // namespace qz::indicators
