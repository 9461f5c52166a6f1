/*
 * Tests WedgeTriangleStrategy on a hand-made window of 30 candles and on variants that move a
 * single swing price. Moving the second swing high or low tilts its line, which steers the outcome
 * between triangle, falling wedge, rising wedge and no pattern. The tests compare signal texts,
 * then the slopes and counts in the metadata, then the default parameters that the rows with an
 * empty map depend on.
 */
#include "qz_indicators/patterns.hpp"

#include "candles.hpp"
#include "pattern_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;
namespace core = qz::core;

namespace {

// 30 candles closing at 100. With swing size 5: swing highs 105 (5) and 104
// (15), slope -0.1; swing lows 95 (8) and 95.5 (18), slope 0.05.
const std::vector<double> kHighs = {100, 100.5, 101, 101.5, 102, 105, 103, 102.5, 102, 101.5,
                                    101, 101.5, 102, 102.5, 103, 104, 103, 102.5, 102, 101.5,
                                    101, 101.2, 101.4, 101.6, 101.8, 102, 102.2, 102.4, 102.6, 102.8};
// Both lists climb at the end without adding a swing. Index 24 is the last one with five candles
// after it; its high 101.8 is below the 102 that follows, and its low 97.8 is above the 96.6 at
// 19.
const std::vector<double> kLows = {97,   97,   97.2, 97.4, 97.6, 98,   97,   96.5, 95,   96,
                                   96.5, 97,   97.2, 97.4, 97.6, 98,   97,   96.8, 95.5, 96.6,
                                   97,   97.2, 97.4, 97.6, 97.8, 98,   98.2, 98.4, 98.6, 98.8};

// The highs set the length, so lows needs at least as many entries. The constant close of 100 is
// the price the metadata rows expect.
std::vector<core::Candle> wedge(std::vector<double> highs, std::vector<double> lows) {
  std::vector<Hlc> out;
  for (std::size_t i = 0; i < highs.size(); ++i) out.push_back({highs[i], lows[i], 100});
  return hlc_bars(out);
}

// Changes its own copy, so kHighs and kLows stay intact for the other rows. The index must lie
// inside the list.
std::vector<double> with(std::vector<double> prices, std::size_t index, double price) {
  prices[index] = price;
  return prices;
}

struct Row {
  const char* name;
  std::vector<core::Candle> candles;
  ParamMap params;
  const char* expected;
};

TEST(WedgeTriangleStrategy, Outcomes) {
  // Both lines rising: highs 105 -> 106, lows 95 -> 95.5.
  const auto rising = wedge(with(kHighs, 15, 106), kLows);
  // Lows at 94.5 on 18: both falling; 0.05 apart against 0.3 x 9.5 / 30.
  const auto falling = wedge(kHighs, with(kLows, 18, 94.5));
  // Lows at 91 on 18: slopes -0.1 and -0.4, 0.3 apart against 0.3 x 13 / 30.
  const auto apart = wedge(kHighs, with(kLows, 18, 91));
  // The rising lines are 0.05 apart with 10.5 between the last swings: within 0.3 x 10.5 / 30 =
  // 0.105, but over 0.1 x 10.5 / 30 = 0.035, so the lower threshold loses the wedge. The
  // triangle's slopes are 0.15 apart, over 0.3 x 8.5 / 30 = 0.085, and converge by their opposite
  // signs instead. Swing size 15 would need 31 candles for a single swing.
  const Row rows[] = {
      {"29 candles", wedge({kHighs.begin() + 1, kHighs.end()}, {kLows.begin() + 1, kLows.end()}), {},
       "invalid: Wedge/Triangle requires at least 30 candles, got 29"},
      {"lookback 0, no candles", {}, {{"lookback", 0}}, "invalid: Wedge/Triangle requires at least 1 candles, got 0"},
      {"lookback 0 searches nothing", wedge(kHighs, kLows), {{"lookback", 0}},
       "hold conf=0.40000 level=- sl=- tp=- | Not enough swings for pattern detection"},
      {"converging by opposite slopes", wedge(kHighs, kLows), {},
       "hold conf=0.55000 level=- sl=- tp=- | Symmetric triangle — awaiting breakout direction"},
      {"falling wedge", falling, {},
       "buy conf=0.72000 level=- sl=- tp=- | Falling wedge detected (bullish) — high slope -0.100000, low slope "
       "-0.050000"},
      {"rising wedge", rising, {},
       "sell conf=0.72000 level=- sl=- tp=- | Rising wedge detected (bearish) — high slope 0.100000, low slope "
       "0.050000"},
      {"rising, spread too narrow for the slopes", rising, {{"convergence_threshold", 0.1}},
       "hold conf=0.40000 level=- sl=- tp=- | No wedge/triangle pattern detected"},
      {"slopes 0.3 apart", apart, {}, "hold conf=0.40000 level=- sl=- tp=- | No wedge/triangle pattern detected"},
      {"swing size 15", wedge(kHighs, kLows), {{"swing_size", 15}},
       "hold conf=0.40000 level=- sl=- tp=- | Not enough swings for pattern detection"},
      {"swing size 40", wedge(kHighs, kLows), {{"swing_size", 40}},
       "hold conf=0.40000 level=- sl=- tp=- | Not enough swings for pattern detection"},
  };
  const WedgeTriangleStrategy strategy;
  expect_rows(strategy, rows, [](const Row& r) { return r.candles; });
  for (const auto& row : rows) {
    const Signal s = strategy.analyze(row.candles, row.params);
    // An invalid result is left before its signal is read. Among the valid ones, metadata is
    // missing just when the swings were too few; a hold for lack of a pattern still carries it.
    if (!s.valid) continue;
    const bool too_few_swings = s.signal->reason == "Not enough swings for pattern detection";
    EXPECT_EQ(s.metadata.has_value(), !too_few_swings) << row.name;
  }
}

TEST(WedgeTriangleStrategy, Metadata) {
  const WedgeTriangleStrategy strategy;
  struct Row {
    const char* name;
    std::vector<core::Candle> candles;
    ParamMap params;
    nlohmann::json expected;
  };
  // The JSON numbers are compared exactly, so (104 - 105) / 10 must come out as the same double as
  // -0.1. A slope computed in another order of operations could fail by its last bit.
  const Row rows[] = {
      {"triangle", wedge(kHighs, kLows), {},
       {{"high_slope", -0.1}, {"low_slope", 0.05}, {"converging", true}, {"swing_highs", 2}, {"swing_lows", 2},
        {"price", 100.0}}},
      {"not converging", wedge(kHighs, with(kLows, 18, 91)), {},
       {{"high_slope", -0.1}, {"low_slope", -0.4}, {"converging", false}, {"swing_highs", 2}, {"swing_lows", 2},
        {"price", 100.0}}},
  };
  for (const auto& row : rows) {
    const Signal s = strategy.analyze(row.candles, row.params);
    ASSERT_TRUE(s.valid && s.metadata) << row.name;
    EXPECT_EQ(*s.metadata, row.expected) << row.name << "\ncomputed: " << s.metadata->dump();
  }
}

TEST(WedgeTriangleStrategy, DefaultsAndFallbacks) {
  const WedgeTriangleStrategy strategy;
  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 30}, {"swing_size", 5}, {"convergence_threshold", 0.3}}));
  expect_fallbacks_are_defaults(strategy, wedge(kHighs, kLows));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(60, 5)));
}

}  // namespace
