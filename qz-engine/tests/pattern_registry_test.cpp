// The chart-pattern strategies through the registry (defaults under the
// caller's values) and as composites call them (directly, empty map): every
// fallback equals its default, so the two answer alike.
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_indicators/patterns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace qz::core;
using qz::engine::StrategyRegistry;

namespace {

// A seeded swinging series: a slow sine with noise, so that swings, peaks
// and troughs appear at every scale.
std::vector<Candle> swinging(int n, unsigned seed) {
  std::vector<Candle> out;
  unsigned state = seed;
  const auto noise = [&state] {
    state = state * 1'103'515'245u + 12'345u;
    return static_cast<double>((state >> 16) % 1000) / 1000.0 - 0.5;
  };
  double open = 100.0;
  for (int i = 0; i < n; ++i) {
    const double close = 100.0 + 5.0 * std::sin(i * 0.21) + noise();
    out.push_back(Candle{from_unix(1'741'093'200 + 60 * i), open, std::max(open, close) + 0.3 + noise() * 0.2,
                         std::min(open, close) - 0.3 + noise() * 0.2, close, std::nullopt, std::nullopt});
    open = close;
  }
  return out;
}

TEST(PatternsThroughTheRegistry, RegistryAndDirectCallsAnswerAlike) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const std::unique_ptr<Strategy> direct[] = {
      std::make_unique<qz::indicators::DoubleTopBottomStrategy>(),
      std::make_unique<qz::indicators::HeadAndShouldersStrategy>(),
      std::make_unique<qz::indicators::WedgeTriangleStrategy>(),
      std::make_unique<qz::indicators::HarmonicPatternStrategy>(),
  };
  for (const auto& strategy : direct) {
    const auto kind = StrategyType::parse(strategy->name());
    ASSERT_TRUE(kind) << strategy->name();
    ASSERT_TRUE(registry.contains(strategy->name()));
    for (int n : {4, 29, 49, 50, 120, 400}) {
      for (unsigned seed : {1u, 2u, 3u}) {
        const auto candles = swinging(n, seed);
        const Signal through = registry.analyze(*kind, candles, {});
        EXPECT_EQ(through, strategy->analyze(candles, {})) << strategy->name() << " n " << n << " seed " << seed;
      }
    }
  }
}

}  // namespace
