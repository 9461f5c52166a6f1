/*
 * Drives FairValueGapStrategy with small hand-made candle lists. A gap lies between the first and
 * third candle of a run of three, and the strategy acts when the last close is inside it, edges
 * included. The fixtures hold the gap in place while the rows vary the last candle or a parameter,
 * so a changed result points to one rule. A second test covers the metadata and the default
 * parameters.
 */
#include "qz_indicators/zones.hpp"

#include "candles.hpp"
#include "zones/zone_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// A rally whose third candle opens a bullish gap [100, 101] over the high
// of the first (size 0.01 of its lower edge), then the last candle.
std::vector<Ohlc> bullish_gap_then(Ohlc last, Ohlc third = {101.4, 102, 101, 101.8}) {
  // Six candles, with the run at indices 2 to 4. The two flat ones in front bring the list to
  // lookback + 2, the minimum for lookback 4; dropping one would turn those rows into the invalid
  // result.
  return repeat(2, {99, 99, 99, 99}) + repeat(1, {99.5, 100, 99, 99.8}) + repeat(1, {99.8, 101.5, 99.8, 101.4}) +
         repeat(1, third) + repeat(1, last);
}

// The fall that leaves a bearish gap [99, 100].
std::vector<Ohlc> bearish_gap_then(Ohlc last) {
  // The gap lies between the low 100 at index 2 and the high 99 at index 4. The stop is the gap's
  // width beyond the far edge, 100 + 1 = 101, mirroring 100 - 1 = 99 for the bullish gap.
  return repeat(2, {101, 101, 101, 101}) + repeat(1, {100.5, 101, 100, 100.2}) + repeat(1, {100.2, 100.2, 98.5, 98.6}) +
         repeat(1, {98.6, 99, 98, 98.2}) + repeat(1, last);
}

// The first candle's high is 0: the gap [0, 0.5] has size 0.
std::vector<Ohlc> gap_over_zero() {
  // The run ends on the last candle, so the candle that completes the gap also tests it: its close
  // 0.5 is the upper edge. The level is the midpoint 0.25 and the stop 0 - 0.5 = -0.5.
  return repeat(3, {0, 0, 0, 0}) + repeat(1, {0, 1, 0, 1}) + repeat(1, {1, 1, 0.5, 0.5});
}

TEST(FairValueGapStrategy, Outcomes) {
  // With six candles, lookback 4 starts the search at index 6 - 4 = 2, just where the run begins;
  // lookback 3 starts at index 3 and misses it.
  const ParamMap four{{"lookback", 4}};
  const std::vector<Row> rows = {
      {"the close inside a bullish gap buys", bullish_gap_then({101.8, 101.9, 100.4, 100.5}), four,
       "buy conf=0.74000 level=100.50000 sl=99.00000 tp=- | FVG fill: price 100.50000 in bullish gap [100.00000, "
       "101.00000]"},
      {"a close on the gap's edge buys", bullish_gap_then({101.8, 101.9, 100.9, 101}), four,
       "buy conf=0.74000 level=100.50000 sl=99.00000 tp=- | FVG fill: price 101.00000 in bullish gap"},
      {"just above the gap: no tolerance", bullish_gap_then({101.8, 101.9, 101.05, 101.1}), four,
       "hold conf=0.40000 level=- sl=- tp=- | No FVG fill at current price (1 gaps found)"},
      {"the close inside a bearish gap sells", bearish_gap_then({98.2, 99.6, 98.1, 99.5}), four,
       "sell conf=0.74000 level=99.50000 sl=101.00000 tp=- | FVG fill: price 99.50000 in bearish gap [99.00000, "
       "100.00000]"},
      {"a gap of exactly min_gap_pct counts", bullish_gap_then({101.8, 101.9, 100.4, 100.5}),
       {{"lookback", 4}, {"min_gap_pct", 0.01}}, "buy conf=0.74000 level=100.50000"},
      {"a smaller gap does not", bullish_gap_then({101.8, 101.9, 100.4, 100.5}),
       {{"lookback", 4}, {"min_gap_pct", 0.0101}},
       "hold conf=0.40000 level=- sl=- tp=- | No FVG fill at current price (0 gaps found)"},
      {"touching candles leave no gap, even at min_gap_pct 0",
       bullish_gap_then({101.8, 101.9, 100.4, 100.5}, {101.4, 102, 100, 101.8}), {{"lookback", 4}, {"min_gap_pct", 0}},
       "hold conf=0.40000 level=- sl=- tp=- | No FVG fill at current price (0 gaps found)"},
      {"the first candle of the run must lie in the lookback", bullish_gap_then({101.8, 101.9, 100.4, 100.5}),
       {{"lookback", 3}}, "hold conf=0.40000 level=- sl=- tp=- | No FVG fill at current price (0 gaps found)"},
      {"a zero lower edge makes the size 0", gap_over_zero(), {{"lookback", 3}},
       "hold conf=0.40000 level=- sl=- tp=- | No FVG fill at current price (0 gaps found)"},
      {"which min_gap_pct 0 accepts", gap_over_zero(), {{"lookback", 3}, {"min_gap_pct", 0}},
       "buy conf=0.74000 level=0.25000 sl=-0.50000 tp=- | FVG fill: price 0.50000 in bullish gap [0.00000, 0.50000]"},
      {"lookback 0 searches nothing", repeat(2, {100, 101, 99, 100}), {{"lookback", 0}},
       "hold conf=0.40000 level=- sl=- tp=- | No FVG fill at current price (0 gaps found)"},
      {"one candle short", repeat(5, {100, 101, 99, 100}), four, "invalid: FVG requires at least 6 candles, got 5"},
      {"the default lookback", repeat(21, {100, 101, 99, 100}), {},
       "invalid: FVG requires at least 22 candles, got 21"},
  };
  expect_rows(FairValueGapStrategy{}, rows);
}

TEST(FairValueGapStrategy, MetadataDefaultsAndFallbacks) {
  const FairValueGapStrategy strategy;
  const Signal buy = strategy.analyze(bars(bullish_gap_then({101.8, 101.9, 100.4, 100.5})), {{"lookback", 4}});
  EXPECT_EQ(*buy.metadata, (nlohmann::json{{"fvg_count", 1}, {"price", 100.5}}));
  // Lookback 0 needs only two candles, so this is a valid hold that carries metadata with a count
  // of 0, not the invalid result.
  const Signal hold = strategy.analyze(bars(repeat(2, {100, 101, 99, 100})), {{"lookback", 0}});
  EXPECT_EQ(*hold.metadata, (nlohmann::json{{"fvg_count", 0}, {"price", 100.0}}));

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 20}, {"min_gap_pct", 0.0005}}));
  // Thirty candles are more than the 22 that the default lookback of 20 needs, so the length check
  // does not end the analysis.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(30, 7)));
}

}  // namespace
