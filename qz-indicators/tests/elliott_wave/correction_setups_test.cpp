// S5 and S6 through track_correction.

#include "qz_indicators/elliott_wave/track_correction.hpp"

#include "elliott_wave/track_correction_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::SignalAction;

namespace {

// Impulse 1990 .. 2040 (bars 0-5), WA 2010 (bar 6), WB 2027 (bar 8); a
// bearish pin bar closes at 2025, half-way back up wave A.
t::Call s5_fixture() {
  // Gives a case in which each S5 gate passes, so that a test can break one of them at a time. A
  // caller gets its own copy and may change it freely.
  t::Call c;
  c.candles = t::ohlc({{1991, 1992, 1990, 1991.5},
                       {2002, 2004, 2001, 2003},
                       {2000, 2000.5, 1998, 1999},
                       {2017, 2020, 2016, 2019},
                       {2009, 2010, 2008, 2009.5},
                       {2035, 2040, 2034, 2036},
                       {2012, 2013, 2010, 2011},
                       {2011, 2023, 2010.5, 2022.8},
                       {2025.2, 2027, 2024.4, 2025}});
  // WB is the high of the newest bar, 8, but the retracement is taken from the close: (2025 -
  // 2010) / (2040 - 2010) = 50 %.
  c.count = t::count_at(ElliottLabel::WB, t::impulse({1990, 2004, 1998, 2020, 2008, 2040}, {0, 1, 2, 3, 4, 5}),
                        {{2010, 6}, {2027, 8}}, CorrectivePattern::Unknown);
  // 60 lies inside the WB band [50, 65], and the H1 value of 45 below is under the maximum of 50,
  // so both RSI gates let the sale through.
  c.with_rsi({{8, 60}});
  c.ctx.h1_current = 45;
  c.ctx.h1_at_w5 = 40;
  return c;
}

TEST(S5, Entry) {
  // The buffer of 2.43 is 0.12 % of the close 2025 and beats the 0.9. The risk is then 2042.43 -
  // 2025 = 17.43, which puts the first target at 2007.57; the second, 2002.285, is the midpoint
  // between the first and the final target 1997.
  const auto base = s5_fixture();
  // Stop max(A, W5) + max(0.9, 2.43); target WB - |WA - W5| = 1997, R:R
  // 28 / 17.43. Upper half, trigger and the H1 extra: tier A.
  t::expect_entry(base.run(),
                  {SignalAction::Sell, "S5 Bullish WB→WC: retrace 50.0% of WA, RSI 60.0, bearish pin bar [Tier A]",
                   2042.43, 1997, std::array{2007.57, 2002.285, 1997.0}, 0.66, "S5", "A"},
                  2025, "S5 fixture");

  t::Call delta = base;
  // A sale needs a negative delta to be confirmed. It adds 0.04 to the confidence and its own part
  // to the text, but the tier is already A and stays there.
  delta.delta_now(-0.8, std::nullopt);
  t::expect_entry(delta.run(),
                  {SignalAction::Sell,
                   "S5 Bullish WB→WC: retrace 50.0% of WA, RSI 60.0, bearish pin bar, Δ delta-pass [Tier A]", 2042.43,
                   1997, std::array{2007.57, 2002.285, 1997.0}, 0.04 + 0.66, "S5", "A"},
                  2025, "the trigger before the delta");

  t::Call trigger_only = base;
  trigger_only.rsi_off();
  // With the RSI switched off a missing H1 value does not hold the entry back; with it on, the
  // same gap is a hold, as the "no H1 RSI" row shows. The trigger is then the one confirmation
  // left, hence tier B.
  trigger_only.ctx.h1_current.reset();
  t::expect_entry(trigger_only.run(),
                  {SignalAction::Sell, "S5 Bullish WB→WC: retrace 50.0% of WA, bearish pin bar [Tier B]", 2042.43,
                   1997, std::array{2007.57, 2002.285, 1997.0}, 0.66, "S5", "B"},
                  2025, "one confirmation");

  t::Call bare = trigger_only;
  // The new bar still closes at 2025, so stop, targets and confidence do not move; it just has no
  // long upper wick and is no pin bar. The entry goes through because the trigger is not required,
  // and drops to tier C. The confidence of 0.66 does not follow the tier.
  bare.last_bar({2025.2, 2025.6, 2024.6, 2025}).settings.require_trigger = false;
  t::expect_entry(bare.run(),
                  {SignalAction::Sell, "S5 Bullish WB→WC: retrace 50.0% of WA [Tier C]", 2042.43, 1997,
                   std::array{2007.57, 2002.285, 1997.0}, 0.66, "S5", "C"},
                  2025, "no confirmation");
}

// A row makes a small change to the fixture and names the gate that then stops the entry. The rows
// rely on a fresh fixture each time: the second one drops the correction that the last one writes
// to. In that last row the target rises to 2040 - 30 = 2010, so a reward of 15 against a risk of
// 17.43 gives 0.86.
TEST(S5, Holds) {
  t::expect_rows(s5_fixture(),
              {
                  {"WB not labelled", [](t::Call& c) { c.count.correction->points.resize(1); },
                   "hold 0.45 | S5 skipped: WB pivot not yet labeled"},
                  {"no correction", [](t::Call& c) { c.count.correction.reset(); },
                   "hold 0.45 | S5 skipped: WB pivot not yet labeled"},
                  {"RSI above the WB band", [](t::Call& c) { (*c.rsi)[8] = 66; },
                   "hold 0.45 | S5 blocked: RSI 66.0 outside WB gate [50, 65] (Bullish)"},
                  {"no H1 RSI", [](t::Call& c) { c.ctx.h1_current.reset(); },
                   "hold 0.45 | S5 skipped: H1 RSI unavailable on current bar"},
                  {"H1 RSI at the bear maximum", [](t::Call& c) { c.ctx.h1_current = 50; },
                   "hold 0.45 | S5 blocked: H1 RSI 50.0 does not confirm correction direction (Bearish)"},
                  {"between the levels",
                   [](t::Call& c) {
                     // The close retraces 44 % of wave A, which is inside [30, 80], so it is the
                     // pocket and not the zone that refuses it.
                     c.last_bar({2023, 2027, 2022.9, 2023.2});
                     // Without the percentage term the tolerance is the 0.9 of the ATR term. The
                     // close is 1.8 under the half-way mark 2025, so it falls outside; the usual
                     // 2.43 would have reached it.
                     c.buffers.fib_buffer_static_pct = 0;
                   },
                   "hold 0.45 | S5 skipped: price 2023.20 outside adaptive WB pocket (tol=0.900)"},
                  {"no candle trigger", [](t::Call& c) { c.last_bar({2025.2, 2025.6, 2024.6, 2025}); },
                   "hold 0.45 | S5 blocked: no candle trigger on latest close"},
                  {"WB as high as W5 leaves too little", [](t::Call& c) { c.count.correction->points[1].price = 2040; },
                   "hold 0.45 | S5 skipped: R:R 0.86 < 1.5"},
              });
}

TEST(S5, RetracementZone) {
  t::Call c;
  // Wave A runs from 2020 down to 2010, so one point of price is 10 % of retracement and the
  // limits 30 and 80 fall on 2013 and 2018. Both limits belong to the zone.
  c.count = t::count_at(ElliottLabel::WB, t::impulse({1990, 2004, 1998, 2012, 2008, 2020}, {0, 1, 2, 3, 4, 5}),
                        {{2010, 6}, {2013, 7}});
  struct Row {
    double close;
    const char* expected;
  };
  // One flat candle: a close inside the zone and the pocket waits for a trigger.
  const Row rows[] = {
      {2013, "hold 0.45 | S5 blocked: no candle trigger on latest close"},
      {2012.99, "hold 0.45 | S5 skipped: WB retrace 29.9% outside [30, 80]"},
      {2018, "hold 0.45 | S5 blocked: no candle trigger on latest close"},
      {2018.01, "hold 0.45 | S5 skipped: WB retrace 80.1% outside [30, 80]"},
  };
  for (const auto& row : rows) {
    // The retracement follows the close of this one candle, not the WB pivot, which stays at 2013
    // in each row. A candle without a range cannot be a trigger, so the trigger hold proves that
    // the earlier gates passed.
    c.candles = t::ohlc({{row.close, row.close, row.close, row.close}});
    EXPECT_EQ(t::describe(c.run()), row.expected) << row.close;
  }
  // A wave A of length zero would mean a division by zero; the retracement is reported as 0.0 %
  // instead and fails the zone.
  c.count.correction->points[0].price = 2020;  // WA at W5: no wave to retrace
  c.candles = t::ohlc({{2013, 2013, 2013, 2013}});
  EXPECT_EQ(t::describe(c.run()), "hold 0.45 | S5 skipped: WB retrace 0.0% outside [30, 80]");
}

// Mirrors the fixture about 2000, so a price p becomes 4000 - p and an RSI r becomes 100 - r. The
// stop is no exact mirror image, because its buffer is a share of the price: 0.12 % of 1975 is
// 2.37, which gives 1960 - 2.37 = 1957.63 and not 1957.57.
TEST(S5, BearishTwin) {
  t::Call c = s5_fixture();
  c.candles = t::mirrored(c.candles, 2000);
  c.count = t::count_at(ElliottLabel::WB,
                        t::impulse({2010, 1996, 2002, 1980, 1992, 1960}, {0, 1, 2, 3, 4, 5}, WaveDirection::Bearish),
                        {{1990, 6}, {1973, 8}});
  c.with_rsi({{8, 40}});
  c.ctx.h1_current = 55;
  c.ctx.h1_at_w5 = 60;
  t::expect_entry(c.run(),
                  {SignalAction::Buy, "S5 Bearish WB→WC: retrace 50.0% of WA, RSI 40.0, bullish pin bar [Tier A]",
                   1957.63, 2003, std::array{1992.37, 1997.685, 2003.0}, 0.66, "S5", "A"},
                  1975, "bearish S5");
  // An H1 RSI of exactly 50 confirms neither direction; the S5 holds above show the same for the
  // bullish count.
  c.ctx.h1_current = 50;
  EXPECT_EQ(t::describe(c.run()),
            "hold 0.45 | S5 blocked: H1 RSI 50.0 does not confirm correction direction (Bullish)");
}

// W0 1990, W5 2048 (bar 1); A 2030 (bar 2), B 2036 (bar 3), C 2000 (bar 4).
// A bullish pin bar closes at 2016, near both the 1.0 extension of A (2018)
// and the 50 % retracement of the impulse (2019).
t::Call s6_fixture() {
  t::Call c;
  // The newest bar opens at 2015.5, falls to 2010 and closes at 2016 near its high of 2016.5; this
  // long lower wick makes the pin bar.
  c.candles = t::ohlc({{1991, 1992, 1990, 1991.5},
                       {2040, 2048, 2039, 2047},
                       {2031, 2032, 2030, 2031},
                       {2035, 2036, 2034, 2035.5},
                       {2002, 2003, 2000, 2001},
                       {2001, 2004, 2000.5, 2003.5},
                       {2015.5, 2016.5, 2010, 2016}});
  // Wave A is 2048 - 2030 = 18 long, so its 1.0 extension from B is 2036 - 18 = 2018. Half of the
  // 58 points of the impulse, taken from W5, is 2019.
  c.count = t::count_at(ElliottLabel::WC, t::impulse({1990, 2004, 1998, 2030, 2010, 2048}, {0, 0, 0, 0, 0, 1}),
                        {{2030, 2}, {2036, 3}, {2000, 4}});
  // A zero ATR leaves the stop exactly on C and the confluence tolerance with its price term
  // alone. Any buffer under C would raise the risk and push the R:R below the floor of 2.
  c.buffers.atr = 0;
  return c;
}

TEST(S6, Entry) {
  const auto base = s6_fixture();
  // Stop at C (below the 78.6 % level 2002.412): risk 16 against reward 32,
  // exactly the floor of 2.
  const t::Entry want{SignalAction::Buy,
                      "S6 Bullish reversal: bullish pin bar trigger; WC-ext + 1-5 retrace confluence; RSI n/a [Tier A]",
                      2000,
                      2048,
                      std::array{2032.0, 2013.752, 2048.0},
                      0.78,
                      "S6",
                      "A"};
  t::expect_entry(base.run(), want, 2016, "S6 fixture");

  t::Call trigger_on_anyway = base;
  // S6 asks for a trigger whatever this switch says. The "no trigger, not required" row below
  // covers the other half: there the switch is off and the entry is still blocked.
  trigger_on_anyway.settings.require_trigger = false;
  t::expect_entry(trigger_on_anyway.run(), want, 2016, "the switch does not matter with a trigger");

  // RSI 5 under the WC ceiling adds min(5 / 15, 0.07).
  t::Call rsi = base;
  // The RSI rises from 30 at A to 33 now while the price falls from 2030 to 2016, which is the
  // divergence S6 wants. 5 / 15 = 0.33 is cut to 0.07, so 0.78 becomes 0.85.
  rsi.with_rsi({{2, 30}, {6, 33}});
  rsi.ctx.h1_current = 40;
  t::expect_entry(rsi.run(),
                  {SignalAction::Buy,
                   "S6 Bullish reversal: bullish pin bar trigger; WC-ext + 1-5 retrace confluence; RSI 33.0 [Tier A]",
                   2000, 2048, std::array{2032.0, 2013.752, 2048.0}, 0.85, "S6", "A"},
                  2016, "RSI on");

  // A double bottom is a weaker trigger: tier B, and A again with a delta.
  t::Call bottom = base;
  // Lifts the low of bar 0 from 1990 to 2009, so the near-equal lows 2000 and 2000.5 of bars 4 and
  // 5 are the lowest of the series. Without this step the same last bar gives no trigger at all.
  bottom.candles[0] = t::at(0, {2010, 2011, 2009, 2010});
  bottom.last_bar({2014, 2016.5, 2013.9, 2016});
  t::expect_entry(bottom.run(),
                  {SignalAction::Buy,
                   "S6 Bullish reversal: double/triple bottom trigger; WC-ext + 1-5 retrace confluence; RSI n/a [Tier B]",
                   2000, 2048, std::array{2032.0, 2013.752, 2048.0}, 0.78, "S6", "B"},
                  2016, "double bottom");
  // For a purchase the confirming delta is positive. Unlike in S5 it changes the tier here,
  // because the double bottom alone reached only B.
  bottom.delta_now(0.7, std::nullopt);
  t::expect_entry(bottom.run(),
                  {SignalAction::Buy,
                   "S6 Bullish reversal: double/triple bottom trigger; WC-ext + 1-5 retrace confluence; RSI n/a; Δ "
                   "delta-pass [Tier A]",
                   2000, 2048, std::array{2032.0, 2013.752, 2048.0}, 0.78 + 0.04, "S6", "A"},
                  2016, "double bottom with delta");
}

// An ATR that is not a number: the confluence tolerance keeps its price term
// (3.024), the stop comes out NaN and is left off, and with it the ladder,
// whose first target is one risk beyond the entry.
TEST(S6, NotANumberAtrEntersWithoutStop) {
  t::Call c = s6_fixture();
  // With no stop there is no risk to measure, and the R:R floor of 2 does not hold the entry back.
  // Tier, confidence and the target at W5 are the same as with a stop.
  c.buffers.atr = std::numeric_limits<double>::quiet_NaN();
  t::expect_entry(c.run(),
                  {SignalAction::Buy,
                   "S6 Bullish reversal: bullish pin bar trigger; WC-ext + 1-5 retrace confluence; RSI n/a [Tier A]",
                   std::nullopt, 2048, std::nullopt, 0.78, "S6", "A"},
                  2016, "NaN ATR");
}

// Holds at 0.45 come from the S6 gates. The last two rows hold at 0.5 and 0.4 because the
// correction is refused as a whole, switched off or not complete, before S6 is tried. In the
// extension row 2021.5 is 3.5 from 2018 but 2.5 from 2019, with a tolerance of about 3.03, so just
// one of the two levels is near.
TEST(S6, Holds) {
  // Sets RSI values that pass, at A (bar 2) and at the newest bar (bar 6). Rows call it first and
  // spoil one value afterwards, so that a single gate is at stake.
  const auto rsi_on = [](t::Call& c) {
    c.with_rsi({{2, 30}, {6, 33}});
    c.ctx.h1_current = 40;
  };
  t::expect_rows(s6_fixture(),
              {
                  {"R:R just under 2", [](t::Call& c) { c.last_bar({2015.6, 2016.6, 2010, 2016.1}); },
                   "hold 0.45 | S6 skipped: R:R 1.98 below 2.0 floor (risk=16.10, reward=31.90)"},
                  {"the extension too far", [](t::Call& c) { c.last_bar({2021, 2022, 2016, 2021.5}); },
                   "hold 0.45 | S6 skipped: confluence not met (WC-ext near=false, 1-5 retrace near=true)"},
                  {"no trigger, not required",
                   [](t::Call& c) {
                     // The bar that makes a double bottom in the entry test; here bar 0 keeps its
                     // low of 1990, and no trigger is found.
                     c.last_bar({2014, 2016.5, 2013.9, 2016});
                     c.settings.require_trigger = false;
                   },
                   "hold 0.45 | S6 blocked: no candle trigger on latest close"},
                  {"RSI at the WC ceiling",
                   [&](t::Call& c) {
                     rsi_on(c);
                     (*c.rsi)[6] = 38;
                   },
                   "hold 0.45 | S6 blocked: RSI 38.0 fails WC gate (wc_max=38, Bullish)"},
                  {"H1 RSI at the ceiling + 10",
                   [&](t::Call& c) {
                     rsi_on(c);
                     // The H1 limit is the WC ceiling plus 10, so 38 + 10 = 48, and the limit
                     // itself already fails.
                     c.ctx.h1_current = 48;
                   },
                   "hold 0.45 | S6 blocked: H1 RSI 48.0 fails S6 H1 gate (wc_max=38, Bullish)"},
                  {"RSI lower now than at A",
                   [&](t::Call& c) {
                     rsi_on(c);
                     (*c.rsi)[2] = 34;
                   },
                   "hold 0.45 | S6 blocked: no wave-pivot divergence (A=2030.0@RSI34.0, now=2016.0@RSI33.0)"},
                  {"no RSI now",
                   [&](t::Call& c) {
                     rsi_on(c);
                     (*c.rsi)[6].reset();
                   },
                   "hold 0.45 | S6 skipped: RSI unavailable"},
                  {"no H1 RSI",
                   [&](t::Call& c) {
                     rsi_on(c);
                     c.ctx.h1_current.reset();
                   },
                   "hold 0.45 | S6 skipped: H1 RSI unavailable on current bar"},
                  {"no RSI at A",
                   [&](t::Call& c) {
                     // The current RSI of 33 still passes the WC gate; it is the comparison with A
                     // that cannot be made.
                     rsi_on(c);
                     (*c.rsi)[2].reset();
                   },
                   "hold 0.45 | S6 skipped: RSI missing at WA pivot or current bar"},
                  {"ABC reversal switched off", [](t::Call& c) { c.settings.abc_reversal_enabled = false; },
                   "hold 0.5 | ABC SimpleZigzag complete — S6 reversal entry suspended (abc_reversal_enabled=false)"},
                  {"WC not labelled", [](t::Call& c) { c.count.correction->points.resize(2); },
                   "hold 0.4 | Correction incomplete"},
              });
}

TEST(S6, BearishTwin) {
  // Mirrors about 2050, so p becomes 4100 - p. The ATR stays 0 and no buffer enters the stop, so
  // stop and targets are exact mirror images: stop 2100, risk 16, reward 32.
  t::Call c = s6_fixture();
  c.candles = t::mirrored(c.candles, 2050);
  c.count = t::count_at(ElliottLabel::WC,
                        t::impulse({2110, 2096, 2102, 2070, 2090, 2052}, {0, 0, 0, 0, 0, 1}, WaveDirection::Bearish),
                        {{2070, 2}, {2064, 3}, {2100, 4}});
  // The ceiling of 38 turns into a floor of 100 - 38 = 62. 67 is 5 above it and earns the same
  // extra 0.07, while exactly 62 is blocked below, where the text still prints wc_max=38.
  c.with_rsi({{2, 70}, {6, 67}});
  c.ctx.h1_current = 60;
  t::expect_entry(c.run(),
                  {SignalAction::Sell,
                   "S6 Bearish reversal: bearish pin bar trigger; WC-ext + 1-5 retrace confluence; RSI 67.0 [Tier A]",
                   2100, 2052, std::array{2068.0, 2086.248, 2052.0}, 0.85, "S6", "A"},
                  2084, "bearish S6");
  (*c.rsi)[6] = 62;
  EXPECT_EQ(t::describe(c.run()), "hold 0.45 | S6 blocked: RSI 62.0 fails WC gate (wc_max=38, Bearish)");
}

}  // namespace
