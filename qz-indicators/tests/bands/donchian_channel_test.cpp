/*
 * Checks the Donchian breakout strategy with a run of identical bars that fixes the channel,
 * followed by one or two bars that test its edges. Further checks cover the metadata, including a
 * channel without bars, and the defaults.
 */
#include "qz_indicators/bands.hpp"

#include "candles.hpp"
#include "strategy_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// Any run of this bar gives a channel from 99 to 101 with middle 100.
const Ohlc K{100, 101, 99, 100};

TEST(DonchianChannelStrategy, Outcomes) {
  struct Row {
    const char* name;
    std::vector<Ohlc> bars;
    ParamMap params;
    const char* expected;
  };
  // The default period of 20 needs 22 candles: the last bar, the bar before it, and the 20 bars
  // that form that earlier bar's channel. In the breakout rows the stop is the channel's middle
  // and the target lies the channel's width of 2 beyond the close, 102 + 2 = 104 and 97 - 2 = 95.
  // The last bar's own high of 103 does not raise the upper band.
  const Row rows[] = {
      {"one candle short", repeat(21, K), {}, "invalid: Need at least 22 candles, got 21"},
      {"breakout up", repeat(21, K) + repeat(1, {100, 103, 99, 102}), {},
       "buy conf=0.70000 level=- sl=100.00000 tp=104.00000 | Price 102.00000 broke above Donchian upper 101.00000"},
      {"breakout down", repeat(21, K) + repeat(1, {100, 101, 96, 97}), {},
       "sell conf=0.70000 level=- sl=100.00000 tp=95.00000 | Price 97.00000 broke below Donchian lower 99.00000"},
      {"a close on the upper band is no breakout", repeat(21, K) + repeat(1, {100, 103, 99, 101}), {},
       "hold conf=0.50000 level=- sl=- tp=- | Price 101.00000 within Donchian channel [99.00000, 101.00000]"},
      // The previous close 101.5 stood above the previous upper band 101.
      {"the previous close must be inside", repeat(20, K) + repeat(1, {100, 101, 99, 101.5}) + repeat(1, {101, 103, 99, 102}),
       {}, "hold conf=0.50000 level=- sl=- tp=- | Price 102.00000 within Donchian channel [99.00000, 101.00000]"},
      {"the last bar is not in its own channel", repeat(3, K) + repeat(1, {100, 101, 99, 100.5}), {{"period", 2}},
       "hold conf=0.50000 level=- sl=- tp=- | Price 100.50000 within Donchian channel"},
      {"period 0: no channel", repeat(2, K), {{"period", 0}},
       "hold conf=0.50000 level=- sl=- tp=- | Price 100.00000 within Donchian channel [inf, -inf]"},
  };
  expect_rows(DonchianChannelStrategy{}, rows, [](const Row& r) { return bars(r.bars); });
}

TEST(DonchianChannelStrategy, MetadataDefaultsAndFallbacks) {
  const DonchianChannelStrategy strategy;
  const Signal s = strategy.analyze(bars(repeat(21, K) + repeat(1, {100, 103, 99, 102})), {});
  EXPECT_EQ(*s.metadata, (nlohmann::json{{"upper", 101.0}, {"lower", 99.0}, {"middle", 100.0}, {"price", 102.0}}));
  const Signal empty = strategy.analyze(bars(repeat(2, K)), {{"period", 0}});
  // With period 0 the bounds stay infinite and their middle is NaN; JSON has no such numbers, so
  // null is expected while the signal itself remains a valid hold.
  EXPECT_EQ(*empty.metadata, (nlohmann::json{{"upper", nullptr}, {"lower", nullptr}, {"middle", nullptr}, {"price", 100.0}}));

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"period", 20}}));
  EXPECT_EQ(period_20_defaults(), (ParamMap{{"period", 20}}));
  // Thirty candles clear the minimum of 22, so the default period is really put to use.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(30, 7)));
}

}  // namespace
