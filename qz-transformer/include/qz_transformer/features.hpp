#pragma once

// The model's input: ten bounded numbers per bar describing its shape, its
// volume change, its place against the 20-bar average and its recent
// returns and volatility.

#include "qz_core/candle.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace qz::transformer {

inline constexpr std::size_t kFeatureCount = 10;
using FeatureRow = std::array<double, kFeatureCount>;

// The fewest candles that give a row: the 20-bar lookback plus five bars.
inline constexpr std::size_t kMinFeatureCandles = 25;

// One row per bar from the 21st candle (index 20) to the last, oldest first:
// log return, range, body, upper wick, lower wick (these four over the close),
// volume change, distance from the 20-bar average, 5-bar and 20-bar returns,
// volatility of the last ten log returns. Each value is clamped to [-5, 5];
// a value that is not finite becomes 0. Nothing for fewer than 25 candles.
std::optional<std::vector<FeatureRow>> extract_features(std::span<const core::Candle> candles);

}  // namespace qz::transformer
