// S1, S2 and S3 through track_correction.

#include "qz_indicators/elliott_wave/track_correction.hpp"

#include "elliott_wave/track_correction_rows.hpp"

#include <gtest/gtest.h>


using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::SignalAction;

namespace {

// W0 2000 (bar 0), W1 2020 (bar 1), W2 2007.5 (bar 5); a bullish pin bar
// closes at 2010, the 50 % retracement.
t::Call s1_fixture() {
  // Bars 1 to 5 hold the pullback from W1 to W2, long enough to be read as a simple zigzag. The
  // last bar dips to 2008.2 and closes near its high, which gives the trigger.
  t::Call c;
  c.candles = t::ohlc({{2001, 2002, 2000, 2001.5},
                       {2015, 2020, 2014, 2019},
                       {2019, 2019.5, 2012, 2013},
                       {2013, 2016, 2012.5, 2015.5},
                       {2015.5, 2016.2, 2010, 2010.5},
                       {2009.8, 2009.9, 2007.5, 2008},
                       {2009.6, 2010.3, 2008.2, 2010}});
  // The count stands at W2, so W3 to W5 are only fillers; they share bar 6 to stay inside the
  // seven candles.
  c.count = t::count_at(ElliottLabel::W2, t::impulse({2000, 2020, 2007.5, 2030, 2025, 2040}, {0, 1, 5, 6, 6, 6}));
  // RSI falls to 27 on bar 5 and turns up to 32 on bar 6, above the 28 of bar 4, which satisfies
  // the turn test. No reading is given for W0's bar, so the fixture shows no divergence.
  c.with_rsi({{2, 33}, {3, 30}, {4, 28}, {5, 27}, {6, 32}});
  return c;
}

// The stop lies 3 % of wave 1 beyond W0: 2000 - 0.03 x 20 = 1999.4. The first rung is one risk
// from the close, 2010 + 10.6 = 2020.6, and the others project wave 1 from W2: 2007.5 + 1.618 x 20
// = 2039.86 and 2007.5 + 2.618 x 20 = 2059.86.
TEST(S1, Entry) {
  const auto base = s1_fixture();
  // RSI bonus (45 - 32) / 20 x 0.05 = 0.0325; trigger and lower half: tier B.
  t::expect_entry(base.run(),
                  {SignalAction::Buy,
                   "EW W3 entry: W2 simple zigzag at 50.0% retrace, TP 162%, RSI 32.0, bullish pin bar [Tier B]",
                   1999.4, 2039.86, std::array{2020.6, 2039.86, 2059.86}, 0.8825000000000001, "S1", "B"},
                  2010, "S1 fixture");
  // An exact comparison of doubles, so the sum here has to keep the order in which the entry adds
  // its parts.
  EXPECT_EQ(*base.run()->confidence, 0.0 + 0.0325 + 0.80 + 0.05) << "summed in the written order";

  t::Call gap = base;
  (*gap.rsi)[4].reset();  // the turn test cannot decide, so it lets the entry stand
  t::expect_entry(gap.run(),
                  {SignalAction::Buy,
                   "EW W3 entry: W2 simple zigzag at 50.0% retrace, TP 162%, RSI 32.0, bullish pin bar [Tier B]",
                   1999.4, 2039.86, std::array{2020.6, 2039.86, 2059.86}, 0.8825000000000001, "S1", "B"},
                  2010, "an RSI gap");

  t::Call off = base;
  // Without RSI the 0.0325 bonus goes, leaving 0.85, and so does the lower-half confirmation,
  // which drops the tier from B to C.
  off.rsi_off();
  t::expect_entry(off.run(),
                  {SignalAction::Buy, "EW W3 entry: W2 simple zigzag at 50.0% retrace, TP 162%, bullish pin bar [Tier C]",
                   1999.4, 2039.86, std::array{2020.6, 2039.86, 2059.86}, 0.85, "S1", "C"},
                  2010, "RSI off");

  t::Call untriggered = base;
  // The close stays at 2010, so prices and RSI bonus do not move; only the pin bar is gone, and
  // with it one tier.
  untriggered.last_bar({2009, 2010.3, 2008.9, 2010}).settings.require_trigger = false;
  t::expect_entry(untriggered.run(),
                  {SignalAction::Buy, "EW W3 entry: W2 simple zigzag at 50.0% retrace, TP 162%, RSI 32.0 [Tier C]",
                   1999.4, 2039.86, std::array{2020.6, 2039.86, 2059.86}, 0.8825000000000001, "S1", "C"},
                  2010, "no trigger required");

  t::Call short_bars = base;
  // The ratio moves both the main target and the second rung to 2.618, where the second rung meets
  // the third at 2059.86.
  short_bars.settings.tp_ratio = TpRatio::R2618;
  t::expect_entry(short_bars.run(),
                  {SignalAction::Buy,
                   "EW W3 entry: W2 simple zigzag at 50.0% retrace, TP 262%, RSI 32.0, bullish pin bar [Tier B]",
                   1999.4, 2059.86, std::array{2020.6, 2059.86, 2059.86}, 0.8825000000000001, "S1", "B"},
                  2010, "2.618 extension");

  // A close within W0 x 1.005 with RSI above its W0 value is a divergence,
  // and a strong delta with absorption adds its bonus: tier A, and the
  // confidence 0.9525 is held at 0.95.
  t::Call confirmed = base;
  // Shortens wave 1 to 19, which shifts every derived number: retrace 10 / 19 = 52.6 %, stop 2001
  // - 0.57 = 2000.43 and main target 2007.5 + 1.618 x 19 = 2038.242.
  confirmed.count.impulse->points[0].price = 2001;
  (*confirmed.rsi)[0] = 20;
  confirmed.delta_now(0.8, Absorption::Bullish);
  t::expect_entry(confirmed.run(),
                  {SignalAction::Buy,
                   "EW W3 entry: W2 simple zigzag at 52.6% retrace, TP 162%, RSI 32.0, Δ delta+absorption, bullish pin "
                   "bar [Tier A]",
                   2000.43, 2038.242, std::array{2019.57, 2038.242, 2057.242}, 0.95, "S1", "A"},
                  2010, "divergence and delta");
}

TEST(S1, BearishTwin) {
  t::Call c = s1_fixture();
  // Mirroring maps a price p to 4000 - p, so the close 2010 becomes 1990 and the lower wick an
  // upper one. The count and the RSI values, each 100 minus the original, have to be flipped by
  // hand to match.
  c.candles = t::mirrored(c.candles, 2000);
  c.count = t::count_at(ElliottLabel::W2, t::impulse({2000, 1980, 1992.5, 1970, 1975, 1960}, {0, 1, 5, 6, 6, 6},
                                                      WaveDirection::Bearish));
  c.with_rsi({{2, 67}, {3, 70}, {4, 72}, {5, 73}, {6, 68}});
  // The band is [55, 75]; the bonus (68 - 55) / 20 x 0.05.
  t::expect_entry(c.run(),
                  {SignalAction::Sell,
                   "EW W3 entry: W2 simple zigzag at 50.0% retrace, TP 162%, RSI 68.0, bearish pin bar [Tier B]",
                   2000.6, 1960.14, std::array{1979.4, 1960.14, 1940.14}, 0.0325 + 0.80 + 0.05, "S1", "B"},
                  1990, "bearish S1");
  t::expect_rows(c, {
                     {"RSI below the mirrored band", [](t::Call& k) { (*k.rsi)[6] = 54; },
                      "hold 0.45 | W3 blocked: RSI 54.0 outside W2 gate [55, 75] (Bearish)"},
                     {"RSI still rising", [](t::Call& k) { (*k.rsi)[6] = 72; },
                      "hold 0.45 | S1 skipped: RSI 72.0 still descending through the W2 band"},
                 });
}

TEST(S1, Holds) {
  // In the first row RSI 28 is above the 27 one bar back but only equal to the 28 two bars back,
  // so a rise over a single bar does not count as a turn. In the last row W1 moves to bar 3, which
  // leaves bars 3 to 5 for the pullback, too few for a shape.
  t::expect_rows(s1_fixture(),
              {
                  {"RSI still falling", [](t::Call& c) { (*c.rsi)[6] = 28; },
                   "hold 0.45 | S1 skipped: RSI 28.0 still descending through the W2 band"},
                  {"RSI above the band", [](t::Call& c) { (*c.rsi)[6] = 50; },
                   "hold 0.45 | W3 blocked: RSI 50.0 outside W2 gate [25, 45] (Bullish)"},
                  {"no candle trigger", [](t::Call& c) { c.last_bar({2009, 2010.3, 2008.9, 2010}); },
                   "hold 0.45 | S1 blocked: no candle trigger on latest close"},
                  {"outside the pocket",
                   [](t::Call& c) {
                     // The close is a 56 % retrace, inside the zone, but 1.2 from the 50 % level
                     // at 2010 and 1.16 from the 61.8 % level at 2007.64. RSI is off so that its
                     // gates cannot answer first.
                     c.last_bar({2008, 2009, 2006, 2008.8}).rsi_off();
                     // The static part shrinks to 2008.8 x 0.0001 = 0.2, which leaves the ATR part
                     // of 0.9 as the tolerance.
                     c.buffers.fib_buffer_static_pct = 0.0001;
                   },
                   "hold 0.45 | S1 skipped: price 2008.80 outside adaptive Fib pocket (tol=0.900)"},
                  {"a pullback of three bars",
                   [](t::Call& c) { c.count.impulse->points[1].index = 3; },
                   "hold 0.5 | W2 at 50.0% retrace but no zigzag pattern detected (unknown)"},
              });
}

TEST(S1, RetracementZone) {
  t::Call c;
  // The count names bars up to 5 although each row supplies one candle, so a close that passes the
  // zone and the pocket ends at an unknown shape.
  c.count = t::count_at(ElliottLabel::W2, t::impulse({100, 120, 105, 140, 130, 150}, {0, 1, 2, 3, 4, 5}));
  struct Row {
    double close;
    double w1;
    const char* expected;
  };
  // One candle: a close inside the zone goes on to the pocket or the shape.
  const Row rows[] = {
      {110, 120, "hold 0.5 | W2 at 50.0% retrace but no zigzag pattern detected (unknown)"},
      {103.5, 120, "hold 0.5 | W2 at 82.5% retrace but no zigzag pattern detected (unknown)"},
      {103.28, 120, "hold 0.45 | S1 skipped: price 103.28 outside adaptive Fib pocket (tol=0.900)"},
      {103.2, 120, "hold 0.5 | W2 at 84.0% retrace, outside 50.0-78.6 zone"},
      {112, 120, "hold 0.5 | W2 at 40.0% retrace, outside 50.0-78.6 zone"},
      {110, 100, "hold 0.5 | W2 at 0.0% retrace, outside 50.0-78.6 zone"},
  };
  // The zone reaches somewhat past 78.6 %: 103.28 is 83.6 % and goes on, 103.2 is 84 % and does
  // not. The pocket then measures from the 78.6 % level at 104.28, so 103.5 is 0.78 away and
  // passes, while 103.28 is 1.00 away and fails the 0.9. With W1 equal to W0 the wave has no
  // length and the retrace reads 0 %.
  for (const auto& row : rows) {
    c.candles = t::ohlc({{row.close, row.close, row.close, row.close}});
    c.count.impulse->points[1].price = row.w1;
    EXPECT_EQ(t::describe(c.run()), row.expected) << row.close;
  }
}

// W0 .. W4 2000, 2010, 2004, 2020 (bars 0-3) and 2010.6 (bar 8); a bullish
// pin bar closes at 2012.1, 49.4 % down wave 3.
t::Call s2_fixture() {
  t::Call c;
  c.candles = t::ohlc({{2001, 2002, 2000, 2001.5},
                       {2006, 2010, 2005, 2009},
                       {2008, 2008.5, 2004, 2005},
                       {2015, 2020, 2014, 2019},
                       {2019, 2019.5, 2015, 2015.5},
                       {2015.5, 2018, 2015.2, 2017.5},
                       {2017.5, 2017.8, 2013, 2013.5},
                       {2013.4, 2013.6, 2012.2, 2012.6},
                       {2011.9, 2012.15, 2010.6, 2012.1}});
  // W3 on bar 3 and W4 on bar 8 span the pullback that is read as a simple zigzag; W5 is a filler
  // on the last bar.
  c.count =
      t::count_at(ElliottLabel::W4, t::impulse({2000, 2010, 2004, 2020, 2010.6, 2030}, {0, 1, 2, 3, 8, 8}));
  // Bars 2 and 3 carry the readings at W2 and W3, which the hidden divergence and the penalty
  // compare with the 45 of the last bar.
  c.with_rsi({{2, 55}, {3, 70}, {4, 60}, {5, 58}, {6, 50}, {7, 47}, {8, 45}});
  // Above 50, as the H1 bias gate demands for a Bullish count.
  c.ctx.h1_current = 55;
  return c;
}

// The stop hangs on W1, which wave 4 may not overlap: 2010 - 0.02 x 16 = 2009.68, with 16 the
// length of wave 3. The main target is W4 2010.6 + 1.618 x 16 = 2036.488. The text names the
// matched 50.0 % level, while the measured retrace is (2020 - 2012.1) / 16 = 49.4 %.
TEST(S2, Entry) {
  const auto base = s2_fixture();
  // No sweep: base 0.78 - 0.10, plus the simple zigzag's 0.05. Trigger,
  // hidden divergence (45 < RSI 55 at W2) and lower half: tier A.
  t::expect_entry(base.run(),
                  {SignalAction::Buy,
                   "EW W5 entry: W4 simple zigzag at 50.0% retrace, TP 162%, RSI 45.0, bullish pin bar [Tier A]",
                   2009.68, 2036.488, std::array{2014.52, 2036.488, 2052.488}, 0.73, "S2", "A"},
                  2012.1, "S2 fixture");

  t::Call geometry = base;
  // Targets now come from the distance W0 to W4, 10.6, instead of wave 3: about 2010.6 + 0.629 x
  // 10.6 = 2017.27, and the whole distance for the last rung, 2021.2. Stop and first rung do not
  // change.
  geometry.settings.geometry = true;
  t::expect_entry(geometry.run(),
                  {SignalAction::Buy,
                   "EW W5 entry: W4 simple zigzag at 50.0% retrace, W0→W4×0.629 (W3 ext 1.60×W1), RSI 45.0, bullish "
                   "pin bar [Tier A]",
                   2009.68, 2017.2687378640776, std::array{2014.52, 2017.2687378640776, 2021.2}, 0.73, "S2", "A"},
                  2012.1, "W0 -> W4 geometry");

  // RSI off: no bias gate, no hidden divergence, no half; the delta sits
  // before the trigger.
  t::Call off = base;
  off.rsi_off().delta_now(0.6, std::nullopt);
  t::expect_entry(off.run(),
                  {SignalAction::Buy,
                   "EW W5 entry: W4 simple zigzag at 50.0% retrace, TP 162%, Δ delta-pass, bullish pin bar [Tier B]",
                   2009.68, 2036.488, std::array{2014.52, 2036.488, 2052.488}, 0.04 + 0.68 + 0.05, "S2", "B"},
                  2012.1, "RSI off, delta");

  // Only a count whose third wave runs backwards puts the close beyond W3
  // inside the zone: RSI 45 under its 70 at W3 costs the 0.20 penalty, and
  // its text replaces the RSI reading.
  t::Call penalised = base;
  // With W2 above W3 both differences turn negative, (2010 - 2012.1) / (2010 - 2014.2) = 0.5,
  // which keeps the retrace in the zone although the close is above W3.
  penalised.count.impulse->points[2].price = 2014.2;
  penalised.count.impulse->points[3].price = 2010;
  t::expect_entry(penalised.run(),
                  {SignalAction::Buy,
                   "EW W5 entry: W4 simple zigzag at 50.0% retrace, TP 162%, RSI divergence -20%, bullish pin bar "
                   "[Tier B]",
                   2009.916, 2003.8044, std::array{2014.284, 2003.8044, 1999.6044}, 0.68 + 0.05 - 0.20, "S2", "B"},
                  2012.1, "divergence penalty");
}

TEST(S2, Holds) {
  // The H1 limit is strict, so exactly 50 fails. A close of 2009.6 is (2020 - 2009.6) / 16 = 65 %,
  // beyond 61.8 %. Moving W3 to bar 5 leaves bars 5 to 8 for the pullback, and four bars give no
  // shape.
  t::expect_rows(s2_fixture(),
              {
                  {"no H1 RSI", [](t::Call& c) { c.ctx.h1_current.reset(); },
                   "hold 0.45 | S2 skipped: H1 RSI unavailable on current bar"},
                  {"H1 RSI at the bull minimum", [](t::Call& c) { c.ctx.h1_current = 50; },
                   "hold 0.45 | S2 blocked: H1 RSI 50.0 fails bias gate (bull>50/bear<50, Bullish)"},
                  {"below the 23.6-61.8 zone", [](t::Call& c) { c.last_bar({2009.6, 2010, 2009, 2009.6}); },
                   "hold 0.45 | W4 at 65.0% retrace, outside 23.6-61.8 zone"},
                  {"RSI above the W4 band", [](t::Call& c) { (*c.rsi)[8] = 56; },
                   "hold 0.45 | W5 blocked: RSI 56.0 outside W4 gate [40, 55] (Bullish)"},
                  {"no candle trigger",
                   [](t::Call& c) {
                     // Bars 0 and 2 would make a double bottom with their lows 2000 and 2004.
                     c.candles[2] = t::at(2, {2008, 2008.5, 2005, 2005.5});
                     // Keeps the close at 2012.1, so the retrace stays valid and only the wick
                     // that made the pin bar disappears.
                     c.last_bar({2011.9, 2012.3, 2011.8, 2012.1});
                   },
                   "hold 0.45 | S2 blocked: no candle trigger on latest close"},
                  {"between the levels",
                   [](t::Call& c) {
                     // A retrace of 55 %, between the 50 % level at 2012 and the 61.8 % level at
                     // 2010.112; the nearer one is 0.8 away.
                     c.last_bar({2011.2, 2011.4, 2010.6, 2011.2}).rsi_off();
                     c.buffers.atr = 2;
                     // With no static part the tolerance is 0.3 x ATR 2 = 0.6, less than that 0.8.
                     c.buffers.fib_buffer_static_pct = 0;
                   },
                   "hold 0.45 | S2 skipped: price 2011.20 outside adaptive W4 pocket (tol=0.600)"},
                  {"a pullback of four bars", [](t::Call& c) { c.count.impulse->points[3].index = 5; },
                   "hold 0.45 | W4 at 49.4% retrace but no zigzag pattern (unknown)"},
              });
}

TEST(S2, BearishTwin) {
  t::Call c = s2_fixture();
  // Prices flip around 2000, while the RSI readings, the H1 value and the count's points are
  // entered again as their mirror images.
  c.candles = t::mirrored(c.candles, 2000);
  c.count = t::count_at(ElliottLabel::W4, t::impulse({2000, 1990, 1996, 1980, 1989.4, 1970}, {0, 1, 2, 3, 8, 8},
                                                      WaveDirection::Bearish));
  c.with_rsi({{2, 45}, {3, 30}, {4, 40}, {5, 42}, {6, 50}, {7, 53}, {8, 55}});
  c.ctx.h1_current = 45;
  t::expect_entry(c.run(),
                  {SignalAction::Sell,
                   "EW W5 entry: W4 simple zigzag at 50.0% retrace, TP 162%, RSI 55.0, bearish pin bar [Tier A]",
                   1990.32, 1963.512, std::array{1985.48, 1963.512, 1947.512}, 0.73, "S2", "A"},
                  1987.9, "bearish S2");
  // Exactly 50 fails a Bearish count too, so a neutral H1 RSI lets neither direction through.
  c.ctx.h1_current = 50;
  EXPECT_EQ(t::describe(c.run()), "hold 0.45 | S2 blocked: H1 RSI 50.0 fails bias gate (bull>50/bear<50, Bearish)");
}

// W0 .. W5 1990, 2004, 1998, 2020, 2008, 2030 (bars 0-5); the close 2024 is
// above W3 with RSI 65 against 72 at W3.
t::Call s3_fixture() {
  t::Call c;
  // The last bar falls back from the W5 high of 2030 but still closes above W3 at 2020, and its
  // wicks are too even for a reversal candle.
  c.candles = t::ohlc({{1991, 1992, 1990, 1991.5},
                       {2002, 2004, 2001, 2003},
                       {2000, 2000.5, 1998, 1999},
                       {2017, 2020, 2016, 2019},
                       {2009, 2010, 2008, 2009.5},
                       {2027, 2030, 2025, 2025.5},
                       {2025.5, 2025.8, 2023.5, 2024.2},
                       {2024.2, 2024.8, 2023.6, 2024}});
  c.count = t::count_at(ElliottLabel::W5, t::impulse({1990, 2004, 1998, 2020, 2008, 2030}, {0, 1, 2, 3, 4, 5}));
  // Only W3's bar and the newest bar need a reading, since the divergence compares just these two.
  c.with_rsi({{3, 72}, {7, 65}});
  c.ctx.h1_current = 60;
  // H1 has to show the same divergence: 60 now is below 68 at W3, as 65 is below 72 on the trading
  // timeframe.
  c.ctx.h1_at_w3 = 68;
  return c;
}

TEST(S3, Entry) {
  t::Call base = s3_fixture();
  // The fixture has no reversal candle, so with the requirement left on it would end in a hold.
  base.settings.require_trigger = false;
  // Stop beyond W5 by max(0.9, 2.4288); R:R 16 / 8.4288.
  t::expect_entry(base.run(),
                  {SignalAction::Sell, "S3 Bullish W5 divergence (RSI@W3=72.0 → now=65.0); no candle [Tier C]",
                   2032.4288, 2008, std::array{2015.5712, 2012.0, 2008.0}, 0.62, "S3", "C"},
                  2024, "no trigger required");

  t::Call delta = base;
  // Delta with absorption adds 0.07 to the 0.62 and counts as a confirmation, which lifts tier C
  // to B.
  delta.delta_now(-0.8, Absorption::Bearish);
  t::expect_entry(delta.run(),
                  {SignalAction::Sell,
                   "S3 Bullish W5 divergence (RSI@W3=72.0 → now=65.0); no candle; Δ delta+absorption [Tier B]",
                   2032.4288, 2008, std::array{2015.5712, 2012.0, 2008.0}, 0.69, "S3", "B"},
                  2024, "delta");

  t::Call pin = s3_fixture();
  // An upper wick of 1.8 over a body of 0.2 makes a bearish pin bar at the same close. It raises
  // the tier but not the confidence.
  pin.last_bar({2024.2, 2026, 2023.9, 2024});
  t::expect_entry(pin.run(),
                  {SignalAction::Sell,
                   "S3 Bullish W5 divergence (RSI@W3=72.0 → now=65.0); bearish pin bar [Tier B]", 2032.4288, 2008,
                   std::array{2015.5712, 2012.0, 2008.0}, 0.62, "S3", "B"},
                  2024, "pin bar");
}

TEST(S3, HoldsAndSilence) {
  const t::Call base = s3_fixture();
  EXPECT_EQ(t::describe(base.run()), "hold 0.45 | S3 skipped: divergence but no reversal candle");
  // S3 returns nothing at all when its basic conditions are absent, and a hold only once the
  // divergence is there and a later check fails. Both comparisons are strict: RSI equal to its
  // value at W3, or a close equal to W3, gives silence.
  t::expect_rows(base,
                 {
                     {"no H1 values",
                      [](t::Call& c) {
                        c.ctx.h1_current.reset();
                        c.ctx.h1_at_w3.reset();
                      },
                      "hold 0.45 S3 | S3 skipped: H1 RSI unavailable; closed-H1-bar divergence required"},
                     {"no H1 value at W3", [](t::Call& c) { c.ctx.h1_at_w3.reset(); },
                      "hold 0.45 S3 | S3 skipped: H1 RSI unavailable; closed-H1-bar divergence required"},
                     {"H1 RSI higher than at W3", [](t::Call& c) { c.ctx.h1_current = 69; },
                      "hold 0.45 S3 | S3 skipped: M5 divergence present but H1 RSI disagrees"},
                     {"W4 too close",
                      [](t::Call& c) {
                        // Lets the entry get past the missing candle and reach the reward check.
                        c.settings.require_trigger = false;
                        // The reward shrinks to 2024 - 2012 = 12 against a risk of 8.4288, a ratio
                        // of 1.42.
                        c.count.impulse->points[4].price = 2012;
                      },
                      "hold 0.45 | S3 skipped: R:R 1.42 < 1.5"},
                     {"RSI off", [](t::Call& c) { c.rsi_off(); }, "none"},
                     {"RSI switched off with the series there", [](t::Call& c) { c.ctx.rsi_enabled = false; }, "none"},
                     {"no divergence", [](t::Call& c) { (*c.rsi)[7] = 72; }, "none"},
                     {"price not beyond W3", [](t::Call& c) { c.count.impulse->points[3].price = 2024; }, "none"},
                     {"no RSI at W3", [](t::Call& c) { (*c.rsi)[3].reset(); }, "none"},
                 });
}

TEST(S3, BearishTwin) {
  t::Call c = s3_fixture();
  c.candles = t::mirrored(c.candles, 2000);
  c.count = t::count_at(ElliottLabel::W5, t::impulse({2010, 1996, 2002, 1980, 1992, 1970}, {0, 1, 2, 3, 4, 5},
                                                      WaveDirection::Bearish));
  // Each reading is 100 minus its bullish twin, so the divergence now shows as a higher RSI, 35
  // against 28, at a lower price. The H1 pair below rises likewise, from 32 to 40.
  c.with_rsi({{3, 28}, {7, 35}});
  c.ctx.h1_current = 40;
  c.ctx.h1_at_w3 = 32;
  c.settings.require_trigger = false;
  // Buffer max(0.9, 1976 x 0.0012) below W5.
  t::expect_entry(c.run(),
                  {SignalAction::Buy, "S3 Bearish W5 divergence (RSI@W3=28.0 → now=35.0); no candle [Tier C]",
                   1967.6288, 1992, std::array{1984.3712, 1988.0, 1992.0}, 0.62, "S3", "C"},
                  1976, "bearish S3");
}

}  // namespace
