/*
 * Runs one table of candle series through the plain and the enhanced Fibonacci strategy and
 * compares each result, rendered as one line of text, with the string expected of that strategy.
 * Both share the bars, the parameters and the swing between 100 and 110, so a row shows at once
 * where the two agree and where they part. Separate tests open the metadata, where prices are
 * compared as numbers, and check a NaN close, the defaults and the fallbacks. New rows need both
 * expected texts, because the same table feeds both Outcomes tests.
 */
#include "qz_indicators/fibonacci.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Swing high 110 on the first bar, swing low 100 on the second-last, so the
// range is 10 and the midpoint 105; the last bar is given.
std::vector<Ohlc> swing_then(Ohlc last) {
  // Makes twenty bars, exactly the default window, so the 110 on the first bar still counts. The
  // high and low of the last bar must stay within 100 to 110, or the range and with it every
  // expected level moves; its close may lie anywhere.
  return repeat(1, {107, 110, 105, 107}) + repeat(17, {106, 108, 104, 106}) + repeat(1, {104, 106, 100, 102}) +
         repeat(1, last);
}

// One input with the text expected from either strategy. Empty params mean the defaults, a window
// of 20 and a tolerance of 0.0005.
struct Row {
  const char* name;
  std::vector<Ohlc> bars;
  ParamMap params;
  const char* plain;
  const char* enhanced;
};

// The table is a function-local static, built on the first call and shared by both Outcomes tests,
// so neither may depend on changing it.
const std::vector<Row>& rows() {
  // In the first row the close 103.8 is below 105, so levels rise from the low: 100 + 0.382 * 10 =
  // 103.82, which is 0.02 away and inside 103.8 * 0.0005, about 0.05. The stop is the swing high.
  // The plain target is the swing low, the enhanced one the 1.272 extension, 110 - 12.72 = 97.28,
  // and the wave is (110 - 103.8) / 10 = 0.62. A key level lifts the confidence from 0.65 to 0.75,
  // and the enhanced strategy adds 0.03 to either.
  static const std::vector<Row> table = {
      {"the 0.382 level below the midpoint", swing_then({104, 104, 103.5, 103.8}), {},
       "sell conf=0.65000 level=103.82000 sl=110.00000 tp=100.00000 | "
       "Price 103.80000 near Fib 0.382 level 103.82000 in downtrend",
       "sell conf=0.68000 level=103.82000 sl=110.00000 tp=97.28000 | "
       "Enhanced Fib sell: price 103.80000 near 0.382 level 103.82000, wave=0.62"},
      {"a touched key level wins though farther", swing_then({104, 104, 103.5, 103.8}), {{"tolerance", 0.02}},
       "sell conf=0.75000 level=105.00000 sl=110.00000 tp=100.00000 | "
       "Price 103.80000 near Fib 0.500 resistance 105.00000 in downtrend",
       "sell conf=0.78000 level=105.00000 sl=110.00000 tp=97.28000 | "
       "Enhanced Fib sell: price 103.80000 near 0.500 resistance 105.00000, wave=0.62"},
      {"a close on the midpoint is a downtrend", swing_then({105, 105.5, 104.5, 105}), {},
       "sell conf=0.75000 level=105.00000 sl=110.00000 tp=100.00000 | "
       "Price 105.00000 near Fib 0.500 resistance 105.00000 in downtrend",
       "sell conf=0.78000 level=105.00000 sl=110.00000 tp=97.28000 | "
       "Enhanced Fib sell: price 105.00000 near 0.500 resistance 105.00000, wave=0.50"},
      {"uptrend levels run down from the high", swing_then({107, 107.5, 106.5, 107.2}), {{"tolerance", 0.005}},
       "buy conf=0.65000 level=107.64000 sl=100.00000 tp=110.00000 | "
       "Price 107.20000 near Fib 0.236 level 107.64000 in uptrend",
       "buy conf=0.68000 level=107.64000 sl=100.00000 tp=112.72000 | "
       "Enhanced Fib buy: price 107.20000 near 0.236 level 107.64000, wave=0.72"},
      {"a key level in an uptrend is support", swing_then({105, 105.1, 104.9, 105.04}), {},
       "buy conf=0.75000 level=105.00000 sl=100.00000 tp=110.00000 | "
       "Price 105.04000 near Fib 0.500 support 105.00000 in uptrend",
       "buy conf=0.78000 level=105.00000 sl=100.00000 tp=112.72000 | "
       "Enhanced Fib buy: price 105.04000 near 0.500 support 105.00000, wave=0.50"},
      {"no level within tolerance", swing_then({104.5, 105, 104, 104.5}), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 104.50000 not near any Fib level (range 100.00000-110.00000)",
       "hold conf=0.50000 level=- sl=- tp=- | "
       "Price 104.50000 not near any Fib level (range 100.00000-110.00000, wave=0.55)"},
      // A close outside its own bar reaches the extensions without touching
      // a retracement first.
      {"the 1.272 extension below a downswing", swing_then({104, 104, 103.5, 97.3}), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 97.30000 not near any Fib level (range 100.00000-110.00000)",
       "buy conf=0.65000 level=97.28000 sl=- tp=- | "
       "Enhanced Fib at extension 1.272 (97.28000), profit target reached"},
      {"the 1.618 extension above an upswing", swing_then({108, 108, 107, 116.2}), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 116.20000 not near any Fib level (range 100.00000-110.00000)",
       "sell conf=0.65000 level=116.18000 sl=- tp=- | "
       "Enhanced Fib at extension 1.618 (116.18000), profit target reached"},
      // Only the last bar (104 to 103.5): 0.382 is nearer, key 0.5 wins.
      {"window 1.9 counts one bar", swing_then({104, 104, 103.5, 103.8}), {{"window", 1.9}},
       "buy conf=0.75000 level=103.75000 sl=103.50000 tp=104.00000 | "
       "Price 103.80000 near Fib 0.500 support 103.75000 in uptrend",
       "buy conf=0.78000 level=103.75000 sl=103.50000 tp=104.13600 | "
       "Enhanced Fib buy: price 103.80000 near 0.500 support 103.75000, wave=0.60"},
      {"one candle short", repeat(19, {106, 108, 104, 106}), {}, "invalid: Need at least 20 candles, got 19",
       "invalid: Need at least 20 candles, got 19"},
      {"a huge window asks for that many candles", swing_then({104, 104, 103.5, 103.8}), {{"window", 1e300}},
       "invalid: Need at least 18446744073709551615 candles, got 20",
       "invalid: Need at least 18446744073709551615 candles, got 20"},
      {"a flat window", repeat(20, {100, 100, 100, 100}), {}, "invalid: Could not compute Fibonacci levels",
       "invalid: Zero price range in window"},
      {"window 0 on no candles", {}, {{"window", 0}}, "invalid: Could not compute Fibonacci levels",
       "invalid: Zero price range in window"},
      {"window 0 on candles", swing_then({104, 104, 103.5, 103.8}), {{"window", 0}},
       "invalid: Could not compute Fibonacci levels", "invalid: Zero price range in window"},
  };
  return table;
}

TEST(FibonacciStrategy, Outcomes) {
  const FibonacciStrategy strategy;
  for (const Row& row : rows()) {
    // The text rounds prices to five decimals, so a tiny floating-point error in a level does not
    // break the exact comparison.
    EXPECT_EQ(describe(strategy.analyze(bars(row.bars), row.params)), row.plain) << row.name;
  }
}

TEST(FibonacciEnhancedStrategy, Outcomes) {
  const FibonacciEnhancedStrategy strategy;
  for (const Row& row : rows()) {
    // Beyond the shared outcomes, the enhanced text differs where the close reaches an extension:
    // the plain strategy holds at 97.3 while this one buys at 97.28.
    EXPECT_EQ(describe(strategy.analyze(bars(row.bars), row.params)), row.enhanced) << row.name;
  }
}

// Ratio and price pairs, prices within a rounding error of the expected.
void expect_levels(const nlohmann::json& levels, const std::vector<std::pair<double, double>>& expected) {
  // The size check comes first because the loop indexes levels by the expected length. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(levels.size(), expected.size()) << levels;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Ratios are compared exactly since they are fixed constants, while prices are computed from
    // the range and get a tolerance.
    EXPECT_EQ(levels[i].at("ratio"), expected[i].first) << i;
    EXPECT_NEAR(levels[i].at("price").get<double>(), expected[i].second, 1e-9) << levels[i];
  }
}

// Each price is 100 + 10 * ratio, counted up from the swing low, so 0.618 gives 106.18. The ratios
// 0 and 1 are the two ends of the swing. Both Metadata tests use the list, which holds the two
// strategies to the same eight retracements in the same order.
const std::vector<std::pair<double, double>> kDownRetracements{{0.0, 100},     {0.236, 102.36}, {0.382, 103.82},
                                                               {0.5, 105},     {0.618, 106.18}, {0.707, 107.07},
                                                               {0.786, 107.86}, {1.0, 110}};

TEST(FibonacciStrategy, Metadata) {
  const Signal s = FibonacciStrategy{}.analyze(bars(swing_then({104, 104, 103.5, 103.8})), {});
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(s.metadata);
  const nlohmann::json& m = *s.metadata;
  // Pinning the size makes a key added to the metadata fail here until it gets its own check.
  EXPECT_EQ(m.size(), 5u) << m;
  EXPECT_EQ(m.at("swing_high"), 110.0);
  EXPECT_EQ(m.at("swing_low"), 100.0);
  EXPECT_EQ(m.at("trend"), "down");
  EXPECT_EQ(m.at("price"), 103.8);
  expect_levels(m.at("levels"), kDownRetracements);

  // At the default tolerance the nearest level, 107.64, is 0.44 from the close and out of reach,
  // so this also shows that a signal without a matched level still carries metadata.
  const Signal up = FibonacciStrategy{}.analyze(bars(swing_then({107, 107.5, 106.5, 107.2})), {});
  EXPECT_EQ(up.metadata->at("trend"), "up");
  // In an uptrend the ratios count down from the high: 110 - 0.236 * 10 = 107.64.
  expect_levels(up.metadata->at("levels"), {{0.0, 110},
                                            {0.236, 107.64},
                                            {0.382, 106.18},
                                            {0.5, 105},
                                            {0.618, 103.82},
                                            {0.707, 102.93},
                                            {0.786, 102.14},
                                            {1.0, 100}});
}

TEST(FibonacciEnhancedStrategy, Metadata) {
  const Signal s = FibonacciEnhancedStrategy{}.analyze(bars(swing_then({104, 104, 103.5, 103.8})), {});
  ASSERT_TRUE(s.metadata);
  const nlohmann::json& m = *s.metadata;
  EXPECT_EQ(m.size(), 7u) << m;
  EXPECT_EQ(m.at("trend"), "down");
  // The share of the range covered from the high in a downtrend, 6.2 of 10; in an uptrend it is
  // measured from the low.
  EXPECT_NEAR(m.at("wave_strength").get<double>(), 0.62, 1e-12);
  EXPECT_EQ(m.at("price"), 103.8);
  expect_levels(m.at("retracement_levels"), kDownRetracements);
  // Extensions run past the low, measured from the high: 110 - 1.272 * 10 = 97.28.
  expect_levels(m.at("extension_levels"), {{1.272, 97.28}, {1.414, 95.86}, {1.618, 93.82}, {2.0, 90}, {2.618, 83.82}});

  const Signal up = FibonacciEnhancedStrategy{}.analyze(bars(swing_then({107, 107.5, 106.5, 107.2})), {});
  // For the upswing they are measured from the low instead: 100 + 1.272 * 10 = 112.72.
  expect_levels(up.metadata->at("extension_levels"),
                {{1.272, 112.72}, {1.414, 114.14}, {1.618, 116.18}, {2.0, 120}, {2.618, 126.18}});
}

// A not-a-number close touches nothing and leaves the wave strength null.
TEST(FibonacciEnhancedStrategy, NotANumberCloseHolds) {
  const double nan = std::nan("");
  const Signal s = FibonacciEnhancedStrategy{}.analyze(bars(swing_then({104, 104, 103.5, nan})), {});
  // Only the close is NaN, so the range, taken from highs and lows, stays 100 to 110.
  EXPECT_EQ(describe(s),
            "hold conf=0.50000 level=- sl=- tp=- | Price NaN not near any Fib level (range 100.00000-110.00000, wave=NaN)");
  EXPECT_EQ(s.metadata->at("wave_strength"), nullptr);
}

TEST(FibonacciStrategies, ShareDefaultsAndFallBackToThem) {
  const ParamMap defaults{{"window", 20}, {"tolerance", 0.0005}};
  EXPECT_EQ(FibonacciStrategy{}.default_params(), defaults);
  EXPECT_EQ(FibonacciEnhancedStrategy{}.default_params(), defaults);
  EXPECT_EQ(fibonacci_defaults(), defaults);
  // Both strategies report the same name, so the name alone cannot tell their signals apart.
  EXPECT_EQ(FibonacciStrategy{}.name(), "fibonacci");
  EXPECT_EQ(FibonacciEnhancedStrategy{}.name(), "fibonacci");
  // Forty candles are well above the 20 the default window needs, so the comparison is not merely
  // between two errors about too few candles.
  expect_fallbacks_are_defaults(FibonacciStrategy{}, from_closes(random_walk(40, 11)));
  expect_fallbacks_are_defaults(FibonacciEnhancedStrategy{}, from_closes(random_walk(40, 11)));
}

}  // namespace
