/*
 * Tests s17_range_fade_entry, which sells near the top of a sideways band and buys near its
 * bottom. The fixture has 32 candles, and bar 31 supplies the price and the RSI that are held
 * against the band of the bars before it. Rows move one input at a time, or a few that must change
 * together, to reach the band edges, the width limits, the tiers and the skips. Without a current
 * RSI there is no result, not even a hold.
 */
#include "elliott_wave/rsi_wave_setup_rows.hpp"

#include <gtest/gtest.h>

using namespace qz::indicators;
namespace t = qz::indicators::testing;
using qz::core::SignalAction;

namespace {

// Bar 0 far below; bars 1 .. 30 swing inside [1995, 2005]; the newest bar
// closes at 2004 near the top with RSI 60; ATR 2.

t::ExpectedTrade base_sell() {
  // The band is 10 points wide, 5.0 times the ATR of 2. The stop distance of 4.008 is 0.2 % of
  // 2004, and the targets repeat it downwards.
  return {SignalAction::Sell,
          2004,
          "S17 range fade: SELL at top — band [1995.00, 2005.00] (5.0× ATR), price 2004.00, RSI 60.0",
          2008.008,
          {1999.992, 1995.984, 1991.976},
          0.58,
          "C",
          "S17"};
}

// The defaults describe tier C, which the edge rows share; only the tier A row has to pass its own
// confidence and tier.
t::ExpectedTrade fade(SignalAction action, double price, std::string reason, double stop, std::vector<double> ladder,
                     double confidence = 0.58, std::string tier = "C") {
  return {action, price, "S17 range fade: " + reason, stop, std::move(ladder), confidence, std::move(tier), "S17"};
}

// The newest bar must keep index 31, because the RSI of the current bar is looked up under that
// key.
void set_last(t::SetupFixture& f, t::Ohlc bar) { f.candles.back() = t::at(31, bar); }

TEST(S17RangeFade, SellAtTopWithOneConfirmation) {
  auto f = t::s17_sell();
  t::expect_trade(s17_range_fade_entry(f.inputs()), base_sell(), f.describe());
}

TEST(S17RangeFade, SkipsAndTrades) {
  auto rsi_72 = t::at_tier_b(
      base_sell(), "S17 range fade: SELL at top — band [1995.00, 2005.00] (5.0× ATR), price 2004.00, RSI 72.0", 0.68);
  // The edges lie 35 % and 65 % of the way up the band, at 1998.5 and 2001.5, and a close exactly
  // on one still trades. For the sell at 2001.5 the stop is 2.4018 (0.12 % of price) beyond the
  // band top of 2005. The width limits follow ATR: 20 x 0.4 = 8 is less than 10, and 0.5 x 30 = 15
  // is more. With ATR 19 the distance of 12.40 exceeds 0.6 % of 2004, about 12.02.
  const std::vector<t::SetupRow> rows = {
      {"RSI 72 adds a confirmation", [](t::SetupFixture& f) { f.rsi_by_bar[31] = 72; }, rsi_72},
      {"a band within 2 ATR makes tier A",
       [](t::SetupFixture& f) {
         // Both changes are needed for tier A: RSI 72 alone gives tier B, and ATR 5 brings the
         // width down to 2.0 ATR. The risk is then 5, one ATR.
         f.rsi_by_bar[31] = 72;
         f.atr = 5;
       },
       fade(SignalAction::Sell, 2004, "SELL at top — band [1995.00, 2005.00] (2.0× ATR), price 2004.00, RSI 72.0",
            2009, {1999, 1994, 1989}, 0.78, "A")},
      {"close exactly at top_edge", [](t::SetupFixture& f) { set_last(f, {2001.5, 2003, 2001, 2001.5}); },
       fade(SignalAction::Sell, 2001.5, "SELL at top — band [1995.00, 2005.00] (5.0× ATR), price 2001.50, RSI 60.0",
            2007.4018, {1995.5982, 1989.6964, 1983.7946})},
      {"close exactly at bottom_edge",
       [](t::SetupFixture& f) {
         // RSI has to move along with the bar, since the fixture's 60 suits a sell and a buy needs
         // a low reading.
         set_last(f, {1998.5, 1999, 1997, 1998.5});
         f.rsi_by_bar[31] = 40;
       },
       fade(SignalAction::Buy, 1998.5, "BUY at bottom — band [1995.00, 2005.00] (5.0× ATR), price 1998.50, RSI 40.0",
            1992.6018, {2004.3982, 2010.2964, 2016.1946})},
      {"mid-band", [](t::SetupFixture& f) { set_last(f, {2000.5, 2001.5, 2000.5, 2001}); }, std::nullopt,
       "S17 skip: price 2001.00 mid-band (top_edge 2001.50, bottom_edge 1998.50)", 2001},
      {"RSI 51", [](t::SetupFixture& f) { f.rsi_by_bar[31] = 51; }, std::nullopt,
       "S17 skip: RSI 51.0 not extreme enough for Bearish fade", 2004},
      {"bar strongly up", [](t::SetupFixture& f) { set_last(f, {2001.6, 2004.2, 2001.5, 2004}); }, std::nullopt,
       "S17 skip: current bar strongly against Bearish fade", 2004},
      {"band wider than 20 ATR", [](t::SetupFixture& f) { f.atr = 0.4; }, std::nullopt,
       "S17 skip: band width 10.00 pts > 20.0× ATR (8.00) — trending", 2004},
      {"band narrower than half an ATR", [](t::SetupFixture& f) { f.atr = 30; }, std::nullopt,
       "S17 skip: band width 10.00 pts < 0.5× ATR (15.00) — too tight to trade", 2004},
      {"no ATR", [](t::SetupFixture& f) { f.atr = 0; }, std::nullopt, "S17 skip: ATR unavailable", 2004},
      {"closes drift across the band",
       [](t::SetupFixture& f) {
         // The first band bar closes at 1995 and the last at 2002, a net move of 7 over a width of
         // 10, hence 0.70. Highs and lows stay within 1995 and 2005, so the width itself does not
         // change.
         f.candles[1] = t::at(1, {1999, 2005, 1995, 1995});
         f.candles[30] = t::at(30, {2001, 2002, 1995, 2002});
       },
       std::nullopt, "S17 skip: efficiency 0.70 > 0.60 — not a consolidation", 2004},
      {"stop beyond 0.6 % of price", [](t::SetupFixture& f) { f.atr = 19; }, std::nullopt,
       "S17 skip: SL distance 12.40 exceeds 0.60% of price cap", 2004},
      {"31 bars", [](t::SetupFixture& f) { f.candles.erase(f.candles.begin()); }, std::nullopt,
       "S17 skip: need ≥32 bars for band detection, have 31", 2004},
  };
  t::check_rows(t::s17_sell(), rows, "S17", s17_range_fade_entry);
}

TEST(S17RangeFade, NoResult) {
  auto f = t::s17_sell();
  f.rsi_on = false;
  EXPECT_EQ(s17_range_fade_entry(f.inputs()), std::nullopt) << "RSI off";
  // The fixture is rebuilt so that rsi_on is true again and the empty map is the only cause.
  f = t::s17_sell();
  f.rsi_by_bar.clear();
  EXPECT_EQ(s17_range_fade_entry(f.inputs()), std::nullopt) << "no RSI now";
}

}  // namespace
