/*
 * Checks the last step of an entry: a setup that has already been chosen either becomes a priced
 * trade with stop, targets, confidence and tier, or ends as a hold that says why. Most cases pass
 * one shared set of 30 candles to s20_finalize, vary the entry or a bound, and compare the whole
 * signal through expect_signal. The remaining cases cover short or empty input, infinite and NaN
 * numbers, and the plain hold that s20_skip_signal builds.
 */
#include "qz_indicators/elliott_wave/s20_entries.hpp"

#include "elliott_wave/s20_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;

namespace {

// Thirty bars closing at 2000; bar 10 dips to 1985, bar 11 to 1997, bar 12
// reaches 2003 and bar 13 1999.9.
std::vector<qz::core::Candle> bars() {
  std::vector<t::Ohlc> rows(30, t::Ohlc{2000, 2001, 1999, 2000});
  rows[10] = {2000, 2001, 1985, 2000};
  rows[11] = {2000, 2001, 1997, 2000};
  // The sell trades anchor on this high: 2003 plus the buffer of 2.4 puts their stop at 2005.4.
  rows[12] = {2000, 2003, 1999, 2000};
  // This low is just 0.1 under the price, so with a small buffer the raw stop distance falls short
  // of the minimum of 0.2 %, which is 4 at a price of 2000.
  rows[13] = {2000, 2001, 1999.9, 2000};
  return t::ohlc(rows);
}

TEST(S20Finalize, Table) {
  struct Row {
    const char* name;
    S20Entry entry;
    double atr;
    double static_pct;
    t::Want want;
  };
  using enum S20Side;
  // Traced for bar 11: 0.0012 x 2000 is a buffer of 2.4, the stop is 1997 - 2.4 = 1994.6, R is 5.4
  // and the fallback targets are 2005.4, 2010.8 and 2016.2. Bar 10 gives 1982.6, which is 17.4
  // away and over the cap of 10. Two confirmations give 0.7 and tier B, three or four give 0.8 and
  // tier A, and the delta bonus is added on top. Anchor 99 still reports tier C, so the
  // confirmations are tested before the anchor bar.
  const Row rows[] = {
      {"an unswept anchor 15 below: the stop would be 17.40 away",
       {.side = Buy, .anchor_bar = 10, .reason = "r", .confirmations = 3}, 3, 0.0012,
       t::skip(2000, "S20 skip: SL distance 17.40 exceeds 0.50% of price cap")},
      {"anchor 1997: buffer 2.4, R 5.4, ladder in steps of R",
       {.side = Buy, .anchor_bar = 11, .reason = "r", .confirmations = 3}, 3, 0.0012,
       t::buy(2000, "r", 1994.6, {2005.4, 2010.8, 2016.2}, 0.8, "A")},
      {"levels from the first beyond the price",
       {.side = Buy, .anchor_bar = 11, .reason = "r", .confirmations = 3, .levels = TpLevels{1990, 2010, 2030}}, 3,
       0.0012, t::buy(2000, "r", 1994.6, {2010, 2030}, 0.8, "A")},
      {"a later level behind the price is dropped",
       {.side = Buy, .anchor_bar = 11, .reason = "r", .confirmations = 3, .levels = TpLevels{2010, 1995, 2030}}, 3,
       0.0012, t::buy(2000, "r", 1994.6, {2010, 2030}, 0.8, "A")},
      {"no level beyond the price: steps of R",
       {.side = Buy, .anchor_bar = 11, .reason = "r", .confirmations = 3, .levels = TpLevels{1990, 2000, 1980}}, 3,
       0.0012, t::buy(2000, "r", 1994.6, {2005.4, 2010.8, 2016.2}, 0.8, "A")},
      {"one confirmation is tier C", {.side = Buy, .anchor_bar = 11, .reason = "r", .confirmations = 1}, 3, 0.0012,
       t::skip(2000, "S20 skip: tier C (1/4 confirmations) — need 2+ for B")},
      {"none either", {.side = Sell, .anchor_bar = 99, .reason = "r", .confirmations = 0}, 3, 0.0012,
       t::skip(2000, "S20 skip: tier C (0/4 confirmations) — need 2+ for B")},
      {"two with a delta pass",
       {.side = Buy, .anchor_bar = 11, .reason = "r", .confirmations = 2, .delta_bonus = 0.04}, 3, 0.0012,
       t::buy(2000, "r", 1994.6, {2005.4, 2010.8, 2016.2}, 0.74, "B")},
      {"four with delta and absorption",
       {.side = Buy, .anchor_bar = 11, .reason = "r", .confirmations = 4, .delta_bonus = 0.07}, 3, 0.0012,
       t::buy(2000, "r", 1994.6, {2005.4, 2010.8, 2016.2}, 0.8700000000000001, "A")},
      {"the anchor bar must be one of the n bars", {.side = Buy, .anchor_bar = 30, .reason = "r", .confirmations = 2},
       3, 0.0012, t::skip(2000, "S20 skip: SL anchor index 30 out of bounds")},
      {"a sweep anchors the stop wherever the anchor bar is",
       {.side = Buy, .anchor_bar = 30, .reason = "r", .confirmations = 2, .sweep_extreme = 1997}, 3, 0.0012,
       t::buy(2000, "r", 1994.6, {2005.4, 2010.8, 2016.2}, 0.7, "B")},
      {"a sell above the anchor high", {.side = Sell, .anchor_bar = 12, .reason = "r", .confirmations = 3}, 3, 0.0012,
       t::sell(2000, "r", 2005.4, {1994.6, 1989.2, 1983.8}, 0.8, "A")},
      {"a sell keeps the levels below the price",
       {.side = Sell, .anchor_bar = 12, .reason = "r", .confirmations = 3, .levels = TpLevels{2001, 1995, 1990}}, 3,
       0.0012, t::sell(2000, "r", 2005.4, {1995, 1990}, 0.8, "A")},
      {"a near anchor: R is 0.2 % of the price",
       {.side = Buy, .anchor_bar = 13, .reason = "r", .confirmations = 3}, 1, 0.0001,
       t::buy(2000, "r", 1996, {2004, 2008, 2012}, 0.8, "A")},
      {"the confidence stops at 0.95",
       {.side = Buy, .anchor_bar = 11, .reason = "r", .confirmations = 3, .delta_bonus = 0.2}, 3, 0.0012,
       t::buy(2000, "r", 1994.6, {2005.4, 2010.8, 2016.2}, 0.95, "A")},
  };
  const auto candles = bars();
  for (const auto& row : rows) {
    t::expect_signal(s20_finalize(candles, candles.size(), row.entry, 2000, row.atr, row.static_pct), row.want,
                     row.name);
  }
}

TEST(S20Finalize, ReadsOnlyTheFirstNBars) {
  const auto candles = bars();
  // Two confirmations clear the tier test, which leaves the anchor bound to decide the result.
  const S20Entry entry{.side = S20Side::Buy, .anchor_bar = 11, .reason = "r", .confirmations = 2};
  // Bar 11 exists in the list but not among the first 11.
  t::expect_signal(s20_finalize(candles, 11, entry, 2000, 3, 0.0012),
                   t::skip(2000, "S20 skip: SL anchor index 11 out of bounds"), "n below the anchor");
  // An n beyond the list counts the list.
  t::expect_signal(s20_finalize(candles, 99, S20Entry{.anchor_bar = 30, .confirmations = 2}, 2000, 3, 0.0012),
                   t::skip(2000, "S20 skip: SL anchor index 30 out of bounds"), "n beyond the list");
  // The hold shows 0 although 2000 is passed as the price: a hold takes its price from the
  // candles, and here there are none.
  t::expect_signal(s20_finalize({}, 0, entry, 2000, 3, 0.0012),
                   t::skip(0, "S20 skip: SL anchor index 11 out of bounds"), "no candles");
}

TEST(S20Finalize, ANonFiniteStopOrTargetIsLeftOut) {
  const auto candles = bars();
  const double inf = std::numeric_limits<double>::infinity();
  // A level that overflows to infinity starts the ladder; no take profit
  // can be sent at infinity.
  const S20Entry entry{.side = S20Side::Buy,
                       .anchor_bar = 11,
                       .reason = "r",
                       .confirmations = 2,
                       .levels = TpLevels{inf, 2010, 2030}};
  // The fields are checked one by one because expect_signal demands a take profit for a trade.
  // Infinity does lie beyond 2000, so it is picked as the first level and then dropped as a
  // target, while the buy and its stop remain.
  const auto s = s20_finalize(candles, candles.size(), entry, 2000, 3, 0.0012);
  EXPECT_EQ(s.action, qz::core::SignalAction::Buy) << t::describe(s);
  EXPECT_EQ(s.take_profit, std::nullopt);
  ASSERT_TRUE(s.stop_loss.has_value());
  EXPECT_NEAR(*s.stop_loss, 1994.6, 1e-9);
  // A NaN price leaves the stop and every target NaN: none is kept.
  const auto nan = s20_finalize(candles, candles.size(), S20Entry{.anchor_bar = 11, .confirmations = 2},
                                std::numeric_limits<double>::quiet_NaN(), 3, 0.0012);
  // The distance cap does not turn this into protection: what keeps NaN out of the signal is that
  // the stop and the target are each left empty when they are not finite.
  EXPECT_EQ(nan.stop_loss, std::nullopt) << t::describe(nan);
  EXPECT_EQ(nan.take_profit, std::nullopt) << t::describe(nan);
}

// A NaN beside a number in a max gives way to the number.
TEST(S20Finalize, ANanAtrGivesWayToTheOtherBounds) {
  const auto candles = bars();
  // The side is left out and a buy is expected, so Buy is the default. With the atr bound NaN, the
  // buffer rests on 0.0012 x 2000 = 2.4 and the stop is the same as in the table.
  t::expect_signal(s20_finalize(candles, candles.size(), S20Entry{.anchor_bar = 11, .reason = "r", .confirmations = 2},
                                2000, std::numeric_limits<double>::quiet_NaN(), 0.0012),
                   t::buy(2000, "r", 1994.6, {2005.4, 2010.8, 2016.2}, 0.7, "B"), "NaN atr");
}

TEST(S20SkipSignal, IsTheS20Hold) {
  const auto candles = bars();
  t::expect_signal(s20_skip_signal(candles, 5, "why"), t::skip(2000, "why"), "hold");
  // Without a candle to read, the price falls back to 0.
  t::expect_signal(s20_skip_signal({}, 0, "why"), t::skip(0, "why"), "no candles");
}

}  // namespace
