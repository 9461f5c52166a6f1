// The trend strategies as the bot cycle meets them: through the registry,
// whose defaults differ from the strategies' own fallbacks.
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

using namespace qz::core;
using qz::engine::StrategyRegistry;

namespace {

// Candle i opens at 100 + i, spans 99 + i to 101 + i and closes at 100.5 + i.
std::vector<Candle> ramp(int n) {
  std::vector<Candle> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(Candle{from_unix(1'741'093'200 + 60 * i), 100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, std::nullopt,
                         std::nullopt});
  }
  return out;
}

TEST(TrendThroughTheRegistry, DefaultsNotFallbacks) {
  struct Row {
    const char* kind;
    std::vector<Candle> candles;
    ParamMap overrides;
    const char* expected;  // the reason, or the error of an invalid result
  };
  const Row rows[] = {
      {"ema_crossover", ramp(13), {}, "EMA crossover requires at least 14 candles, got 13"},
      {"supertrend", ramp(14), {}, "Supertrend flipped to uptrend (ST: 109.00000, ATR: 2.00000)"},
      {"parabolic_sar", ramp(12), {}, "Parabolic SAR continues uptrend (SAR: 105.02087)"},
      {"hull_ma", ramp(11), {}, "Need at least 12 candles, got 11"},
      {"tema_dema", ramp(61), {}, "TEMA/DEMA requires at least 62 candles, got 61"},
      {"kama", ramp(12), {}, "KAMA requires at least 13 candles, got 12"},
      {"ichimoku", ramp(51), {}, "Ichimoku requires at least 52 candles, got 51"},
      {"adx", ramp(28), {}, "ADX requires at least 29 candles, got 28"},
  };
  const StrategyRegistry registry = StrategyRegistry::create();
  for (const auto& row : rows) {
    const Signal s = registry.analyze(*StrategyType::parse(row.kind), row.candles, row.overrides);
    EXPECT_EQ(s.valid ? s.signal->reason : s.error.value_or(""), row.expected) << row.kind;
  }
}

TEST(TrendThroughTheRegistry, ZigzagIsHeldByKeyOnly) {
  const StrategyRegistry registry = StrategyRegistry::create();
  EXPECT_TRUE(registry.contains("zigzag"));
  EXPECT_FALSE(StrategyType::parse("zigzag"));
}

}  // namespace
