#pragma once

// Candles for the tests that run strategies through the registry.

#include "qz_core/candle.hpp"
#include "qz_core/time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace qz::engine::testing::inline walk_candles {

// A seeded walk around 100, one candle a minute, with bodies and wicks of
// every size, so that each pattern and breakout turns up somewhere along it.
inline std::vector<core::Candle> walk(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.3);
  std::vector<core::Candle> out;
  double price = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price, close = open + step(rng);
    const double high = std::max(open, close) + std::abs(step(rng));
    const double low = std::min(open, close) - std::abs(step(rng));
    out.push_back(core::Candle{core::from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(i)), open, high, low,
                               close, std::nullopt, std::nullopt});
    price = close;
  }
  return out;
}

}  // namespace qz::engine::testing::inline walk_candles
