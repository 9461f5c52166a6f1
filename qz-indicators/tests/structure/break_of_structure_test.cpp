/*
 * Checks when a close beyond the recent swing range counts as a break of structure. Seven
 * hand-made bars form a previous range, a current range and a last bar that breaks out. A break
 * upwards also needs a higher low and a break downwards a lower high, so the two builders take an
 * argument that spoils just that condition. The tests then vary the parameters to shift, cut or
 * empty the ranges, and compare the metadata in full.
 */
#include "qz_indicators/structure.hpp"

#include "candles.hpp"
#include "zones/zone_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace qz::indicators;
using namespace qz::indicators::testing;

namespace {

// A bar known by its high and low, opening and closing at the middle.
Ohlc hl(double high, double low) { return {(high + low) / 2, high, low, (high + low) / 2}; }

// Previous range 97.5 to 103, current range (swing_lookback 3,
// confirmation_bars 1) 99 to 104: a higher low. The last bar closes at 104.5.
std::vector<Ohlc> rising(double fourth_low = 99, Ohlc last = {104, 105, 103.8, 104.5}) {
  // Bars 1 to 3 form the previous range and bars 4 to 6 the current one. Lowering the fourth low
  // to 97 puts it under the previous low of 97.5, which removes the higher low but leaves the
  // break above 104.
  return {hl(103, 99), hl(102, 98), hl(101, 97.5), hl(102, fourth_low), hl(103, 100), hl(104, 100.5), last};
}

// Previous range 97 to 102.5 (its highs capped at `cap`), current 95 to
// 101: a lower high.
std::vector<Ohlc> falling(double cap = 1000) {
  // The default cap is above every high and changes nothing. A cap of 100 lowers the previous high
  // from 102.5 to 100, under the current 101, so the lower high is gone while the close of 94.5
  // still breaks 95.
  return {hl(std::min(cap, 101.0), 97), hl(std::min(cap, 102.0), 98), hl(std::min(cap, 102.5), 99), hl(101, 97),
          hl(100, 96), hl(99.5, 95), {96, 96.2, 94, 94.5}};
}

// Works on its own copy, so the caller's list keeps its first bar. The list must not be empty.
std::vector<Ohlc> drop_first(std::vector<Ohlc> bars) { return {bars.begin() + 1, bars.end()}; }

TEST(BreakOfStructureStrategy, Outcomes) {
  const ParamMap p{{"swing_lookback", 3}, {"confirmation_bars", 1}};
  // The candle count needed is swing_lookback + confirmation_bars + 2: 3 + 1 + 2 = 6 here and 15 +
  // 2 + 2 = 19 by default. The stop is the far side of the current range. With confirmation_bars 0
  // the last bar's own high of 105 is part of the range, so its close cannot exceed it. With 2 the
  // close is above 103, but the low of 97.5 is under the previous 98, so it holds.
  const std::vector<Row> rows = {
      {"a break above with a higher low buys", rising(), p,
       "buy conf=0.76000 level=104.00000 sl=99.00000 tp=- | BOS bullish: price 104.50000 broke above swing high "
       "104.00000"},
      {"six candles: the previous range is cut at the start", drop_first(rising()), p,
       "buy conf=0.76000 level=104.00000 sl=99.00000 tp=- | BOS bullish: price 104.50000 broke above swing high"},
      {"a break above without a higher low holds", rising(97), p,
       "hold conf=0.45000 level=- sl=- tp=- | No BOS — price within structure [97.00000, 104.00000]"},
      {"a close on the swing high holds", rising(99, {104, 105, 103.8, 104}), p,
       "hold conf=0.45000 level=- sl=- tp=- | No BOS — price within structure [99.00000, 104.00000]"},
      {"confirmation_bars 0: the last bar is in its own range", rising(),
       {{"swing_lookback", 3}, {"confirmation_bars", 0}},
       "hold conf=0.45000 level=- sl=- tp=- | No BOS — price within structure [100.00000, 105.00000]"},
      // The ranges move back one bar: 97.5 to 103 now, 98 to 103 before.
      {"confirmation_bars is read", rising(), {{"swing_lookback", 3}, {"confirmation_bars", 2}},
       "hold conf=0.45000 level=- sl=- tp=- | No BOS — price within structure [97.50000, 103.00000]"},
      {"a break below with a lower high sells", falling(), p,
       "sell conf=0.76000 level=95.00000 sl=101.00000 tp=- | BOS bearish: price 94.50000 broke below swing low "
       "95.00000"},
      {"a break below without a lower high holds", falling(100), p,
       "hold conf=0.45000 level=- sl=- tp=- | No BOS — price within structure [95.00000, 101.00000]"},
      {"swing_lookback 0: empty ranges never break", rising(), {{"swing_lookback", 0}, {"confirmation_bars", 1}},
       "hold conf=0.45000 level=- sl=- tp=- | No BOS — price within structure [inf, -inf]"},
      {"one candle short", drop_first(drop_first(rising())), p, "invalid: BOS requires at least 6 candles, got 5"},
      {"the defaults", repeat(18, hl(101, 99)), {}, "invalid: BOS requires at least 19 candles, got 18"},
      {"a huge lookback saturates", rising(), {{"swing_lookback", 1e300}, {"confirmation_bars", 1e300}},
       "invalid: BOS requires at least 18446744073709551615 candles, got 7"},
  };
  expect_rows(BreakOfStructureStrategy{}, rows);
}

TEST(BreakOfStructureStrategy, MetadataDefaultsAndFallbacks) {
  const BreakOfStructureStrategy strategy;
  const ParamMap p{{"swing_lookback", 3}, {"confirmation_bars", 1}};
  // Comparing the whole object also catches a key that is added, renamed or dropped.
  EXPECT_EQ(*strategy.analyze(bars(rising()), p).metadata,
            (nlohmann::json{{"swing_high", 104.0},
                            {"swing_low", 99.0},
                            {"prev_swing_high", 103.0},
                            {"prev_swing_low", 97.5},
                            {"price", 104.5}}));
  EXPECT_EQ(strategy.analyze(bars(drop_first(rising())), p).metadata->at("prev_swing_high"), 102.0);
  // Empty ranges show as inf and -inf in the reason text but must be null in the metadata.
  EXPECT_EQ(*strategy.analyze(bars(rising()), {{"swing_lookback", 0}}).metadata,
            (nlohmann::json{{"swing_high", nullptr},
                            {"swing_low", nullptr},
                            {"prev_swing_high", nullptr},
                            {"prev_swing_low", nullptr},
                            {"price", 104.5}}));

  EXPECT_EQ(strategy.default_params(), (ParamMap{{"swing_lookback", 15}, {"confirmation_bars", 2}}));
  // 40 closes cover the 19 candles that the defaults require.
  expect_fallbacks_are_defaults(strategy, from_closes(random_walk(40, 7)));
}

}  // namespace
