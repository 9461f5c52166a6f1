#pragma once

// Candle lists for strategy tests.

#include "qz_core/candle.hpp"
#include "qz_core/time.hpp"

#include <cstdint>
#include <random>
#include <vector>

namespace qz::indicators::testing {

// One-minute candles from 2025-03-04 13:00 UTC with the given closes; each
// opens at the previous close and spans half a point either side.
inline std::vector<core::Candle> from_closes(const std::vector<double>& closes) {
  std::vector<core::Candle> out;
  out.reserve(closes.size());
  double open = closes.empty() ? 0.0 : closes.front();
  for (std::size_t i = 0; i < closes.size(); ++i) {
    const double c = closes[i];
    out.push_back(core::Candle{core::from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(i)), open,
                               std::max(open, c) + 0.5, std::min(open, c) - 0.5, c, 100.0, 0.0});
    open = c;
  }
  return out;
}

inline std::vector<double> constant(std::size_t n, double value) { return std::vector<double>(n, value); }

inline std::vector<double> line(std::size_t n, double first, double step) {
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(first + step * static_cast<double>(i));
  return out;
}

// A seeded geometric random walk around 100.
inline std::vector<double> random_walk(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.002);
  std::vector<double> out;
  double price = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    price *= 1.0 + step(rng);
    out.push_back(price);
  }
  return out;
}

}  // namespace qz::indicators::testing
