/*
 * Checks the registration table against the strategy names and against the registry built by
 * StrategyRegistry::create. The table's rows are tested for position, key and factory, and the
 * keys that have a factory must then be the ones the registry serves. A last test runs one
 * registered strategy on a steadily falling series.
 */
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace qz::core;
using qz::engine::registration_table;
using qz::engine::StrategyRegistry;

namespace {

TEST(RegistrationTable, EveryPositionOnceInOrderWithItsKey) {
  const auto rows = registration_table();
  ASSERT_EQ(rows.size(), 114u) << "113 strategies, then the transformer";
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Positions count from 1, so the row at index 0 has position 1.
    EXPECT_EQ(row.position, static_cast<int>(i) + 1) << row.key;
    keys.insert(row.key);
    if (row.key != "zigzag") {
      auto kind = StrategyType::parse(row.key);
      ASSERT_TRUE(kind) << row.key;
      EXPECT_EQ(kind->as_str(), row.key);
    }
    if (row.make) {
      auto strategy = row.make();
      ASSERT_TRUE(strategy) << row.key;
      EXPECT_EQ(strategy->name(), row.key) << "position " << row.position;
    }
  }
  EXPECT_EQ(rows.back().key, "transformer");
  // The set drops the repeated "fibonacci", so 114 rows leave 113 keys.
  EXPECT_EQ(keys.size(), 113u) << "every kind name and zigzag; fibonacci twice";
}

TEST(RegistrationTable, RegistryServesEveryWrittenStrategy) {
  const StrategyRegistry registry = StrategyRegistry::create();
  std::set<std::string_view> written;
  for (const auto& row : registration_table()) {
    if (row.make) written.insert(row.key);
  }
  // The set counts keys, not rows, so the two "fibonacci" rows stand for one registry entry.
  EXPECT_EQ(registry.size(), written.size());
  for (auto key : written) EXPECT_TRUE(registry.contains(key)) << key;
  EXPECT_TRUE(registry.contains("rsi"));
  EXPECT_TRUE(registry.contains("hurst_exponent"));
  EXPECT_TRUE(registry.contains("elliott_wave"));
}

// The bot cycle's regime gate: "hurst_exponent" through the registry with the
// cycle's parameters on the falling EURUSD series of the engine scenarios.
TEST(RegistrationTable, RegimeGateOnTheFallingSeries) {
  std::vector<Candle> candles;
  double open = 1.12;
  for (int i = 0; i < 200; ++i) {
    // Subtracting in integers and dividing once keeps rounding errors from adding up over the
    // bars. The closes fall by 0.0001 each, from 1.1199 to 1.1000.
    const double close = (11199 - i) / 10000.0;
    candles.push_back(Candle{from_unix(1'741'093'200 + 60 * i), open, open + 0.00045, close - 0.00045, close,
                             std::nullopt, std::nullopt});
    open = close;
  }
  const Signal s = StrategyRegistry::create().analyze(
      *StrategyType::parse("hurst_exponent"), candles,
      {{"window", 100}, {"trend_threshold", 0.55}, {"random_lower", 0.45}, {"random_upper", 0.55}});
  ASSERT_TRUE(s.valid) << s.error.value_or("");
  EXPECT_EQ(s.metadata->at("regime"), "trending");
  // About 0.997 is well above the trend threshold of 0.55, hence "trending".
  EXPECT_NEAR(s.metadata->at("hurst").get<double>(), 0.997, 0.0005);
}

}  // namespace
