// The zone and market-structure strategies as the bot cycle and the
// composites meet them: through the registry (defaults under the caller's
// values) and called directly with a partial or empty map.
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_indicators/structure.hpp"
#include "qz_indicators/zones.hpp"

#include "walk_candles.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace qz::core;
using qz::engine::StrategyRegistry;
namespace ind = qz::indicators;
using qz::engine::testing::walk;

namespace {

// Each strategy with a partial map of the kind a composite passes.
struct Entry {
  std::shared_ptr<Strategy> strategy;
  ParamMap partial;
};

std::vector<Entry> entries() {
  return {
      {std::make_shared<ind::OrderBlocksStrategy>(), {{"lookback", 12}}},
      {std::make_shared<ind::FairValueGapStrategy>(), {{"min_gap_pct", 0}}},
      {std::make_shared<ind::SupplyDemandZonesStrategy>(), {{"impulse_multiplier", 1.5}}},
      {std::make_shared<ind::BreakOfStructureStrategy>(), {{"swing_lookback", 5}}},
      {std::make_shared<ind::ChangeOfCharacterStrategy>(), {{"trend_bars", 10}}},
      {std::make_shared<ind::SmartMoneyStrategy>(), {{"swing_len", 3}, {"tolerance", 0.01}}},
      {std::make_shared<ind::LiquiditySweepStrategy>(), {{"lookback", 8}, {"wick_ratio", 0.3}}},
  };
}

// The fallbacks equal the defaults, so a direct call with an empty or
// partial map answers as the registry does with the same values.
TEST(ZonesAndStructureThroughTheRegistry, DirectCallsAnswerAsTheRegistry) {
  const StrategyRegistry registry = StrategyRegistry::create();
  for (const auto& [strategy, partial] : entries()) {
    const auto kind = StrategyType::parse(strategy->name());
    ASSERT_TRUE(kind) << strategy->name();
    ASSERT_TRUE(registry.contains(strategy->name()));
    std::size_t trades = 0;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      const auto candles = walk(60, seed);
      for (const ParamMap& params : {ParamMap{}, partial}) {
        const Signal through = registry.analyze(*kind, candles, params);
        EXPECT_EQ(strategy->analyze(candles, params), through) << strategy->name() << " seed " << seed;
        ASSERT_TRUE(through.valid) << strategy->name() << " seed " << seed << ": " << through.error.value_or("");
        if (through.signal->action != SignalAction::Hold) ++trades;
      }
    }
    // Not only holds are compared.
    EXPECT_GT(trades, 0u) << strategy->name();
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
      {"break_of_structure", {}, "BOS requires at least 19 candles, got 10"},
      {"break_of_structure", {{"swing_lookback", 9}}, "BOS requires at least 13 candles, got 10"},
      {"change_of_character", {}, "CHoCH requires at least 47 candles, got 10"},
      {"change_of_character", {{"swing_lookback", 1}, {"trend_bars", 2}}, "CHoCH swing_lookback must be at least 2"},
      {"smart_money", {}, "Need at least 32 candles, got 10"},
  };
  for (const auto& row : rows) {
    const Signal s = registry.analyze(*StrategyType::parse(row.kind), candles, row.overrides);
    EXPECT_EQ(s.error, row.expected) << row.kind;
  }
}

}  // namespace
