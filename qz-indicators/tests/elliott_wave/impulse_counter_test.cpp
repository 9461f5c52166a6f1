#include "qz_indicators/elliott_wave/impulse_counter.hpp"

#include "elliott_wave/elliott_rows.hpp"

#include "qz_indicators/waves/zigzag_pivots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

TEST(ImpulseCounter, F4Pivots) {
  std::string pivots;
  for (const auto& p : zigzag_pivots(t::f4(), 59, 0.03)) pivots += fmt::format("({}, {})", p.index, p.price);
  EXPECT_EQ(pivots, "(0, 100)(10, 110)(16, 104)(38, 120)(43, 115)(54, 126)(58, 122)");
}

TEST(ImpulseCounter, Table) {
  struct Row {
    const char* name;
    std::vector<qz::core::Candle> candles;
    std::size_t n, lookback;
    double threshold;
    std::string expected;
  };
  const auto f4 = t::f4();
  const std::vector<qz::core::Candle> first55(f4.begin(), f4.begin() + 55);
  const Row rows[] = {
      {"F4: W5 three bars back is wave A", f4, 59, 10, 0.03,
       "Bullish 0,10,16,38,43,54 score 0.3115254237288136 WA 0 diagonal=false short=false"},
      {"lookback 4 keeps too few pivots", f4, 59, 4, 0.03, "none"},
      {"lookback 6: W0 put in front from bar 0", f4, 59, 6, 0.03,
       "Bullish 0,10,16,38,43,54 score 0.3115254237288136 WA 0 diagonal=false short=false"},
      {"W5 on the last bar", first55, 55, 10, 0.03,
       "Bullish 0,10,16,38,43,54 score 0.31818181818181823 W5 1 diagonal=false short=false"},
      {"one bar after W5, 1/26 off it: wave A", t::with(first55, {126, 126, 125, 125}), 56, 10, 0.03,
       "Bullish 0,10,16,38,43,54 score 0.31642857142857145 WA 0.038461538461538464 diagonal=false short=false"},
      {"one bar after W5, within 1 %: still W5", t::with(first55, {126, 126, 125.75, 125.75}), 56, 10, 0.03,
       "Bullish 0,10,16,38,43,54 score 0.31642857142857145 W5 1 diagonal=false short=false"},
      {"n limits the candles", f4, 55, 10, 0.03,
       "Bullish 0,10,16,38,43,54 score 0.31818181818181823 W5 1 diagonal=false short=false"},
      {"too few pivots", f4, 12, 10, 0.03, "none"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(t::describe(count_impulse(row.candles, row.n, row.lookback, row.threshold)), row.expected) << row.name;
  }
}

TEST(ImpulseCounter, BearishDiagonalAndCurrentWave) {
  // A falling count: 200, 190, 196, 180, 185, 172, then a bounce.
  const auto falling = t::walk(200, {190, 196, 180, 185, 172, 176}, true);
  EXPECT_EQ(t::describe(count_impulse(falling, falling.size(), 10, 0.02)),
            "Bearish 0,10,16,32,37,50 score 0.2609090909090909 WA 0 diagonal=false short=false");

  // An overlapping count (W4 below W1) shaped like a diagonal survives the
  // rules and the wedge test as a diagonal.
  const auto diagonal = t::walk(100, {110, 104, 116, 109, 118});
  const auto count = count_impulse(diagonal, diagonal.size(), 10, 0.03);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(t::describe(count), "Bullish 0,10,16,28,35,44 score 0.3177777777777778 W5 1 diagonal=true short=false");

  // The same count whose wave 5 runs far beyond the W1-W3 line is no wedge.
  const auto runaway = t::walk(100, {110, 104, 116, 109, 140});
  EXPECT_EQ(t::describe(count_impulse(runaway, runaway.size(), 10, 0.03)), "none");

  // Or whose W2-W4 line is much flatter than the W1-W3 line: the wedge opens.
  const auto opening = t::walk(100, {110, 104, 116, 105, 118});
  EXPECT_EQ(t::describe(count_impulse(opening, opening.size(), 10, 0.03)), "none");
}

TEST(ImpulseCounter, NanLowsAreSkippedWhenPuttingW0InFront) {
  // The swings start with the W1 high at bar 10 (bar 0 closes up), so W0 is
  // put in front: the lowest low of bars 0 .. 9 that is a number.
  auto rising = t::walk(100, {110, 104, 120, 115, 126, 122}, true);
  rising[0].low = std::nan("");
  const auto count = count_impulse(rising, rising.size(), 10, 0.03);
  ASSERT_TRUE(count && count->impulse);
  EXPECT_EQ(t::describe(count), "Bullish 1,10,16,32,37,48 score 0.3105660377358491 WA 0 diagonal=false short=false");
  EXPECT_EQ(count->impulse->points[0].price, 100);
}

TEST(RecentAtr, Table) {
  struct Row {
    const char* name;
    std::vector<qz::core::Candle> candles;
    std::size_t n;
    std::optional<double> expected;
  };
  const auto f4 = t::f4();
  const auto gap = t::ohlc({{10, 11, 9, 10}, {14, 15, 13, 14}, {14, 16, 14, 15}});
  auto nan_high = gap;
  nan_high[2].high = std::nan("");
  const Row rows[] = {
      {"F4: fourteen ranges of 1", f4, 59, 1.0},
      {"one candle has none", f4, 1, std::nullopt},
      {"two candles: one range", gap, 2, 5.0},     // |15 - 10| beats the range 2
      {"three candles: mean of two", gap, 3, 3.5},  // 5 and max(2, 2, 0)
      {"a NaN high is ignored beside a number", nan_high, 3, 2.5},  // 5 and |14 - 14| vs range NaN
      {"n beyond the list", gap, 10, 3.5},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(recent_atr(row.candles, row.n), row.expected) << row.name;
  }
  // Fifteen and more candles: exactly the last fourteen ranges.
  auto long_run = f4;
  long_run[44].high = 200;  // 15 bars back from 59: outside the fourteen
  EXPECT_EQ(recent_atr(long_run, 59), 1.0);
  long_run[45].high = 200;  // 116 -> 117: its range runs from 116
  EXPECT_NEAR(*recent_atr(long_run, 59), (13.0 + (200 - 116)) / 14.0, 1e-12);
}

}  // namespace
