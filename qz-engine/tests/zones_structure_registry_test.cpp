// The zone and market-structure strategies as the bot cycle and the
// composites meet them: through the registry (defaults under the caller's
// values) and called directly with a partial or empty map.
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/zones.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace qz::core;
using qz::engine::StrategyRegistry;
namespace ind = qz::indicators;

namespace {

// A seeded walk around 100 whose candles have bodies and wicks of every size.
std::vector<Candle> walk(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 0.3);
  std::vector<Candle> out;
  double price = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price, close = open + step(rng);
    out.push_back(Candle{from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(i)), open,
                         std::max(open, close) + std::abs(step(rng)), std::min(open, close) - std::abs(step(rng)), close,
                         std::nullopt, std::nullopt});
    price = close;
  }
  return out;
}

std::vector<std::shared_ptr<Strategy>> strategies() {
  return {std::make_shared<ind::OrderBlocksStrategy>(), std::make_shared<ind::FairValueGapStrategy>(),
          std::make_shared<ind::SupplyDemandZonesStrategy>(), std::make_shared<ind::LiquiditySweepStrategy>()};
}

TEST(ZonesAndStructureThroughTheRegistry, EmptyMapAnswersAsTheRegistry) {
  const StrategyRegistry registry = StrategyRegistry::create();
  for (const auto& strategy : strategies()) {
    const auto kind = StrategyType::parse(strategy->name());
    ASSERT_TRUE(kind) << strategy->name();
    ASSERT_TRUE(registry.contains(strategy->name()));
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const auto candles = walk(60, seed);
      const Signal through = registry.analyze(*kind, candles, {});
      EXPECT_EQ(strategy->analyze(candles, {}), through) << strategy->name() << " seed " << seed;
      EXPECT_TRUE(through.valid) << strategy->name() << " seed " << seed << ": " << through.error.value_or("");
    }
  }
}

TEST(ZonesAndStructureThroughTheRegistry, CallersValuesOverTheDefaults) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const auto candles = walk(10, 3);
  const struct {
    const char* kind;
    ParamMap overrides;
    const char* expected;  // the error of the invalid result
  } rows[] = {
      {"order_blocks", {}, "Order Blocks requires at least 32 candles, got 10"},
      {"order_blocks", {{"lookback", 9}}, "Order Blocks requires at least 11 candles, got 10"},
      {"fair_value_gap", {}, "FVG requires at least 22 candles, got 10"},
      {"supply_demand_zones", {}, "Supply/Demand Zones requires at least 32 candles, got 10"},
      {"liquidity_sweep", {}, "Need at least 22 candles, got 10"},
  };
  for (const auto& row : rows) {
    const Signal s = registry.analyze(*StrategyType::parse(row.kind), candles, row.overrides);
    EXPECT_EQ(s.error, row.expected) << row.kind;
  }
}

}  // namespace
