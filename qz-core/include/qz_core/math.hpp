#pragma once

#include "qz_core/candle.hpp"

#include <cstddef>
#include <span>
#include <vector>

// Series helpers shared by the strategies and the trading engine. The averages
// give one value per complete window of n inputs: L - n + 1 values, the last
// belonging to the last input, so callers align series by their ends. A period
// of 0 or one longer than the input gives an empty series.
namespace qz::core::math {

// One value per candle: the first is high - low, every later one the largest
// of high - low, |high - previous close| and |low - previous close|.
std::vector<double> true_range(std::span<const Candle> candles);

// Wilder's smoothing in average form: s' = s - s / n + x / n.
std::vector<double> wilder_smooth(std::span<const double> values, std::size_t n);

// Exponential moving average with alpha = 2 / (n + 1), seeded by the mean of
// the first n values.
std::vector<double> ema(std::span<const double> values, std::size_t n);

// Simple moving average over a running window sum.
std::vector<double> sma(std::span<const double> values, std::size_t n);

// Linearly weighted moving average, weights 1 … n from oldest to newest.
std::vector<double> wma(std::span<const double> values, std::size_t n);

}  // namespace qz::core::math
