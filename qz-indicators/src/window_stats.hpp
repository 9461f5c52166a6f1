#pragma once

// Plain statistics of a short window of values, summed in index order so
// that equal inputs give bit-equal results across strategies.

#include "qz_core/candle.hpp"

#include <cmath>
#include <span>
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

inline std::vector<double> closes(std::span<const core::Candle> candles) {
  std::vector<double> out;
  out.reserve(candles.size());
  for (const auto& c : candles) out.push_back(c.close);
  return out;
}

// The last close against the mean and deviation of the last `period` closes
// (period >= 1, at least that many candles); a deviation at or below 2^-52
// gives z = 0.
struct LastCloseZ {
  double mean, sd, z;
};
inline LastCloseZ last_close_z(std::span<const core::Candle> candles, std::size_t period) {
  const std::vector<double> window = closes(candles.last(period));
  const double m = mean(window);
  const double sd = population_sd(window, m);
  const double price = candles.back().close;
  return {m, sd, sd > 2.220446049250313e-16 ? (price - m) / sd : 0.0};
}

}  // namespace qz::indicators::window_stats
