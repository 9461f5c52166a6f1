/*
 * Hands made-up pivots and two candles straight to fallback_entry and compares the whole trade
 * line. The rows cover its three outcomes: a bounce at a Fibonacci level of the last swing, a
 * breakout beyond the last high or low, and a Monitoring hold when neither applies. The pivots are
 * given and not detected, so a failure points to the entry rules and not to the zigzag.
 */
#include "qz_indicators/elliott_wave/fallback_entries.hpp"

#include "elliott_wave/elliott_flow_rows.hpp"

#include <gtest/gtest.h>

namespace qz::indicators {
namespace {

using namespace testing;

// The last two pivots form the swing, a fall of 5. Its 61.8 % level is 2005 + 3.09 = 2008.09 and
// its 70.7 % level 2008.535. The target is 2010 - 5 x 2.618 = 1996.91.
const std::vector<ZigzagPivot> kSellSwing{{10, 1999.5, false}, {20, 2010, true}, {30, 2005, false}};
// Both highs and lows rise, as a buy breakout needs. Its stop is the last low, 1995, and its
// target 2005 + 1.618 x 10 = 2021.18.
const std::vector<ZigzagPivot> kRising{{10, 1990, false}, {20, 2000, true}, {30, 1995, false}, {40, 2005, true}};

struct Row {
  const char* name;
  std::vector<ZigzagPivot> pivots;
  // The newest candle, whose close is the entry price. In the pin bar rows the upper wick
  // dominates: 0.9 of a range of 1.05 in the first.
  Ohlc last;
  double ext = 2.618;
  double static_pct = 0.0012;
  bool confirmation = true;
  std::string expected;
};

TEST(FallbackEntry, BounceBreakoutAndMonitoring) {
  const Row rows[] = {
      {"61.8 % sell bounce with a pin bar", kSellSwing, {2008.1, 2009, 2007.95, 2008}, 2.618, 0.0012, true,
       "sell 2008 conf 0.62 sl 2010.5 tp 1996.91 level 2008 ladder [2005.5, 1996.91] S7 C | "
       "Fib 61.8% bounce sell, TP at 262% ext, bearish pin bar [Tier C]"},
      {"a longer bar length projects 1.618", kSellSwing, {2008.1, 2009, 2007.95, 2008}, 1.618, 0.0012, true,
       "sell 2008 conf 0.62 sl 2010.5 tp 2001.91 level 2008 ladder [2005.5, 2001.91] S7 C | "
       "Fib 61.8% bounce sell, TP at 162% ext, bearish pin bar [Tier C]"},
      {"a tight tolerance reaches 70.7 % only", kSellSwing, {2008.6, 2009.4, 2008.45, 2008.5}, 2.618, 0.0001, true,
       "sell 2008.5 conf 0.7 sl 2010.5 tp 1996.91 level 2008.5 ladder [2006.5, 1996.91] S7 C | "
       "Fib 70.7% bounce sell, TP at 262% ext, bearish pin bar [Tier C]"},
      {"no trigger: three pivots never try the breakout", kSellSwing, {2007.9, 2008.2, 2007.8, 2008}, 2.618, 0.0012,
       true, "hold 2008 conf 0.4 | Monitoring: 3 pivots detected. Waiting for entry setup."},
      {"no trigger needed", kSellSwing, {2007.9, 2008.2, 2007.8, 2008}, 2.618, 0.0012, false,
       "sell 2008 conf 0.62 sl 2010.5 tp 1996.91 level 2008 ladder [2005.5, 1996.91] S7 C | "
       "Fib 61.8% bounce sell, TP at 262% ext [Tier C]"},
      {"breakout above the last high", kRising, {2004, 2006.5, 2003.5, 2006}, 2.618, 0.0012, true,
       "buy 2006 conf 0.55 sl 1995 tp 2021.18 level 2005 | Swing breakout buy: close above 2005.00"},
      {"a close on the high is no breakout", kRising, {2004, 2006.5, 2003.5, 2005}, 2.618, 0.0012, true,
       "hold 2005 conf 0.4 | Monitoring: 4 pivots detected. Waiting for entry setup."},
      {"breakout below the last low",
       {{10, 2010, true}, {20, 2000, false}, {30, 2005, true}, {40, 1995, false}},
       {1996, 1996.5, 1993.5, 1994},
       2.618,
       0.0012,
       true,
       "sell 1994 conf 0.55 sl 2005 tp 1978.82 level 1995 | Swing breakout sell: close below 1995.00"},
      {"equal highs give no breakout",
       {{10, 1990, false}, {20, 2005, true}, {30, 1995, false}, {40, 2005, true}},
       {2004, 2006.5, 2003.5, 2006},
       2.618,
       0.0012,
       true,
       "hold 2006 conf 0.4 | Monitoring: 4 pivots detected. Waiting for entry setup."},
      {"two pivots", {{10, 1990, false}, {20, 2000, true}}, {2004, 2006.5, 2003.5, 2006}, 2.618, 0.0012, true,
       "hold 2006 conf 0.4 | Monitoring: 2 pivots detected. Waiting for entry setup."},
      {"no pivots", {}, {2004, 2006.5, 2003.5, 2006}, 2.618, 0.0012, true,
       "hold 2006 conf 0.4 | Monitoring: 0 pivots detected. Waiting for entry setup."},
  };
  for (const auto& row : rows) {
    // The first candle is the same in all rows, so only the newest one decides whether there is a
    // trigger.
    const std::vector<core::Candle> candles{at(0, {2008.5, 2008.6, 2007.9, 2008.1}), at(1, row.last)};
    // The tolerance is the larger of 0.3 x 1.2 = 0.36 and static_pct x close, about 2.41 at
    // 0.0012. At 0.0001 the 0.36 remains, so the close 2008.5 misses 2008.09 by 0.41 but lies
    // within reach of 2008.535.
    const auto out = fallback_entry(FallbackInputs{.candles = candles,
                                                   .pivots = row.pivots,
                                                   .atr = 1.2,
                                                   .fib_buffer_static_pct = row.static_pct,
                                                   .require_candle_confirmation = row.confirmation,
                                                   .ext = row.ext});
    EXPECT_EQ(describe(out), row.expected) << row.name;
  }
}

TEST(FallbackEntry, TheFirstLevelInLadderOrderWins) {
  // A buy swing 2000 -> 2010 whose close 2003.2 lies within the tolerance
  // (3) of 61.8 % (2003.82), 70.7 % (2002.93) and 78.6 % (2002.14).
  const std::vector<ZigzagPivot> pivots{{5, 2020, true}, {10, 2000, false}, {20, 2010, true}};
  const std::vector<core::Candle> candles{at(0, {2003.5, 2004, 2003, 2003.2}), at(1, {2003.1, 2003.3, 2001, 2003.2})};
  // The fields left out keep their defaults. The tolerance of 3 is 0.3 x 10, which exceeds 0.0012
  // x 2003.2, about 2.4.
  const auto out = fallback_entry(FallbackInputs{.candles = candles, .pivots = pivots, .atr = 10, .ext = 2.618});
  // 70.7 % is nearer to the close (0.27 away against 0.62), yet 61.8 % is chosen, so order counts
  // and not distance. The stop lies a tenth of the swing below 2000.
  EXPECT_EQ(describe(out), "buy 2003.2 conf 0.62 sl 1999 tp 2026.18 level 2003.2 ladder [2007.4, 2026.18] S7 C | "
                           "Fib 61.8% bounce buy, TP at 262% ext, bullish pin bar [Tier C]");
}

}  // namespace
}  // namespace qz::indicators
