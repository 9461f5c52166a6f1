/*
 * Checks OrderBlocksStrategy against hand-made candles. A block is the body of a candle followed
 * by an opposite candle whose body is more than impulse_multiplier times as large. Blocks are
 * tried from oldest to newest, and the first one that holds the last close, or lies near enough to
 * it, gives the signal: bullish buys, bearish sells. Nearness is the distance to the closer edge
 * divided by the block's midpoint, which is why two rows use a block centred on 0.
 */
#include "qz_indicators/zones.hpp"

#include "candles.hpp"
#include "zones/zone_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// A bearish candle (body 0.5) and a bullish impulse from its close (body
// 1.25): one bullish block [99.75, 100.25], then a flat bar and the last one.
std::vector<Ohlc> block_then(Ohlc last, Ohlc impulse = {99.75, 101.2, 99.75, 101}) {
  // The block is the body of the candle at index 3, so its wicks at 99.7 and 100.3 are left out.
  // The level is the midpoint 100 and the stop one body below the block, 99.75 - 0.5 = 99.25. The
  // impulse is exactly 1.25 / 0.5 = 2.5 bodies, so the row with multiplier 2.5 finds nothing
  // because the comparison is strict.
  return repeat(3, {100, 100, 100, 100}) + repeat(1, {100.25, 100.3, 99.7, 99.75}) + repeat(1, impulse) +
         repeat(1, {101, 101, 101, 101}) + repeat(1, last);
}

// The bullish block above, then a bullish candle [100.3, 100.5] and a
// bearish impulse off it: a bearish block, newer than the bullish one.
std::vector<Ohlc> two_blocks_then(Ohlc last) {
  // The close 100.4 used in the rows lies inside the bearish block and 0.15 above the bullish one,
  // which is 0.15 / 100 = 0.0015 of its midpoint and within the default tolerance 0.002. Both
  // blocks match, so the order in which they are tried decides.
  return repeat(3, {100, 100, 100, 100}) + repeat(1, {100.25, 100.3, 99.7, 99.75}) +
         repeat(1, {99.75, 101.2, 99.75, 101}) + repeat(1, {100.3, 100.6, 100.3, 100.5}) +
         repeat(1, {100.5, 100.5, 99.9, 100}) + repeat(1, last);
}

TEST(OrderBlocksStrategy, Outcomes) {
  // A block counts when its index is above size - lookback. For the seven candles of block_then
  // that limit is 7 - 5 = 2, so the block at index 3 counts. For the eight of two_blocks_then it
  // is 3, which drops the bullish block and leaves the bearish one to sell.
  const ParamMap five{{"lookback", 5}};
  const std::vector<Row> rows = {
      {"the close inside a bullish block buys", block_then({100, 100.2, 99.9, 100.1}), five,
       "buy conf=0.76000 level=100.00000 sl=99.25000 tp=- | Order block: price 100.10000 at bullish OB [99.75000, "
       "100.25000]"},
      {"a close on the block's edge buys", block_then({99.7, 99.8, 99.7, 99.75}), five,
       "buy conf=0.76000 level=100.00000 sl=99.25000 tp=- | Order block: price 99.75000 at bullish OB"},
      {"0.15 % below the block is within tolerance", block_then({99.6, 99.7, 99.5, 99.6}), five,
       "buy conf=0.76000 level=100.00000 sl=99.25000 tp=- | Order block: price 99.60000 at bullish OB"},
      {"0.3 % below the block holds", block_then({99.4, 99.5, 99.3, 99.45}), five,
       "hold conf=0.40000 level=- sl=- tp=- | No order block retest at current price (1 OBs found)"},
      {"a wider tolerance reaches it", block_then({99.4, 99.5, 99.3, 99.45}), {{"lookback", 5}, {"tolerance", 0.0031}},
       "buy conf=0.76000 level=100.00000 sl=99.25000 tp=- | Order block: price 99.45000 at bullish OB"},
      {"an impulse of exactly 1.5 bodies is no block",
       block_then({100, 100.2, 99.9, 100.1}, {99.75, 101.2, 99.75, 100.5}), five,
       "hold conf=0.40000 level=- sl=- tp=- | No order block retest at current price (0 OBs found)"},
      {"impulse_multiplier is read", block_then({100, 100.2, 99.9, 100.1}),
       {{"lookback", 5}, {"impulse_multiplier", 2.5}},
       "hold conf=0.40000 level=- sl=- tp=- | No order block retest at current price (0 OBs found)"},
      // Lookback 4 starts the search at the impulse candle.
      {"the block candle must lie after the lookback start", block_then({100, 100.2, 99.9, 100.1}), {{"lookback", 4}},
       "hold conf=0.40000 level=- sl=- tp=- | No order block retest at current price (0 OBs found)"},
      {"the older block decides though the newer holds the close", two_blocks_then({100, 100.45, 100, 100.4}),
       {{"lookback", 6}},
       "buy conf=0.76000 level=100.00000 sl=99.25000 tp=- | Order block: price 100.40000 at bullish OB [99.75000, "
       "100.25000]"},
      {"a bearish block sells", two_blocks_then({100, 100.45, 100, 100.4}), five,
       "sell conf=0.76000 level=100.40000 sl=100.70000 tp=- | Order block: price 100.40000 at bearish OB [100.30000, "
       "100.50000]"},
      // The block [-0.5, 0.5] has midpoint 0: only a close inside it counts.
      {"a zero midpoint: outside is infinitely far",
       repeat(3, {0, 0, 0, 0}) + repeat(1, {0.5, 0.5, -0.5, -0.5}) + repeat(1, {-0.5, 2, -0.5, 1.5}) +
           repeat(1, {0.6, 0.6, 0.5001, 0.5001}),
       {{"lookback", 4}, {"tolerance", 1e300}},
       "hold conf=0.40000 level=- sl=- tp=- | No order block retest at current price (1 OBs found)"},
      {"a zero midpoint: inside buys",
       repeat(3, {0, 0, 0, 0}) + repeat(1, {0.5, 0.5, -0.5, -0.5}) + repeat(1, {-0.5, 2, -0.5, 1.5}) +
           repeat(1, {0.6, 0.6, 0.5, 0.5}),
       {{"lookback", 4}}, "buy conf=0.76000 level=0.00000 sl=-1.50000 tp=- | Order block: price 0.50000 at bullish OB"},
      {"lookback 0 searches nothing", repeat(2, {100, 101, 99, 100}), {{"lookback", 0}},
       "hold conf=0.40000 level=- sl=- tp=- | No order block retest at current price (0 OBs found)"},
      {"one candle short", repeat(6, {100, 101, 99, 100}), five,
       "invalid: Order Blocks requires at least 7 candles, got 6"},
      {"the default lookback", repeat(31, {100, 101, 99, 100}), {},
       "invalid: Order Blocks requires at least 32 candles, got 31"},
  };
  expect_rows(OrderBlocksStrategy{}, rows);
}

TEST(OrderBlocksStrategy, MetadataDefaultsAndFallbacks) {
  const OrderBlocksStrategy strategy;
  const Signal buy = strategy.analyze(bars(block_then({100, 100.2, 99.9, 100.1})), {{"lookback", 5}});
  EXPECT_EQ(*buy.metadata, (nlohmann::json{{"order_blocks", 1}, {"price", 100.1}}));
  // The close 102 is out of reach of both blocks, yet the count is 2: it covers the blocks found,
  // not the ones touched.
  const Signal hold = strategy.analyze(bars(two_blocks_then({102, 102, 102, 102})), {{"lookback", 6}});
  EXPECT_EQ(*hold.metadata, (nlohmann::json{{"order_blocks", 2}, {"price", 102.0}}));
  // nlohmann::json compares integers and floating-point numbers by value, so the equality above
  // would also hold for 2.0; the integer type needs its own check.
  EXPECT_TRUE(hold.metadata->at("order_blocks").is_number_integer());

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"lookback", 30}, {"impulse_multiplier", 1.5}, {"tolerance", 0.002}}));
  // Forty candles are more than the 32 that the default lookback of 30 needs.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 7)));
}

}  // namespace
