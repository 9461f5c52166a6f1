/*
 * Builds one-minute candles that come out the same on each run, either singly from given prices or
 * as a seeded walk in which a bar opens at the close before it.
 */
#pragma once

// Candle lists for the transformer's tests.

#include "qz_core/candle.hpp"
#include "qz_core/time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace qz::transformer::testing {

inline core::Candle bar(std::size_t t, double open, double high, double low, double close,
                        std::optional<double> tick_volume = std::nullopt, std::optional<double> volume = std::nullopt) {
  // Bars made with consecutive t lie 60 seconds apart; bar 2 starts 120 seconds after bar 0.
  return core::Candle{core::from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(t)), open, high, low, close,
                      tick_volume, volume};
}

// A seeded one-minute walk around 1.085 with tick volumes.
inline std::vector<core::Candle> random_walk(std::size_t n, std::uint64_t seed = 7) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.0004);
  std::uniform_real_distribution<double> ticks(50.0, 1500.0);
  std::vector<core::Candle> out;
  double price = 1.085;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price, close = open + step(rng);
    // The wicks reach outward from the body by an absolute step, so the high is never below, nor
    // the low above, the open or close.
    const double high = std::max(open, close) + std::abs(step(rng));
    const double low = std::min(open, close) - std::abs(step(rng));
    out.push_back(bar(i, open, high, low, close, std::round(ticks(rng))));
    price = close;
  }
  return out;
}

}  // namespace qz::transformer::testing
