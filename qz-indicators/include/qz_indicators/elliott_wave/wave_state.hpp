#pragma once

// The single-timeframe wave analysis before its setups run: the swing
// threshold, the capped ATR, the correction after a finished impulse, the
// bar length and the market state the count puts price in.

#include "qz_indicators/elliott_wave/records.hpp"
#include "qz_indicators/waves/zigzag_pivots.hpp"

#include "qz_core/candle.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qz::indicators {

// The given threshold when it is at least 0.0005 (or NaN); else three
// recent ATRs over the mean of the last 50 closes, held within
// [0.001, 0.05], or 0.003 when neither can be had.
double analysis_threshold(std::span<const core::Candle> candles, std::size_t n, double given);

// recent_atr (0 without one), capped at five times the median true range of
// the last min(n, 200) bars so a single spike cannot widen every buffer.
double analysis_atr(std::span<const core::Candle> candles, std::size_t n);

// Attaches the swings after W5 as a correction when the count is at WA:
// two make a provisional A-B (wave WB), three or more are classified (wave
// WC once C has a bar behind it).
void attach_post_w5_correction(WaveCount& count, std::span<const ZigzagPivot> pivots,
                               std::span<const core::Candle> candles, std::size_t n);

// Whole minutes between the two newest bars, at least 1 (equal or
// decreasing times give 1).
std::int64_t bar_minutes(std::span<const core::Candle> candles, std::size_t n);

// Where the close stands in the count: a pullback wave inside its 0.618 to
// 0.7 zone is Trigger, outside Correction; W3, W5 and WC are Trade.
MarketState market_state(const std::optional<WaveCount>& count, double close);

}  // namespace qz::indicators
