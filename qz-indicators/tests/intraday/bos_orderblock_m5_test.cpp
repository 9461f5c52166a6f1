/*
 * Builds minute candles that form an order block, its breakout and its retest, and checks the buy
 * or sell that follows. The base series is flat at 2000 with a few shaped M5 bars at its end;
 * reflecting it about 2000 gives the sell side. The remaining cases each change one candle, one
 * parameter or the length of the series, so that a particular check answers with its own reason.
 * Since the strategy reports the first check that fails, the expected texts also fix part of the
 * order in which it checks.
 */
#include "qz_indicators/intraday.hpp"
#include "qz_indicators/toolkit.hpp"

#include "intraday/minute_candles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

using namespace qz::indicators;
namespace t = qz::indicators::testing::minutes;

namespace {

using Ohlc = std::array<double, 4>;

// Flat at 2000, then six M5 bars (a first minute, four minutes flat at its
// close): a bearish bar at 11:35, a rally that displaces it, a pull-back and
// the 12:00 trigger that retests the 11:35 block. 12:05 is still forming.
std::vector<Candle> fixture_b(std::size_t n = 12'140, Ohlc trigger = {2001, 2003, 2000.5, 2002.5}) {
  // The series ends at 12:05. Its default length is exactly the minimum for the default
  // parameters, so one candle fewer is refused.
  auto c = t::flat_minutes(n, t::at(12, 5), 2000.0);
  // Starts are minutes after 11:00, so 60 stands for 12:00: 11 + 60 / 60 = 12 and 60 % 60 = 0.
  const std::pair<int, Ohlc> bars[] = {{35, {2000.5, 2001, 1999, 2000}}, {40, {2000, 2002, 2000, 2002}},
                                       {45, {2002, 2004, 2002, 2004}},   {50, {2004, 2006, 2004, 2006}},
                                       {55, {2006, 2006, 2002, 2002}},   {60, trigger}};
  for (const auto& [start, b] : bars) {
    const int hour = 11 + start / 60, min = start % 60;
    t::set(c, hour, min, b[0], b[1], b[2], b[3]);
    // The other four minutes sit at the close of the bar. Left at 2000 they would pull its M5
    // close back to 2000 and undo the rally.
    for (int m = 1; m <= 4; ++m) t::set_flat(c, hour, min + m, b[3]);
  }
  // A candle in the next bucket is what closes the 12:00 bar. Its price, 2002.7, shows up in
  // holds, while an entry uses the trigger close of 2002.5.
  t::set_flat(c, 12, 5, 2002.7);
  return c;
}

// Every price reflected about 2000: bullish becomes bearish, highs lows.
std::vector<Candle> mirrored(std::vector<Candle> c) {
  // Low and high trade places because reflection turns the lowest price into the highest. Volumes
  // are dropped.
  for (auto& k : c) k = Candle{k.time, 4000 - k.open, 4000 - k.low, 4000 - k.high, 4000 - k.close, {}, {}};
  return c;
}

Signal run(const std::vector<Candle>& candles, const ParamMap& overrides = {}) {
  return t::through_defaults(BosOrderblockM5Strategy{}, candles, overrides);
}

// The stop is the block low less 2 pips of 0.1, 1999 - 0.2 = 1998.8. That is 3.7 below the entry,
// and the target is 1.5 times as far above it: 2002.5 + 5.55 = 2008.05.
constexpr const char* kBuy =
    "buy 2002.5 sl=1998.8000 tp=2008.0500 conf=0.6500 OB5L/B | M5 OB retest [1999.00, 2001.00] in H1 uptrend (close "
    "2002.00 > EMA200 2000.02) +meta";

TEST(BosOrderblockM5, FixtureBBuys) {
  const Signal s = run(fixture_b());
  EXPECT_EQ(t::describe(s), kBuy);
  EXPECT_NEAR(*s.signal->take_profit, 2008.05, 1e-9);
  ASSERT_TRUE(s.metadata);
  const auto& m = *s.metadata;
  EXPECT_EQ(m.size(), 10u) << m.dump();
  EXPECT_EQ(m.at("strategy_family"), "bos_orderblock_m5");
  EXPECT_EQ(m.at("ob_high"), 2001.0);
  EXPECT_EQ(m.at("ob_low"), 1999.0);
  // The block spans 2.0 in price, and a pip is 0.1 here, hence 20.
  EXPECT_NEAR(m.at("ob_height_pips").get<double>(), 20.0, 1e-9);
  EXPECT_NEAR(m.at("sl_dist_pips").get<double>(), 37.0, 1e-9);
  EXPECT_EQ(m.at("h1_close"), 2002.0);
  // The hourly closes are 2000 up to the last one at 2002. With the EMA weight 2 / 201 that gives
  // 2000 + 2 * 2 / 201, about 2000.02.
  EXPECT_NEAR(m.at("h1_ema").get<double>(), 2000.02, 0.005);
  EXPECT_TRUE(m.at("m5_atr").is_number_float());
  EXPECT_EQ(m.at("pip_size"), 0.1);
  EXPECT_EQ(m.at("warning"), "not OOS-validated — research-only");
}

// The block [1999, 2001] is symmetric about 2000 and so reads the same after reflection, while
// entry, stop and target move to the other side: 1997.5 + 3.7 = 2001.2.
TEST(BosOrderblockM5, MirrorSells) {
  const auto candles = mirrored(fixture_b());
  const Signal s = run(candles);
  EXPECT_EQ(t::describe(s),
            "sell 1997.5 sl=2001.2000 tp=1991.9500 conf=0.6500 OB5S/B | M5 OB retest [1999.00, 2001.00] in H1 "
            "downtrend (close 1998.00 < EMA200 1999.98) +meta");
  EXPECT_EQ(s.metadata->at("warning"), "not OOS-validated — research-only");
  EXPECT_EQ(t::describe(run(candles, {{"short_enabled", 0}})),
            "hold 1997.3 sl=- tp=- conf=0.4000 OB5/- | bos_orderblock_m5 hold: short disabled");
}

TEST(BosOrderblockM5, LookbackOverMostBars) {
  // The 12,140 minutes make roughly 2,428 M5 bars, so the scan covers nearly the whole series and
  // must still return the 11:35 block.
  const Signal s = run(fixture_b(), {{"ob_lookback_bars", 2400}, {"h1_ema_period", 30}});
  // Stops before the signal is dereferenced and prints the reported error.
  ASSERT_TRUE(s.valid) << s.error.value_or("");
  EXPECT_EQ(s.signal->action, SignalAction::Buy) << s.signal->reason;
  EXPECT_EQ(s.metadata->at("ob_low"), 1999.0);
  EXPECT_EQ(s.metadata->at("ob_high"), 2001.0);
}

TEST(BosOrderblockM5, EmptyMapEqualsDefaults) {
  const BosOrderblockM5Strategy s;
  const auto candles = fixture_b();
  // Compares whole signals, metadata included, not only their text.
  EXPECT_EQ(s.analyze(candles, {}), s.analyze(candles, s.default_params()));
  EXPECT_EQ(s.default_params(),
            (ParamMap{{"h1_ema_period", 200},   {"m5_atr_period", 14},   {"ob_lookback_bars", 60},
                      {"ob_disp_bars", 3},      {"ob_disp_atr_mult", 1}, {"sl_buffer_pips", 2},
                      {"min_sl_pips", 25},      {"max_sl_pips", 80},     {"rr", 1.5},
                      {"london_start_utc", 7},  {"london_end_utc", 10},  {"ny_start_utc", 12},
                      {"ny_end_utc", 16},       {"long_enabled", 1},     {"short_enabled", 1},
                      {"trend_ref_trigger_close", 1}}));
}

TEST(BosOrderblockM5, HoldsAndInvalids) {
  struct Row {
    const char* name;
    std::vector<Candle> candles;
    ParamMap params;
    std::string expected;
  };
  // Holds quote the newest close, 2002.7, even though that candle's M5 bar is still forming.
  const std::string hold = "hold 2002.7 sl=- tp=- conf=0.4000 OB5/- | ";
  auto not_gold = fixture_b();
  // Changing the newest close alone is enough, so the market check reads that price.
  not_gold.back().close = 499.99;
  auto late = fixture_b();
  // The shift is 235 minutes, a multiple of 5, so the minutes keep their grouping into M5 bars.
  // The newest candle lands on 16:00, which is outside because session ends are exclusive.
  t::shift(late, t::at(16, 0) - t::at(12, 5));
  // The 11:35 block is the fifth bar before the 12:00 trigger, so a lookback of 5 finds it and 4
  // does not. A trigger close of 2001.2 is 2.4 above the stop, 24 pips and under the minimum of
  // 25. An EMA of period 1 equals the last hourly close, which makes the trend flat. From 07:00 to
  // 12:23 only 64 M5 bars have closed, as the 12:20 one is still open.
  const Row rows[] = {
      {"12,139 candles", fixture_b(12'139), {},
       "invalid: bos_orderblock_m5: need ≥ 12140 M1 bars for H1 EMA(200) seed, got 12139"},
      {"an enormous lookback saturates the minimum", fixture_b(), {{"ob_lookback_bars", 1e300}},
       "invalid: bos_orderblock_m5: need ≥ 18446744073709551615 M1 bars for H1 EMA(200) seed, got 12140"},
      {"not gold", not_gold, {},
       "hold 499.99 sl=- tp=- conf=0.4000 OB5/- | bos_orderblock_m5: non-gold feed; strategy is XAU-only"},
      {"16:00 is outside", late, {},
       hold + "bos_orderblock_m5 hold: outside session (UTC 16h, allowed 07-10 or 12-16)"},
      {"displacement 0", fixture_b(), {{"ob_disp_bars", 0}},
       hold + "bos_orderblock_m5 hold: no qualifying OB in trend (Long) within last 60 M5"},
      {"ATR period 0: a NaN ATR finds no block", fixture_b(), {{"m5_atr_period", 0}},
       hold + "bos_orderblock_m5 hold: no qualifying OB in trend (Long) within last 60 M5"},
      {"the block lies beyond a short lookback", fixture_b(), {{"ob_lookback_bars", 4}},
       hold + "bos_orderblock_m5 hold: no qualifying OB in trend (Long) within last 4 M5"},
      {"a lookback of 5 just reaches it", fixture_b(), {{"ob_lookback_bars", 5}}, kBuy},
      {"a doji trigger does not confirm", fixture_b(12'140, {2001, 2003, 2000.5, 2001}), {},
       hold + "bos_orderblock_m5 hold: trigger candle not confirming Long (open 2001.00 close 2001.00)"},
      {"a trigger above the block", fixture_b(12'140, {2001.5, 2003, 2001.2, 2002.5}), {},
       hold + "bos_orderblock_m5 hold: trigger candle [2001.20, 2003.00] not in OB [1999.00, 2001.00]"},
      {"a trigger low on the block high is a retest", fixture_b(12'140, {2001, 2003, 2001, 2002.5}), {}, kBuy},
      {"a stop too close", fixture_b(12'140, {2000.5, 2001.5, 2000.2, 2001.2}), {},
       hold + "bos_orderblock_m5 hold: SL distance 24.0p outside band [25, 80]"},
      {"long disabled", fixture_b(), {{"long_enabled", 0}}, hold + "bos_orderblock_m5 hold: long disabled"},
      {"the band reports before the side switch", fixture_b(), {{"long_enabled", 0}, {"min_sl_pips", 38}},
       hold + "bos_orderblock_m5 hold: SL distance 37.0p outside band [38, 80]"},
      {"EMA period 0", fixture_b(), {{"h1_ema_period", 0}}, hold + "bos_orderblock_m5 hold: H1 EMA computation failed"},
      {"reference equal to the EMA", fixture_b(), {{"h1_ema_period", 1}, {"trend_ref_trigger_close", 0}},
       hold + "bos_orderblock_m5 hold: flat H1 trend"},
      {"324 candles from 07:00: 64 closed M5 bars", t::flat_minutes(324, t::at(12, 23), 2000.0),
       {{"h1_ema_period", 0}},
       "hold 2000 sl=- tp=- conf=0.4000 OB5/- | bos_orderblock_m5 hold: only 64 closed M5 bars (need ≥ 65)"},
      {"six closed H1 bars", t::flat_minutes(420, t::at(13, 59), 2000.0),
       {{"h1_ema_period", 6}, {"ob_lookback_bars", 0}, {"m5_atr_period", 0}},
       "hold 2000 sl=- tp=- conf=0.4000 OB5/- | bos_orderblock_m5 hold: only 6 closed H1 bars (need ≥ 7)"},
      {"a trend below the EMA finds no bullish block", mirrored(fixture_b()), {{"ob_disp_atr_mult", 100}},
       "hold 1997.3 sl=- tp=- conf=0.4000 OB5/- | bos_orderblock_m5 hold: no qualifying OB in trend (Short) within "
       "last 60 M5"},
  };
  for (const auto& row : rows) {
    const Signal s = run(row.candles, row.params);
    EXPECT_EQ(t::describe(s), row.expected) << row.name;
    // Validity is tested first since an invalid result must not have its signal read. Entries are
    // skipped because they do carry metadata.
    if (s.valid && s.signal->action == SignalAction::Hold) {
      EXPECT_FALSE(s.metadata) << row.name;
    }
  }
}

}  // namespace
