/*
 * Checks the building blocks of the intraday strategies one at a time: pip sizes, the grouping of
 * minute candles into closed bars, averages, session hours, round levels and the order block
 * search. Most tests are tables of small inputs whose results can be worked out by hand. Bars, the
 * ATR over them and the block search build on each other, so the edge results of one, such as a
 * NaN ATR, appear again as input to the next. NaN, infinity, zero periods and oversized counts are
 * covered as well as ordinary values.
 */
#include "qz_indicators/intraday.hpp"
#include "qz_indicators/toolkit.hpp"

#include "intraday/minute_candles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
using qz::core::from_unix;
namespace t = qz::indicators::testing::minutes;

namespace {

const double kNaN = std::nan("");
const double kInf = std::numeric_limits<double>::infinity();

// Every bar gets the same time, which is enough for the ATR and order block tests because their
// results rest on prices and order.
Candle bar(double o, double h, double l, double c) { return Candle{from_unix(0), o, h, l, c, {}, {}}; }

// Includes the time, so comparing the text also checks how a bar is stamped.
std::string ohlc(const Candle& c) {
  return fmt::format("{} ({},{},{},{})", qz::core::format_rfc3339(c.time), c.open, c.high, c.low, c.close);
}

TEST(PricePipSize, ByPriceLevel) {
  // The limits are strict: 500.01 gets 0.1 but 500.0 gets 0.01, and 30.0 still gets 0.0001. NaN is
  // above no limit and so ends up with the smallest pip.
  const std::pair<double, double> rows[] = {{2350.40, 0.1}, {500.01, 0.1}, {500.0, 0.01},  {150.25, 0.01},
                                            {30.0, 0.0001}, {1.0850, 0.0001}, {kNaN, 0.0001}, {kInf, 0.1}};
  for (auto [price, pip] : rows) EXPECT_EQ(price_pip_size(price), pip) << "price " << price;
}

TEST(GoldFeed, BelowFiveHundredIsAnotherMarket) {
  EXPECT_FALSE(is_gold_feed(499.99));
  EXPECT_FALSE(is_gold_feed(1.0850));
  // Here 500 itself counts as gold, although its pip size above is still 0.01. NaN also passes, as
  // it is not below 500.
  EXPECT_TRUE(is_gold_feed(500.0));
  EXPECT_TRUE(is_gold_feed(kNaN));
}

TEST(BucketCandles, ClosedBarsOnly) {
  struct Row {
    const char* name;
    int first_minute, last_minute;  // 10:first .. 10:last, one a minute
    std::vector<std::string> bars;
  };
  // Closes are the minute of the hour, so a bar's close names its last candle.
  const Row rows[] = {
      {"10:00-10:04: the only bucket holds the newest candle", 0, 4, {}},
      {"10:00-10:05: one bar", 0, 5, {"2025-03-04T10:00:00Z (0,4.5,-0.5,4)"}},
      {"10:00-10:09: 10:05 is still forming", 0, 9, {"2025-03-04T10:00:00Z (0,4.5,-0.5,4)"}},
      {"10:02-10:09: stamped with its first candle", 2, 9, {"2025-03-04T10:02:00Z (2,4.5,1.5,4)"}},
      {"10:00-10:10: two bars", 0, 10,
       {"2025-03-04T10:00:00Z (0,4.5,-0.5,4)", "2025-03-04T10:05:00Z (5,9.5,4.5,9)"}},
      {"10:00 alone", 0, 0, {}},
  };
  for (const auto& row : rows) {
    std::vector<Candle> candles;
    for (int m = row.first_minute; m <= row.last_minute; ++m) {
      const double x = m;
      // High and low lie half a unit either side, so a bar over minutes 0 to 4 must read 4.5 and
      // -0.5. The volumes are set so that the check below can show they are dropped.
      candles.push_back(Candle{from_unix(t::at(10, m)), x, x + 0.5, x - 0.5, x, 7.0, 9.0});
    }
    std::vector<std::string> got;
    for (const auto& b : bucket_candles(candles, 300)) {
      got.push_back(ohlc(b));
      // Built bars carry neither volume, even though each input candle has both.
      EXPECT_FALSE(b.tick_volume || b.volume) << row.name;
    }
    EXPECT_EQ(got, row.bars) << row.name;
    std::vector<double> closes;
    for (const auto& b : bucket_candles(candles, 300)) closes.push_back(b.close);
    // The shortcut that returns only closes must agree with full bars of 300 seconds, including
    // which bar is left out as unfinished.
    EXPECT_EQ(closed_m5_closes(candles), closes) << row.name;
  }
  EXPECT_TRUE(bucket_candles({}, 300).empty());
  // One-second buckets put each of the three minutes in its own bar, and the newest is left out,
  // which leaves two.
  EXPECT_EQ(bucket_candles(t::flat_minutes(3, t::at(10, 2), 1.0), 0).size(), 2u) << "a length of 0 reads as 1 s";
}

TEST(BucketCandles, NotANumberIgnoredAndRunsSplit) {
  std::vector<Candle> candles = {
      Candle{from_unix(t::at(10, 0)), 1, kNaN, 0.5, 1, {}, {}},
      Candle{from_unix(t::at(10, 1)), 1, 2, 0.7, 1.5, {}, {}},
      Candle{from_unix(t::at(10, 5)), 9, 9, 9, 9, {}, {}},
  };
  auto bars = bucket_candles(candles, 300);
  ASSERT_EQ(bars.size(), 1u);
  // The NaN high is passed over and the next candle supplies 2, while the open and the low still
  // come from the first candle.
  EXPECT_EQ(ohlc(bars[0]), "2025-03-04T10:00:00Z (1,2,0.5,1.5)");

  // 10:00, 10:06, 10:01, 10:12: the out-of-order 10:01 opens a second bar with
  // the first one's key.
  candles = {Candle{from_unix(t::at(10, 0)), 1, 1, 1, 1, {}, {}}, Candle{from_unix(t::at(10, 6)), 2, 2, 2, 2, {}, {}},
             Candle{from_unix(t::at(10, 1)), 3, 3, 3, 3, {}, {}}, Candle{from_unix(t::at(10, 12)), 4, 4, 4, 4, {}, {}}};
  // A new bar starts whenever the bucket differs from that of the candle before. Bars are neither
  // sorted nor merged, so four candles give three closed bars.
  bars = bucket_candles(candles, 300);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(ohlc(bars[2]), "2025-03-04T10:01:00Z (3,3,3,3)");
  EXPECT_EQ(closed_m5_closes(candles), (std::vector<double>{1, 2, 3}));

  // Hourly buckets.
  const auto hourly = bucket_candles(t::flat_minutes(125, t::at(12, 4), 5.0), 3600);
  // The 125 minutes run from 10:00 to 12:04, so the 12:00 hour is still open and only two bars are
  // closed.
  ASSERT_EQ(hourly.size(), 2u);
  EXPECT_EQ(ohlc(hourly[0]), "2025-03-04T10:00:00Z (5,5,5,5)");
}

TEST(EmaLast, SeededByTheMean) {
  struct Row {
    std::vector<double> values;
    std::size_t period;
    std::optional<double> expected;
  };
  // For 1, 2, 3, 4 with period 3 the seed is the mean 2 and the weight 2 / (3 + 1) = 0.5, so the
  // result is 2 + 0.5 * (4 - 2) = 3. With period 2 the seed is 3 and the weight 2 / 3, which gives
  // 5, 7 and then 9. A period of 0 or one longer than the data yields no value.
  const Row rows[] = {
      {{1, 2, 3}, 3, 2.0},       {{1, 2, 3, 4}, 3, 3.0},           {{1, 2, 3}, 0, std::nullopt},
      {{1, 2, 3}, 4, std::nullopt}, {{2, 4, 6, 8, 10}, 2, 9.0},
  };
  for (const auto& row : rows) {
    const auto got = ema_last(row.values, row.period);
    // Both sides must agree on having a value before either is dereferenced.
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << "period " << row.period;
    if (got) {
      EXPECT_NEAR(*got, *row.expected, 1e-12) << "period " << row.period << ", computed " << *got;
    }
  }
}

TEST(M5Atr, WilderOverRebuiltBars) {
  // The true ranges are 2 for the second bar and 3.5 for the third, from 11.5 - 8. The first bar
  // has no earlier close and adds none, so a period needs one bar more than its length.
  const std::vector<Candle> three = {bar(10, 11, 9, 10), bar(10, 12, 10, 11), bar(11, 11.5, 8, 9)};
  struct Row {
    const char* name;
    std::vector<Candle> bars;
    std::size_t period;
    std::optional<double> expected;
  };
  // In the NaN row the range falls back on the distance from the low 8 to the earlier close 10,
  // which is 2.
  const Row rows[] = {
      {"period 2 over three bars: mean of 2 and 3.5", three, 2, 2.75},
      {"period 2 over two bars", {three[0], three[1]}, 2, std::nullopt},
      {"period 1 smooths with weight 0", three, 1, 3.5},
      {"a later bar is smoothed in: (2.75 + 0.5) / 2", {three[0], three[1], three[2], bar(9, 9.5, 9, 9)}, 2, 1.625},
      {"a NaN high leaves the other terms", {three[0], bar(10, kNaN, 8, 11)}, 1, 2.0},
      {"no bars", {}, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto got = m5_atr(row.bars, row.period);
    ASSERT_EQ(got.has_value(), row.expected.has_value()) << row.name;
    if (got) {
      EXPECT_NEAR(*got, *row.expected, 1e-12) << row.name << ": computed " << *got;
    }
  }
  // Period 0 gives a NaN that is present rather than an empty result, so callers cannot rely on
  // has_value alone. The order block search below must therefore refuse a NaN ATR.
  const auto nan_atr = m5_atr(three, 0);
  ASSERT_TRUE(nan_atr) << "period 0 is present";
  EXPECT_TRUE(std::isnan(*nan_atr));
  // Without saturation, period + 1 would wrap to 0 and three bars would seem enough.
  EXPECT_FALSE(m5_atr(three, std::numeric_limits<std::size_t>::max())) << "period + 1 saturates";
}

TEST(Sessions, HoursAndWindows) {
  EXPECT_EQ(utc_hour(from_unix(t::at(0, 0))), 0u);
  EXPECT_EQ(utc_hour(from_unix(t::at(10, 59) + 59)), 10u);
  EXPECT_EQ(utc_hour(from_unix(t::at(23, 59))), 23u);
  // A plain remainder would be negative here; one second before the epoch belongs to 23:59:59.
  EXPECT_EQ(utc_hour(from_unix(-1)), 23u) << "before 1970 still counts from midnight";

  // Each string gets one digit an hour, so the position of a 1 is the hour that is inside.
  std::string wrap, empty, two;
  for (std::uint32_t h = 0; h < 24; ++h) {
    wrap += in_session_window(h, 22, 5) ? '1' : '0';
    empty += in_session_window(h, 7, 7) ? '1' : '0';
    two += in_two_sessions(h, 7, 10, 12, 16) ? '1' : '0';
  }
  // A start later than the end wraps past midnight: 22 and 23, then 0 to 4. The end hour itself is
  // outside.
  EXPECT_EQ(wrap, "111110000000000000000011");
  EXPECT_EQ(empty, "000000000000000000000000");
  EXPECT_EQ(two, "000000011100111100000000");
  EXPECT_FALSE(in_two_sessions(8, 10, 7, 16, 12)) << "no wrap in the two-session test";

  // Values are cut to whole hours and clamped to the unsigned 32-bit range, so 7.9 gives 7 and -1
  // gives 0. NaN also becomes 0 and not the fallback, which applies only to a missing key.
  const ParamMap params{{"a", 7.9}, {"b", -1}, {"c", kNaN}, {"d", 1e10}, {"e", kInf}};
  EXPECT_EQ(hour_param(params, "a", 0), 7u);
  EXPECT_EQ(hour_param(params, "b", 3), 0u);
  EXPECT_EQ(hour_param(params, "c", 3), 0u);
  EXPECT_EQ(hour_param(params, "d", 0), 4294967295u);
  EXPECT_EQ(hour_param(params, "e", 0), 4294967295u);
  EXPECT_EQ(hour_param(params, "missing", 12), 12u);
}

TEST(GoldHolds, PlainHoldWithoutMetadata) {
  // The reason comes first and the price second. The confidence of 0.40 and the RE5 or OB5 label
  // are supplied by the helper.
  const Signal re = round_engulf_hold("why", 2002.3);
  EXPECT_EQ(t::describe(re), "hold 2002.3 sl=- tp=- conf=0.4000 RE5/- | why");
  const Signal ob = bos_orderblock_hold("because", 1.5);
  EXPECT_EQ(t::describe(ob), "hold 1.5 sl=- tp=- conf=0.4000 OB5/- | because");
  EXPECT_FALSE(ob.signal->level);
  EXPECT_FALSE(ob.signal->tp_ladder);
  EXPECT_FALSE(ob.error);
}

TEST(RoundLevels, TwentyTwoAroundTheFloor) {
  const auto levels = round_levels_around(2350.25);
  // Steps of 0.5 from 5 below the floor to 5.5 above it: 2345.0 to 2355.5 makes 22 levels.
  ASSERT_EQ(levels.size(), 22u);
  EXPECT_EQ(levels.front(), 2345.0);
  EXPECT_EQ(levels[1], 2345.5);
  EXPECT_EQ(levels.back(), 2355.5);
  EXPECT_EQ(nearest_round_level(levels, 2350.25), 2350.0) << "a tie goes to the lower level";
  EXPECT_EQ(nearest_round_level(levels, 2350.26), 2350.5);
  EXPECT_EQ(nearest_round_level(round_levels_around(-0.75), -0.75), -1.0) << "floor, not truncation";
  // With no levels there is no nearest one, and the result is empty.
  EXPECT_FALSE(nearest_round_level({}, 1.0));
}

TEST(FindOrderBlock, NewestQualifyingCandidate) {
  // Bars 0 and 1 are bearish with closes of 9, and the rally closes at 11, 11.5 and 12. The
  // searches get 4 as their bound, so bar 4 must not count.
  const std::vector<Candle> bars = {bar(10, 10.5, 8.5, 9), bar(9.5, 9.6, 8.8, 9), bar(9, 11, 9, 11),
                                    bar(11, 12, 11, 11.5), bar(11.5, 12, 11, 12)};
  // The mirror image for Short: every price negated, high and low swapped.
  std::vector<Candle> mirrored;
  // Negating swaps the extremes, so the old low becomes the new high.
  for (const auto& b : bars) mirrored.push_back(bar(-b.open, -b.low, -b.high, -b.close));
  struct Row {
    const char* name;
    std::size_t disp, lookback;
    double atr, mult;
    std::optional<OrderBlock> expected;
  };
  // With disp 3 bar 0 is measured to the close of bar 3, 11.5 - 9 = 2.5, which beats 2.49 but not
  // an equal 2.5. Bar 1 would need bar 4, beyond the bound, so the older block is returned. A
  // lookback of 3 starts at 4 - 3 = 1 and leaves bar 1; a lookback of 2 starts at bar 2, too late
  // for two bars to follow.
  const Row rows[] = {
      {"disp 2: both bearish bars qualify, the newer wins", 2, 60, 1.99, 1, OrderBlock{9.6, 8.8}},
      {"disp 3: only bar 0, move 2.5", 3, 60, 2.49, 1, OrderBlock{10.5, 8.5}},
      {"a move equal to atr x mult does not qualify", 3, 60, 2.5, 1, std::nullopt},
      {"mult scales the threshold", 3, 60, 1.0, 2.49, OrderBlock{10.5, 8.5}},
      {"lookback larger than n starts at bar 0", 2, 1'000'000, 1.99, 1, OrderBlock{9.6, 8.8}},
      {"lookback 3 leaves bar 1 only", 2, 3, 1.99, 1, OrderBlock{9.6, 8.8}},
      {"lookback 2 leaves no candidate before n - disp", 2, 2, 1.99, 1, std::nullopt},
      {"disp 4 = n", 4, 60, 1.99, 1, std::nullopt},
      {"disp 0", 0, 60, 1.99, 1, std::nullopt},
      {"atr 0", 2, 60, 0.0, 1, std::nullopt},
      {"atr NaN", 2, 60, kNaN, 1, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(find_order_block(bars, 4, EntrySide::Long, row.lookback, row.disp, row.atr, row.mult), row.expected)
        << row.name;
    // Stays empty when the row expects no block, so each refusal is checked for Short as well.
    std::optional<OrderBlock> mirror_expected;
    if (row.expected) mirror_expected = OrderBlock{-row.expected->low, -row.expected->high};
    EXPECT_EQ(find_order_block(mirrored, 4, EntrySide::Short, row.lookback, row.disp, row.atr, row.mult),
              mirror_expected)
        << "mirrored: " << row.name;
  }
  // Only bars 0 and 1 have two bars after them within the bound, and both are bearish, so Short
  // has no candidate even at a threshold of 0.1.
  EXPECT_FALSE(find_order_block(bars, 4, EntrySide::Short, 60, 2, 0.1, 1)) << "no bullish bar falls after it";
  EXPECT_EQ(as_str(EntrySide::Long), "Long");
  EXPECT_EQ(as_str(EntrySide::Short), "Short");
}

}  // namespace
