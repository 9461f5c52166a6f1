// The Fibonacci and price-level strategies as the bot cycle meets them:
// through the registry, where "fibonacci" is the enhanced type.
#include "qz_engine/registry.hpp"

#include "qz_core/strategy_type.hpp"
#include "qz_core/time.hpp"
#include "qz_indicators/fibonacci.hpp"
#include "qz_indicators/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace qz::core;
using qz::engine::StrategyRegistry;
namespace ind = qz::indicators;

namespace {

// Each row is {high, low, close}. The open is set to the close, so the candles have no body, and
// their times run one minute apart.
std::vector<Candle> from_hlc(const std::vector<std::array<double, 3>>& hlc) {
  std::vector<Candle> out;
  for (std::size_t i = 0; i < hlc.size(); ++i) {
    const auto [h, l, c] = hlc[i];
    out.push_back(Candle{from_unix(1'741'093'200 + 60 * static_cast<std::int64_t>(i)), c, h, l, c, std::nullopt,
                         std::nullopt});
  }
  return out;
}

// Eighty bars swinging between about 95 and 105.
std::vector<Candle> waves() {
  std::vector<std::array<double, 3>> hlc;
  // A step of 0.3 radians makes a cycle of about 21 bars, so eighty bars hold nearly four full
  // swings with several highs and lows.
  for (int i = 0; i < 80; ++i) {
    const double c = 100.0 + 5.0 * std::sin(i * 0.3);
    hlc.push_back({c + 0.4, c - 0.4, c});
  }
  return from_hlc(hlc);
}

// Swing 100 to 110 over twenty bars, closing at 103.8.
std::vector<Candle> fib_swing() {
  // The 110 high sits in the first of exactly twenty bars, and the default window is 20. One more
  // candle at the end would push that high out of the window and change every level.
  std::vector<std::array<double, 3>> hlc{{110, 105, 107}};
  for (int i = 0; i < 17; ++i) hlc.push_back({108, 104, 106});
  hlc.push_back({106, 100, 102});
  hlc.push_back({104, 103.5, 103.8});
  return from_hlc(hlc);
}

TEST(FibonacciAndLevelsThroughTheRegistry, EmptyMapsAnswerAsDirectCalls) {
  const StrategyRegistry registry = StrategyRegistry::create();
  struct Row {
    const char* kind;
    std::shared_ptr<const Strategy> direct;
  };
  const Row rows[] = {
      {"fibonacci", std::make_shared<ind::FibonacciEnhancedStrategy>()},
      {"golden_ratio", std::make_shared<ind::GoldenRatioStrategy>()},
      {"pivot_points", std::make_shared<ind::PivotPointsStrategy>()},
      {"camarilla", std::make_shared<ind::CamarillaStrategy>()},
      {"previous_ohlc_levels", std::make_shared<ind::PreviousOhlcLevelsStrategy>()},
      {"round_number_levels", std::make_shared<ind::RoundNumberLevelsStrategy>()},
  };
  // fib_swing has 20 candles, fewer than golden_ratio's default window of 50, so the two ways of
  // calling are also compared on a short history.
  for (const auto& candles : {waves(), fib_swing()}) {
    for (const Row& row : rows) {
      const Signal through = registry.analyze(*StrategyType::parse(row.kind), candles, {});
      // The registry fills in its defaults while the direct call gets an empty map and uses its
      // own fallbacks, so equality holds only while the two agree.
      EXPECT_EQ(through, row.direct->analyze(candles, {})) << row.kind << " on " << candles.size() << " candles";
    }
  }
}

TEST(FibonacciAndLevelsThroughTheRegistry, FibonacciIsTheEnhancedType) {
  const StrategyRegistry registry = StrategyRegistry::create();
  const auto fibonacci = *StrategyType::parse("fibonacci");
  const Signal s = registry.analyze(fibonacci, fib_swing(), {});
  ASSERT_TRUE(s.valid) << s.error.value_or("");
  EXPECT_EQ(s.signal->action, SignalAction::Sell);
  EXPECT_EQ(s.signal->confidence, 0.68);
  // The swing falls from 110 to 100, so the 0.382 level is 100 + 0.382 x 10 = 103.82. The close is
  // 0.02 away, inside 0.0005 x 103.8, or about 0.05. The wave figure is (110 - 103.8) / 10 = 0.62.
  EXPECT_EQ(s.signal->reason, "Enhanced Fib sell: price 103.80000 near 0.382 level 103.82000, wave=0.62");
  EXPECT_EQ(s.signal->stop_loss, 110.0);
  // The target lies 0.272 of the swing below the low: 100 - 2.72 = 97.28.
  EXPECT_NEAR(*s.signal->take_profit, 97.28, 1e-9);
  // The plain type must answer differently on the same candles, or this test could not tell which
  // of the two the registry holds.
  EXPECT_NE(s, ind::FibonacciStrategy{}.analyze(fib_swing(), {}));

  // The caller's values go over the defaults.
  const Signal wide = registry.analyze(fibonacci, fib_swing(), {{"tolerance", 0.02}});
  // A tolerance of 0.02 allows about 2.08 around the price, so the 0.500 level at 105 is now in
  // reach, 1.2 away. It is chosen although 0.382 is nearer.
  EXPECT_EQ(wide.signal->reason, "Enhanced Fib sell: price 103.80000 near 0.500 resistance 105.00000, wave=0.62");
  EXPECT_EQ(wide.signal->confidence, 0.78);
}

}  // namespace
