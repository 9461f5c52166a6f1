#pragma once

// Plain statistics of a window of values, summed in index order so that
// equal inputs give bit-equal results across strategies, and the last values
// of the core averages computed without building the whole series (a list
// of 50,000 candles must not cost a 400 kB allocation per average).

#include "qz_core/candle.hpp"

#include <cmath>
#include <span>
#include <utility>
#include <vector>

namespace qz::indicators::window_stats {

// A counted mean divides in floating point: no values give NaN.
inline double mean(std::span<const double> values) {
  double sum = 0.0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// sqrt(sum((x - mean)^2) / k), the population form.
inline double population_sd(std::span<const double> values, double mean) {
  double squares = 0.0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(values.size()));
}

// The last value of math::sma over the closes, bit for bit: its running sum
// from the first close, not a fresh sum of the last window (period >= 1, at
// least that many candles).
inline double sma_last_close(std::span<const core::Candle> candles, std::size_t period) {
  double sum = 0.0;
  for (std::size_t i = 0; i < period; ++i) sum += candles[i].close;
  for (std::size_t i = period; i < candles.size(); ++i) {
    sum += candles[i].close;
    sum -= candles[i - period].close;
  }
  return sum / static_cast<double>(period);
}

inline std::vector<double> closes(std::span<const core::Candle> candles) {
  std::vector<double> out;
  out.reserve(candles.size());
  for (const auto& c : candles) out.push_back(c.close);
  return out;
}

// The last close against the moving average (math::sma's last value) and
// the deviation of the last `period` closes (period >= 1, at least that many
// candles); a deviation at or below 2^-52 gives z = 0.
struct LastCloseZ {
  double mean, sd, z;
};
inline LastCloseZ last_close_z(std::span<const core::Candle> candles, std::size_t period) {
  const std::vector<double> window = closes(candles.last(period));
  const double m = sma_last_close(candles, period);
  const double sd = population_sd(window, mean(window));
  const double price = candles.back().close;
  return {m, sd, sd > 2.220446049250313e-16 ? (price - m) / sd : 0.0};
}

// Entry i of math::true_range, with the same arithmetic.
inline double true_range_at(std::span<const core::Candle> candles, std::size_t i) {
  const core::Candle& c = candles[i];
  if (i == 0) return c.high - c.low;
  const double prev_close = candles[i - 1].close;
  const double tr = std::fmax(c.high - c.low, std::fabs(c.high - prev_close));
  return std::fmax(tr, std::fabs(c.low - prev_close));
}

// The last two values of math::ema over value(0 .. size - 1), bit for bit
// (period >= 1, size > period).
template <class Value>
std::pair<double, double> ema_last_two(std::size_t size, std::size_t period, Value value) {
  double e = 0.0;
  for (std::size_t i = 0; i < period; ++i) e += value(i);
  e /= static_cast<double>(period);
  const double alpha = 2.0 / (static_cast<double>(period) + 1.0);
  double previous = e;
  for (std::size_t i = period; i < size; ++i) {
    previous = e;
    e = e + alpha * (value(i) - e);
  }
  return {previous, e};
}

}  // namespace qz::indicators::window_stats
