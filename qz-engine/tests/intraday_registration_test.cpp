#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"

#include <gtest/gtest.h>

using namespace qz::core;
using qz::engine::StrategyRegistry;

namespace {

// 12,080 one-minute gold candles ending 2025-03-04 12:05 UTC, flat at 2000
// but for a bearish M5 bar at 11:55 and the bullish 12:00 bar engulfing it.
std::vector<Candle> engulfing_gold() {
  constexpr std::int64_t kLast = 1'741'046'400 + 12 * 3600 + 5 * 60;
  std::vector<Candle> c;
  for (std::int64_t i = 12'079; i >= 0; --i) {
    c.push_back(Candle{from_unix(kLast - 60 * i), 2000, 2000, 2000, 2000, {}, {}});
  }
  const auto set = [&](std::int64_t minutes_before_last, double o, double h, double l, double x) {
    Candle& k = c[c.size() - 1 - static_cast<std::size_t>(minutes_before_last)];
    k.open = o;
    k.high = h;
    k.low = l;
    k.close = x;
  };
  set(10, 2000, 2000, 1999, 1999);
  for (int m = 6; m <= 9; ++m) set(m, 1999, 1999, 1999, 1999);
  set(5, 1999, 2002, 1998, 2002);
  for (int m = 1; m <= 4; ++m) set(m, 2002, 2002, 2002, 2002);
  set(0, 2002.3, 2002.3, 2002.3, 2002.3);
  return c;
}

TEST(IntradayRegistration, GoldStrategiesThroughTheRegistry) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const auto candles = engulfing_gold();
  const Signal s = registry.analyze(*StrategyType::parse("round_engulf_m5"), candles, {});
  ASSERT_TRUE(s.valid) << s.error.value_or("");
  // The target is 2002 + 1.5 x 4.2 in doubles.
  EXPECT_EQ(
      s.signal->to_json_text(),
      R"({"action":"buy","price":2002.0,"reason":"M5 bull engulf at round 2002.00 (Δ 0.00p), H1 close 1999.00 > )"
      R"(EMA200 1999.99","stop_loss":1997.8,"take_profit":2008.3000000000002,"confidence":0.7,"setup":"RE5L","tier":"A"})");
  ASSERT_TRUE(s.metadata);
  EXPECT_EQ(s.metadata->at("m5_atr"), 0.3520408163265306);

  // The caller's values go over the defaults.
  const Signal held = registry.analyze(*StrategyType::parse("round_engulf_m5"), candles, {{"long_enabled", 0}});
  EXPECT_EQ(held.signal->reason, "round_engulf_m5 hold: long disabled");

  // The order-block strategy finds no bearish block in this series.
  const Signal ob = registry.analyze(*StrategyType::parse("bos_orderblock_m5"), candles, {{"ob_lookback_bars", 0}});
  ASSERT_TRUE(ob.valid) << ob.error.value_or("");
  EXPECT_EQ(ob.signal->reason, "bos_orderblock_m5 hold: no qualifying OB in trend (Long) within last 0 M5");
  EXPECT_EQ(ob.signal->setup, "OB5");
}

// "rsi_only" as the gold analysis calls it: through the registry with the
// symbol tag 0 on a fixed swing series (lookback 2, RSI period 2).
TEST(IntradayRegistration, RsiOnlyThroughTheRegistry) {
  const double highs[] = {14, 13, 12, 15, 18, 20, 18, 16, 14, 19, 22, 25, 23, 21, 19, 18, 17, 16};
  const double lows[] = {12, 11, 10, 13, 15, 17, 15, 13, 12, 16, 19, 22, 20, 18, 16, 15, 14.5, 14.2};
  const double closes[] = {13, 12, 11, 14, 17, 19, 16, 14, 13, 18, 21, 24, 21, 19, 17, 16, 15.5, 15};
  std::vector<Candle> c;
  for (std::size_t i = 0; i < 18; ++i) {
    c.push_back(Candle{from_unix(1'741'046'400 + 60 * static_cast<std::int64_t>(i)), closes[i], highs[i], lows[i],
                       closes[i], {}, {}});
  }
  const StrategyRegistry registry = StrategyRegistry::create();
  const Signal s = registry.analyze(*StrategyType::parse("rsi_only"), c,
                                    {{"rsi_period", 2}, {"pivot_lookback", 2}, {"rsi_only_symbol_tag", 0}});
  ASSERT_TRUE(s.valid) << s.error.value_or("");
  EXPECT_EQ(s.signal->reason, "RSI-Only BUY: Uptrend (HH/HL) + RSI 5.8 ≤ 30 + price in 50.0–78.6% fib zone");
  EXPECT_EQ(s.signal->setup, "RSI-ONLY");
  EXPECT_EQ(s.metadata->at("rsi_only_pip_size"), 0.1);
  // With the registry's defaults the lookback is 10 and 18 candles are too few.
  EXPECT_EQ(registry.analyze(*StrategyType::parse("rsi_only"), c, {}).error,
            "RsiOnly requires at least 62 candles, got 18");
  // "scalping" is registered with its defaults: 1,026 candles at least.
  EXPECT_EQ(registry.analyze(*StrategyType::parse("scalping"), c, {}).error,
            "Scalping: need at least 1026 candles for M5 EMA(200) + warmup, got 18");
}

}  // namespace
