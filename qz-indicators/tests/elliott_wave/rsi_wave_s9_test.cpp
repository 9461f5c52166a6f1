/*
 * Tests the S9 setup, which rejoins a motive leg after a pullback once RSI has turned. The base
 * fixture gives one buy; the tests mirror it, change single inputs or put older pivots in front,
 * which brings divergence, regime and progression checks into play. Two options are covered as
 * well: w0_w4_geometry replaces the upper targets, and w2_only refuses a latest leg much longer
 * than the prior one.
 */
#include "elliott_wave/rsi_wave_setup_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::SignalAction;

namespace {

// Motive 2000 -> 2020, pullback to 2006, RSI 37 at the pullback and 42 now,
// price 2008 at the 61.8 % level with a bullish pin bar.

const std::string kBaseReason =
    "S9 pullback resumption: Bullish — motive 2000.00→2020.00, pullback to 2006.00, RSI pivot 37.0/now 42.0, "
    "retrace 60.0%";

// The stop is the pullback low less 0.12 % of the price: 2006 - 2.4096 = 2003.5904. The first
// target is one risk away, 2008 + 4.4096; the others add 1.618 and 2.618 times the motive leg of
// 20 to the price. The retrace is measured at the price, not at the pivot: (2020 - 2008) / 20 = 60
// %.
t::ExpectedTrade base_buy(std::string reason = kBaseReason) {
  return {SignalAction::Buy, 2008, std::move(reason), 2003.5904, {2012.4096, 2040.36, 2060.36}, 0.82, "A", "S9"};
}

// The close of this bar is the entry price, so replacing it also moves the retrace, the stop
// buffer and the targets.
void set_last(t::SetupFixture& f, t::Ohlc bar) { f.candles.back() = t::at(f.candles.size() - 1, bar); }

TEST(RsiWaveS9, PullbackResumptionBuy) {
  auto f = t::s9_buy();
  t::expect_trade(rsi_wave_entry_s9(f.inputs(), {}), base_buy(), f.describe());
}

TEST(RsiWaveS9, MirroredSetupSells) {
  auto f = t::mirrored(t::s9_buy(), 2008);
  t::expect_trade(rsi_wave_entry_s9(f.inputs(), {}),
                  {SignalAction::Sell,
                   2008,
                   "S9 pullback resumption: Bearish — motive 2016.00→1996.00, pullback to 2010.00, RSI pivot "
                   "63.0/now 58.0, retrace 60.0%",
                   2012.4096,
                   {2003.5904, 1975.64, 1955.64},
                   0.82,
                   "A",
                   "S9"},
                  f.describe());
}

TEST(RsiWaveS9, GeometryTargets) {
  // Three pivots: the W0 -> W4 geometry has no W0 and keeps the legacy targets.
  auto f = t::s9_buy();
  // The rejected geometry only adds a note to the reason; the targets stay as without the option.
  t::expect_trade(rsi_wave_entry_s9(f.inputs(), {.w0_w4_geometry = true}),
                  base_buy(kBaseReason + ", legacy TP (spec rejected: n<5 pivots)"), f.describe());

  // W0 1990, W1 2005: wave 3 is 1.33 x wave 1, so the W0 -> W4 leg (16) is
  // projected x 0.794 from W4; the third target is the whole leg.
  f.pivots.insert(f.pivots.begin(), {{0, 1990, false}, {0, 2005, true}});
  // The added pivots lie on bar 0, which has no RSI in the base fixture. 60 is below the 70 at the
  // motive high, so RSI rises with price and there is no divergence.
  f.rsi_by_bar[0] = 60;
  auto want = base_buy(kBaseReason + ", W0→W4×0.794 (W3 ext 1.33×W1)");
  // The factor is rounded to 0.794 in the text only: 2006 + 16 x 0.794 = 2018.704 would miss the
  // 1e-9 tolerance. The first target stays at one risk, and the third is 2006 + 16.
  want.ladder = {2012.4096, 2018.7033441208198, 2022};
  t::expect_trade(rsi_wave_entry_s9(f.inputs(), {.w0_w4_geometry = true}), want, f.describe());
  t::expect_trade(rsi_wave_entry_s9(f.inputs(), {}), base_buy(), f.describe() + " (flag off)");

  // W1 at W0's price: no first leg to measure wave 3 by.
  f.pivots[1].price = 1990;
  t::expect_trade(rsi_wave_entry_s9(f.inputs(), {.w0_w4_geometry = true}),
                  base_buy(kBaseReason + ", legacy TP (spec rejected: w1 leg zero)"), f.describe());
}

TEST(RsiWaveS9, SkipsAndTrades) {
  const auto b_tier = [](double price, double stop, std::vector<double> ladder, std::string reason) {
    return t::ExpectedTrade{SignalAction::Buy, price, std::move(reason), stop, std::move(ladder), 0.72, "B", "S9"};
  };
  // The retrace rows test the low edge: a close of 2011 gives 9 / 20 = 45 % and still trades,
  // 2011.2 gives 44 % and is refused. In the stop row the low of 2000 puts the stop at 1997.5904,
  // and the distance 10.41 is above 0.5 % of 2008 = 10.04.
  const std::vector<t::SetupRow> rows = {
      {"no candle trigger", [](t::SetupFixture& f) { set_last(f, {2007.4, 2008.2, 2007.3, 2008}); }, std::nullopt,
       "S9 skip: no candle trigger on latest close", 2008},
      {"no trigger needed: golden level and RSI near 40",
       [](t::SetupFixture& f) {
         set_last(f, {2007.4, 2008.2, 2007.3, 2008});
         f.require_candle_confirmation = false;
       },
       b_tier(2008, 2003.5904, {2012.4096, 2040.36, 2060.36}, kBaseReason)},
      {"retrace exactly 45 %", [](t::SetupFixture& f) { set_last(f, {2010.8, 2011.3, 2009.5, 2011}); },
       b_tier(2011, 2003.5868, {2018.4132, 2043.36, 2063.36},
              "S9 pullback resumption: Bullish — motive 2000.00→2020.00, pullback to 2006.00, RSI pivot 37.0/now "
              "42.0, retrace 45.0%")},
      {"retrace 44 %", [](t::SetupFixture& f) { set_last(f, {2010.8, 2011.3, 2009.5, 2011.2}); }, std::nullopt,
       "S9 skip: price retrace 44.0% outside pocket [50%, 79%]", 2011.2},
      {"RSI not resumed", [](t::SetupFixture& f) { f.rsi_by_bar[5] = 38; }, std::nullopt,
       "S9 skip: RSI 38.0 hasn't resumed from pullback-pivot RSI 37.0", 2008},
      {"RSI above the band", [](t::SetupFixture& f) { f.rsi_by_bar[5] = 56; }, std::nullopt,
       "S9 skip: RSI 56.0 outside pullback band [25, 55] (Bullish)", 2008},
      {"pullback RSI too shallow", [](t::SetupFixture& f) { f.rsi_by_bar[4] = 46; }, std::nullopt,
       "S9 skip: pullback-pivot RSI 46.0 too shallow for Bullish trade", 2008},
      {"motive below one ATR", [](t::SetupFixture& f) { f.atr = 25; }, std::nullopt,
       "S9 skip: motive leg only 20.00 pts (< 1 ATR = 25.00)", 2008},
      {"pullback below the prior low", [](t::SetupFixture& f) { f.pivots[2].price = 1999; }, std::nullopt,
       "S9 skip: last pivot price 1999.00 continues motive (need higher low vs prior 2000.00)", 2008},
      {"two pivots", [](t::SetupFixture& f) { f.pivots.erase(f.pivots.begin()); }, std::nullopt,
       "S9 skip: only 2 price pivots — need ≥3", 2008},
      {"stop beyond 0.5 % of price", [](t::SetupFixture& f) { f.candles[4] = t::at(4, {2012, 2013, 2000, 2007.5}); },
       std::nullopt, "S9 skip: SL distance 10.41 exceeds 0.50% of price cap", 2008},
      {"polarity", [](t::SetupFixture& f) { f.pivots[1].is_high = false; }, std::nullopt,
       "S9 skip: malformed pivot sequence (polarity)", 2008},
      {"fourth pivot: RSI confirms the motive high",
       [](t::SetupFixture& f) {
         // Price rises from 2005 to 2020 and RSI from 65 to 70, so they agree. The tail from 2005
         // to the last pivot 2006 rises too.
         f.pivots.insert(f.pivots.begin(), {0, 2005, true});
         f.rsi_by_bar[0] = 65;
       },
       base_buy()},
      {"fourth pivot: lower high with higher RSI",
       [](t::SetupFixture& f) {
         // Price rises from 2015 to 2020 while RSI falls from 80 to 70. The tail from 2015 to 2006
         // would be refused as well, so the row also fixes that divergence is checked first.
         f.pivots.insert(f.pivots.begin(), {0, 2015, true});
         f.rsi_by_bar[0] = 80;
       },
       std::nullopt, "S9 skip: PRICE/RSI divergence at motive end — b 2020.00/70.0 vs prior 2015.00/80.0 (Bullish)", 2008},
      {"fourth pivot: tail regime against",
       [](t::SetupFixture& f) {
         // RSI 65 removes the divergence, which leaves the tail to decide: (2006 - 2015) / 2015 =
         // -0.45 %.
         f.pivots.insert(f.pivots.begin(), {0, 2015, true});
         f.rsi_by_bar[0] = 65;
       },
       std::nullopt, "S9 skip: Bullish trade rejected — 4-pivot tail regime bearish (-0.45%)", 2008},
      {"five pivots: w0 of the wrong kind",
       [](t::SetupFixture& f) {
         f.pivots.insert(f.pivots.begin(), {{0, 1990, true}, {0, 2005, true}});
         f.rsi_by_bar[0] = 60;
       },
       std::nullopt, "S9 skip: 5-pivot sequence polarity broken", 2008},
      {"five pivots: no progression",
       [](t::SetupFixture& f) {
         // The prior low 2001 is above the current low 2000, so the lows do not rise although the
         // highs do.
         f.pivots.insert(f.pivots.begin(), {{0, 2001, false}, {0, 2005, true}});
         f.rsi_by_bar[0] = 60;
       },
       std::nullopt,
       "S9 skip: broken 5-pivot impulse progression — prior 2001.00/2005.00, current 2000.00/2020.00 (Bullish)", 2008},
      {"five pivots: W2-only filter passes a latest leg within 1.3 x the prior",
       [](t::SetupFixture& f) {
         // The prior leg is 25, which allows up to 32.5; the latest is 20.
         f.pivots.insert(f.pivots.begin(), {{0, 1980, false}, {0, 2005, true}});
         f.rsi_by_bar[0] = 60;
       },
       base_buy()},
  };
  t::check_rows(t::s9_buy(), rows, "S9", [](const RsiWaveInputs& in) { return rsi_wave_entry_s9(in, {.w2_only = true}); });
}

TEST(RsiWaveS9, W2OnlyFilter) {
  // Prior motive 1990 -> 2005 (15); the latest (20) is longer than 1.3 x 15.
  auto f = t::s9_buy();
  // The prior leg here runs from 1995 to 2005, so the limit is 1.3 x 10 = 13 and the latest leg of
  // 20 is over it.
  f.pivots.insert(f.pivots.begin(), {{0, 1995, false}, {0, 2005, true}});
  f.rsi_by_bar[0] = 60;
  t::expect_skip(rsi_wave_entry_s9(f.inputs(), {.w2_only = true}), "S9",
                 "S9 skip: W2-only filter — latest motive 20.00 > 1.3× prior 10.00 (post-W3 = W4 entry)", 2008,
                 f.describe());
  t::expect_trade(rsi_wave_entry_s9(f.inputs(), {}), base_buy(), f.describe() + " (filter off)");
}

TEST(RsiWaveS9, H1ProxyNeeds31Values) {
  // 54 quiet bars in front: 60 candles, the setup on bars 55 .. 59.
  auto f = t::s9_buy();
  std::vector<t::Ohlc> bars(54, t::Ohlc{2006, 2007, 2005, 2006});
  for (const auto& c : f.candles) bars.push_back({c.open, c.high, c.low, c.close});
  f.candles = t::ohlc(bars);
  // Pivots and RSI refer to bars by number, so both must move by the same 54 as the candles.
  for (auto& p : f.pivots) p.index += 54;
  std::map<std::size_t, double> rsi;
  for (const auto& [bar, v] : f.rsi_by_bar) rsi[bar + 54] = v;
  // The mean of these 30 values, (25 x 20 + 229) / 30 = 24.3, is about as low as in the refused
  // case below, yet the trade passes: the count alone keeps the check off.
  for (std::size_t bar = 29; bar < 54; ++bar) rsi[bar] = 20;  // 25 + 5 = 30 values
  f.rsi_by_bar = rsi;
  t::expect_trade(rsi_wave_entry_s9(f.inputs(), {}), base_buy(), f.describe());
  f.rsi_by_bar[28] = 20;  // 31 values, mean (26 x 20 + 229) / 31
  t::expect_skip(rsi_wave_entry_s9(f.inputs(), {}), "S9", "S9 skip: Bullish trade against H1-proxy RSI 24.2 (bias bearish)",
                 2008, f.describe());
}

TEST(RsiWaveS9, NoResult) {
  struct Row {
    const char* name;
    void (*change)(t::SetupFixture&);
  };
  const Row rows[] = {
      {"RSI off", [](auto& f) { f.rsi_on = false; }},
      {"no RSI at b", [](auto& f) { f.rsi_by_bar.erase(3); }},
      {"no RSI now", [](auto& f) { f.rsi_by_bar.erase(5); }},
      {"last pivot beyond the candles", [](auto& f) { f.pivots[2].index = 6; }},
  };
  for (const auto& row : rows) {
    auto f = t::s9_buy();
    row.change(f);
    EXPECT_EQ(rsi_wave_entry_s9(f.inputs(), {}), std::nullopt) << row.name;
  }
  // No candles and no pivots: the skip's price is 0.
  t::SetupFixture empty{};
  // There is no current RSI either, which in the rows above gives no result; the hold shows that
  // the pivot count is checked first.
  t::expect_skip(rsi_wave_entry_s9(empty.inputs(), {}), "S9", "S9 skip: only 0 price pivots — need ≥3", 0, "empty");
}

}  // namespace
