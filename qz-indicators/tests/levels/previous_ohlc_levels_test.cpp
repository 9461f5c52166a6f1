/*
 * Checks the strategy that trades at the high and low of a lookback period ending just before the
 * last candle. The helper period builds the twenty earlier bars, and then appends a flat bar at
 * the close under test, giving exactly the 21 candles the default lookback needs. The rows cover
 * touches, holds and the limits of the lookback, and a last test reads the metadata value by
 * value.
 */
#include "qz_indicators/levels.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Twenty bars around 98 with one high of 102 and one low of 95: prev_high
// 102, prev_low 95, prev_close 98, pivot 98.33333; then the last close.
std::vector<Ohlc> period() {
  std::vector<Ohlc> out = repeat(20, {97, 100, 96, 98});
  // Only the first bar opens at 96.5, so prev_open shows that the open comes from the start of the
  // period.
  out[0].open = 96.5;
  // The extremes sit on separate inner bars, so they are found only by scanning the whole period,
  // not by reading its ends.
  out[5].high = 102;
  out[12].low = 95;
  return out;
}

std::vector<Candle> then(double close) { return bars(period() + repeat(1, {close, close, close, close})); }

TEST(PreviousOhlcLevelsStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    ParamMap params;
    const char* expected;
  };
  // The stop lies 5 percent of the period's range outside the level: the range is 102 - 95 = 7, so
  // the sell stop is 102 + 0.35. A lookback of 2.7 is cut to 2. The required count is the lookback
  // plus one, and for 1e300 it stays at the largest 64-bit value instead of wrapping to 0. The
  // count is checked before the lookback itself, so lookback 0 without candles reports the count.
  const Row rows[] = {
      {"at the previous high", then(102.02), {},
       "sell conf=0.72000 level=102.00000 sl=102.35000 tp=98.33333 | "
       "Price 102.02000 at previous high 102.00000 (resistance)"},
      {"at the previous low", then(94.97), {},
       "buy conf=0.72000 level=95.00000 sl=94.65000 tp=98.33333 | Price 94.97000 at previous low 95.00000 (support)"},
      {"on the previous close", then(98), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 98.00000 between levels (nearest: prev_close at 98.00000)"},
      {"near the pivot", then(98.3), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 98.30000 between levels (nearest: pivot at 98.33333)"},
      {"the nearest high beyond tolerance", then(101.5), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 101.50000 between levels (nearest: prev_high at 102.00000)"},
      // Lookback 2 leaves the high of 200 on the first bar out of the period.
      {"the period is the lookback before the last",
       bars({{150, 200, 100, 150}, {97, 100, 96, 98}, {98, 101, 96, 98.5}, {101.03, 101.03, 101.03, 101.03}}),
       {{"lookback", 2.7}},
       "sell conf=0.72000 level=101.00000 sl=101.25000 tp=98.50000 | "
       "Price 101.03000 at previous high 101.00000 (resistance)"},
      {"one candle short", bars(period()), {}, "invalid: Previous OHLC requires at least 21 candles, got 20"},
      {"a huge lookback saturates", then(98), {{"lookback", 1e300}},
       "invalid: Previous OHLC requires at least 18446744073709551615 candles, got 21"},
      {"lookback 0 on no candles", {}, {{"lookback", 0}}, "invalid: Previous OHLC requires at least 1 candles, got 0"},
      {"lookback 0 leaves no period", then(98), {{"lookback", 0}}, "invalid: Previous OHLC lookback must be at least 1"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(describe(PreviousOhlcLevelsStrategy{}.analyze(row.candles, row.params)), row.expected) << row.name;
  }
}

TEST(PreviousOhlcLevelsStrategy, MetadataDefaultsAndFallbacks) {
  const Signal s = PreviousOhlcLevelsStrategy{}.analyze(then(102.02), {});
  ASSERT_TRUE(s.metadata);
  const nlohmann::json& m = *s.metadata;
  // Fixes the number of entries, since the lookups below would not notice an additional one.
  EXPECT_EQ(m.size(), 7u) << m;
  EXPECT_EQ(m.at("prev_high"), 102.0);
  EXPECT_EQ(m.at("prev_low"), 95.0);
  EXPECT_EQ(m.at("prev_close"), 98.0);
  EXPECT_EQ(m.at("prev_open"), 96.5);
  EXPECT_NEAR(m.at("pivot").get<double>(), 98.333333333, 1e-8);
  EXPECT_EQ(m.at("nearest"), "prev_high");
  EXPECT_EQ(m.at("price"), 102.02);

  EXPECT_EQ(PreviousOhlcLevelsStrategy{}.default_params(), (ParamMap{{"lookback", 20}, {"tolerance", 0.0005}}));
  // Thirty closes exceed the 21 candles that the default lookback requires.
  expect_fallbacks_are_defaults(PreviousOhlcLevelsStrategy{}, from_closes(random_walk(30, 9)));
}

}  // namespace
