/*
 * Tests s15_rsi_cross_entry, which trades an RSI reading that comes back across 30 or 70 on a
 * candle that agrees with the move. The base fixture has three bars, with the previous RSI at bar
 * 1 and the current one at bar 2. Rows vary ATR, RSI or the last bar to reach the risk limits and
 * the skips, and a separate test builds a longer history for the trend filter. Missing RSI yields
 * no result, whereas a broken rule yields a hold with a reason.
 */
#include "elliott_wave/rsi_wave_setup_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::SignalAction;

namespace {

// RSI 30 -> 31 on a bullish engulfing bar that closes in the top of its
// range; ATR 2.4.

t::ExpectedTrade base_buy() {
  // The risk is 3.6, or 1.5 times the ATR of 2.4: the stop is 2001.2 - 3.6 = 1997.6 and the
  // targets are 3.6 apart.
  return {SignalAction::Buy,
          2001.2,
          "S15 RSI cross: BUY oversold bounce — prev_rsi 30.0 → now 31.0, close 2001.20 (range pos 93%)",
          1997.6,
          {2004.8, 2008.4, 2012},
          0.65,
          "B",
          "S15"};
}

// Rebuilds stop and targets from one distance, because the floor and cap rows change the risk but
// leave the reason and tier as they are.
t::ExpectedTrade with_risk(double risk) {
  auto trade = base_buy();
  trade.stop_loss = 2001.2 - risk;
  trade.ladder = {2001.2 + risk, 2001.2 + 2 * risk, 2001.2 + 3 * risk};
  return trade;
}

// Fixes the second argument to true, which keeps the trend filter on; the filter's own test also
// calls the entry with false.
std::optional<qz::core::TradeSignal> run(const RsiWaveInputs& in) { return s15_rsi_cross_entry(in, true); }

TEST(S15RsiCross, OversoldBounceBuy) {
  auto f = t::s15_buy();
  t::expect_trade(run(f.inputs()), base_buy(), f.describe());
}

TEST(S15RsiCross, MirroredSetupSells) {
  auto f = t::mirrored(t::s15_buy(), 2000);
  t::expect_trade(run(f.inputs()),
                  {SignalAction::Sell,
                   1998.8,
                   "S15 RSI cross: SELL overbought rejection — prev_rsi 70.0 → now 69.0, close 1998.80 (range pos 7%)",
                   2002.4,
                   {1995.2, 1991.6, 1988},
                   0.65,
                   "B",
                   "S15"},
                  f.describe());
}

TEST(S15RsiCross, SkipsAndTrades) {
  // Swaps the newest bar and sets the confirmation flag together, since the same bar can end in
  // different skips: {1998.1, 2003, 1997.5, 1999} stops at the candle trigger when confirmation is
  // required, and otherwise gets as far as the tier count with 0 of 4.
  const auto last_bar = [](t::Ohlc bar, bool confirm) {
    return [bar, confirm](t::SetupFixture& f) {
      f.candles.back() = t::at(2, bar);
      f.require_candle_confirmation = confirm;
    };
  };
  // With ATR 1.5 the 1.5-fold risk is 2.25, below the floor 2001.2 x 0.0015 = 3.0018; with ATR 8
  // it is 12, above the cap 2001.2 x 0.005 = 10.006. An ATR that itself exceeds the cap is a skip.
  // The bar closing at 1997.9 rises from its open but stays under the previous close of 1998, and
  // that alone counts as disagreement.
  const std::vector<t::SetupRow> rows = {
      {"risk raised to the floor 0.15 % of price", [](t::SetupFixture& f) { f.atr = 1.5; }, with_risk(3.0018)},
      {"risk held at the cap 0.5 % of price", [](t::SetupFixture& f) { f.atr = 8; }, with_risk(10.006)},
      {"ATR above the cap", [](t::SetupFixture& f) { f.atr = 11; }, std::nullopt,
       "S15 skip: ATR (11.00) exceeds max SL cap (10.01) — TF too coarse", 2001.2},
      {"ATR below 1", [](t::SetupFixture& f) { f.atr = 0.5; }, std::nullopt,
       "S15 skip: ATR 0.50 below floor 1.00", 2001.2},
      {"RSI stays above 30", [](t::SetupFixture& f) { f.rsi_by_bar = {{1, 31}, {2, 33}}; }, std::nullopt,
       "S15 skip: no RSI cross — prev 31.0, now 33.0", 2001.2},
      {"doji", last_bar({2000, 2001.5, 1997.5, 2000}, true), std::nullopt,
       "S15 skip: candle disagrees with cross (Bullish), open 2000.00 close 2000.00", 2000},
      {"bar below the previous close", last_bar({1997, 1998, 1996.5, 1997.9}, true), std::nullopt,
       "S15 skip: candle disagrees with cross (Bullish), open 1997.00 close 1997.90", 1997.9},
      {"no trigger", last_bar({1998.1, 2003, 1997.5, 1999}, true), std::nullopt,
       "S15 skip: no candle trigger on latest close", 1999},
      {"nothing confirms", last_bar({1998.1, 2003, 1997.5, 1999}, false), std::nullopt,
       "S15 skip: tier C (0/4 confirmations) — need 2+ for B", 1999},
      {"two candles", [](t::SetupFixture& f) { f.candles.pop_back(); }, std::nullopt, "S15 skip: need ≥3 candles",
       1998},
  };
  t::check_rows(t::s15_buy(), rows, "S15", run);
}

TEST(S15RsiCross, TrendAlignNeeds60BarsAnd31Values) {
  auto f = t::s15_buy();
  // 57 flat bars go in front of the fixture's three, which become bars 57 to 59; the RSI keys must
  // move with them.
  std::vector<t::Ohlc> bars(57, t::Ohlc{2000, 2001, 1999, 2000});
  for (const auto& c : f.candles) bars.push_back({c.open, c.high, c.low, c.close});
  f.candles = t::ohlc(bars);
  f.rsi_by_bar = {{59, 31}};
  // Bars 30 to 58 give 29 readings, and bar 59 makes 30. Bar 58 stays at 30 so that the cross to
  // 31 survives.
  for (std::size_t bar = 30; bar < 59; ++bar) f.rsi_by_bar[bar] = 30;  // 30 values
  t::expect_trade(run(f.inputs()), base_buy(), f.describe());
  // One more reading makes the filter act: (30 x 30 + 31) / 31 = 30.03, shown as 30.0 in the skip.
  // The bars and the cross are the same as before.
  f.rsi_by_bar[29] = 30;  // 31 values, mean 30.03
  t::expect_skip(run(f.inputs()), "S15", "S15 skip: Bullish scalp against H1-proxy RSI 30.0", 2001.2, f.describe());
  t::expect_trade(s15_rsi_cross_entry(f.inputs(), false), base_buy(), f.describe() + " (align off)");
}

// A NaN ATR does not cause a skip: the buy stands, and its stop and target are left empty instead
// of carrying NaN.
TEST(S15RsiCross, NanAtrLeavesStopAndTargetAbsent) {
  auto f = t::s15_buy();
  f.atr = std::nan("");
  const auto got = run(f.inputs());
  ASSERT_TRUE(got) << f.describe();
  EXPECT_EQ(got->action, SignalAction::Buy);
  EXPECT_FALSE(got->stop_loss.has_value()) << got->to_json_text();
  EXPECT_FALSE(got->take_profit.has_value()) << got->to_json_text();
}

TEST(S15RsiCross, NoResult) {
  auto f = t::s15_buy();
  f.rsi_on = false;
  EXPECT_EQ(run(f.inputs()), std::nullopt) << "RSI off";
  f = t::s15_buy();
  f.rsi_by_bar.erase(1);
  EXPECT_EQ(run(f.inputs()), std::nullopt) << "no previous RSI";
  f = t::s15_buy();
  f.rsi_by_bar.erase(2);
  EXPECT_EQ(run(f.inputs()), std::nullopt) << "no RSI now";
}

}  // namespace
