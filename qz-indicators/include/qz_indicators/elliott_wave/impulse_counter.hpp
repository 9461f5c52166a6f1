#pragma once

// The impulse counter of the wave analysis: the best five-wave count among
// the newest zigzag swings, and the short ATR its thresholds and buffers use.

#include "qz_indicators/elliott_wave/records.hpp"

#include "qz_core/candle.hpp"

#include <cstddef>
#include <optional>
#include <span>

namespace qz::indicators {

// Mean true range of the newest min(14, m - 1) bars of the window of the
// last m = min(n, 50) of the first n candles; none when m < 2. A NaN operand
// of a true range is ignored beside a number.
std::optional<double> recent_atr(std::span<const core::Candle> candles, std::size_t n);

// The best impulse among the last lookback_pivots zigzag pivots of the first
// n candles (Bullish candidates first, then Bearish), scored by the
// guideline score plus a recency bonus; a later candidate wins only with a
// strictly greater score. Every count returned has six alternating pivots,
// no violations and valid set; its correction is absent.
std::optional<WaveCount> count_impulse(std::span<const core::Candle> candles, std::size_t n,
                                       std::size_t lookback_pivots, double threshold);

// Whether an overlapping impulse (W4 at or beyond W1) has the shape of a
// diagonal: wave 3 at least as long as wave 1, or wave 5 longer than 0.618
// of wave 3. Lengths by label.
bool is_diagonal_shape(const ImpulseValidation& impulse);

}  // namespace qz::indicators
