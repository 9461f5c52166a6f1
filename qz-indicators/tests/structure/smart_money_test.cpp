/*
 * Checks the smart money strategy on small hand-built candle series, comparing each outcome as one
 * line of text with action, confidence, level and reason. The builders put an order block, or a
 * block with gaps, at known bars, and the caller's last candle or the parameters decide whether a
 * break of structure meets it. Reflected series give the selling side. The table covers outcomes
 * and minimum candle counts, while the second test covers what a row cannot show: absent metadata
 * and stops, and the default parameters.
 */
#include "qz_indicators/structure.hpp"

#include "candles.hpp"
#include "zones/zone_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// A bearish candle closing at 100 and a bullish impulse (body 1 > 1.5 x 0.4):
// one bullish block at 100, then two small bearish candles (highs 100.05
// and 100) and the last one.
std::vector<Ohlc> block_then(Ohlc last) {
  return repeat(3, {100, 100, 100, 100}) + repeat(1, {100.4, 100.4, 100, 100}) + repeat(1, {100, 101, 100, 101}) +
         repeat(1, {100, 100.05, 99.9, 99.95}) + repeat(1, {99.95, 100, 99.85, 99.9}) + repeat(1, last);
}

// A bullish block at 100 and, above it, a bullish gap [100.5, 100.8] and a
// bearish one at the same place; the last close 100.6 breaks above the two
// bars before it and lies inside the bullish gap, 0.6 % from the block.
std::vector<Ohlc> block_and_gap() {
  return repeat(3, {100, 100, 100, 100}) + repeat(1, {100.4, 100.5, 100, 100}) + repeat(1, {100, 101.2, 100, 101.2}) +
         repeat(1, {101.2, 101.5, 100.8, 101}) + repeat(1, {100.5, 100.55, 100.3, 100.4}) +
         repeat(1, {100.4, 100.5, 100.35, 100.45}) + repeat(1, {100.45, 100.7, 100.45, 100.6});
}

// Six candles with the block at index 3 and its impulse at index 4, the last place before the
// newest candle. Appending even one candle would move the pair away from the limit that the
// lookback 4 and lookback 3 rows test.
const std::vector<Ohlc> kNewestPair = repeat(3, {100, 100, 100, 100}) + repeat(1, {100.4, 100.4, 100, 100}) +
                                      repeat(1, {100, 101, 100, 101}) + repeat(1, {100.9, 100.9, 100.05, 100.1});

// Every price reflected about 100: bullish becomes bearish.
std::vector<Ohlc> mirrored(std::vector<Ohlc> bars) {
  // High and low trade places because reflection reverses their order: a high of 100.5 becomes a
  // low of 99.5. Without the swap each reflected candle with any height would have its high below
  // its low.
  for (Ohlc& b : bars) b = {200 - b.open, 200 - b.low, 200 - b.high, 200 - b.close};
  return bars;
}

TEST(SmartMoneyStrategy, Outcomes) {
  // A lookback needs two more candles than its own value, so 6 fits the eight of block_then
  // exactly and 7 fits the nine of block_and_gap. Adding a candle to a builder shifts the search
  // start and changes which blocks are found.
  const ParamMap p{{"lookback", 6}, {"swing_len", 2}};
  const ParamMap seven{{"lookback", 7}, {"swing_len", 2}};
  // The close 100.6 is about 0.6 % from the block at 100, outside the default tolerance of 0.002
  // but inside 0.01. That alone moves the answer from the gap to the block.
  const ParamMap wide{{"lookback", 7}, {"swing_len", 2}, {"tolerance", 0.01}};
  // With swing_len 2 the close 100.6 has to beat highs 100.55 and 100.5; swing_len 3 adds the bar
  // with high 101.5, so the break disappears. A gap signal takes the middle of the gap as its
  // level: (100.5 + 100.8) / 2 = 100.65.
  const std::vector<Row> rows = {
      {"a break above at a bullish block buys", block_then({99.9, 100.15, 99.9, 100.1}), p,
       "buy conf=0.78000 level=100.00000 sl=- tp=- | SMC: bullish BOS + price at order block 100.00000"},
      {"no break: no confluence", block_then({99.9, 100, 99.9, 100}), p,
       "hold conf=0.40000 level=- sl=- tp=- | SMC: no confluence (BOS=none, OBs=1, FVGs=0)"},
      {"fewer than swing_len + 2 candles: no direction", block_then({99.9, 100.15, 99.9, 100.1}),
       {{"lookback", 6}, {"swing_len", 7}},
       "hold conf=0.40000 level=- sl=- tp=- | SMC: no confluence (BOS=none, OBs=1, FVGs=0)"},
      {"the block sits before the lookback's second candle", block_then({99.9, 100.15, 99.9, 100.1}),
       {{"lookback", 5}, {"swing_len", 2}},
       "hold conf=0.40000 level=- sl=- tp=- | SMC: no confluence (BOS=bullish, OBs=0, FVGs=0)"},
      {"a gap holding the close buys", block_and_gap(), seven,
       "buy conf=0.73000 level=100.65000 sl=- tp=- | SMC: bullish BOS + price filling FVG (100.50000-100.80000)"},
      {"a block and a gap: the block answers", block_and_gap(), wide,
       "buy conf=0.78000 level=100.00000 sl=- tp=- | SMC: bullish BOS + price at order block 100.00000"},
      {"swing_len is read", block_and_gap(), {{"lookback", 7}, {"swing_len", 3}},
       "hold conf=0.40000 level=- sl=- tp=- | SMC: no confluence (BOS=none, OBs=1, FVGs=2)"},
      {"a break below inside a bearish gap sells", mirrored(block_and_gap()), seven,
       "sell conf=0.73000 level=99.35000 sl=- tp=- | SMC: bearish BOS + price filling FVG (99.20000-99.50000)"},
      {"a break below at a bearish block sells", mirrored(block_and_gap()), wide,
       "sell conf=0.78000 level=100.00000 sl=- tp=- | SMC: bearish BOS + price at order block 100.00000"},
      // The pair just before the last candle: impulse k = n - 2 needs k >= start + 2.
      {"lookback 4 reaches the pair before the last candle", kNewestPair, {{"lookback", 4}, {"swing_len", 2}},
       "hold conf=0.40000 level=- sl=- tp=- | SMC: no confluence (BOS=none, OBs=1, FVGs=0)"},
      {"lookback 3 does not", kNewestPair, {{"lookback", 3}, {"swing_len", 2}},
       "hold conf=0.40000 level=- sl=- tp=- | SMC: no confluence (BOS=none, OBs=0, FVGs=0)"},
      {"lookback 0 searches nothing", repeat(2, {100, 101, 99, 100}), {{"lookback", 0}, {"swing_len", 0}},
       "hold conf=0.40000 level=- sl=- tp=- | SMC: no confluence (BOS=bullish, OBs=0, FVGs=0)"},
      {"one candle short", repeat(7, {100, 101, 99, 100}), p, "invalid: Need at least 8 candles, got 7"},
      {"the defaults", repeat(31, {100, 101, 99, 100}), {}, "invalid: Need at least 32 candles, got 31"},
  };
  expect_rows(SmartMoneyStrategy{}, rows);
}

TEST(SmartMoneyStrategy, NoMetadataNoStopDefaultsAndFallbacks) {
  const SmartMoneyStrategy strategy;
  for (const auto& bars_ : {block_then({99.9, 100.15, 99.9, 100.1}), block_then({99.9, 100, 99.9, 100})}) {
    // Both a buy and a hold go through here, so the absence of metadata and stops is checked with
    // and without confluence.
    const Signal s = strategy.analyze(bars(bars_), {{"lookback", 6}, {"swing_len", 2}});
    ASSERT_TRUE(s.valid);
    EXPECT_FALSE(s.metadata);
    EXPECT_FALSE(s.signal->stop_loss || s.signal->take_profit);
  }

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 30}, {"swing_len", 10}, {"tolerance", 0.002}}));
  // Forty candles clear the minimum of 32 that the default lookback of 30 demands.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 7)));
}

}  // namespace
