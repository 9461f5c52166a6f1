/*
 * Exercises the steps that lead from a nested Elliott count to an S8 trade: the gate that
 * withdraws an S7 trade, the question of whether S8 may replace a running signal, the S8 pullback
 * entry, and the analysis that counts a parent's legs on their own bars. The entry tests fill a
 * FractalAnalysis by hand inside a Scenario, alter it for each row and compare the text of the
 * signal, so a hold shows which check stopped it. The analysis tests run fractal_analysis on
 * candles and compare leg bounds and sub-counts with the parent's points.
 */
#include "qz_indicators/elliott_wave/fractal_legs.hpp"

#include "qz_indicators/elliott_wave/fallback_entries.hpp"
#include "qz_indicators/elliott_wave/impulse_counter.hpp"
#include "qz_indicators/elliott_wave/setup_utils.hpp"

#include "elliott_wave/elliott_flow_rows.hpp"
#include "elliott_wave/elliott_rows.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qz::indicators {
namespace {

using namespace testing;

TEST(S7Gate, WithdrawsAnS7TradeUnlessKept) {
  const std::vector<ZigzagPivot> pivots{{10, 1999.5, false}, {20, 2010, true}, {30, 2005, false}};
  const std::vector<core::Candle> candles{at(0, {2008.5, 2008.6, 2007.9, 2008.1}), at(1, {2008.1, 2009, 2007.95, 2008})};
  const auto s7 = fallback_entry(FallbackInputs{.candles = candles, .pivots = pivots, .atr = 1.2});
  ASSERT_EQ(s7.setup, "S7");
  // The withdrawn trade comes back as a hold at the last close, 2008, and without its setup label.
  EXPECT_EQ(describe(s7_gate(s7, false)),
            "hold 2008 conf 0.4 | S7 fib-bounce suppressed (layer2_s7_enabled=0); trying S8");
  EXPECT_EQ(s7_gate(s7, true), s7);
  // Anything but an S7 trade passes.
  auto s5 = s7.with_setup("S5");
  EXPECT_EQ(s7_gate(s5, false), s5);
  auto breakout = s7;
  // The label decides here: the same trade with no setup is returned unchanged.
  breakout.setup.reset();
  EXPECT_EQ(s7_gate(breakout, false), breakout);
  // The label alone is not enough either. The gate needs an S7 label and a trade action together,
  // so a hold passes.
  const auto hold = hold_signal("S7", candles, 2, "a hold labelled S7");
  EXPECT_EQ(s7_gate(hold, false), hold);
}

TEST(S8MayReplace, AnythingButACorrectionSetupTrade) {
  const core::TradeSignal buy{.action = core::SignalAction::Buy, .price = 1};
  // In these rows only a trade labelled S1, S2, S3, S5 or S6 keeps its place. A hold gives way
  // even when it is labelled S1, and so does a trade that has no label or carries S4 or S7.
  struct Row {
    core::TradeSignal running;
    bool expected;
  } rows[] = {
      {core::TradeSignal{}, true},           {core::TradeSignal{}.with_setup("S1"), true},
      {buy, true},                           {buy.with_setup("S7"), true},
      {buy.with_setup("S1"), false},         {buy.with_setup("S2"), false},
      {buy.with_setup("S3"), false},         {buy.with_setup("S5"), false},
      {buy.with_setup("S6"), false},         {buy.with_setup("S4"), true},
  };
  for (const auto& row : rows) EXPECT_EQ(s8_may_replace(row.running), row.expected) << describe(row.running);
}

// Parent Bullish at W3; its W2 -> W3 leg holds a Bullish sub-impulse now at
// sub-wave W2 (sub W0 2000, W1 2010); the close 2005 sits at 50 % with a
// bullish pin bar, ATR 3, RSI 33 in the band [30, 45].
struct Scenario {
  // Bar 1 opens at 2005.1, dips to 2003 and closes at 2005. The lower wick of 2.0 under a body of
  // 0.1 makes the pin bar, and rows that need no trigger replace this bar.
  std::vector<core::Candle> candles{at(0, {2005.5, 2005.6, 2005, 2005.1}), at(1, {2005.1, 2005.2, 2003, 2005})};
  FractalAnalysis fractal;
  bool trailing = false;
  double atr = 3;
  // One entry per candle, so the last entry belongs to the newest bar. An empty outer optional
  // means RSI is off, an empty entry means that bar has no reading, and S8 gives each its own hold
  // text.
  std::optional<std::vector<std::optional<double>>> rsi = std::vector<std::optional<double>>{std::nullopt, 33.0};
  // Sets the stop buffer here: 2005 x 0.0012 = 2.406 beats 0.3 x ATR 3 = 0.9, so the stop lies at
  // sub-W0 2000 - 2.406 = 1997.594.
  double static_pct = 0.0012;
  bool confirmation = true;
  std::optional<std::vector<std::optional<DeltaPoint>>> delta{};

  Scenario() {
    fractal.parent = WaveCount{.impulse = impulse({1990, 2000, 1995, 2040, 2030, 2060}, {0, 10, 20, 60, 70, 80}),
                               .current_wave = ElliottLabel::W3};
    // One slot for each pair of neighbouring parent points. Slot 2 is W2 to W3, the leg a parent
    // at W3 looks up; the other slots stay empty.
    fractal.legs.resize(5);
    fractal.legs[2] = leg("W2→W3", WaveDirection::Bullish);
  }

  static FractalLeg leg(std::string name, WaveDirection direction) {
    // Sub-wave 1 is 10 long both ways, so a close of 2005 is a 50 % retrace in either direction:
    // (2010 - 2005) / 10 or (2005 - 2000) / 10.
    const auto prices = direction == WaveDirection::Bullish ? std::array<double, 6>{2000, 2010, 2004, 2025, 2018, 2030}
                                                            : std::array<double, 6>{2010, 2000, 2006, 1985, 1992, 1980};
    return FractalLeg{.parent_leg = std::move(name),
                      .parent_leg_is_motive = true,
                      .start_index = 20,
                      .end_index = 60,
                      .sub_impulse = impulse(prices, {20, 24, 28, 32, 36, 40}, direction),
                      .current_sub_wave = ElliottLabel::W2,
                      .completion_pct = 0.5};
  }

  core::TradeSignal run() const {
    std::optional<RsiSeries> view;
    if (rsi) view = RsiSeries(*rsi);
    DeltaSeries d;
    // The span points into this scenario's own vector, which has to stay unchanged until
    // s8_sub_pullback returns.
    if (delta) d.points = std::span<const std::optional<DeltaPoint>>(*delta);
    return s8_sub_pullback(S8Inputs{.candles = candles,
                                    .fractal = fractal,
                                    .trailing_enabled = trailing,
                                    .atr = atr,
                                    .rsi = view,
                                    .fib_buffer_static_pct = static_pct,
                                    .require_candle_confirmation = confirmation,
                                    .delta = d});
  }
};

// The new candle stays at bar 1, so the RSI and delta entries still line up with the candles.
void last_bar(Scenario& s, Ohlc bar) { s.candles.back() = at(1, bar); }

TEST(S8SubPullback, TradesAndSkips) {
  // Mirrors the base trade onto the leg after W5. The parent stays Bullish but stands at WA, so
  // the trailing leg has to run Bearish; the long upper wick to 2007 and RSI 67 = 100 - 33 then
  // take the place of the bullish trigger and reading.
  const auto bearish_trailing = [](Scenario& s) {
    s.fractal.parent->current_wave = ElliottLabel::WA;
    s.trailing = true;
    s.fractal.trailing = Scenario::leg("post-W5", WaveDirection::Bearish);
    last_bar(s, {2004.9, 2007, 2004.8, 2005});
    s.rsi->back() = 67.0;
  };
  // The buy's ladder starts one risk above the close, 2005 + 7.406 = 2012.406, then adds 1.618 and
  // 2.618 times the sub-wave 1 length of 10 to the close: 2021.18 and 2031.18. The sell is the
  // same downwards.
  struct Row {
    const char* name;
    std::function<void(Scenario&)> change;
    std::string expected;
  } rows[] = {
      {"two confirmations", [](Scenario&) {},
       "buy 2005 conf 0.72 sl 1997.594 tp 2012.406 ladder [2012.406, 2021.18, 2031.18] S8 B | "
       "S8 sub-pullback: parent Bullish W3, child sub-W2 at 50.0% retrace, RSI 33.0"},
      {"a sell on the trailing leg against the parent", bearish_trailing,
       "sell 2005 conf 0.72 sl 2012.406 tp 1997.594 ladder [1997.594, 1988.82, 1978.82] S8 B | "
       "S8 sub-pullback: parent Bullish WA, child sub-W2 at 50.0% retrace, RSI 67.0"},
      {"retrace 44 % is outside the pocket", [](Scenario& s) { last_bar(s, {2005.7, 2005.8, 2003.6, 2005.6}); },
       "hold 2005.6 conf 0.4 S8 | S8 skip: retrace 44.0% outside sub-W2 pocket [50%, 79%]"},
      {"parent W1", [](Scenario& s) { s.fractal.parent->current_wave = ElliottLabel::W1; },
       "hold 2005 conf 0.4 S8 | S8 skip: no child segment available (parent W1, trailing=false, sub_trailing=false)"},
      {"parent W3 without its leg", [](Scenario& s) { s.fractal.legs[2].reset(); },
       "hold 2005 conf 0.4 S8 | S8 skip: no child segment available (parent W3, trailing=false, sub_trailing=false)"},
      {"parent WA with trailing off", [](Scenario& s) { s.fractal.parent->current_wave = ElliottLabel::WA; },
       "hold 2005 conf 0.4 S8 | S8 skip: parent WA (trailing-based S8 disabled — set s8_trailing_enabled=1 to "
       "enable)"},
      {"no parent", [](Scenario& s) { s.fractal.parent.reset(); }, "hold 2005 conf 0.4 S8 | S8 skip: no parent impulse"},
      {"leg without a sub-impulse", [](Scenario& s) { s.fractal.legs[2]->sub_impulse.reset(); },
       "hold 2005 conf 0.4 S8 | S8 skip: child segment (W2→W3) has no validated sub-impulse"},
      {"motive leg against the parent",
       [](Scenario& s) { s.fractal.legs[2] = Scenario::leg("W2→W3", WaveDirection::Bearish); },
       "hold 2005 conf 0.4 S8 | S8 skip: motive-leg sub-impulse Bearish doesn't match parent Bullish"},
      {"trailing leg with the parent",
       [&](Scenario& s) {
         // The helper stores a Bearish trailing leg, so it must run before the next line
         // overwrites that leg.
         bearish_trailing(s);
         s.fractal.trailing = Scenario::leg("post-W5", WaveDirection::Bullish);
       },
       "hold 2005 conf 0.4 S8 | S8 skip: trailing sub-impulse Bullish matches parent Bullish — want "
       "counter-direction (correction continuation)"},
      {"a sub-trailing pullback is preferred to the named leg",
       [](Scenario& s) {
         // The hold text proves the choice: the named leg would give a trade and the Bearish
         // trailing leg would not match the parent, so only the Bullish sub-trailing leg can
         // produce it.
         s.trailing = true;
         s.fractal.trailing = Scenario::leg("post-W5", WaveDirection::Bearish);
         s.fractal.sub_trailing = Scenario::leg("sub-post-W5", WaveDirection::Bullish);
       },
       "hold 2005 conf 0.4 S8 | S8 skip: trailing sub-impulse Bullish matches parent Bullish — want "
       "counter-direction (correction continuation)"},
      {"no current sub-wave", [](Scenario& s) { s.fractal.legs[2]->current_sub_wave.reset(); },
       "hold 2005 conf 0.4 S8 | S8 skip: child segment (W2→W3) has no current sub-wave label"},
      {"sub-wave W3", [](Scenario& s) { s.fractal.legs[2]->current_sub_wave = ElliottLabel::W3; },
       "hold 2005 conf 0.4 S8 | S8 skip: current sub-wave W3 is not W2/W4 (no pullback to buy)"},
      {"between the levels with a tight tolerance",
       [](Scenario& s) {
         // The close is a 54 % retrace, inside the 50-79 % pocket, but 0.4 away from the 50 %
         // level at 2005. The tolerance is the larger of 0.3 x ATR 1 = 0.300 and 2004.6 x 0.0001 =
         // 0.200, so the price is not close enough.
         s.atr = 1;
         s.static_pct = 0.0001;
         last_bar(s, {2004.7, 2004.8, 2002.6, 2004.6});
       },
       "hold 2004.6 conf 0.4 S8 | S8 skip: price 2004.60 not within ATR-adaptive pocket (tol 0.300)"},
      {"RSI off", [](Scenario& s) { s.rsi.reset(); }, "hold 2005 conf 0.4 S8 | S8 skip: RSI disabled at caller config"},
      {"RSI missing on the last bar", [](Scenario& s) { s.rsi->back().reset(); },
       "hold 2005 conf 0.4 S8 | S8 skip: RSI unavailable on current bar"},
      {"RSI above the band", [](Scenario& s) { s.rsi->back() = 50.0; },
       "hold 2005 conf 0.4 S8 | S8 skip: RSI 50.0 outside sub-W2 band [30, 45] (Bullish)"},
      {"no trigger", [](Scenario& s) { last_bar(s, {2004.9, 2005.3, 2004.8, 2005}); },
       "hold 2005 conf 0.4 S8 | S8 skip: no candle trigger on latest close"},
      {"no trigger needed but one confirmation is tier C",
       [](Scenario& s) {
         // Without the requirement a bar lacking a trigger is no longer stopped at once, but it
         // still loses that confirmation, and one of three is below tier B.
         s.confirmation = false;
         last_bar(s, {2004.9, 2005.3, 2004.8, 2005});
       },
       "hold 2005 conf 0.4 S8 | S8 skip: tier C (1/3 confirmations) — need 2+ for B"},
      {"a wide ATR puts the stop too far", [](Scenario& s) { s.atr = 30; },
       "hold 2005 conf 0.4 S8 | S8 skip: structural SL distance 14.00 exceeds 0.50% of price cap — sub-impulse "
       "likely mislabeled"},
  };
  // In the wide ATR row the buffer is 0.3 x 30 = 9, so the stop lies 5 + 9 = 14 from the close,
  // over the cap of 2005 x 0.005 = 10.025.
  for (const auto& row : rows) {
    Scenario s;
    row.change(s);
    EXPECT_EQ(describe(s.run()), row.expected) << row.name;
  }
}

TEST(S8SubPullback, ThreeConfirmationsWithTheDeltaBonus) {
  Scenario s;
  // Again one entry per candle. The reading on bar 1 is the third confirmation beside the two of
  // the plain scenario and lifts tier B to A.
  s.delta = std::vector<std::optional<DeltaPoint>>{
      std::nullopt, DeltaPoint{.normalized = 0.6, .raw_delta = 60, .ema_volume = 100, .absorption = Absorption::Bullish}};
  const auto out = s.run();
  // Compared exactly, so adding the same bonuses in another order can change the last digit and
  // fail here.
  EXPECT_EQ(out.confidence, 0.8899999999999999);
  EXPECT_EQ(out.tier, "A");
  EXPECT_EQ(out.action, core::SignalAction::Buy);
}

// The parent of F4 with its bars moved so that the W0 -> W1 and W3 -> W4
// legs span exactly eight bars.
TEST(FractalAnalysisOfLegs, ShortLegsAreAbsentAndSubCountsCarryAbsoluteBars) {
  const auto candles = f4();
  const std::size_t n = candles.size();
  // The legs from bar 0 to 8 and from 30 to 38 come out absent, while the one from 8 to 17, a
  // single bar longer, is present.
  WaveCount parent{.impulse = impulse({100, 110, 104, 120, 115, 126}, {0, 8, 17, 30, 38, n - 1}),
                   .current_wave = ElliottLabel::W5};
  const auto f = fractal_analysis(candles, parent, 30, 0.01, 0.4);
  EXPECT_EQ(f.parent, parent);
  EXPECT_DOUBLE_EQ(f.child_threshold, 0.004);
  ASSERT_EQ(f.legs.size(), 5u);
  EXPECT_FALSE(f.legs[0]);
  EXPECT_FALSE(f.legs[3]);
  const char* names[] = {"W0→W1", "W1→W2", "W2→W3", "W3→W4", "W4→W5"};
  for (std::size_t k : {1u, 2u, 4u}) {
    ASSERT_TRUE(f.legs[k]) << k;
    const FractalLeg& leg = *f.legs[k];
    EXPECT_EQ(leg.parent_leg, names[k]);
    // Slots 0, 2 and 4 are waves 1, 3 and 5, which run with the parent; the odd slots are its
    // corrections.
    EXPECT_EQ(leg.parent_leg_is_motive, k % 2 == 0);
    EXPECT_EQ(leg.start_index, parent.impulse->points[k].index);
    EXPECT_EQ(leg.end_index, parent.impulse->points[k + 1].index);
    // Both end pivots belong to the leg, hence the added one.
    const std::size_t s = leg.start_index, len = leg.end_index - s + 1;
    if (leg.parent_leg_is_motive) {
      // Recounts the leg alone with the child threshold 0.01 x 0.4 = 0.004. This count numbers
      // bars from the leg's start, so s is added below: local bar 3 of the leg starting at 17 is
      // bar 20.
      auto own = count_valid_impulse(std::span(candles).subspan(s, len), len, 30, 0.004);
      ASSERT_EQ(leg.sub_impulse.has_value(), own.has_value()) << k;
      if (!own) continue;
      for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(leg.sub_impulse->points[j].index, own->impulse.points[j].index + s);
    } else if (leg.sub_correction) {
      for (const auto& p : leg.sub_correction->points) {
        EXPECT_GE(p.index, s);
        EXPECT_LE(p.index, leg.end_index);
      }
    }
  }
  // Only the leg that holds the newest bar reports a sub-wave.
  EXPECT_FALSE(f.legs[1]->current_sub_wave);
  EXPECT_FALSE(f.legs[2]->current_sub_wave);
  EXPECT_EQ(f.legs[2]->completion_pct, 0.0);
  // W5 on the newest bar leaves no room for a trailing leg.
  EXPECT_FALSE(f.trailing);
  EXPECT_FALSE(f.sub_trailing);
}

TEST(FractalAnalysisOfLegs, NoParentNoLegs) {
  const auto f = fractal_analysis(f4(), std::nullopt, 30, 0.0001, 0.4);
  EXPECT_TRUE(f.legs.empty());
  EXPECT_FALSE(f.trailing);
  EXPECT_DOUBLE_EQ(f.child_threshold, 0.0005);  // 0.00004 is raised
}

TEST(FractalAnalysisOfLegs, TheLegAfterW5IsCountedFromW5) {
  // An impulse up, then a smaller impulse down after it: the trailing leg
  // starts at the parent's W5 and its sub-impulse runs the other way.
  auto candles = walk(100, {130, 118, 170, 150, 200, 160, 175, 130, 145, 110});
  // The count sees only bars 0 to 164, which end on the top at 200 (30 + 12 + 52 + 20 + 50 steps
  // of 1), so the later fall cannot change the parent.
  const auto parent = count_impulse(candles, 165, 30, 0.01);
  ASSERT_TRUE(parent);
  ASSERT_EQ(parent->impulse->points[5].index, 164u);
  const auto f = fractal_analysis(candles, parent, 30, 0.01, 1.0);
  ASSERT_TRUE(f.trailing);
  EXPECT_EQ(f.trailing->parent_leg, "post-W5");
  EXPECT_EQ(f.trailing->start_index, parent->impulse->points[5].index);
  EXPECT_EQ(f.trailing->end_index, candles.size() - 1);
  ASSERT_TRUE(f.trailing->sub_impulse);
  EXPECT_EQ(f.trailing->sub_impulse->direction, WaveDirection::Bearish);
  EXPECT_GE(f.trailing->sub_impulse->points[0].index, f.trailing->start_index);
}

}  // namespace
}  // namespace qz::indicators
