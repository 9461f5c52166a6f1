/*
 * Checks the opening range breakout strategy, which buys above and sells below the high and low of
 * a block of bars lying a fixed offset before the newest candle. The table moves the close across
 * that block's edges, shifts the block through atr_period and tries rejected sizes. The metadata
 * test confirms the range that the prices were derived from.
 */
#include "qz_indicators/sessions.hpp"

#include "candles.hpp"
#include "sessions/session_bars.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Opening range 100 .. 105 over candles n-20 .. n-15, between a bar before it
// and the 13 wide bars after it.
std::vector<Ohlc> orb(double close) {
  // 2 + 6 + 13 + 1 = 22 candles, the default minimum or_bars + atr_period + 2. The range starts at
  // index 22 - 14 - 6 = 2, right after the two leading bars.
  return spans(2, 50, 1) + spans(6, 105, 100) + spans(13, 200, 10) + repeat(1, last_close(close));
}

TEST(OpeningRangeBreakoutStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Ohlc> bars;
    ParamMap params;
    const char* expected;
  };
  // The stop is the opposite edge and the target one range beyond the broken edge: 105 + 5 = 110,
  // or 100 - 5 = 95. A close on the edge holds. With atr_period 2 the block covers indices 14 ..
  // 19, which lie among the wide bars. Adding two huge sizes must stay at the largest std::size_t;
  // a sum that wrapped round would let too few candles through.
  const Row rows[] = {
      {"above the opening range", orb(105.5), {},
       "buy conf=0.72000 level=105.00000 sl=100.00000 tp=110.00000 | ORB: price 105.50000 above opening range high "
       "105.00000"},
      {"on the high: no breakout", orb(105), {},
       "hold conf=0.50000 level=- sl=- tp=- | ORB: price 105.00000 within opening range [100.00000, 105.00000]"},
      {"within", orb(102.5), {},
       "hold conf=0.50000 level=- sl=- tp=- | ORB: price 102.50000 within opening range [100.00000, 105.00000]"},
      {"below the opening range", orb(99), {},
       "sell conf=0.72000 level=100.00000 sl=105.00000 tp=95.00000 | ORB: price 99.00000 below opening range low "
       "100.00000"},
      // atr_period moves the range: 2 bars back it is the wide bars.
      {"a shorter offset", orb(102.5), {{"atr_period", 2}},
       "hold conf=0.50000 level=- sl=- tp=- | ORB: price 102.50000 within opening range [10.00000, 200.00000]"},
      {"one candle short", spans(1, 50, 1) + spans(6, 105, 100) + spans(13, 200, 10) + repeat(1, last_close(100)), {},
       "invalid: ORB requires at least 22 candles, got 21"},
      {"or_bars 0", spans(16, 105, 100), {{"or_bars", 0}}, "invalid: ORB or_bars must be at least 1"},
      {"or_bars 0, short", spans(15, 105, 100), {{"or_bars", 0}}, "invalid: ORB requires at least 16 candles, got 15"},
      {"the minimum saturates", orb(100), {{"or_bars", 1e300}, {"atr_period", 1e300}},
       "invalid: ORB requires at least 18446744073709551615 candles, got 22"},
  };
  expect_rows(OpeningRangeBreakoutStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(OpeningRangeBreakoutStrategy, MetadataDefaultsAndFallbacks) {
  const OpeningRangeBreakoutStrategy strategy;
  const Signal s = strategy.analyze(bars(orb(105.5)), {});
  // The close of 105.5 is exact in binary, as are the edges, so the whole object can be compared
  // with plain equality.
  EXPECT_EQ(*s.metadata, (nlohmann::json{{"or_high", 105.0}, {"or_low", 100.0}, {"or_range", 5.0}, {"price", 105.5}}));

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"or_bars", 6}, {"atr_period", 14}}));
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 11)));
}

}  // namespace
